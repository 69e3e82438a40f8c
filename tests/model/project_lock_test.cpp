// One owner per project: the lock beside the project file, held by an open
// file description, naming its owner; shared within the program; refusing
// another program's saves; a project opened while another program held it
// stays refused until it is opened again.
#include "model/Project.h"
#include "model/ProjectLock.h"
#include "model/UiServices.h"
#include "support/projectholder.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

using namespace voren;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

std::string OwnerText(pid_t pid) {
    return "VOREN process " + std::to_string(pid) + " on host " + HostName();
}

// A saved project "p" in `dir`.
std::unique_ptr<TProject> SavedProject(const fs::path& dir) {
    auto p = std::make_unique<TProject>("p", "Project p", "p.vpj", 6, 2);
    p->Path = dir.string();
    EXPECT_TRUE(p->SaveToFile());
    return p;
}

} // namespace

TEST(ProjectLock, TheHolderIsNamedBesideTheProjectAndTheHoldIsSharedWithinTheProgram) {
    vtest::TempDir dir;
    const fs::path file = dir / "p.vpj";
    const fs::path lock = dir / "p.vpj.lock";
    {
        ProjectClaim first = ProjectClaim::Take(file);
        ASSERT_TRUE(first.MayWrite());
        EXPECT_TRUE(first.Refusal().empty());
        ASSERT_TRUE(fs::exists(lock));
        const std::string record = vtest::readFile(lock);
        EXPECT_TRUE(Contains(record, "host " + HostName() + "\n")) << record;
        EXPECT_TRUE(Contains(record, "pid " + std::to_string(::getpid()) + "\n")) << record;
        {
            // The same file by another spelling of its folder: the same hold.
            const ProjectClaim second = ProjectClaim::Take(dir / "." / "p.vpj");
            EXPECT_TRUE(second.MayWrite());
        }
        EXPECT_TRUE(fs::exists(lock));
        EXPECT_TRUE(ProjectWriteRefusal(file).empty());
    }
    // The last claim removes the file with the lock.
    EXPECT_FALSE(fs::exists(lock));
}

TEST(ProjectLock, AProjectAnotherProgramHoldsIsRefusedAndItsOwnerNamed) {
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = SavedProject(dir.path());
    const std::string before = vtest::readFile(dir / "p.vpj");
    vtest::ProjectHolder other(dir / "p.vpj");
    ASSERT_TRUE(other.Held());
    const pid_t owner = other.Pid();

    const ProjectClaim claim = ProjectClaim::Take(dir / "p.vpj");
    EXPECT_TRUE(claim.HeldElsewhere());
    EXPECT_FALSE(claim.MayWrite());
    ASSERT_TRUE(claim.Owner());
    EXPECT_EQ(claim.Owner()->pid, owner);
    EXPECT_EQ(claim.Refusal(), "in use by " + OwnerText(owner));
    EXPECT_EQ(ProjectRunRefusal(dir / "p.vpj", claim.Refusal()),
              "Error: The project " + (dir / "p.vpj").string() + " cannot be simulated here: in use by " +
                  OwnerText(owner));

    // Reading it (another project's dose, for example) needs no hold.
    TProject reader("", "", "", 1, 1);
    EXPECT_TRUE(reader.LoadFromFile(dir / "p.vpj"));
    EXPECT_EQ(reader.Id, "p");

    // A save of this program is refused and names the owner; the file stays.
    project->Name = "changed";
    ui.Messages.clear();
    EXPECT_FALSE(project->SaveToFile());
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Kind, MessageKind::Error);
    EXPECT_EQ(ui.Messages[0].Text,
              "Error: Cannot save the project: " + (dir / "p.vpj").string() + " (in use by " + OwnerText(owner) + ")");
    EXPECT_EQ(vtest::readFile(dir / "p.vpj"), before);

    // Once the owner has gone, the copy opened meanwhile still may not
    // replace the file: the owner may have changed it since.
    other.Release();
    EXPECT_FALSE(claim.MayWrite());
    EXPECT_EQ(claim.Refusal(), "opened while " + OwnerText(owner) + " had it; open it again to save or run it");
    EXPECT_FALSE(project->SaveToFile());
    EXPECT_EQ(vtest::readFile(dir / "p.vpj"), before);
}

TEST(ProjectLock, OpenedAgainAfterTheOwnerHasGoneTheProjectIsThisProgramsAndALeftLockFileCountsForNothing) {
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = SavedProject(dir.path());
    std::optional<ProjectClaim> opened;
    pid_t owner = 0;
    {
        vtest::ProjectHolder other(dir / "p.vpj");
        ASSERT_TRUE(other.Held());
        owner = other.Pid();
        opened = ProjectClaim::Take(dir / "p.vpj");
        EXPECT_FALSE(opened->MayWrite());
    }
    // Opened again: the new hold is taken first, then the old claim goes.
    ProjectClaim again = ProjectClaim::Take(dir / "p.vpj");
    opened.reset();
    EXPECT_TRUE(again.MayWrite());
    project->Name = "changed";
    EXPECT_TRUE(project->SaveToFile());
    EXPECT_TRUE(Contains(vtest::readFile(dir / "p.vpj"), "changed"));

    // A lock file a killed program left behind names it, but nobody holds it.
    vtest::writeFile(dir / "q.vpj.lock", "VOREN project owner\nhost " + HostName() + "\npid " +
                                             std::to_string(owner) + "\n");
    const ProjectClaim left = ProjectClaim::Take(dir / "q.vpj");
    EXPECT_TRUE(left.MayWrite());
    EXPECT_TRUE(Contains(vtest::readFile(dir / "q.vpj.lock"), "pid " + std::to_string(::getpid()) + "\n"));
}
