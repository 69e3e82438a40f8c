// The small view dialogs and the captioned parent panel.
#include "views/ui/ViewDialogs.h"
#include "views/ui/ViewPanels.h"

#include "model/Machine.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <deque>

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::views;
namespace fs = std::filesystem;

namespace {
// Shows the view dialogs and the captioned parent panel, operates them with simulated input, and
// checks what they display, where they place their controls and what they report back. Each test
// builds its own data first, because the forms and panels work on objects the test owns. Questions
// to the user are answered from a list set beforehand, and file choices come from a replaced
// callback, so no test waits for a person.
std::unique_ptr<TDoseCurve> DepthCurve() {
    World3d w;
    w.zMin = 0.25;
    w.zMax = 10;
    w.zbin = 0.5;
    w.axis = AxisZ;
    w.direction = vdAxisZ;
    auto c = std::make_unique<TDoseCurve>("Depth dose profile Z", w, 20);
    // The factor lifts the first three points, 0.6, 0.73 and 0.86, and is 1 after that: the curve
    // starts at 60, 69.4, 77.8, peaks at 86.1 for i = 3 and then falls exponentially.
    for (int i = 0; i < 20; ++i) c->pDose[size_t(i)] = 100 * std::exp(-0.05 * i) * (i < 3 ? 0.6 + 0.13 * i : 1);
    return c;
}
} // namespace

struct SaveCurves : vtest::UiFixture {};

TEST_F(SaveCurves, ShotThenNoToOverwriteOpensTheFileDialogAgain) {
    TProject project{"Demo", "Demo", "", 1, 2};
    vtest::TempDir dir;
    auto depth = DepthCurve();
    // The model holds raw pointers to the project and the curve, so both are declared before it
    // and outlive the form.
    SaveCurveModel model;
    model.Project = &project;
    model.zCrv = depth.get();
    model.QName = "Dose";
    model.Units = "%";
    TSaveCurveForm form(nullptr, model);
    const fs::path existing = dir / "depth.dat", other = dir / "depth2.dat";
    ASSERT_TRUE(SaveTextLines(existing, {"old"}, LineEnd::LF));
    std::deque<fs::path> names = {existing, other};
    int dialogs = 0;
    form.ChooseFile = [&]() -> std::optional<fs::path> {
        ++dialogs;
        // One name is used up per dialog; names needs an entry for each expected call, since
        // front() on an empty deque is undefined.
        const fs::path p = names.front();
        names.pop_front();
        return p;
    };
    // Must be set before the save click, which raises the overwrite question.
    Ui.Answers = {Answer::No};
    form.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return form.isVisible(); }));
    auto* pages = form.findChild<QTabWidget*>("PageControl1");
    // Only zCrv was given to the model, so the first two pages are hidden and the third is the
    // current one.
    EXPECT_FALSE(pages->isTabVisible(0));
    EXPECT_FALSE(pages->isTabVisible(1));
    EXPECT_TRUE(pages->isTabVisible(2));
    EXPECT_EQ(pages->currentIndex(), 2);
    EXPECT_TRUE(form.findChild<QPlainTextEdit*>("MemoPos")->toPlainText().contains("# Project: Demo"));
    vtest::Shot(&form, "save-curves-as-text");
    QTest::mouseClick(form.findChild<QPushButton*>("SaveBtn"), Qt::LeftButton);
    EXPECT_EQ(dialogs, 2);
    ASSERT_EQ(Ui.Questions.size(), 1u);
    EXPECT_EQ(Ui.Questions[0].Text, OverwriteQuestion(existing.string()));
    EXPECT_TRUE(fs::exists(other));
    std::vector<std::string> kept;
    ASSERT_TRUE(ReadTextLines(existing, kept));
    // The old content proves that answering No left the first file untouched, while the second
    // choice was written without another question.
    EXPECT_EQ(kept, std::vector<std::string>{"old"});
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

struct ControlPoints : vtest::UiFixture {};

TEST_F(ControlPoints, ShotGrids) {
    TMachine linac(nullptr, 1, 2);
    ASSERT_TRUE(linac.ResetFields(5));
    for (int i = 0; i < 5; ++i) {
        TField& f = linac.Field(i);
        // Five fields of 0.2 add up to the total of 1.00000000 expected in edTW below.
        f.weight = 0.2;
        f.Direction.G = 180 + 40 * i;
        f.Jaws.Move(5 - i * 0.5, 5, 4 + i * 0.25, 4);
        f.MLC.NLeaves = 120;
        for (int l = 0; l < 120; ++l) {
            // Adding i makes these positions differ from field to field, so a cell of the leaf
            // grid tells which field is shown.
            f.MLC.bA[size_t(l)] = 1 + 0.05 * l + i;
            f.MLC.bB[size_t(l)] = -1 - 0.03 * l;
        }
    }
    ControlPointsModel model;
    TFormCP form(nullptr, model);
    form.ShowMachine(linac);
    form.show();
    auto* cp = form.findChild<QTableWidget*>("sgCP");
    auto* mlc = form.findChild<QTableWidget*>("sgMLC");
    ASSERT_TRUE(cp && mlc);
    EXPECT_EQ(cp->rowCount(), 6); // five fields and the empty row
    EXPECT_EQ(cp->horizontalHeaderItem(7)->text(), "Weight");
    EXPECT_EQ(form.findChild<QLineEdit*>("edTW")->text(), "1.00000000");
    // Changing the current cell is enough to refill the leaf grid; no mouse click is needed.
    cp->setCurrentCell(3, 0); // field 3
    EXPECT_EQ(mlc->rowCount(), 60);
    // The 120 leaves are folded into 60 rows: leaves 0 to 59 are numbered in column 0, and column
    // 3 carries on from 60.
    EXPECT_EQ(mlc->item(0, 3)->text(), "60");
    EXPECT_EQ(mlc->item(59, 0)->text(), "59");
    // For leaf 0 of field 3, bA is 1 + 0.05 * 0 + 3 = 4.
    EXPECT_EQ(mlc->item(0, 2)->text(), "4.00");
    vtest::Shot(&form, "control-points");
}

