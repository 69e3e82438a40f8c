// Writers of user data on a full disk (a file size limit in a forked child)
// and in a folder that cannot exist (its parent is a regular file): each
// reports the failure and leaves the old files byte for byte.
#include "project_testing.h"

#include "model/DoseCalib.h"
#include "model/LinacCatalogue.h"
#include "model/MaterialTable.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Runs `body` in a forked child whose files may not grow beyond `limit`
// bytes (SIGXFSZ ignored: writes fail with EFBIG); the child's exit code.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Every file of a folder with its content.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = e.is_regular_file() ? vtest::readFile(e.path()) : "<folder>";
    return out;
}

struct Writer {
    const char* name;
    // Writes the user data into `folder` (version 0 or 1); true when the writer reports success.
    std::function<bool(const fs::path& folder, int version)> write;
};

std::vector<Writer> Writers() {
    return {
        {"project and material table",
         [](const fs::path& folder, int version) {
             TProject p{"case1", "Test", "case1.vpj", 6, OpModePhoton};
             vproj::BuildGoldenProject(p);
             p.Name = version == 0 ? "Old" : "A new and longer name";
             p.MatSimTable.dList = {"# table", "1 Air.mat 1E5 1E4 1E5 0.1 0.1 1E5 1E4 1E30 AIR"};
             if (version == 1) p.MatSimTable.dList.push_back("# another line");
             p.MatSimTable.StringsToTable();
             p.Path = folder.string();
             return p.SaveToFile();
         }},
        {"material table",
         [](const fs::path& folder, int version) {
             TMatTable t;
             t.dList = {"# table", "1 Air.mat 1E5 1E4 1E5 0.1 0.1 1E5 1E4 1E30 AIR"};
             if (version == 1) t.dList.push_back("2 Lead.mat 2E4 1E4 1E5 0.1 0.1 1E5 1E4 1E30 LEAD");
             t.StringsToTable();
             t.SaveToText(folder, "case1.spt");
             return !t.Error;
         }},
        {"dose calibration",
         [](const fs::path& folder, int version) {
             TProject p{"case1", "Test", "case1.vpj", 6, OpModePhoton};
             p.Path = folder.string();
             TDoseCalib c;
             c.D_ref_meas = version == 0 ? 1.0 : 1.23456;
             std::string err;
             const bool ok = SaveDoseCalibration(p, c, &err);
             return ok && err.empty();
         }},
    };
}

class WriteFailure : public ::testing::Test {
protected:
    void SetUp() override { vproj::UseProgramFolder(); }
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
};

} // namespace

TEST_F(WriteFailure, AFullDiskIsReportedAndKeepsTheOldFiles) {
    for (const Writer& w : Writers()) {
        const fs::path folder = dir / w.name;
        fs::create_directory(folder);
        ASSERT_TRUE(w.write(folder, 0)) << w.name;
        const auto before = Snapshot(folder);
        ASSERT_FALSE(before.empty()) << w.name;
        // 2: the writer reported success although nothing could be written.
        EXPECT_EQ(WithFileSizeLimit(8, [&] { return w.write(folder, 1) ? 2 : 0; }), 0) << w.name;
        EXPECT_EQ(Snapshot(folder), before) << w.name; // old files whole, no temporary file left
        // Without the limit the same write goes through.
        EXPECT_TRUE(w.write(folder, 1)) << w.name;
        EXPECT_NE(Snapshot(folder), before) << w.name;
    }
}

// A large project is written while its text is made: a disk that fills up
// after the first parts fails the save and keeps the old files.
TEST_F(WriteFailure, AFullDiskHalfwayThroughALargeProjectKeepsTheOldFiles) {
    auto save = [&](int version) {
        TProject p{"large", "Test", "large.vpj", 7, OpModePhoton};
        vproj::BuildGoldenProject(p);
        vproj::AddLeafFields(p, 600);
        p.Name = version == 0 ? "Old" : "New";
        p.Path = dir.path().string();
        return p.SaveToFile();
    };
    ASSERT_TRUE(save(0));
    const auto before = Snapshot(dir.path());
    ASSERT_GT(vtest::readFile(dir / "large.vpj").size(), std::size_t{2} << 20);
    EXPECT_EQ(WithFileSizeLimit(std::size_t{3} << 19, [&] { return save(1) ? 2 : 0; }), 0);
    EXPECT_EQ(Snapshot(dir.path()), before);
    EXPECT_TRUE(save(1));
    EXPECT_NE(Snapshot(dir.path()), before);
}

TEST_F(WriteFailure, AFolderUnderARegularFileIsReportedAndChangesNothing) {
    for (const Writer& w : Writers()) {
        const fs::path folder = dir / w.name;
        fs::create_directory(folder);
        vtest::writeFile(folder / "file", "old");
        EXPECT_FALSE(w.write(folder / "file", 1)) << w.name;
        EXPECT_FALSE(w.write(folder / "file" / "sub", 1)) << w.name;
        EXPECT_EQ(Snapshot(folder), (std::map<std::string, std::string>{{"file", "old"}})) << w.name;
    }
}
