// The Simulation Manager window offscreen over a run of eight stand-in
// engines: cells, colours, selection, the log view, the status line, the
// in-flight dialog, and its screenshot mid-way.
#include "model/Format.h"
#include "run/ui/SimuManager.h"
#include "run_sim/sim_support.h"
#include "setup/ui/SimCmdDlg.h"
#include "support/clipped.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>

#include <dirent.h>
#include <fstream>
#include <unistd.h>

using namespace voren;
using voren::run::TFSimuManager;
namespace fs = std::filesystem;

namespace {

int ChildCount() {
    int n = 0;
    const std::string self = std::to_string(::getpid());
    DIR* d = ::opendir("/proc");
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        // The process may end while it is read.
        std::string text;
        try {
            std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
            text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        } catch (...) {
            continue;
        }
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self) ++n;
    }
    ::closedir(d);
    return n;
}

// Pixels of `img` inside `r` for which `pick` holds.
int Count(const QImage& img, const QRect& r, const std::function<bool(QColor)>& pick) {
    int n = 0;
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            n += pick(img.pixelColor(x, y));
    return n;
}

// An eight-process run of the stand-ins, driven by the window: processes 1
// and 2 stopped early (completed), process 3 hangs after its first report
// (not responding), the others run on.
class SimManagerTest : public vtest::UiFixture {
protected:
    vtest::TempDir tmp;
    std::unique_ptr<simtest::ScopedEnv> env;
    std::unique_ptr<TProject> project;
    std::unique_ptr<TSimRunControl> rc;
    std::unique_ptr<TFSimuManager> win;

    void SetUp() override {
        env = std::make_unique<simtest::ScopedEnv>(std::map<std::string, std::string>{
            {"STANDIN_TIME_SCALE", "0.02"}, {"STANDIN_FAULT", "hang_after_init"}, {"STANDIN_FAULT_PROC", "Proc3"}});
        simtest::ProjectOptions po;
        po.patient = pmCT;
        project = simtest::MakeProject(tmp / "project", po);
        for (TSimSetup& s : project->SimData.SimSetups) {
            s.StopMode = smHistories;
            s.nHistories = 8 * 1.0e8;
            s.tRefresh = 10;
        }
        project->SimProcs = 8;
        Open(Settings());
    }

    static RunControlSettings Settings() {
        RunControlSettings s;
        s.paths = simtest::InstalledPaths();
        s.timing.firstReportMs = 10000;
        s.timing.tarvexLimitMs = 3000000; // a loaded machine may run tarvex slowly
        s.timeScale = 0.02;
        return s;
    }

    void Open(const RunControlSettings& s) {
        win.reset();
        rc = std::make_unique<TSimRunControl>(s);
        win = std::make_unique<TFSimuManager>(*rc);
        win->resize(900, 420);
        win->show();
    }

    void TearDown() override {
        if (rc->InProgress()) {
            Ui.Answers.push_back(Answer::Yes);
            rc->MasterReset();
            vtest::WaitUntil([&] { return !rc->InProgress(); });
        }
        win.reset();
        rc.reset();
        EXPECT_TRUE(vtest::WaitUntil([] { return ChildCount() == 0; })) << "an engine was left";
        vtest::UiFixture::TearDown();
    }

    const SimuProcInfo& Info(int i) { return rc->Core(i).subProcInfo; }
    std::string Statuses() {
        std::string text;
        for (int i = 0; i < 8; ++i) {
            text += "\n  " + std::to_string(i + 1) + ": " + Info(i).StatusMsg;
            if (!rc->Core(i).FailCause().empty()) text += " (" + rc->Core(i).FailCause() + ")";
        }
        return text;
    }

    // Runs the window until the mid-way state of the picture.
    void MidWay() {
        bool finished = false;
        QObject::connect(win.get(), &TFSimuManager::runFinished, [&](bool) { finished = true; });
        ASSERT_TRUE(win->StartRun(*project, 8));
        // Processes 1 and 2 are stopped while they report (one that missed
        // its report window for a moment would end as not responding).
        ASSERT_TRUE(vtest::WaitUntil(
            [&] {
                if (rc->Phase() != RunPhase::Waiting) return false;
                for (int i = 0; i < 8; ++i)
                    if (Info(i).lastHist <= 0) return false;
                return Info(0).Status == ssRunning && Info(1).Status == ssRunning;
            },
            60000))
            << rc->RunStatus() << Statuses();
        ASSERT_TRUE(rc->Core(0).StopChangeOnFlight(true));
        ASSERT_TRUE(rc->Core(1).StopChangeOnFlight(true));
        // The others simulate on. On a busy machine one may miss its report
        // window for a moment (not responding until its next report): the
        // picture waits for all of them to be reporting.
        ASSERT_TRUE(vtest::WaitUntil(
            [&] {
                for (int i = 3; i < 8; ++i)
                    if (Info(i).Status != ssRunning || Info(i).StatusMsg != "Simulating...") return false;
                return Info(0).Status == ssStop && Info(1).Status == ssStop && Info(2).Status == ssNotResponding &&
                       rc->Overall().histories > 0;
            },
            60000))
            << Statuses();
        EXPECT_FALSE(finished);
        win->SelectRow(4);
        win->RefreshAll(true);
    }
};

} // namespace

