// A project folder shared by colleagues: a department's group folder
// (setgid, mode 2775) that two users of one group write with umask 002. Each
// runs the program on the other's files, in both orders: saves, phantoms, CT
// and structure imports replace the colleague's files by rename, a run
// replaces the colleague's results, and each reads the dose the other
// computed. What is unsafe whoever owns it (a link or a folder under a
// project file's name) is refused, naming the file and why.
#include "support/groupfolder.h"
#include "support/runtool.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using vtest::kGroup;
using vtest::kUserA;
using vtest::kUserB;

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

struct Outcome {
    int exit = -1;
    std::string out, err;
};

class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as two users";
        // Every folder on the way is open to both users.
        vtest::OpenToColleagues(dir.path());
        fs::copy(vtest::fixturesDir() / "roaddicom", dicom);
        for (const uid_t user : {kUserA, kUserB}) {
            const fs::path home = Home(user);
            fs::create_directories(home);
            ASSERT_EQ(::chown(home.c_str(), user, kGroup), 0);
            fs::permissions(home, fs::perms::owner_all);
        }
        MakeGroupFolder();
    }

    // The group folder, empty (support/groupfolder.h).
    void MakeGroupFolder() { vtest::MakeGroupFolder(group); }

    fs::path Home(uid_t user) const { return dir / ("home-" + std::to_string(user)); }

    // VOREN p.vpj <macro> in the group folder as `user`, with umask 002.
    Outcome Run(uid_t user, const std::string& macro) {
        const fs::path home = Home(user), file = home / "m.vma";
        vtest::writeFile(file, macro + "get.env\n");
        EXPECT_EQ(::chown(file.c_str(), user, kGroup), 0);
        vtest::VorenOptions o;
        o.cwd = group;
        o.runtimeDir = home;
        o.out = home / "stdout.txt";
        o.err = home / "stderr.txt";
        o.env = {{"VOREN_APPDIR", vtest::ProgramAppDir()}, {"STANDIN_TIME_SCALE", "0.01"}, {"HOME", home.string()}};
        o.user = user;
        o.group = kGroup;
        o.umask = 002;
        vtest::VorenProcess p({"p.vpj", file.string()}, o);
        Outcome r;
        r.exit = p.Wait(std::chrono::minutes(3));
        r.out = vtest::readFile(o.out);
        r.err = vtest::readFile(o.err);
        return r;
    }

    std::string Dex(const std::string& tag) const {
        return vtest::XPathText(group / "DEX.xml", "string(//Prefix/" + tag + ")", group);
    }

    // The owner of `name` in the group folder (-1 when it is not there).
    long OwnerOf(const std::string& name) const {
        struct stat st {};
        return ::lstat((group / name).c_str(), &st) == 0 ? long(st.st_uid) : -1;
    }

    // No staging folder or temporary file is left in the group folder.
    void ExpectNothingLeft() const {
        for (const auto& e : fs::directory_iterator(group))
            EXPECT_NE(e.path().filename().string().front(), '.') << "left: " << e.path().filename();
    }

    vtest::TempDir dir;
    fs::path group = dir / "group";
    fs::path dicom = dir / "roaddicom";
};

const char* kSimulate = "config.simu \\seg=s1s2s3 \\histories=2e4 \\cpus=2 \\refresh=30\nsimulate\n";
const char* kReadDose = "save.dose.plane \\dir=2 \\plane=0 \\format=dat\n";
const char* kFieldChange = "config.field \\field=1 \\jaws=4,4,5,5 \\mlc=0\n";
const char* kPhantom = "phantom \\dim=4,4 \\bin=1,1,1 \\mats=water \\thicks=2\n";

