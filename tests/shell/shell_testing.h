/*
 * Lets a test run the main window commands without a window or real dialogs. ShellEnv connects
 * model, commands, host and view; a test queues the answers it needs, runs a command and then
 * reads what the fakes recorded. Answers are taken from the front of their queue, and an empty
 * queue acts as a cancelled dialog. Work the model posts to the view waits until the test calls
 * RunPosted. RecordingWorkspace and BusRecorder are not part of ShellEnv, so a test creates them
 * itself.
 */
#pragma once
// Shared set-up of the main window model tests: the built program folder,
// recording user-interface services, a host with queued file choices, a
// project dialog with queued answers and recording workspaces.
#include "geometry/WaterGeometry.h"
#include "model/Messages.h"
#include "model/PathsConfig.h"
#include "model/UiServices.h"
#include "shell/MainModel.h"
#include "shell/commands/Commands.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vshell {

inline std::filesystem::path BuiltProgramFolder() {
    return vtest::binDir().parent_path() / "programfolder";
}

// The static local runs the load once per process, and later calls only check its stored result,
// so a first failure stays a failure. The assertion ends only this function, not the test that
// called it.
inline void UseProgramFolder() {
    static const bool loaded = [] {
        voren::HeadlessUiServices ui;
        // The services are needed only while loading, so they go away with the lambda.
        voren::ScopedUiServices scope(ui);
        voren::InstallGeometryServices();
        return voren::LoadPathsConfig(BuiltProgramFolder().string());
    }();
    ASSERT_TRUE(loaded);
}

class FakeHost : public voren::shell::IShellHost {
public:
    std::deque<std::string> ProjectFiles;            // answers of the project chooser
    std::deque<std::vector<std::string>> FileLists;  // answers of the other choosers
    std::vector<voren::shell::FileRequest> Requests;
    std::vector<std::string> Documents;
    // Result that OpenDocument returns; the file name is recorded whichever way it is set.
    bool DocumentsOpen = true;
    int BusyOn = 0, BusyOff = 0;

    // Returning false stands for a cancelled chooser and leaves the caller's file as it was.
    bool ChooseProjectFile(std::string& file) override {
        if (ProjectFiles.empty()) return false;
        file = ProjectFiles.front();
        ProjectFiles.pop_front();
        return true;
    }
    bool ChooseFiles(const voren::shell::FileRequest& r, std::vector<std::string>& files) override {
        // Recorded before the queue is looked at, so cancelled requests are listed too.
        Requests.push_back(r);
        if (FileLists.empty()) return false;
        files = FileLists.front();
        FileLists.pop_front();
        return true;
    }
    bool OpenDocument(const std::string& file) override {
        Documents.push_back(file);
        return DocumentsOpen;
    }
    // Counts the two directions apart, so a test can check that each switch to busy was followed
    // by one back.
    void SetBusy(bool on) override { (on ? BusyOn : BusyOff)++; }
};

// Records every call as "<page>.<call>" into a shared log.
class RecordingWorkspace : public voren::shell::IWorkspace {
public:
    // The log is held by reference and has to outlive the workspace. Sharing one among several
    // pages shows the order of calls across them, as in "1.Close" before "2.Show".
    RecordingWorkspace(int page, std::vector<std::string>& log) : page_(page), log_(log) {}
    // A test sets these to choose what the state queries answer. The queries themselves, such as
    // IsOn, write nothing to the log.
    bool on = false, analysis = false, dose = false, logsChanged = false;
    bool cancelAnalysis = false;
    std::vector<std::pair<int, int>> drops;

    void Show() override { Note("Show"); on = true; }
    void Close() override { Note("Close"); on = false; }
    void RefreshProject() override { Note("RefreshProject"); }
    void RefreshAnalysis() override { Note("RefreshAnalysis"); }
    void ChangeColorNotify() override { Note("ChangeColorNotify"); }
    bool IsOn() const override { return on; }
    bool HoldsAnalysis() const override { return analysis; }
    bool ShowsDose() const override { return dose; }
    void CloseAnalysis() override { Note("CloseAnalysis"); analysis = false; }
    void InitInterface() override { Note("InitInterface"); }
    void InitLogs() override { Note("InitLogs"); }
    bool LogsChanged() const override { return logsChanged; }
    void ClearLogsChanged() override { Note("ClearLogsChanged"); logsChanged = false; }
    void TestGamma() override { Note("TestGamma"); }
    void PSFDropped(int32_t segment, int32_t field, bool& cancelled) override {
        Note("PSFDropped");
        // Keeps the pair as segment first, then field, in the order of the arguments.
        drops.emplace_back(segment, field);
        // Overwrites the caller's flag in both directions, so cancelAnalysis alone decides whether
        // the drop counts as cancelled.
        cancelled = cancelAnalysis;
    }

private:
    void Note(const char* what) { log_.push_back(std::to_string(page_) + "." + what); }
    int page_;
    std::vector<std::string>& log_;
};

class RecordingView : public voren::shell::IMainView {
public:
    std::vector<voren::shell::Page> Selected;
    std::vector<bool> ToolArea;
    int WorkspacesShown = 0, TreesChangedCount = 0;
    std::string CaptionText;
    std::vector<std::function<void()>> Posted;