TEST_F(SimManagerTest, ControlsAndEmptyState) {
    for (const char* n : {"panTitle", "sgCPUs", "Panel1", "panTitleTot", "sgOverall", "Panel3", "imgBeam",
                          "Splitter1", "Panel2", "panLogTitle", "Output", "panStatus", "stStatus", "pbStatus"})
        EXPECT_NE(win->findChild<QWidget*>(n), nullptr) << n;
    EXPECT_EQ(win->panTitle->text(), "  Processes");
    EXPECT_EQ(win->panTitleTot->text(), "  Overall");
    EXPECT_EQ(win->sgCPUs->model()->headerData(4, Qt::Horizontal).toString(), " Speed (hist/s)");
    EXPECT_EQ(win->sgCPUs->columnWidth(5), 245);
    // The widths of the columns, at least those given; the progress takes what the grid has left.
    EXPECT_GE(win->sgOverall->columnWidth(0), 80);
    EXPECT_GE(win->sgOverall->columnWidth(7), 60);
    int others = 0;
    for (int c = 0; c < 8; ++c) others += win->sgOverall->columnWidth(c);
    EXPECT_EQ(win->sgOverall->columnWidth(8), std::max(win->sgOverall->viewport()->width() - others,
                                                       win->sgOverall->horizontalHeader()->minimumSectionSize()));
    EXPECT_EQ(win->sgOverall->model()->index(0, 0).data().toString(), " ---:--:--");
    EXPECT_EQ(win->sgOverall->model()->index(0, 5).data().toString(), " 0.0");
    EXPECT_EQ(win->sgCPUs->model()->rowCount(), 0);
    EXPECT_TRUE(win->Output->isReadOnly());
    EXPECT_FALSE(win->pbStatus->isVisible());
}

// A run on a window nobody has shown (a batch's) makes the grids, log and
// status line when it starts; shown later, the window looks as one shown first.
TEST_F(SimManagerTest, ARunOnAWindowNeverShownMakesItsGridsWhenItStarts) {
    win.reset(); // the shown one lets go of the control before the new one takes it
    win = std::make_unique<TFSimuManager>(*rc);
    EXPECT_EQ(win->sgCPUs, nullptr);
    ASSERT_TRUE(win->StartRun(*project, 8));
    ASSERT_TRUE(vtest::WaitUntil([&] { return win->sgCPUs && win->sgCPUs->model()->rowCount() == 8; }, 60000))
        << rc->RunStatus();
    EXPECT_FALSE(win->isVisible());
    win->resize(900, 420);
    win->show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return win->isVisible(); }));
    EXPECT_EQ(win->sgCPUs->columnWidth(5), 245);
    EXPECT_GE(win->sgOverall->columnWidth(0), 80);
    EXPECT_EQ(win->panLogTitle->text(), "  Log file (Process: 1)");
}

