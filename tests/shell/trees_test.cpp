// The project tree's nodes and the structures tree with its check boxes and 1052 messages.
#include "shell_testing.h"

#include "dose/CTVolume.h"
#include "dose/ProjectVolumes.h"
#include "dose/StrucVolume.h"
#include "model/Format.h"
#include "model/TextFile.h"

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::shell;

namespace {

// Each test gets its own folder, headless services and a project without changes. The files that
// the tree looks for are made by the helpers below, in that folder.
class TreesTest : public ::testing::Test {
protected:
    void SetUp() override {
        vshell::UseProgramFolder();
        p = std::make_unique<TProject>("p1", "P one", "p1.vpj", 7, 2);
        p->Path = dir.path().string();
        p->Changed = false;
        // A change flag left set would disable the nodes of its segment and of those after it,
        // whatever has been calculated.
        p->SetAllAsUnchanged();
        // The visibility is one object for the whole process, so choices made by an earlier test
        // would otherwise carry over.
        GlobalStructureVisibility() = StructureVisibility{};
        GlobalStructureVisibility().AllVisible = true;
    }
    void Calc(Segments s) { p->SimData.Setup(s).Simulated = p->SimData.Setup(s).Calculated = true; }
    // Takes the name without its extension: "p1s2-f0" gives p1s2-f0.IAEAheader. The content is a
    // dummy, as the tree tests need only the file's presence.
    void Header(const std::string& name) { vtest::writeFile(dir / (name + ".IAEAheader"), "x"); }

