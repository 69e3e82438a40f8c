// Main window figures:
//  - the tree rebuild on a 512 x 512 x 200 CT with 20 structures (the
//    structures read from their descriptor, the masks file only sized),
//    beside the full structure load of the same files (target < 50 ms);
//  - one pass of the enabling rules over every action (target < 0.1 ms);
//  - Save As of a 2 GB project folder against "cp -r" of the same folder
//    (target: at least 0.8 times the speed of cp).
#include "benchutil.h"

#include "dose/CTVolume.h"
#include "dose/ProjectVolumes.h"
#include "dose/StrucVolume.h"
#include "model/Format.h"
#include "model/PathsConfig.h"
#include "model/UiServices.h"
#include "shell/MainModel.h"
#include "shell/commands/Commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace voren;
using namespace voren::shell;

namespace {

struct BenchDir {
    BenchDir() {
        path = fs::temp_directory_path() / ("voren-mainwindow-bench-" + std::to_string(getpid()));
        fs::create_directories(path);
    }
    ~BenchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

class NoHost : public IShellHost {
public:
    bool ChooseProjectFile(std::string&) override { return false; }
    bool ChooseFiles(const FileRequest&, std::vector<std::string>&) override { return false; }
    bool OpenDocument(const std::string&) override { return false; }
    void SetBusy(bool) override {}
};

void WriteBytes(const fs::path& file, uint64_t bytes) {
    std::vector<char> block(8u << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31u);
    std::ofstream f(file, std::ios::binary);
    for (uint64_t done = 0; done < bytes; done += block.size())
        f.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), bytes - done)));
}

void TreeFigures(const fs::path& dir) {
    TProject p("big", "big", "big.vpj", 7, 2);
    p.Path = dir.string();
    {
        TCTVolume ct(p.Path, p.Id, TVolume::Bounds{-25.6, 25.6, -25.6, 25.6, 0, 40}, 512, 512, 200, lbCT);
        ct.SaveToFile();
        TStrucVolume st(ct, p.Path, p.Id);
        st.StrCount = 20;
        for (int i = 0; i < 20; ++i) st.StrList[static_cast<size_t>(i)].Name = Format("Structure %d", {i});
        for (int64_t n = 0; n < st.VoxelCount(); n += 97) st.masks()[n] = uint64_t(1) << (n % 20);
        st.SaveToFile();
    }
    ProjectTreeModel tree;
    StructTreeModel structs;
    StructureVisibility vis;
    vis.AllVisible = true;
    const int runs = 20;
    const double grow = benchutil::Seconds([&] {
        for (int i = 0; i < runs; ++i) {
            tree.Build(p);
            structs.Build(p, vis);
        }
    }) / runs;
    double fullLoad = benchutil::Seconds([&] {
        std::unique_ptr<TCTVolume> ct;
        std::unique_ptr<TDosVolume> dose, unc;
        bool c = true, d = false, u = false;
        LoadProjectVolumes(p, ct, dose, unc, c, d, u, 0, 0);
        std::unique_ptr<TStrucVolume> st;
        LoadStructureVolume(p, st, ct.get());
    });
    std::printf("GrowTree, 512 x 512 x 200 CT, 20 structures: %.2f ms (%zu structures shown)\n", grow * 1e3,
                structs.Items().size());
    std::printf("Full CT and structure load of the same files:  %.1f ms (%.0fx the rebuild)\n", fullLoad * 1e3,
                fullLoad / grow);
}

void EnableFigures() {
    MainState s;
    s.P = true;
    s.A = {true, false, false, true};
    s.Entries.set();
    const int runs = 100000;
    uint64_t sink = 0;
    const double t = benchutil::Seconds([&] {
        for (int i = 0; i < runs; ++i) {
            s.U = (i & 1) != 0;
            sink += EnabledAll(s).count();
        }
    }) / runs;
    MainModel model(fs::temp_directory_path().string());
    const double withState = benchutil::Seconds([&] {
        for (int i = 0; i < runs; ++i) sink += model.Evaluate().count();
    }) / runs;
    std::printf("One enable pass over %d actions: %.3f us (with the state gathered: %.3f us) [%llu]\n",
                ActionCount, t * 1e6, withState * 1e6, static_cast<unsigned long long>(sink % 10));
}

