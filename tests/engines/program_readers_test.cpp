// What the program's own readers and process class make of the stand-ins: the
// report tails through the file-tail reader and the key reader, and the
// descriptors a child started by the process class holds.
#include "engine_common.h"
#include "model/FileUtils.h"
#include "model/SeedJumps.h"
#include "model/TextFile.h"
#include "run/ChildProcess.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace etest;

namespace {

DynaOptions plan(const fs::path& geometry) {
    DynaOptions d;
    d.geometryPath = geometry.string();
    d.fields[0].iso[0] = 2, d.fields[0].iso[1] = 2, d.fields[0].iso[2] = 1;
    return d;
}

// The tail of `window` bytes as the program reads it, split into lines.
std::vector<std::string> tail(const fs::path& report, int window) {
    std::string text;
    EXPECT_TRUE(voren::ReadFileTail(report, text, window));
    return voren::SplitTextLines(text);
}

} // namespace

TEST(ProgramReaders, ReadTheDoseReportTails) {
    vtest::TempDir tmp;
    const fs::path dir = tmp / "Proc1";
    LinvexOptions l;
    l.histories = 98765;
    prepare(dir, plan(tmp.path()), l, voxFile(4, 4, 3, 1.0));
    ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_SPEED", "2500"}})), 0);
    const fs::path rep = dir / "voxel-dose.rep";
    const std::string whole = vtest::readFile(rep);

    // The history count of a per-field report is read from its last 370 bytes.
    EXPECT_EQ(voren::GetFloatAfterKey("#   No. of histories simulated [N]:", tail(rep, 370), 1), 98765);
    // The final figures from the last 442 bytes.
    const auto t442 = tail(rep, 442);
    EXPECT_DOUBLE_EQ(voren::GetFloatAfterKey("#   CPU time [t] (s):", t442, 1), 39.51);
    EXPECT_DOUBLE_EQ(voren::GetFloatAfterKey("#   Speed (histories/s):", t442, 1), 2500.0);
    const double unc =
        voren::GetFloatAfterKey("#   Average uncertainty (above 1/2 max score) in % [uncert]:", t442, 1);
    EXPECT_GT(unc, 0);
    EXPECT_DOUBLE_EQ(unc, numberAfter(whole, "#   Average uncertainty (above 1/2 max score) in % [uncert]:"));
    // The running reads take 500 bytes: complete report, efficiency for the estimate.
    const auto t500 = tail(rep, 500);
    EXPECT_NE(std::find(t500.begin(), t500.end(), "#   Speed (histories/s):"), t500.end());
    EXPECT_GT(voren::GetFloatAfterKey("#   Absolute efficiency [t*uncert^2]^-1:", t500, 1), 0);
}

TEST(ProgramReaders, ReadThePhaseSpaceReportTail) {
    vtest::TempDir tmp;
    const fs::path dir = tmp / "Proc1";
    LinvexOptions l;
    l.histories = 5000;
    l.dose = false;
    prepare(dir, plan(tmp.path()), l, voxFile(4, 4, 3, 1.0));
    ASSERT_EQ(runEngine(dir, fastEnv()), 0);
    const auto t = tail(dir / "psf-tally.rep", 500);
    EXPECT_EQ(voren::GetFloatAfterKey("#   No. of histories simulated [N]:", t, 1), 5000);
    const char* key = "# No. of electrons/photons/positrons/total written to PSF:";
    const double e = voren::GetFloatAfterKey(key, t, 1), p = voren::GetFloatAfterKey(key, t, 2),
                 q = voren::GetFloatAfterKey(key, t, 3);
    EXPECT_GT(p, e);
    EXPECT_GE(e, q);
    EXPECT_GE(q, 0);
    EXPECT_EQ(voren::GetFloatAfterKey(key, t, 4), e + p + q);
    EXPECT_EQ(static_cast<double>(fs::file_size(dir / "tally.IAEAphsp")), 29 * (e + p + q));
}

TEST(ProgramReaders, PaddedTrailerIsAnIncompleteReport) {
    vtest::TempDir tmp;
    const fs::path dir = tmp / "Proc1";
    LinvexOptions l;
    l.histories = 100;
    prepare(dir, plan(tmp.path()), l, voxFile(4, 4, 3, 1.0));
    ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_FAULT", "speed_outside_window"}})), 0);
    const auto t = tail(dir / "voxel-dose.rep", 500);
    EXPECT_EQ(std::find(t.begin(), t.end(), "#   Speed (histories/s):"), t.end());
}

TEST(ProgramReaders, ChildOfTheProcessClassHoldsOnlyTheStandardDescriptors) {
    vtest::TempDir tmp;
    const fs::path dir = tmp / "Proc1";
    fs::create_directories(dir);
    vtest::writeFile(dir / "dynaSQ.dat", dynaSQ(plan(tmp.path())));
    // A descriptor of the parent that would be inherited without care.
    const int stray = ::open((tmp / "stray").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(stray, 0);
    ::setenv("STANDIN_REPORT_FDS", "1", 1);
    voren::ChildProcess child;
    const bool started = child.Start({vtest::binDir() / "tarvex", {}, dir, "dynaSQ.dat", "tarvex.OUT"});
    ::unsetenv("STANDIN_REPORT_FDS");
    ::close(stray);
    ASSERT_TRUE(started) << child.ErrorText();
    ASSERT_TRUE(waitFor([&] { return !child.IsRunning(); }, 30));
    EXPECT_TRUE(child.Status().Success()) << child.Status().Text();
    const std::string out = vtest::readFile(dir / "tarvex.OUT");
    EXPECT_NE(out.find("Open descriptors: 0 1 2\n"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir / "DynSQ.in"));
}

// 100 draws per history: 10^13 histories are one block of 10^15 steps of the
// seed library. Process 3 of a run starts two blocks ahead of the project's
// seeds; after 2 x 10^13 histories it stands four blocks ahead.
TEST(ProgramReaders, FinalSeedsAgreeWithTheSeedLibrary) {
    const int32_t project1 = 123456789, project2 = 987654321;
    const auto start1 = voren::JumpSeed1(project1, 2), start2 = voren::JumpSeed2(project2, 2);
    const auto end1 = voren::JumpSeed1(project1, 4), end2 = voren::JumpSeed2(project2, 4);
    ASSERT_TRUE(start1 && start2 && end1 && end2);
    vtest::TempDir tmp;
    const fs::path dir = tmp / "Proc3";
    LinvexOptions l;
    l.histories = 2e13;
    l.seed1 = *start1;
    l.seed2 = *start2;
    prepare(dir, plan(tmp.path()), l, voxFile(4, 4, 3, 1.0));
    ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_SPEED", "1e13"}})), 0);
    const std::string out = vtest::readFile(dir / "zelEasy.out");
    EXPECT_EQ(valueAfter(out, "No. of histories simulated:"), " 20000000000000");
    EXPECT_EQ(valueAfter(out, "Last random seeds:"),
              " " + std::to_string(*end1) + " " + std::to_string(*end2));
}
