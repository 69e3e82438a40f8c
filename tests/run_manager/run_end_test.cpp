// The end of a run as one change: the merged results and the project file
// that claims them are committed together, and the process folders go only
// after that. Killed before any file call of that end (the merge, the
// commit, the removal of the process folders), the project opens with the
// run's results claimed, or as it was with the process folders as they were.
#include "manager_support.h"
#include "model/ClaimedResults.h"
#include "model/Project.h"
#include "model/StagedMove.h"
#include "support/foldertree.h"
#include "support/killpoints.h"

#include <map>
#include <string>
#include <vector>

using namespace voren;
using namespace mgrtest;

namespace {

using vtest::HiddenEntries;
using vtest::Tree;

// The process folders of a project folder with their files.
std::map<std::string, std::string> ProcessFolders(const fs::path& project) {
    std::map<std::string, std::string> out;
    for (const std::string& proc : ProcFolders(project))
        for (const auto& [name, content] : Tree(project / proc)) out[proc + "/" + name] = content;
    return out;
}

} // namespace

TEST(RunEnd, AKillAtAnyFileCallOfTheEndOfARunLeavesItsResultsClaimedOrItsProcessFoldersAsTheyWere) {
    vtest::TempDir tmp;
    simtest::ScopedEnv env(std::map<std::string, std::string>{{"STANDIN_TIME_SCALE", "0.01"}});
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const fs::path folder = tmp / "project";
    auto project = MakeRunProject(folder, {}, 2 * 50000.0, 2);
    // The project claims the dose of an earlier run.
    project->ChangeStatus(Segments::s3, StatusCalculated, false);
    vtest::writeFile(folder / "proj-dose.f0", "an older dose\n");
    ASSERT_TRUE(project->SaveToFile());
    const std::string oldProject = vtest::readFile(folder / "proj.vpj");

    TSimRunControl rc(Settings(false));
    HookView view;
    rc.SetView(&view);
    vtest::KillPoints points(folder, tmp / "kills");
    std::map<std::string, std::string> processFolders;
    bool begun = false, ended = false;
    view.onChange = [&] {
        // From the merge on (the logs of the processes closed) to the end of the run.
        if (!begun && rc.Phase() == RunPhase::Merging) {
            processFolders = ProcessFolders(folder);
            begun = true;
            points.Begin();
        } else if (begun && !ended && rc.Phase() == RunPhase::Finished) {
            points.End();
            ended = true;
        }
    };
    bool ok = false, done = false;
    ASSERT_TRUE(rc.Run(*project, 2, [&](bool r) {
        ok = r;
        done = true;
    }));
    DriveRun(rc);
    if (!ended) points.End();
    ASSERT_TRUE(done && ok) << rc.RunStatus() << AllLogs(rc);
    ASSERT_EQ(processFolders.size() > 2, true) << "the process folders hold the results to merge";

    // The run as it ended: its dose claimed, nothing of the run left.
    const std::string merged = vtest::readFile(folder / "proj-dose.f0");
    ASSERT_NE(merged, "an older dose\n");
    EXPECT_TRUE(ProcFolders(folder).empty());
    EXPECT_TRUE(HiddenEntries(folder).empty()) << HiddenEntries(folder).front();
    EXPECT_TRUE(project->QueryStatus(Segments::s3, StatusCalculated));
    EXPECT_FALSE(project->Changed);
    // The project file the run wrote: its segments no longer active.
    EXPECT_NE(vtest::readFile(folder / "proj.vpj"), oldProject);
    EXPECT_FALSE(project->QueryStatus(Segments::s3, StatusActive));
    {
        TProject saved("", "", "", 1, 1);
        ASSERT_TRUE(saved.LoadFromFile(folder / "proj.vpj"));
        EXPECT_TRUE(saved.QueryStatus(Segments::s3, StatusCalculated));
        EXPECT_FALSE(saved.QueryStatus(Segments::s3, StatusActive));
        EXPECT_EQ(saved.SimData.Setup(Segments::s3).nHistories, project->SimData.Setup(Segments::s3).nHistories);
    }
    ASSERT_GT(points.Calls().size(), 10u);

    const std::string journal = "/" + std::string(StagedMoveJournal);
    std::size_t claimedAfter = 0, keptBefore = 0, completed = 0;
    for (std::size_t i = 0; i < points.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + points.Calls()[i]);
        // The journal's rename into place commits the run's end.
        const bool committed = points.RenamedBefore(i, journal);
        const fs::path copy = points.Copy(i);
        const bool pending = vtest::HoldsJournal(copy);

        ui.Messages.clear();
        TProject opened("", "", "", 1, 1);
        std::string why;
        std::vector<SettledChange> settled;
        ASSERT_TRUE(opened.LoadFromFile(copy / "proj.vpj", &why, &settled)) << why;
        // Claimed by the project file the run wrote (an earlier one claims a dose too).
        const bool claimed = vtest::readFile(copy / "proj.vpj") != oldProject &&
                             opened.QueryStatus(Segments::s3, StatusCalculated) &&
                             vtest::readFile(copy / "proj-dose.f0") == merged && ProjectDoseOf(opened).Readable();
        const bool asItWas = vtest::readFile(copy / "proj.vpj") == oldProject &&
                             vtest::readFile(copy / "proj-dose.f0") == "an older dose\n" &&
                             ProcessFolders(copy) == processFolders;
        EXPECT_TRUE(claimed != asItWas) << "claimed " << claimed << ", as it was " << asItWas;
        if (committed) {
            EXPECT_TRUE(claimed);
        }
        (committed ? claimedAfter : keptBefore) += 1;
        EXPECT_TRUE(HiddenEntries(copy).empty()) << HiddenEntries(copy).front();
        // What the open completed it says once.
        ASSERT_EQ(settled.size(), pending ? 1u : 0u);
        if (pending) {
            ++completed;
            EXPECT_EQ(settled[0].Kind, StagingKind::Run);
            EXPECT_FALSE(settled[0].RolledBack);
            const std::vector<std::string> told = SettledTexts(settled);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find("was completed: the project is as it is after it"), std::string::npos)
                << told[0];
        }
        // Nothing was removed as unclaimed: the open found the results and the project file agreeing.
        for (const auto& m : ui.Messages) EXPECT_EQ(m.Text.find("does not claim"), std::string::npos) << m.Text;
    }
    EXPECT_GT(claimedAfter, 0u);
    EXPECT_GT(keptBefore, 0u);
    EXPECT_GT(completed, 0u);
}