    void SelectPage(voren::shell::Page page) override { Selected.push_back(page); }
    void SetToolAreaVisible(bool visible) override { ToolArea.push_back(visible); }
    void ShowWorkspaces() override { ++WorkspacesShown; }
    void SetCaption(const std::string& caption) override { CaptionText = caption; }
    void TreesChanged() override { ++TreesChangedCount; }
    void StatusChanged() override {}
    void Post(std::function<void()> work) override { Posted.push_back(std::move(work)); }
    // The list is moved out first, because posted work may post again. Such new work lands in
    // Posted for the next call and cannot disturb the loop. The clear is there since a moved-from
    // vector has no guaranteed content.
    void RunPosted() {
        auto work = std::move(Posted);
        Posted.clear();
        for (auto& w : work) w();
    }
};

// Every message of the bus with a code.
class BusRecorder {
public:
    // The callback holds this, so the recorder has to stay at its address while it is subscribed.
    explicit BusRecorder(int32_t code)
        : sub_(voren::MessageManager::Default().Subscribe([this, code](const voren::VORENMessage& m) {
              if (m.MsgCode == code) Messages.push_back(m);
          })) {}
    std::vector<voren::VORENMessage> Messages;

private:
    // Declared after Messages, so it is created later and destroyed earlier than the vector its
    // callback writes to.
    voren::MessageManager::Subscription sub_;
};

// The model, its commands and the fakes, over a fresh folder.
class ShellEnv {
public:
    ShellEnv() : uiScope(ui), model(dir.path().string()), commands(model, entries, host) {
        model.SetView(&view);
        // The project dialog answers from the queue; an empty queue cancels.
        entries.ProjectDialog = [this](voren::shell::ProjectDialogForm form,
                                       voren::shell::ProjectDialogValues& v) {
            // Form and shown values are noted before the answer is looked up, so cancelled dialogs
            // can be checked as well.
            DialogForms.push_back(form);
            DialogShown.push_back(v);
            if (DialogAnswers.empty()) return false;
            auto a = DialogAnswers.front();
            DialogAnswers.pop_front();
            // An answer without a parent folder takes the one the dialog offered, as a user would
            // by leaving the field alone.
            if (a.ParentFolder.empty()) a.ParentFolder = v.ParentFolder;
            v = a;
            return true;
        };
        commands.SyncEntries();
    }
    // Runs before the members are destroyed, so the global current project is cleared while the
    // model still exists.
    ~ShellEnv() { voren::SetCurrentProject(nullptr); }

    // For the id "P1" this gives the name "P1 name" and the file name "P1.prj", with the temporary
    // folder as parent.
    voren::shell::ProjectDialogValues NewValues(const std::string& id, int32_t linac = 7, int32_t mode = 2) const {
        voren::shell::ProjectDialogValues v;
        v.Id = id;
        v.Name = id + " name";
        v.Filename = id + ".prj";
        v.Notes = {"first note"};
        v.LinacModel = linac;
        v.OpMode = mode;
        v.ParentFolder = dir.path().string();
        return v;
    }
    // New project through the dialog; asserts it exists afterwards.
    void CreateProject(const std::string& id, int32_t linac = 7, int32_t mode = 2) {
        // The answer must be queued first, since the dialog runs inside FileNew. An older answer
        // still in the queue would be taken instead, which the check of the id would show.
        DialogAnswers.push_back(NewValues(id, linac, mode));
        commands.FileNew();
        ASSERT_EQ(model.Project().Id, id);
        // The project is expected in a folder named after its id, for "P1" as P1/P1.vpj.
        ASSERT_TRUE(std::filesystem::exists(dir.path() / id / (id + ".vpj")));
    }
    // Keeps the order in which the errors were reported; an empty result means that none was.
    std::vector<std::string> Errors() const {
        std::vector<std::string> out;
        for (const auto& m : ui.Messages)
            if (m.Kind == voren::MessageKind::Error) out.push_back(m.Text);
        return out;
    }

    // Members are created in this order and destroyed in reverse, whatever the constructor's list
    // says. The model needs the folder, and the commands refer to the model, entries and host, so
    // those have to stand before them.
    vtest::TempDir dir;
    voren::HeadlessUiServices ui;
    voren::ScopedUiServices uiScope;
    RecordingView view;
    FakeHost host;
    voren::shell::EntryPoints entries;
    voren::shell::MainModel model;
    voren::shell::ShellCommands commands;
    std::deque<voren::shell::ProjectDialogValues> DialogAnswers;
    std::vector<voren::shell::ProjectDialogForm> DialogForms;
    std::vector<voren::shell::ProjectDialogValues> DialogShown;
};

// File names of a folder (sorted).
inline std::set<std::string> FileNames(const std::filesystem::path& dir) {
    // The iterator gives files in no fixed order, so the set makes the result comparable.
    // Subfolders are neither listed nor entered.
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) out.insert(e.path().filename().string());
    return out;
}

// Name -> content of every file of a folder.
inline std::map<std::string, std::string> Contents(const std::filesystem::path& dir) {
    // Comparing two of these maps, taken before and after a command, shows added, removed and
    // changed files at once.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = vtest::readFile(e.path());
    return out;
}

} // namespace vshell
