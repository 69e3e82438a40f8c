// Saves that fail, seen from the outside: the program as a process on a
// project with a dose, its files too large for the limit the test sets
// (RLIMIT_FSIZE in the forked child), a file where a folder must be made, or
// names too long for the file system. A failed save changes no file, ends
// the batch with exit 1 and DEX status -1 with the save's error, and no
// "saved" line is printed. The leftovers of a killed save go with the next
// save of the same file.
#include "support/batchproject.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using vtest::DexValue;
using vtest::ProjectFiles;
using vtest::ReplaceOnce;

struct Outcome {
    int exit = -1;
    std::string out, err;
};

// VOREN <project> <macro> in `cwd`, its output in `logs` (never in the project's folder).
Outcome RunVoren(const fs::path& cwd, const fs::path& logs, const std::vector<std::string>& args,
                 rlim_t limit = 0, bool ignoreSignal = true) {
    vtest::VorenOptions o;
    o.cwd = cwd;
    o.runtimeDir = logs;
    o.out = logs / "stdout.txt";
    o.err = logs / "stderr.txt";
    o.env = {{"VOREN_APPDIR", vtest::ProgramAppDir()}};
    o.fileSizeLimit = limit;
    o.ignoreFileSizeSignal = ignoreSignal;
    vtest::VorenProcess p(args, o);
    Outcome r;
    r.exit = p.Wait(std::chrono::minutes(2));
    r.out = vtest::readFile(o.out);
    r.err = vtest::readFile(o.err);
    return r;
}

// A limit below the size of every project and material table file the
// commands write (2.5 KB and more), above that of the data-exchange file with
// its error message (about 1 KB), which must still tell how the run ended.
constexpr rlim_t kLimit = 2400;

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

class SaveFailureTest : public ::testing::Test {
protected:
    // Project p with two fields and a dose (s3 calculated, its report and log
    // in the folder), and a phase space outside it.
    void SetUp() override {
        fs::create_directories(base);
        fs::create_directories(logs);
        fs::permissions(logs, fs::perms::owner_all); // also the program's runtime folder
        vtest::writeFile(logs / "two.vma", "add.field\n");
        const Outcome made = RunVoren(base, logs, {"p.vpj", (logs / "two.vma").string()});
        ASSERT_EQ(made.exit, 0) << made.out << made.err;
        std::string vpj = vtest::readFile(base / "p.vpj");
        ReplaceOnce(vpj, "SEGMENT(4)simulated=0", "SEGMENT(4)simulated=1");
        ReplaceOnce(vpj, "SEGMENT(4)calculated=0", "SEGMENT(4)calculated=1");
        vtest::writeFile(base / "p.vpj", vpj);
        vtest::writeFile(base / "p-dose.f0", "# The dose of the last run\n1 2 3\n");
        vtest::writeFile(base / "ps3.log", "the last run\n");
        for (const auto& e : fs::directory_iterator(base))
            if (e.path().extension() == ".rtf") fs::remove(e.path());
        fs::remove(base / "DEX.xml");
        namespace gen = vtest::iaea;
        const auto L = gen::Layout::Linac();
        gen::GenOptions go;
        go.histories = 50;
        fs::create_directories(dir / "psf");
        gen::WritePair(dir / "psf", "ext", L, gen::Generate(L, go), {});
    }

    vtest::TempDir dir;
    fs::path base = dir / "base";
    fs::path logs = dir / "logs";
};

