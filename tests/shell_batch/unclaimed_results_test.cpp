// A dose beside a project whose file does not claim it (its s3 segment not
// calculated: the dose was discarded and a file put back under its name) is
// never read as the project's: every batch step that reads the dose fails
// with why (console, DEX.xml, exit 1) and writes nothing, and the open of the
// project removes such a file of the program's naming, but never a link or
// another user's file. A dose the project file claims still reads.
#include "support/plandoseproject.h"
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

constexpr uid_t kNobody = 65534;

using Outcome = vtest::BatchOutcome;

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

class UnclaimedResults : public ::testing::Test {
protected:
    Outcome Run(const std::vector<std::string>& args) { return vtest::RunBatch(args, dir.path(), logs.path()); }
    std::string Dex(const std::string& tag) const {
        return vtest::XPathText(dir / "DEX.xml", "string(//Prefix/" + tag + ")", dir.path());
    }
    void Macro(const std::string& name, const std::string& text) const { vtest::writeFile(dir / name, text); }
    // Project `id` made by the program, with a CT, structures and a binary
    // dose beside it; its file claims the dose only when `claimed`.
    void MakeProject(const std::string& id, bool claimed) {
        Macro("empty.vma", "");
        ASSERT_EQ(Run({id + ".vpj", "empty.vma"}).exit, 0);
        vtest::WritePlanDoseFiles(dir.path(), id, vtest::PlanDoseProjectSpec{8, 6, 10, 0.5, true, 2, 1});
        if (claimed) vtest::ClaimDoseInProjectFile(dir / (id + ".vpj"));
    }

    vtest::TempDir dir, logs;
};

TEST_F(UnclaimedResults, EveryStepThatReadsTheDoseRefusesOneTheProjectFileDoesNotClaim) {
    const bool root = ::geteuid() == 0;
    // q: a project whose dose is its own, the external project of the gamma.
    MakeProject("q", true);
    MakeProject("p", false);
    const fs::path bin = dir / "p-dose.bin";
    fs::rename(bin, dir / "kept-dose.bin");
    const std::string qDose = vtest::readFile(dir / "q-dose.bin");
    struct Put {
        const char* name;
        std::function<void()> make;
        bool stays; // the open leaves it
        bool needsRoot = false;
    };
    const std::vector<Put> puts = {
        {"a plain file", [&] { fs::copy_file(dir / "kept-dose.bin", bin); }, false},
        {"a link to another project's dose", [&] { fs::create_symlink(dir / "q-dose.bin", bin); }, true},
        {"another user's file",
         [&] {
             fs::copy_file(dir / "kept-dose.bin", bin);
             ASSERT_EQ(::chown(bin.c_str(), kNobody, kNobody), 0);
         },
         true, true},
    };
    struct Step {
        const char* macro;
        const char* writes; // the file the step would write in the folder
    };
    const Step steps[] = {
        {"save.dose.plane \\dir=2 \\plane=0 \\format=dat\n", "coronal-dose-plane-(0).dat"},
        {"save.dose.plane \\smooth \\Gy\n", "coronal-dose-plane-(0).opg"},
        {"gamma \\voren \\threshold=10 \\report\n", "p-dose_report.pdf"},
    };
    const std::string notCalculated = "Error: The segment S3 of the project p is not calculated: ";
    for (const Put& put : puts) {
        if (put.needsRoot && !root) continue;
        for (const Step& step : steps) {
            SCOPED_TRACE(put.name);
            SCOPED_TRACE(step.macro);
            fs::remove(bin);
            put.make();
            Macro("m.vma", std::string(step.macro) + "get.env\n");
            const Outcome r = Run({"p.vpj", "m.vma"});
            EXPECT_EQ(r.exit, 1) << r.out.substr(0, 3000);
            EXPECT_EQ(Dex("Status"), "-1");
            // What the step says: the file is not the project's, or (gone with
            // the open) that there is none.
            const std::string error =
                notCalculated + (put.stays ? "the file " + bin.string() + " is not the project's dose"
                                           : std::string("the project has no dose"));
            EXPECT_TRUE(Contains(Dex("ErrorMsg"), error)) << Dex("ErrorMsg");
            EXPECT_TRUE(Contains(r.out, error)) << r.out.substr(0, 3000);
            EXPECT_FALSE(Contains(r.out, "Environment")) << "the line after the failure ran";
            EXPECT_FALSE(fs::exists(dir / step.writes));
            EXPECT_EQ(fs::symlink_status(bin).type() != fs::file_type::not_found, put.stays);
            EXPECT_EQ(vtest::readFile(dir / "q-dose.bin"), qDose);
        }
    }
}

TEST_F(UnclaimedResults, ADoseTheProjectFileClaimsStillReads) {
    MakeProject("p", true);
    Macro("m.vma", "save.dose.plane \\dir=2 \\plane=0 \\format=dat\n");
    const Outcome r = Run({"p.vpj", "m.vma"});
    EXPECT_EQ(r.exit, 0) << r.out.substr(0, 3000);
    EXPECT_EQ(Dex("Status"), "4");
    EXPECT_TRUE(fs::exists(dir / "coronal-dose-plane-(0).dat"));
    EXPECT_TRUE(fs::exists(dir / "p-dose.bin"));
}

// The open removes the results of the program's naming that the project file
// does not claim; a link, another user's file and the user's own files stay.
TEST_F(UnclaimedResults, TheOpenRemovesAnUnclaimedDoseButNeverALinkOrAnotherUsersFile) {
    const bool root = ::geteuid() == 0;
    MakeProject("p", false);
    vtest::writeFile(dir / "p-dose.f0", "a report put back\n");
    vtest::writeFile(dir / "ps2-f0.IAEAheader", "a phase space put back\n");
    vtest::writeFile(dir / "elsewhere", "the link's target\n");
    fs::create_symlink(dir / "elsewhere", dir / "p-dose.f1");
    vtest::writeFile(dir / "p-dose.f0.txt", "the user's notes\n");
    if (root) {
        vtest::writeFile(dir / "p-dose.f2", "another user's\n");
        ASSERT_EQ(::chown((dir / "p-dose.f2").c_str(), kNobody, kNobody), 0);
    }
    Macro("m.vma", "get.env\n");
    const Outcome r = Run({"p.vpj", "m.vma"});
    ASSERT_EQ(r.exit, 0) << r.out.substr(0, 3000);
    for (const char* gone : {"p-dose.bin", "p-dose.f0", "ps2-f0.IAEAheader"})
        EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    EXPECT_TRUE(fs::is_symlink(dir / "p-dose.f1"));
    EXPECT_EQ(vtest::readFile(dir / "elsewhere"), "the link's target\n");
    EXPECT_EQ(vtest::readFile(dir / "p-dose.f0.txt"), "the user's notes\n");
    if (root) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "p-dose.f2").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
    }
    // The project's own files are there as they were.
    for (const char* kept : {"p.vpj", "p.ctvh", "p.ctvb", "p.sth", "p.stb"}) EXPECT_TRUE(fs::exists(dir / kept)) << kept;
}

} // namespace