void SaveAsFigures(const fs::path& dir) {
    const fs::path parent = dir / "projects";
    fs::create_directories(parent);
    MainModel model(parent.string());
    EntryPoints entries;
    NoHost host;
    ShellCommands commands(model, entries, host);
    TProject& p = model.Project();
    {
        TProject fresh("src", "src", "src.vpj", 7, 2);
        fresh.Path = (parent / "src").string();
        p.Assign(fresh);
    }
    fs::create_directories(p.Path);
    p.Patient.Model = pmCT; // no phantom conversion in the measured save
    // The results are the project's (every segment simulated, none active:
    // nothing for the Save As to discard).
    for (Segments s : {Segments::s1, Segments::s2, Segments::s3}) p.ChangeStatusF(s, false, true, true);
    p.SaveToFile();
    // 2 GB of results: four dose-sized files and the phase spaces.
    const uint64_t gb = 1ull << 30;
    WriteBytes(fs::path(p.Path) / "src-dose.bin", gb / 2);
    WriteBytes(fs::path(p.Path) / "srcs1.IAEAphsp", gb / 2);
    WriteBytes(fs::path(p.Path) / "srcs2-f0.IAEAphsp", gb / 2);
    WriteBytes(fs::path(p.Path) / "other.dat", gb / 2);
    std::ofstream(fs::path(p.Path) / "srcs1.IAEAheader") << "header";
    ::sync();
    auto copyWithCp = [&](const char* name) {
        return benchutil::Seconds([&] {
            benchutil::RunQuiet({"cp", "-r", p.Path, (parent / name).string()});
            ::sync();
        });
    };
    // Three alternating rounds; the fastest of each side.
    double cp = 1e9, saveAs = 1e9;
    std::string lastId;
    for (int round = 0; round < 3; ++round) {
        lastId = "copy" + std::to_string(round);
        entries.ProjectDialog = [&](ProjectDialogForm, ProjectDialogValues& v) {
            v.Id = lastId;
            v.Name = lastId;
            v.Filename = lastId + ".vpj";
            v.ParentFolder = parent.string();
            return true;
        };
        // Save As from the source project each round.
        TProject src("", "", "", 1, 1);
        src.LoadFromFile(parent / "src" / "src.vpj");
        p.Assign(src);
        const double saveRound = benchutil::Seconds([&] {
            commands.FileSaveAs();
            ::sync();
        });
        saveAs = std::min(saveAs, saveRound);
        const double cpRound = copyWithCp(("cpcopy" + std::to_string(round)).c_str());
        cp = std::min(cp, cpRound);
        std::printf("  round %d: Save As %.2f s, cp -r %.2f s\n", round + 1, saveRound, cpRound);
        std::error_code ec;
        fs::remove_all(parent / ("cpcopy" + std::to_string(round)), ec);
    }
    std::printf("Save As of a 2 GB folder (fastest): %.2f s; cp -r: %.2f s; speed %.2fx of cp (%s)\n", saveAs, cp,
                cp / saveAs, fs::exists(parent / lastId / (lastId + "-dose.bin")) ? "renamed" : "NOT COPIED");
    SetCurrentProject(nullptr);
}

fs::path ProgramFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return exe.parent_path().parent_path() / "programfolder";
}

} // namespace

int main() {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    LoadPathsConfig(ProgramFolder().string());
    BenchDir dir;
    EnableFigures();
    TreeFigures(dir.path);
    SaveAsFigures(dir.path);
    return 0;
}