TEST_F(SaveFailureTest, AFailedSaveChangesNothingAndEndsTheBatchWithItsError) {
    const fs::path logFixtures = vtest::fixturesDir() / "machinelogs";
    const std::string longId(250, 'L');
    struct Case {
        const char* name;
        std::string project; // the project file the batch opens (in the case folder)
        std::string macro;   // "<repo>" and "<case>" stand for the case's folders
        rlim_t limit;        // 0: none
        std::string error;   // part of the console's error line and of DEX's message
    };
    const std::string tooLarge = "Error: Cannot save the project: ";
    const Case cases[] = {
        {"config.simu", "p.vpj", "config.simu \\seg=s1s2s3 \\histories=2e6 \\cpus=4 \\refresh=30", kLimit,
         tooLarge},
        {"config.vr", "p.vpj", "config.vr \\roulette \\split=3 \\eabs=0.2", kLimit, tooLarge},
        {"config.field", "p.vpj", "config.field \\field=1 \\jaws=4,4,5,5", kLimit, tooLarge},
        {"config.beam", "p.vpj", "config.beam \\nominal=1", kLimit, tooLarge},
        {"config.linac", "p.vpj", "config.linac \\linac=7 \\mode=2", kLimit, tooLarge},
        {"add.field", "p.vpj", "add.field", kLimit, tooLarge},
        {"remove.field", "p.vpj", "remove.field \\field=2", kLimit, tooLarge},
        {"link.psf", "p.vpj", "link.psf \\path=" + (dir / "psf" / "ext.IAEAheader").string(), kLimit, tooLarge},
        {"import.dynalogs", "LOGS.vpj",
         "set.dicom.repository \\path=<case>/dlg\nimport.dynalogs \\timeres=100", kLimit, tooLarge},
        {"new.project, files too large", "p.vpj", "set.voren.repository \\path=<repo>\nnew.project \\id=Box1",
         kLimit, tooLarge},
        {"new.project, a file at the repository", "p.vpj",
         "set.voren.repository \\path=<case>/afile\nnew.project \\id=Box1", 0,
         "Error: The project folder cannot be created"},
        {"new.project, a name too long", "p.vpj",
         "set.voren.repository \\path=<repo>\nnew.project \\id=" + longId, 0, tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / "case";
        fs::remove_all(folder);
        fs::copy(base, folder, fs::copy_options::recursive);
        fs::create_directories(folder / "repo");
        vtest::writeFile(folder / "afile", "not a folder");
        if (c.project == "LOGS.vpj") {
            fs::copy_file(logFixtures / "project" / "LOGS.vpj", folder / "LOGS.vpj");
            fs::copy(logFixtures / "dlg" / "order312", folder / "dlg");
            // The dose of the last run, claimed by the project file as that run leaves it.
            std::string vpj = vtest::readFile(folder / "LOGS.vpj");
            ReplaceOnce(vpj, "SEGMENT(4)simulated=0", "SEGMENT(4)simulated=1");
            ReplaceOnce(vpj, "SEGMENT(4)calculated=0", "SEGMENT(4)calculated=1");
            vtest::writeFile(folder / "LOGS.vpj", vpj);
            vtest::writeFile(folder / "LOGS-dose.f0", "# The dose of the last run\n");
        }
        std::string macro = c.macro + "\nget.env\n";
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"<repo>", (folder / "repo").string()},
              {"<case>", folder.string()}})
            for (auto at = macro.find(from); at != std::string::npos; at = macro.find(from))
                macro.replace(at, from.size(), to);
        vtest::writeFile(logs / "m.vma", macro);
        const auto before = ProjectFiles(folder);

        const Outcome r = RunVoren(folder, logs, {c.project, (logs / "m.vma").string()}, c.limit);

        EXPECT_EQ(r.exit, 1) << r.out << r.err;
        EXPECT_EQ(DexValue(folder, "Status"), "-1");
        const std::string message = DexValue(folder, "ErrorMsg");
        EXPECT_TRUE(Contains(message, c.error)) << message;
        EXPECT_TRUE(Contains(r.out, c.error)) << r.out;
        for (const char* claim :
             {"was saved", "created and saved", "modified and saved", "has been linked", "...OK"})
            EXPECT_FALSE(Contains(r.out, claim)) << claim << "\n" << r.out;
        EXPECT_FALSE(Contains(r.out, "DICOM Import path:")) << "the line after the failure ran";
        EXPECT_TRUE(Contains(r.err, "Macro ABORTED!")) << r.err;
        const auto after = ProjectFiles(folder);
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [name, content] : before) {
            const auto it = after.find(name);
            if (it == after.end())
                ADD_FAILURE() << "gone: " << name;
            else
                EXPECT_TRUE(it->second == content) << "changed: " << name;
        }
        for (const auto& [name, content] : after)
            if (!before.count(name)) ADD_FAILURE() << "new: " << name;
    }
}