TEST_F(SimManagerTest, CellsColoursSelectionAndStatusMidWay) {
    MidWay();
    auto* m = win->sgCPUs->model();
    ASSERT_EQ(m->rowCount(), 8) << "one row per process of the run";
    EXPECT_EQ(m->index(0, 0).data().toString(), "  1");
    EXPECT_EQ(m->index(0, 5).data().toString(), " Completed");
    EXPECT_EQ(m->index(0, 6).data().toString(), " 100%");
    EXPECT_EQ(m->index(2, 5).data().toString(), " Not responding!");
    EXPECT_EQ(m->index(5, 5).data().toString(), " Simulating...");
    EXPECT_EQ(m->index(5, 3).data().toString(), QString(" %1").arg(Info(5).lastHist));
    // The overall figures: dose tally, so the particle columns are inactive.
    auto* o = win->sgOverall->model();
    EXPECT_EQ(o->index(0, 2).data().toString(), "-");
    EXPECT_NE(o->index(0, 1).data().toString(), " 0");

    // Pixels: aqua text in the completed row, the selection frame on row 4.
    const QImage img = win->sgCPUs->viewport()->grab().toImage();
    const QRect done = win->sgCPUs->visualRect(m->index(0, 5));
    EXPECT_GT(Count(img, done, [](QColor c) { return c.red() < 90 && c.green() > 190 && c.blue() > 190; }), 5);
    const QRect running = win->sgCPUs->visualRect(m->index(5, 5));
    EXPECT_EQ(Count(img, running, [](QColor c) { return c.red() < 90 && c.green() > 190 && c.blue() > 190; }), 0);
    QRect sel = win->sgCPUs->visualRect(m->index(3, 0)).united(win->sgCPUs->visualRect(m->index(3, 6)));
    EXPECT_GT(Count(img, sel, [](QColor c) { return c == QColor(44, 177, 211); }), sel.width());
    QRect other = win->sgCPUs->visualRect(m->index(5, 0)).united(win->sgCPUs->visualRect(m->index(5, 6)));
    EXPECT_EQ(Count(img, other, [](QColor c) { return c == QColor(44, 177, 211); }), 0);
    // The progress bar of a completed row fills its cell.
    const QRect bar = win->sgCPUs->visualRect(m->index(0, 6)).adjusted(2, 2, -2, -2);
    const QColor hl = win->sgCPUs->palette().color(QPalette::Highlight);
    EXPECT_GT(Count(img, bar, [&](QColor c) { return c == hl; }), bar.width() * bar.height() / 2);

    // The status line and the log title of the selected process.
    EXPECT_EQ(win->panLogTitle->text(), "  Log file (Process: 4)");
    EXPECT_TRUE(win->stStatus->text().contains(QRegularExpression("^Simulating\\.\\.\\. next update expected in \\d+ s$")) ||
                win->stStatus->text() == "Simulating...")
        << win->stStatus->text().toStdString();
    EXPECT_TRUE(win->imgBeam->isVisible());
}

TEST_F(SimManagerTest, LogViewAppendsOnlyNewLinesAndOnlyChangedRowsRepaint) {
    MidWay();
    win->SelectRow(6);
    win->RefreshAll(true);
    const std::string shown = win->Output->toPlainText().toStdString();
    EXPECT_EQ(shown, simtest::LogText(rc->Core(5)).substr(0, shown.size()));
    // Changes of the document: an append starts after what is there.
    std::vector<int> changedAt;
    QObject::connect(win->Output->document(), &QTextDocument::contentsChange,
                     [&](int pos, int removed, int) {
                         if (removed > 0) changedAt.push_back(-1);
                         changedAt.push_back(pos);
                     });
    const int before = win->Output->document()->characterCount();
    rc->Core(5).UpdateLog("> a line from the test");
    win->RefreshAll(false);
    ASSERT_FALSE(changedAt.empty());
    for (int p : changedAt) EXPECT_GE(p, before - 1) << "only appended";
    EXPECT_TRUE(win->Output->toPlainText().endsWith("> a line from the test"));

    // Rows: a refresh without change signals nothing.
    int signalled = 0;
    QObject::connect(win->CpuModel(), &QAbstractItemModel::dataChanged, [&] { ++signalled; });
    win->CpuModel()->Refresh();
    const int first = signalled;
    EXPECT_EQ(win->CpuModel()->Refresh(), 0);
    EXPECT_EQ(signalled, first);
}

TEST_F(SimManagerTest, ChangeOnFlightShowsTheDialogAndCancelKeepsTheRun) {
    MidWay();
    bool seen = false;
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<setup::TSimCmdDlg*>(w);
            if (!dlg || !dlg->isVisible()) continue;
            seen = dlg->windowTitle() == "In flight simulation control";
            EXPECT_EQ(dlg->edRTime->text(), "10");
            QTest::mouseClick(dlg->btCancel, Qt::LeftButton);
        }
    });
    EXPECT_FALSE(rc->ChangeOnFlight());
    EXPECT_TRUE(seen);
    EXPECT_EQ(rc->cofCount(), 0);
    EXPECT_TRUE(rc->InProgress());
}

