#pragma once
// The new-project dialog without Qt: one model behind New, Properties and
// Save As. It checks the Id and leaves the values for the caller, which
// creates, renames or copies the project; the dialog changes no project.
#include "model/EditCheck.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// The rule for the Id of a new project, shared by the dialog and the
// new.project macro: not empty, no blank, no ".", then only letters, digits,
// "-" and "_". The hint is the first failing check's message.
EditCheck CheckNewProjectId(std::string_view id);

// Whether `parent` holds an entry (folder or file) called `id`, letter case ignored.
bool ProjectNameTaken(const std::filesystem::path& parent, std::string_view id);

// What the caller reads after OK.
struct NewProjectResult {
    std::string Id;
    std::string Name;
    std::vector<std::string> Notes;
    std::string FileName;        // Id + ".vpj"
    std::filesystem::path Path;  // parent folder (strPath)
    std::filesystem::path Folder; // the project folder: Path / Id
    int LinacModel = 0;          // item + flinac + 1, or the kept model when no item
    int OpMode = 0;              // radio index + 1
};

class TNewProjectModel {
public:
    enum class Mode { New, Properties, SaveAs };

    static constexpr int flinac = 2;     // first catalogue entry offered (from 0)
    static constexpr int llinac = 8;     // end of the entries offered
    static constexpr int MaxIdLength = 20;
    static constexpr int MaxNameLength = 80;
    static constexpr std::string_view FormCaption = "New Simulation Project";
    static constexpr std::string_view IdLabel = "Project ID   (alphanumeric characters only)";
    static constexpr std::string_view MandatoryHint = "Project ID is mandatory";
    static constexpr std::string_view BrowseTitle = "Select the new project path";

    // Model of a linac item and the item of a model (-1 outside the list).
    static int ModelOfItem(int item) { return item + flinac + 1; }
    static int ItemOfModel(int model);
    // The catalogue names of the offered models 3 to 8.
    static std::vector<std::string> LinacItems();

    struct View {
        std::string Caption{FormCaption};
        std::string Id;
        std::string Name;
        std::string Notes; // lines joined with "\n"
        std::string TextPath;
        std::string TextPathHint;
        std::string TextFname;
        std::string TextFnameHint;
        std::string IdHint; // the Id rule's message for a non-empty Id that breaks it
        int LinacItem = -1; // -1: no item
        int OpModeIndex = 1; // 0 "Electron", 1 "Photon"
        bool IdEnabled = true;
        bool BrowseEnabled = true;
        bool LinacEnabled = true;
        bool OpModeEnabled = true;
    };

    TNewProjectModel();

    // Showing. `currentFolder` is the shell's current folder: it becomes strPath.
    void ShowAsNew(const std::filesystem::path& currentFolder);
    // The caller fills Id, name, notes, model and operation mode first (FillFrom).
    void ShowAsProperties();
    // The notes stay from the last use unless `notes` is given; the linac item
    // and the operation mode come from the project.
    void ShowAsSaveAs(const std::filesystem::path& currentFolder, int projectModel, int projectOpMode,
                      const std::vector<std::string>* notes = nullptr);
    // Fills the controls from a project (before ShowAsProperties); a model
    // outside 3..8 selects no item and is kept. `parent` is the folder that
    // holds the project folder, shown in the labels.
    void FillFrom(std::string_view id, std::string_view name, const std::vector<std::string>& notes,
                  int model, int opMode, const std::filesystem::path& parent);

    // One setter per control.
    EditCheck SetId(std::string_view id);     // cut to 20 characters
    EditCheck SetName(std::string_view name); // cut to 80 characters
    void SetNotes(std::string_view text);
    EditCheck SetLinacItem(int item);
    EditCheck SetOpModeIndex(int index);
    // A folder chosen with "Browse": strPath and the labels.
    void ChooseFolder(const std::filesystem::path& folder);

    // "Ok": in New and Save As the Id checks in order, the first failing
    // one's message as hint; dCanClose follows the result.
    EditCheck Ok();
    // "Cancel": the dialog may close.
    void Cancel();
    // Closing is allowed exactly when dCanClose; resets ShowLtd.
    bool CloseQuery();

    const View& GetView() const { return view_; }
    Mode CurrentMode() const { return mode_; }
    bool CanClose() const { return dCanClose_; }
    bool ShowLtd() const { return ShowLtd_; }
    bool SaveAs() const { return SaveAs_; }
    // The folder the browser starts in.
    const std::filesystem::path& CurrentFolder() const { return currentFolder_; }
    const std::filesystem::path& StrPath() const { return strPath_; }
    NewProjectResult Result() const;

private:
    void ShowCommon(const std::filesystem::path& currentFolder, bool clearNotes);
    void ApplyLinacRule();
    void UpdateLabels();

    View view_;
    Mode mode_ = Mode::New;
    std::filesystem::path strPath_;
    std::filesystem::path currentFolder_;
    int model_ = 0; // model of the selected item, or the project's model when none
    bool dCanClose_ = false;
    bool ShowLtd_ = false;
    bool SaveAs_ = false;
};

} // namespace voren