    // A CT of 4 x 3 x 2 voxels and `n` structures with masks; `maskBytes` < 0
    // writes the full masks file; with `contours` each structure has one contour.
    void WriteStructures(int n, int64_t maskBytes = -1, bool contours = false) {
        // The grid has 24 voxels of 1 x 1 x 1: x from -2 to 2 in 4 steps, y from -1.5 to 1.5 in 3,
        // z from 0 to 2 in 2. The CT comes first because the structure volume is built on it.
        TCTVolume ct(dir.path().string(), "p1", TVolume::Bounds{-2, 2, -1.5, 1.5, 0, 2}, 4, 3, 2, lbCT);
        ct.SaveToFile();
        // A failed ASSERT leaves only this function, not the test that called it, and requires the
        // function to return void.
        ASSERT_EQ(ct.Error, 0);
        TStrucVolume st(ct, dir.path().string(), "p1");
        ASSERT_EQ(st.Error, 0);
        st.StrCount = n;
        for (int i = 0; i < n; ++i) {
            st.StrList[i].Name = Format("ROI %d", {i});
            st.StrList[i].ID = st.StrList[i].Name;
            // Red tells the structures apart: structure 5 gets 15, and the last of 64 gets 189,
            // which still fits a byte.
            st.StrList[i].ColorR = static_cast<uint8_t>(i * 3);
            st.StrList[i].ColorG = 200;
            st.StrList[i].ColorB = 7;
            if (contours) {
                T2DContour c;
                // A triangle in the plane y = 0, inside the bounds of the CT. The count is a field
                // of its own and must be set along with the points.
                c.pVertices = {{-1, 0, 0.5}, {1, 0, 0.5}, {1, 0, 1.5}};
                c.nVertices = 3;
                st.StrList[i].cpolyg.push_back(c);
            }
        }
        st.SaveToFile();
        ASSERT_EQ(st.Error, 0);
        // Cut only after a complete save, so the descriptor still promises the full masks.
        if (maskBytes >= 0) std::filesystem::resize_file(dir / "p1.stb", static_cast<uintmax_t>(maskBytes));
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // project goes while the services are in place, and the scope ends before the services it
    // refers to.
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    std::unique_ptr<TProject> p;
};

std::vector<std::string> Captions(const ProjectTreeModel& t) {
    std::vector<std::string> out;
    for (const TreeNode& n : t.Nodes()) out.push_back(n.Caption);
    return out;
}

} // namespace

TEST_F(TreesTest, PlaceholderBeforeTheFirstBuild) {
    ProjectTreeModel t;
    ASSERT_EQ(t.Nodes().size(), 1u);
    EXPECT_EQ(t.Nodes()[0].Caption, "Project ID");
    EXPECT_EQ(t.Nodes()[0].Image, 0);
}

// The last constructor argument, 2, gives photon mode here; the next test passes 1 and gets
// electron mode, where S2e has a phase space node too.
TEST_F(TreesTest, PhotonProjectShowsTheBlockWithoutPhaseSpace) {
    p->Linac().PlanName = "Plan7";
    ProjectTreeModel t;
    t.Build(*p);
    EXPECT_EQ(Captions(t), (std::vector<std::string>{"p1", p->Linac().Name, "Photon mode", "S1(upper linac)",
                                                     "Phase space", "S2 (Plan7)", "Phase space", "S2e(block)",
                                                     "S3(patient)", "Dose"}));
    std::vector<int> images;
    for (const TreeNode& n : t.Nodes()) images.push_back(n.Image);
    // The images run parallel to the captions above: 5 for each segment, 6 for each phase space, 7
    // for the dose, and 4 for photon mode, where an electron project shows 3.
    EXPECT_EQ(images, (std::vector<int>{0, 2, 4, 5, 6, 5, 6, 5, 5, 7}));
    // Nothing calculated: every result node cut and disabled.
    for (const TreeNode& n : t.Nodes()) {
        // The project, linac and mode nodes are no results and stay enabled even when nothing has
        // been calculated.
        const bool result = n.Kind == NodeKind::Segment || n.Kind == NodeKind::PhaseSpace || n.Kind == NodeKind::Dose;
        EXPECT_EQ(n.Cut, result) << n.Caption;
        EXPECT_EQ(n.Enabled, !result) << n.Caption;
    }
}

TEST_F(TreesTest, ElectronBlockPhaseSpaceOpensAsFieldZero) {
    TProject e("p1", "e", "p1.vpj", 7, 1);
    e.Path = dir.path().string();
    e.SimData.Setup(Segments::s2e).Simulated = e.SimData.Setup(Segments::s2e).Calculated = true;
    e.SetAllAsUnchanged();
    Header("p1s2e-f0");
    ProjectTreeModel t;
    t.Build(e);
    EXPECT_EQ(t.Nodes()[2].Caption, "Electron mode");
    EXPECT_EQ(t.Nodes()[2].Image, 3);
    // Segments are counted from 0 in the order S1, S2, S2e, S3, so 2 is the block. A negative
    // index means no such node and must be ruled out before the cast to size_t.
    const int32_t ps = t.Find(NodeKind::PhaseSpace, 2);
    ASSERT_GE(ps, 0);
    EXPECT_EQ(t.Nodes()[static_cast<size_t>(ps)].Parent, t.Find(NodeKind::Segment, 2));
    const auto r = t.PhaseSpaceOf(ps);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Segment, 2);
    EXPECT_EQ(r->Field, 0);
}

