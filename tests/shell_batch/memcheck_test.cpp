// A batch from its start to its end under valgrind's memory checker: the
// program makes a project, simulates it on the stand-in engines and ends, and
// touches no memory it does not own on the way, its end included (the windows
// it made and the run control behind the Simulation Manager are freed in an
// order in which none reaches another that is gone).
#include "support/memcheck.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(BatchMemcheck, ASimulatingBatchStartsAndEndsWithoutAnInvalidAccess) {
    vtest::TempDir dir;
    const fs::path repo = dir / "repo";
    vtest::writeFile(dir / "m.vma", "set.voren.repository \\path=" + repo.string() +
                                        "\n"
                                        "new.project \\id=Small \\linac=7 \\mode=2\n"
                                        "config.simu \\seg=s1 \\histories=2e3 \\cpus=2\n"
                                        "simulate\n"
                                        "get.env\n");
    vtest::VorenOptions o;
    o.cwd = dir.path();
    o.out = dir / "output.txt";
    o.env = {{"VOREN_APPDIR", vtest::ProgramAppDir()}, {"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_FAULT", ""},
             {"STANDIN_FAULT_PROC", ""}};
    const fs::path log = dir / "memcheck.txt";
    o.launcher = vtest::MemcheckLauncher(log);
    vtest::VorenProcess p({"p.vpj", "m.vma"}, o);
    ASSERT_GT(p.Pid(), 0);
    // The checker makes the program many times slower.
    const int exit = p.Wait(std::chrono::minutes(15));
    EXPECT_EQ(exit, 0) << vtest::MemcheckErrors(log) << vtest::readFile(dir / "output.txt");
    EXPECT_EQ(vtest::MemcheckErrors(log), "");
    // It did simulate.
    EXPECT_TRUE(fs::exists(repo / "Small" / "Small.vpj")) << vtest::readFile(dir / "output.txt");
    EXPECT_NE(vtest::readFile(dir / "output.txt").find("zelEasy/ZELVORAN simulation...OK"), std::string::npos)
        << vtest::readFile(dir / "output.txt");
}