// From "Init.out" until the engine's first report (a minute later) nothing
// is known of its histories or progress: the grids say that the engine's
// first report is awaited instead of showing 0 histories and 0 %.
TEST_F(SimManagerTest, ShotSimManagerWaitingForTheFirstReport) {
    RunControlSettings s = Settings();
    s.timing.firstReportMs = 3000000; // the first report comes long after this test
    Open(s);
    ASSERT_TRUE(win->StartRun(*project, 8));
    ASSERT_TRUE(vtest::WaitUntil(
        [&] {
            if (rc->Phase() != RunPhase::Waiting) return false;
            for (int i = 0; i < 8; ++i)
                if (!AwaitingFirstReport(Info(i))) return false;
            return true;
        },
        60000))
        << rc->RunStatus() << Statuses();
    win->SelectRow(2);
    win->RefreshAll(true);
    auto* m = win->sgCPUs->model();
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(m->index(r, 3).data().toString(), " -") << r;
        EXPECT_EQ(m->index(r, 4).data().toString(), " -") << r;
        EXPECT_EQ(m->index(r, 5).data().toString(), " Waiting for the engine's first report") << r;
        EXPECT_EQ(m->index(r, 6).data().toString(), " -") << r;
    }
    auto* o = win->sgOverall->model();
    EXPECT_EQ(o->index(0, 1).data().toString(), " -");
    EXPECT_EQ(o->index(0, 8).data().toString(), " -");
    EXPECT_TRUE(win->stStatus->text().contains(
        QRegularExpression("^Waiting for the engine's first report, expected in \\d+ s$")))
        << win->stStatus->text().toStdString();
    for (const std::string& c : vtest::ClippedTexts(win.get(), {{"Output"}})) ADD_FAILURE() << c;
    EXPECT_FALSE(vtest::Shot(win.get(), "simmanager-first-report").isNull());
}

// The overall elapsed time is the run's time: whenever a process shows its
// elapsed time, the overall row shows a time of the same form that is not
// behind it.
TEST_F(SimManagerTest, OverallElapsedIsATimeNeverBehindAnyProcess) {
    const auto seconds = [](const QString& t) -> int64_t { // "hhh:mm:ss"; -1 for another text
        const QStringList parts = t.trimmed().split(':');
        if (parts.size() != 3) return -1;
        bool h = false, m = false, s = false;
        const int64_t v =
            parts[0].toLongLong(&h) * 3600 + parts[1].toLongLong(&m) * 60 + parts[2].toLongLong(&s);
        return h && m && s ? v : -1;
    };
    ASSERT_TRUE(win->StartRun(*project, 8));
    int compared = 0;
    std::vector<std::string> behind;
    ASSERT_TRUE(vtest::WaitUntil(
        [&] {
            auto* m = win->sgCPUs->model();
            const QString overall = win->sgOverall->model()->index(0, 0).data().toString();
            for (int r = 0; r < m->rowCount(); ++r) {
                const QString process = m->index(r, 1).data().toString();
                const int64_t p = seconds(process);
                if (p < 0) continue; // not started
                ++compared;
                if (seconds(overall) < p)
                    behind.push_back("process " + std::to_string(r + 1) + ":" + process.toStdString() +
                                     ", overall:" + overall.toStdString());
            }
            // (A run that ended will not get there: said at once.)
            if (!rc->InProgress()) return true;
            if (rc->Phase() != RunPhase::Waiting) return false;
            for (int i = 0; i < 8; ++i)
                if (Info(i).lastHist <= 0) return false;
            return true;
        },
        300000))
        << rc->RunStatus() << Statuses();
    ASSERT_TRUE(rc->InProgress()) << rc->RunStatus() << Statuses();
    EXPECT_GT(compared, 0);
    EXPECT_TRUE(behind.empty()) << behind.size() << " times, first: " << (behind.empty() ? "" : behind[0]);
}

TEST_F(SimManagerTest, ShotSimManager) {
    MidWay();
    win->RefreshAll(true);
    const QImage img = vtest::Shot(win.get(), "simmanager");
    EXPECT_FALSE(img.isNull());
}

// Every heading and every figure of both grids can be read at the window's
// size in simulation mode, the efficiency in its exponent form included.
TEST_F(SimManagerTest, EveryHeadingAndFigureFitsAtTheDefaultSize) {
    MidWay();
    win->RefreshAll(true);
    for (const std::string& c : vtest::ClippedTexts(win.get(), {{"Output"}})) ADD_FAILURE() << c;
    EXPECT_TRUE(vtest::AllColumnsShown(win->sgOverall));
}

TEST(SimManagerFrames, EightDistinctBeamFrames) {
    std::vector<QImage> frames;
    for (int f = 0; f < 8; ++f) {
        frames.push_back(voren::run::BeamFrame(f));
        EXPECT_EQ(frames.back().size(), QSize(32, 32));
    }
    for (int f = 1; f < 8; ++f) EXPECT_GT(vtest::DiffFraction(frames[f - 1], frames[f]), 0.0) << f;
    EXPECT_EQ(voren::run::BeamFrame(8), frames[0]);
}