struct Hint : vtest::UiFixture {};

TEST_F(Hint, ShotThenClosesWhenThePointerMovesOntoIt) {
    TFadingDialog hint;
    hint.Hint = {100, 120, "Depth dose profile Z", "z: 5.25 cm\nDose: 78.3 %"};
    hint.ShowHint();
    ASSERT_TRUE(vtest::WaitUntil([&] { return hint.isVisible(); }));
    // Being non-modal, the hint lets the test carry on after ShowHint while it is still on screen.
    EXPECT_FALSE(hint.isModal());
    EXPECT_EQ(hint.CurveName()->text(), "Depth dose profile Z");
    vtest::Shot(&hint, "fading-hint");
    QWidget* panel = hint.findChild<QWidget*>("Panel1");
    QTest::mouseMove(panel, QPoint(20, 20));
    // Polls rather than checking at once, so the hint may take some time to disappear.
    ASSERT_TRUE(vtest::WaitUntil([&] { return !hint.isVisible(); }));
    EXPECT_EQ(hint.result(), QDialog::Accepted);
}

struct ParentPanel : vtest::UiFixture {};

// The legend of the curves sits right-aligned before the minimise button,
// clear of it and of the combo box, whatever the panel's width.
TEST_F(ParentPanel, LegendStaysClearOfTheButtonAndTheComboBox) {
    auto* cb = new QComboBox;
    cb->resize(170, 22);
    auto* sb = new QToolButton;
    sb->setText("_");
    auto* leg = new QLabel("_____ Monte Carlo         .........  External");
    TOGLParentPanel p(nullptr, 3, "Curves", cb, nullptr, sb, nullptr, nullptr, leg);
    p.resize(1000, 300); // placed before the first show, as in the windows
    p.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return p.isVisible(); }));
    for (int w : {1000, 600, 480}) {
        // Adds the width to any failure message, since the same checks run for three widths.
        SCOPED_TRACE(w);
        p.resize(w, 300);
        // Lets pending layout and resize events run before the geometry is read.
        QCoreApplication::processEvents();
        // QRect::right() is the last pixel inside, left + width - 1, so w - 4 means a gap of 3
        // pixels to the panel's edge.
        EXPECT_EQ(sb->geometry().right(), w - 4) << "the button at the right edge";
        EXPECT_GE(leg->width(), leg->sizeHint().width()) << "the whole text is shown";
        EXPECT_LT(leg->geometry().right(), sb->geometry().left());
        EXPECT_GT(leg->geometry().left(), cb->geometry().right());
        // Together with the check that it ends before the button, this pins the legend's right
        // edge to less than 40 pixels from the button, so a left-aligned legend would fail at the
        // wide sizes.
        EXPECT_GT(leg->geometry().right(), sb->geometry().left() - 40) << "right-aligned";
    }
}

TEST_F(ParentPanel, ShotCaptionControlsAndFocusPress) {
    auto* cb = new QComboBox;
    cb->addItems({"Axial", "Sagittal"});
    cb->resize(100, 22);
    ChkbList checks{};
    for (int i = 0; i < 2; ++i) {
        checks[size_t(i)].chbox = new QCheckBox(i == 0 ? "Dose" : "Fields");
        checks[size_t(i)].Shape = new QFrame;
        checks[size_t(i)].Shape->resize(12, 12);
    }
    auto* sb = new QToolButton;
    sb->resize(20, 20);
    TOGLParentPanel p(nullptr, 3, "View", cb, &checks, sb);
    std::vector<VORENMessage> got;
    p.OnMouseAction = [&](const VORENMessage& m) { got.push_back(m); };
    p.resize(500, 300);
    p.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return p.isVisible(); }));
    EXPECT_EQ(cb->pos(), QPoint(5, 1));
    // Positions count from the combo box's width of 100: the second check box starts at 265 and
    // its shape at 248, which with a width of 12 leaves 5 pixels between them.
    EXPECT_EQ(checks[1].chbox->pos(), QPoint(100 + 120 + 45, 3));
    EXPECT_EQ(checks[1].Shape->pos(), QPoint(100 + 120 + 28, 8));
    EXPECT_EQ(sb->pos(), QPoint(500 - 20 - 3, 5));
    // The middle of the panel is well below the row of controls, so the press reaches the panel
    // itself; Param2 is expected to be 3, the number the panel was built with.
    QTest::mouseClick(&p, Qt::RightButton, {}, QPoint(250, 150));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].MsgCode, 1044);
    EXPECT_EQ(got[0].Param1, 2);
    EXPECT_EQ(got[0].Param2, 3);
    p.DoFocus(true);
    EXPECT_TRUE(p.Focused());
    vtest::Shot(&p, "view-parent-panel");
    TOGLParentPanel bare(nullptr, 0, "Beam's eye view");
    bare.resize(300, 100);
    bare.show();
    // Without optional controls the panel has no child widgets at all, so its caption cannot be a
    // label of its own.
    EXPECT_TRUE(bare.children().isEmpty());
}