TEST_F(SaveFailureTest, WithTheSignalAtItsDefaultTheProgramStillReportsTheFailure) {
    // Started with SIGXFSZ at its default, a write past the limit would end the program.
    vtest::writeFile(logs / "m.vma", "config.simu \\seg=s3 \\histories=1e5\nget.env\n");
    const auto before = ProjectFiles(base);
    const Outcome r = RunVoren(base, logs, {"p.vpj", (logs / "m.vma").string()}, kLimit, false);
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_EQ(DexValue(base, "Status"), "-1");
    EXPECT_TRUE(Contains(DexValue(base, "ErrorMsg"), "Error: Cannot save the project: ")) << r.out;
    EXPECT_TRUE(ProjectFiles(base) == before);
}

TEST_F(SaveFailureTest, LeftoversOfAKilledSaveGoWithTheNextSaveOfTheSameFile) {
    // What a killed save leaves: staging files of the project, its material
    // table and the data-exchange file, and a phantom's staging folder, all
    // with the program's mark in their names.
    const std::vector<std::string> leftovers = {".p.vpj.voren-tmp-Ab12Cd", ".p.spt.voren-tmp-x9Y8z7",
                                                ".DEX.xml.voren-tmp-QQQQQQ"};
    for (const auto& name : leftovers) vtest::writeFile(base / name, "half a file");
    fs::create_directories(base / ".slabs.voren-tmp-k3M9pQ");
    vtest::writeFile(base / ".slabs.voren-tmp-k3M9pQ" / "p.ctvb", "half a volume");
    // Names that only look alike are the user's: they stay. So do the
    // user's hidden files of any name, and the forms an earlier version
    // gave its temporary files and staging folders, which nothing tells from
    // the user's names.
    const std::vector<std::string> kept = {".p.vpj.voren-tmp-Ab12C",  ".p.vpj.voren-tmp-Ab12Cde",
                                           "p.vpj.voren-tmp-Ab12Cd",  ".p.vpj.voren-tmp-Ab-2Cd",
                                           ".q.vpj.voren-tmp-Ab12Cd", ".p.vpj.voren-tmp-",
                                           ".slabs.voren-tmp-k3M9p",  ".slabs.voren-tmp-k3M9pQQ",
                                           "slabs.voren-tmp-k3M9pQ",  ".p.vpj.Ab12Cd",
                                           ".p.spt.x9Y8z7",           ".DEX.xml.QQQQQQ",
                                           ".p.vpj.backup",           ".patient-notes.before",
                                           ".p.report.pdf.backup"};
    for (const auto& name : kept) vtest::writeFile(base / name, "mine");
    fs::create_directories(base / ".p.vpj.voren-tmp-Folder");
    vtest::writeFile(base / ".slabs.voren-tmp-abcdef", "a file, not a folder");
    fs::create_directories(base / ".slabs-k3M9pQ");
    vtest::writeFile(base / ".slabs-k3M9pQ" / "p.ctvb", "mine");

    vtest::writeFile(logs / "m.vma", "config.simu \\seg=s3 \\histories=1e5\n"
                                     "phantom \\mats=water \\thicks=10\n");
    const Outcome r = RunVoren(base, logs, {"p.vpj", (logs / "m.vma").string()});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(base / name)) << name;
    EXPECT_FALSE(fs::exists(base / ".slabs.voren-tmp-k3M9pQ"));
    for (const auto& name : kept) EXPECT_EQ(vtest::readFile(base / name), "mine") << name;
    EXPECT_TRUE(fs::is_directory(base / ".p.vpj.voren-tmp-Folder"));
    EXPECT_TRUE(fs::is_regular_file(base / ".slabs.voren-tmp-abcdef"));
    EXPECT_EQ(vtest::readFile(base / ".slabs-k3M9pQ" / "p.ctvb"), "mine");
    // Nothing of this run's own staging is left either.
    for (const auto& e : fs::directory_iterator(base)) {
        const std::string name = e.path().filename().string();
        if (name == ".p.vpj.voren-tmp-Folder" || name == ".slabs.voren-tmp-abcdef" ||
            std::find(kept.begin(), kept.end(), name) != kept.end())
            continue;
        if (name.find(".voren-tmp-") != std::string::npos) ADD_FAILURE() << name;
    }
}

} // namespace