TEST_F(TreesTest, CutAndEnabledFollowCalculationChangesAndHeaders) {
    struct Case {
        const char* what;
        // Called inside the loop, after the project has been replaced: the lambdas reach p through
        // the fixture, so they change the new project and not the one that existed when the table
        // was built.
        std::function<void()> setup;
        std::vector<bool> enabled; // s1, s1 psf, s2, s2 psf, s3, dose
    };
    // Only the phase space of s2 is tied to a header here; with everything calculated, those of s1
    // and the dose are enabled without a file of their own.
    const std::vector<Case> cases{
        {"s2 calculated, header deleted", [&] { Calc(Segments::s2); }, {false, false, true, false, false, false}},
        {"s2 calculated with header", [&] { Calc(Segments::s2); Header("p1s2-f0"); },
         {false, false, true, true, false, false}},
        {"everything calculated", [&] {
             for (Segments s : AllSegments) Calc(s);
             Header("p1s2-f0"); },
         {true, true, true, true, true, true}},
        {"Ch(s1)", [&] {
             for (Segments s : AllSegments) Calc(s);
             Header("p1s2-f0");
             // A change counts for the segment and all after it: one in s1 disables all six nodes,
             // while one in s3 leaves s1 and s2 enabled.
             p->SetChgFlg(Segments::s1, true); },
         {false, false, false, false, false, false}},
        {"Ch(s3)", [&] {
             for (Segments s : AllSegments) Calc(s);
             Header("p1s2-f0");
             p->SetChgFlg(Segments::s3, true); },
         {true, true, true, true, false, false}},
        // A result that is a link is not the project's: its node stays disabled.
        {"everything calculated, the dose a link", [&] {
             for (Segments s : AllSegments) Calc(s);
             Header("p1s2-f0");
             p->Patient.Model = pmCT;
             std::filesystem::create_symlink(dir / "p1s2-f0.IAEAheader", dir / "p1-dose.f0"); },
         {true, true, true, true, true, false}},
        {"s2 calculated, its header a link", [&] {
             Calc(Segments::s2);
             vtest::writeFile(dir / "elsewhere", "x");
             // The target exists, so following the link would find a header; the node must stay
             // disabled because the entry itself is a link.
             std::filesystem::create_symlink(dir / "elsewhere", dir / "p1s2-f0.IAEAheader"); },
         {false, false, true, false, false, false}},
    };
    for (const Case& c : cases) {
        p = std::make_unique<TProject>("p1", "P one", "p1.vpj", 7, 2);
        p->Path = dir.path().string();
        p->SetAllAsUnchanged();
        // The folder is shared by all cases, so files of the previous one must go. Removing a link
        // removes the link and not its target, and a missing file is no error.
        std::filesystem::remove(dir / "p1s2-f0.IAEAheader");
        std::filesystem::remove(dir / "p1-dose.f0");
        c.setup();
        ProjectTreeModel t;
        t.Build(*p);
        // Same order as Case::enabled, so idx[3] is the phase space of s2 and idx[5] the dose, as
        // used below.
        const std::vector<int32_t> idx{t.Find(NodeKind::Segment, 0), t.Find(NodeKind::PhaseSpace, 0),
                                       t.Find(NodeKind::Segment, 1), t.Find(NodeKind::PhaseSpace, 1),
                                       t.Find(NodeKind::Segment, 3), t.Find(NodeKind::Dose, 3)};
        std::vector<bool> got;
        for (int32_t i : idx) got.push_back(t.Nodes()[static_cast<size_t>(i)].Enabled);
        EXPECT_EQ(got, c.enabled) << c.what;
        // A disabled phase space can neither be dragged nor analysed.
        EXPECT_EQ(t.PhaseSpaceOf(idx[3]).has_value(), c.enabled[3]) << c.what;
        EXPECT_EQ(t.CanStartDrag(idx[3], 3), c.enabled[3]) << c.what;
        EXPECT_EQ(t.DoseOf(idx[5]).has_value(), c.enabled[5]) << c.what;
    }
}

TEST_F(TreesTest, PlanNamedLikeAnotherSegmentResolvesByNodeData) {
    // The caption becomes "S2 (S1_boost)", which contains the name of another segment: a lookup by
    // caption could take it for S1.
    p->Linac().PlanName = "S1_boost";
    Calc(Segments::s1);
    Calc(Segments::s2);
    Header("p1s2-f0");
    ProjectTreeModel t;
    t.Build(*p);
    const int32_t s2 = t.Find(NodeKind::Segment, 1);
    EXPECT_EQ(t.Nodes()[static_cast<size_t>(s2)].Caption, "S2 (S1_boost)");
    // Found through its parent, since both phase space nodes have the same caption.
    int32_t child = -1;
    for (size_t i = 0; i < t.Nodes().size(); ++i)
        if (t.Nodes()[i].Parent == s2) child = static_cast<int32_t>(i);
    const auto r = t.PhaseSpaceOf(child);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Segment, 1);
    EXPECT_TRUE(t.CanStartDrag(child, 3));
    EXPECT_FALSE(t.CanStartDrag(child, 2)); // only a dose on the dose page
    EXPECT_FALSE(t.CanStartDrag(child, 0));
}