// Each step of one user on what the other made last: it ends well, says so,
// and the files it writes are this user's afterwards (the colleague's were
// replaced, not left); the dose a step discards is gone.
TEST_F(SharedFolder, ColleaguesSaveImportRunAndReadEachOthersFiles) {
    const std::string ct = "set.dicom.repository \\path=" + dicom.string() + "\n";
    struct Step {
        const char* what;
        bool second; // the second user's step, else the first's
        std::string macro;
        const char* said;                // a line of its console
        std::vector<std::string> writes; // files of the folder it writes
        std::vector<std::string> gone;   // files of the folder it discards
    };
    const std::vector<Step> steps = {
        {"a new project run to its dose", false, kSimulate, "zelEasy/ZELVORAN simulation...OK", {"p.vpj", "p-dose.f0"},
         {}},
        {"the colleague's dose read", true, kReadDose, "", {"coronal-dose-plane-(0).dat"}, {}},
        {"the colleague's project saved, its dose discarded", true, kFieldChange, "", {"p.vpj", "p.spt"},
         {"p-dose.f0"}},
        {"a phantom over the colleague's CT", false, kPhantom, "", {"p.vpj", "p.ctvh", "p.ctvb"}, {}},
        {"a CT import over the colleague's phantom", true, ct + "import.ct \\segment\n", "",
         {"p.vpj", "p.ctvh", "p.ctvb", "p.vox"}, {}},
        {"a structure import on the colleague's CT", false, ct + "import.structures \\airoutbody \\segment\n",
         "Import DICOM-RTSTRUCT...OK!", {"p.vpj", "p.sth", "p.stb"}, {}},
        {"a run over the colleague's results", true, kSimulate, "zelEasy/ZELVORAN simulation...OK",
         {"p.vpj", "p-dose.f0"}, {}},
        {"the colleague's new dose read", false, kReadDose, "", {"coronal-dose-plane-(0).dat"}, {}},
        {"the colleague's project saved again", false, kFieldChange, "", {"p.vpj", "p.spt"}, {"p-dose.f0"}},
    };
    for (const bool aFirst : {true, false}) {
        SCOPED_TRACE(aFirst ? "A first" : "B first");
        MakeGroupFolder();
        const uid_t first = aFirst ? kUserA : kUserB, second = aFirst ? kUserB : kUserA;
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const uid_t user = s.second ? second : first;
            const Outcome r = Run(user, s.macro);
            EXPECT_EQ(r.exit, 0) << r.out.substr(0, 4000) << r.err;
            EXPECT_FALSE(Contains(r.out, "Error")) << r.out.substr(0, 4000);
            EXPECT_TRUE(Contains(r.out, "Macro environment variables")) << "the step's next line ran";
            EXPECT_TRUE(Contains(r.out, s.said)) << r.out.substr(0, 4000);
            EXPECT_EQ(Dex("Status"), "4");
            for (const std::string& f : s.writes) EXPECT_EQ(OwnerOf(f), long(user)) << f;
            for (const std::string& f : s.gone) EXPECT_EQ(OwnerOf(f), -1) << f;
            ExpectNothingLeft();
        }
    }
}

// Refused whoever owns it: a link or a folder under the name of a project
// file that a save or a phantom would replace. The refusal names the file
// and why; the project file and the entry stay as they were.
TEST_F(SharedFolder, ALinkOrAFolderUnderAProjectFilesNameIsRefusedWhoeverMadeIt) {
    struct Case {
        const char* what;
        std::string macro;
        const char* entry; // made by the first user in place of the project's file
        bool folder;       // a folder, else a link
        std::string error; // the start of the error line (the file and why follow)
        const char* why;
    };
    const std::vector<Case> cases = {
        {"a save over a link", kFieldChange, "p.spt", false,
         "Error: Cannot save the project: " + (group / "p.vpj").string() + " (" + (group / "p.spt").string() +
             ": not a file VOREN may replace",
         "(it is a symbolic link))"},
        {"a phantom over a folder", kPhantom, "p.ctvb", true,
         "Error: The phantom files could not be moved into the project folder: " + (group / "p.ctvb").string() +
             ": not a file VOREN may replace",
         "(it is a folder)"},
    };
    for (const Case& c : cases) {
        for (const bool self : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(self ? "made by the user" : "made by the colleague");
            MakeGroupFolder();
            ASSERT_EQ(Run(kUserA, kSimulate).exit, 0);
            const fs::path entry = group / c.entry;
            if (c.folder) {
                fs::remove(entry);
                fs::create_directory(entry);
                vtest::writeFile(entry / "notes.txt", "the colleague's notes");
            } else {
                // The file the project reads through the link.
                fs::rename(entry, group / "shared.spt");
                fs::create_symlink("shared.spt", entry);
            }
            ASSERT_EQ(::lchown(entry.c_str(), self ? kUserB : kUserA, kGroup), 0);
            const std::string project = vtest::readFile(group / "p.vpj");

            const Outcome r = Run(kUserB, c.macro);
            EXPECT_EQ(r.exit, 1) << r.out.substr(0, 4000);
            EXPECT_TRUE(Contains(r.out, c.error + " " + c.why)) << r.out.substr(0, 4000);
            EXPECT_EQ(Dex("Status"), "-1");
            EXPECT_EQ(vtest::readFile(group / "p.vpj"), project);
            if (c.folder) {
                EXPECT_EQ(vtest::readFile(entry / "notes.txt"), "the colleague's notes");
            } else {
                EXPECT_TRUE(fs::is_symlink(entry));
                EXPECT_EQ(fs::read_symlink(entry), "shared.spt");
            }
            ExpectNothingLeft();
        }
    }
}

} // namespace
