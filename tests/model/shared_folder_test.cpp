// What one user's VOREN finds of a colleague's in a project folder both may
// write (a setgid group folder, umask 002), each user a forked process of
// its own: a temporary file a killed save left goes with the colleague's
// next sweep, one a live save holds stays; a staging folder a killed import
// left is the colleague's to settle, and the refusal says whose it is.
#include "model/StagedFile.h"
#include "model/StagedMove.h"

#include "model/ProjectLock.h"
#include "support/foldertree.h"
#include "support/groupfolder.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace voren;
namespace fs = std::filesystem;

namespace {

using vtest::kGroup;
using vtest::kUserA;
using vtest::kUserB;

// `step` run as `user` of the group, with umask 002, in a process of its
// own: what it returns (its words on a pipe), or "<failed>".
std::string RunAs(uid_t user, const std::function<std::string()>& step) {
    int out[2];
    if (::pipe(out) != 0) return "<failed>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (::setgroups(1, &kGroup) != 0 || ::setgid(kGroup) != 0 || ::setuid(user) != 0) ::_exit(1);
        ::umask(002);
        ProjectLockTesting::ForgetInheritedClaims();
        const std::string said = step();
        for (std::size_t at = 0; at < said.size();) {
            const ssize_t n = ::write(out[1], said.data() + at, said.size() - at);
            if (n <= 0) ::_exit(1);
            at += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "<failed>";
}

// What the sweep of an open finds that it cannot settle, as words.
std::string Settle(const fs::path& folder) {
    std::string said;
    for (const UnsettledFolder& u : SettleProjectFolder(folder, "p")) said += UnsettledText(u) + "\n";
    return said;
}

class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
        vtest::OpenToColleagues(dir.path());
        vtest::MakeGroupFolder(group);
    }
    // The entries of the group folder whose names start with ".".
    std::vector<std::string> Hidden() const { return vtest::HiddenEntries(group); }
    vtest::TempDir dir;
    fs::path group = dir / "group";
};

// A save killed before its rename leaves its temporary file, with the
// program's mark: the colleague's next open removes it, whichever of the two
// was killed. A save still at work holds its temporary: it stays and the
// save commits.
TEST_F(SharedFolder, AColleaguesAbandonedTemporaryGoesAndALiveOneStays) {
    for (const bool aKilled : {true, false}) {
        SCOPED_TRACE(aKilled ? "A's save killed" : "B's save killed");
        const uid_t killed = aKilled ? kUserA : kUserB, other = aKilled ? kUserB : kUserA;
        ASSERT_EQ(RunAs(killed, [&] {
                      StagedFile f(group / "p.vpj");
                      if (!f.Open() || !f.Write("half a project")) return std::string("not staged");
                      ::_exit(0); // killed: nothing is removed
                  }),
                  "");
        const std::vector<std::string> left = Hidden();
        ASSERT_EQ(left.size(), 1u);
        ASSERT_TRUE(IsTemporaryName(left[0]));
        struct stat st {};
        ASSERT_EQ(::lstat((group / left[0]).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, killed);

        EXPECT_EQ(RunAs(other, [&] { return Settle(group); }), "");
        EXPECT_TRUE(Hidden().empty()) << left[0];
    }

    // A live save of A's holds its temporary while B's open sweeps the folder.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t saver = ::fork();
    if (saver == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        if (::setgroups(1, &kGroup) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUserA) != 0) ::_exit(1);
        ::umask(002);
        StagedFile f(group / "p.vpj");
        const char staged = f.Open() && f.Write("the whole project") ? 1 : 0;
        if (::write(ready[1], &staged, 1) != 1) ::_exit(1);
        char b = 0;
        if (::read(go[0], &b, 1) != 1) ::_exit(1);
        ::_exit(f.Commit() ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char staged = 0;
    ASSERT_EQ(::read(ready[0], &staged, 1), 1);
    ASSERT_EQ(staged, 1);
    ASSERT_EQ(Hidden().size(), 1u);
    EXPECT_EQ(RunAs(kUserB, [&] { return Settle(group); }), "");
    EXPECT_EQ(Hidden().size(), 1u) << "a live save's temporary";
    ASSERT_EQ(::write(go[1], "c", 1), 1);
    int status = 0;
    ::waitpid(saver, &status, 0);
    ::close(ready[0]);
    ::close(go[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(vtest::readFile(group / "p.vpj"), "the whole project");
    EXPECT_TRUE(Hidden().empty());
}

// A staging folder a killed import of A's left is private to A: B's open
// does not settle it and says whose it is and who settles it; A's next open
// does.
TEST_F(SharedFolder, AColleaguesStagingFolderIsLeftToTheColleagueAndSaidSo) {
    ASSERT_EQ(RunAs(kUserA, [&] {
                  StagingFolder staging(group, StagingKind::CTImport);
                  if (staging.Path().empty()) return std::string("no staging folder");
                  vtest::writeFile(staging.Path() / "p.ctvb", "a new volume");
                  ::_exit(0); // killed while it wrote the new files
              }),
              "");
    const std::vector<std::string> left = Hidden();
    ASSERT_EQ(left.size(), 1u);
    const std::string said = RunAs(kUserB, [&] { return Settle(group); });
    EXPECT_EQ(said, "The staging folder " + (group / left[0]).string() +
                        " cannot be settled: it belongs to another user (user id " + std::to_string(kUserA) +
                        "), whose VOREN settles it when it opens the project. It and the project's files are "
                        "left as they are.\n");
    EXPECT_EQ(Hidden(), left);
    EXPECT_EQ(RunAs(kUserA, [&] { return Settle(group); }), "");
    EXPECT_TRUE(Hidden().empty());
}

} // namespace