TEST_F(TreesTest, NoCTHeaderMeansNoStructuresAndNoMessage) {
    vshell::BusRecorder bus(msg::StructureVisibilityChanged);
    StructTreeModel s;
    // No CT was written into the folder, so there is nothing to list and nobody to tell.
    s.Build(*p, GlobalStructureVisibility());
    EXPECT_FALSE(s.HasRoot());
    EXPECT_TRUE(bus.Messages.empty());
}

TEST_F(TreesTest, SixtyFourStructuresUseEveryBitOfTheMask) {
    WriteStructures(64);
    // Recording starts after the files are written and before the build, so the count of one
    // message below belongs to the build alone.
    vshell::BusRecorder bus(msg::StructureVisibilityChanged);
    StructTreeModel s;
    StructureVisibility& vis = GlobalStructureVisibility();
    s.Build(*p, vis);
    ASSERT_TRUE(s.HasRoot());
    EXPECT_TRUE(s.RootEnabled());
    ASSERT_EQ(s.Items().size(), 64u);
    EXPECT_EQ(s.Items()[63].Caption, "ROI 63");
    EXPECT_EQ(s.Items()[5].R, 15);
    EXPECT_EQ(vis.Count, 64);
    ASSERT_EQ(bus.Messages.size(), 1u);
    // -2 stands for the whole set, with Param2 telling whether all are visible; a click on one
    // structure sends -1 instead.
    EXPECT_EQ(bus.Messages[0].Param1, -2);
    EXPECT_EQ(bus.Messages[0].Param2, 1);
    // One bit per structure: with 64 of them the signed parameter holds -1, hence the comparison
    // as unsigned.
    EXPECT_EQ(static_cast<uint64_t>(bus.Messages[0].ddParam), ~uint64_t(0));
}

TEST_F(TreesTest, ShortMasksFileLeavesTheRootDisabled) {
    WriteStructures(3, 10);
    vshell::BusRecorder bus(msg::StructureVisibilityChanged);
    StructTreeModel s;
    s.Build(*p, GlobalStructureVisibility());
    EXPECT_TRUE(s.HasRoot());
    EXPECT_FALSE(s.RootEnabled());
    EXPECT_TRUE(s.Items().empty());
    ASSERT_EQ(bus.Messages.size(), 1u);
    // A message is still sent, with an empty mask, so that listeners do not keep showing
    // structures of an earlier set.
    EXPECT_EQ(bus.Messages[0].ddParam, 0);
}

// A structure set that loading refuses as damaged shows none of its
// structures in the tree (a root without children, disabled), whichever of
// its files is damaged.
TEST_F(TreesTest, ARefusedStructureSetShowsNoStructure) {
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"a contour file shorter than its descriptor counts",
         [&] { std::filesystem::resize_file(dir / "p1.con", 12); }},
        {"a contour file longer than its descriptor counts",
         [&] { vtest::writeFile(dir / "p1.con", vtest::readFile(dir / "p1.con") + std::string(12, '\0')); }},
        {"a masks file shorter than the grid", [&] { std::filesystem::resize_file(dir / "p1.stb", 10); }},
        {"a damaged structure count in the descriptor",
         [&] {
             std::vector<std::string> lines;
             ASSERT_TRUE(ReadTextLines(dir / "p1.sth", lines));
             bool done = false;
             // Only the first line that is exactly "2" is changed; done keeps later lines with the
             // same text whole, and the assertion below fails if no line matched.
             for (std::string& l : lines)
                 if (!done && l == "2") {
                     l = "two";
                     done = true;
                 }
             ASSERT_TRUE(done);
             ASSERT_TRUE(SaveTextLines(dir / "p1.sth", lines, LineEnd::CRLF));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every file is written anew for each case, so only one is damaged at a time. The contours
        // are needed for p1.con to have something to cut.
        WriteStructures(2, -1, true);
        {
            // Whole, the set is loaded and listed.
            StructTreeModel whole;
            // Shows that the set is good before the damage, so the refusal below can come only
            // from it.
            whole.Build(*p, GlobalStructureVisibility());
            ASSERT_EQ(whole.Items().size(), 2u);
        }
        c.damage();
        TCTVolume ct(dir.path().string(), "p1");
        ct.LoadFromFile();
        // The CT still loads, which leaves the structure files as the reason for the refusal.
        ASSERT_EQ(ct.Error, 0);
        std::unique_ptr<TStrucVolume> st;
        std::string refusal;
        EXPECT_FALSE(LoadStructureVolume(*p, st, &ct, &refusal));
        EXPECT_FALSE(refusal.empty());
        vshell::BusRecorder bus(msg::StructureVisibilityChanged);
        StructTreeModel s;
        s.Build(*p, GlobalStructureVisibility());
        EXPECT_TRUE(s.HasRoot());
        EXPECT_FALSE(s.RootEnabled());
        EXPECT_TRUE(s.Items().empty());
        ASSERT_EQ(bus.Messages.size(), 1u);
        EXPECT_EQ(bus.Messages[0].ddParam, 0) << "no structure is shown";
    }
}

namespace {

// The bytes this process has read through read() and its kin so far.
int64_t BytesRead() {
    // rchar counts the bytes that read calls return, also those from the page cache, so a file
    // written a moment ago counts too. Mapped files would not show up in it.
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadTextLines("/proc/self/io", lines));
    for (const std::string& l : lines)
        if (l.rfind("rchar: ", 0) == 0) return std::stoll(l.substr(7));
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return -1;
}

} // namespace

// The tree lists the names the descriptor gives: a contour file of many
// megabytes is not read for it (only its size is checked), and the set is
// listed as its load would take it.
TEST_F(TreesTest, TheTreeReadsTheNamesNotTheContours) {
    WriteStructures(2, -1, true);
    {
        TStrucVolume st(dir.path().string(), "p1");
        st.LoadFromFile();
        ASSERT_EQ(st.Error, 0);
        T2DContour big;
        // x runs from -1 to just under -0.6 in steps of 1e-6, so the 400000 points stay inside the
        // CT.
        for (int i = 0; i < 400000; ++i) big.pVertices.push_back({-1.0 + i * 1e-6, 0, 0.5});
        big.nVertices = static_cast<int32_t>(big.pVertices.size());
        // A second contour for the second structure; the first came from WriteStructures.
        st.StrList[1].cpolyg.push_back(big);
        st.SaveToFile();
        ASSERT_EQ(st.Error, 0);
    }
    const int64_t contours = static_cast<int64_t>(std::filesystem::file_size(dir / "p1.con"));
    // Without this the limit below would prove little: a tenth of the file has to be far more than
    // the names and the descriptor need.
    ASSERT_GT(contours, 9'000'000);
    StructTreeModel s;
    const int64_t before = BytesRead();
    s.Build(*p, GlobalStructureVisibility());
    // The difference also holds the reading of /proc/self/io itself, which is tiny beside the
    // limit of over 900000 bytes.
    const int64_t read = BytesRead() - before;
    ASSERT_EQ(s.Items().size(), 2u);
    EXPECT_TRUE(s.RootEnabled());
    EXPECT_EQ(s.Items()[1].Caption, "ROI 1");
    EXPECT_LT(read, contours / 10) << "bytes read to build the tree";
    // As its load takes it.
    TCTVolume ct(dir.path().string(), "p1");
    ct.LoadFromFile();
    std::unique_ptr<TStrucVolume> st;
    ASSERT_TRUE(LoadStructureVolume(*p, st, &ct));
    EXPECT_EQ(st->StrCount, 2);
}

TEST_F(TreesTest, CheckBoxClicksAndAllVisibleOnRebuild) {
    WriteStructures(3);
    StructureVisibility& vis = GlobalStructureVisibility();
    StructTreeModel s;
    s.Build(*p, vis);
    // Created after the first build, whose own message would otherwise be counted with the
    // click's.
    vshell::BusRecorder bus(msg::StructureVisibilityChanged);
    // One structure off: AllVisible and the root stay.
    s.ClickItem(1, vis);
    ASSERT_EQ(bus.Messages.size(), 1u);
    EXPECT_EQ(bus.Messages[0].Param1, -1);
    EXPECT_EQ(bus.Messages[0].Param2, 0);
    // The index of the clicked structure travels in dParam1, and Param2 gives its new state, 0 for
    // off.
    EXPECT_EQ(bus.Messages[0].dParam1, 1.0);
    EXPECT_FALSE(vis.Visible[1]);
    EXPECT_FALSE(s.Items()[1].Checked);
    EXPECT_TRUE(vis.AllVisible);
    EXPECT_TRUE(s.RootChecked());
    // Rebuilding with AllVisible set shows it again.
    s.Build(*p, vis);
    EXPECT_TRUE(vis.Visible[1]);
    EXPECT_TRUE(s.Items()[1].Checked);
    // The root turns every structure off; the rebuild keeps the choice.
    bus.Messages.clear();
    s.ClickRoot(vis);
    ASSERT_EQ(bus.Messages.size(), 1u);
    EXPECT_EQ(bus.Messages[0].Param1, -2);
    EXPECT_EQ(bus.Messages[0].Param2, 0);
    EXPECT_EQ(bus.Messages[0].ddParam, 0);
    EXPECT_FALSE(vis.AllVisible);
    for (const StructNode& n : s.Items()) EXPECT_FALSE(n.Checked);
    // Turned on while AllVisible is off, so the next build has a choice to keep: bit 2 alone,
    // which is the mask 4 expected below.
    s.ClickItem(2, vis);
    bus.Messages.clear();
    s.Build(*p, vis);
    EXPECT_FALSE(vis.AllVisible);
    ASSERT_EQ(bus.Messages.size(), 1u);
    EXPECT_EQ(bus.Messages[0].ddParam, 4);
    EXPECT_EQ(bus.Messages[0].Param2, 0);
}

TEST_F(TreesTest, DropAndPopupsGoToThePhaseSpaceWindow) {
    std::vector<std::string> log;
    // Both write into one log, each line led by its number. They are declared before the model,
    // which gets pointers to them, and so outlive it.
    vshell::RecordingWorkspace psf(3, log), dose(2, log);
    MainModel m(dir.path().string());
    m.Register(Page::PhaseSpace, &psf);
    m.Register(Page::Dose, &dose);
    TProject& cur = m.Project();
    cur.Assign(*p);
    cur.Path = dir.path().string();
    cur.Linac().PlanName = "S1_boost";
    for (Segments s : AllSegments) cur.SimData.Setup(s).Simulated = cur.SimData.Setup(s).Calculated = true;
    // Comes after the plan name and the flags are set, so that no change is left that would
    // disable the nodes dropped below.
    cur.SetAllAsUnchanged();
    Header("p1s2-f0");
    // Whether a node is enabled is settled when the tree is built, so the header has to exist by
    // now.
    m.GrowTree();
    const int32_t s2ps = m.ProjectTree().Find(NodeKind::PhaseSpace, 1);
    const int32_t doseNode = m.ProjectTree().Find(NodeKind::Dose, 3);
    // Dropped on another page: nothing.
    m.ActnWrkSim();
    m.DropNode(s2ps);
    EXPECT_TRUE(psf.drops.empty());
    m.ActnWrkPhSp();
    m.DropNode(s2ps);
    ASSERT_EQ(psf.drops.size(), 1u);
    // Segment index 1, which is S2, and field 0.
    EXPECT_EQ(psf.drops[0], std::make_pair(1, 0));
    // Analyze: a cancelled analysis leaves the page.
    m.ActnWrkSim();
    psf.cancelAnalysis = true;
    m.AnalyzePSFNode(s2ps);
    EXPECT_EQ(m.ActivePage(), Page::Setup);
    psf.cancelAnalysis = false;
    m.AnalyzePSFNode(s2ps);
    EXPECT_EQ(m.ActivePage(), Page::PhaseSpace);
    // The dose node on the dose page shows the Dose Evaluation window.
    m.SwitchTo(Page::Dose);
    // Clears what switching the page logged, so the last entry can come only from the drop.
    log.clear();
    m.DropNode(doseNode);
    EXPECT_EQ(log.back(), "2.Show");
    // Done while the model still lives: its project ends with it, and a pointer kept as the
    // current project would then point to nothing.
    SetCurrentProject(nullptr);
}
