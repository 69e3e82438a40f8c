// The shared form builders: names, buddies, items and the OK/Cancel row.
#include "model/ui/Forms.h"
#include "support/shots.h"
#include "support/waituntil.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace voren::model;

namespace {

// A small dialog as a window would build it.
struct SampleDialog {
    // Owns the controls through Qt's parent links, so the plain pointers below stay valid exactly
    // as long as the sample does and are not deleted by hand.
    QDialog dlg;
    GroupGrid group;
    QLineEdit* edit = nullptr;
    QComboBox* combo = nullptr;
    ButtonRow buttons;

    SampleDialog() {
        dlg.setWindowTitle("Field size");
        // The builders only create the group and the button row; the caller places both in the
        // dialog's layout.
        auto* lay = new QVBoxLayout(&dlg);
        group = AddGroupGrid(&dlg, "Jaws", "gbJaws");
        edit = AddLabelledEdit(group.Grid, 0, "Width (cm):", "edWidth");
        combo = AddLabelledCombo(group.Grid, 1, "Collimator:", "cbCollimator", {"Jaws", "MLC", "Cone"});
        lay->addWidget(group.Box);
        buttons = AddOkCancelRow(&dlg, "btOK", "btCancel");
        lay->addWidget(buttons.Row);
    }
};

} // namespace

// Names are what other code finds the controls by. A label takes its edit's name with "Label"
// added, and the control sits in column 1 of its row.
TEST(FormBuilders, ControlsCarryTheirNamesAndLabels) {
    SampleDialog s;
    EXPECT_EQ(s.dlg.findChild<QLineEdit*>("edWidth"), s.edit);
    EXPECT_EQ(s.dlg.findChild<QComboBox*>("cbCollimator"), s.combo);
    EXPECT_EQ(s.dlg.findChild<QGroupBox*>("gbJaws"), s.group.Box);
    auto* label = s.dlg.findChild<QLabel*>("edWidthLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Width (cm):");
    EXPECT_EQ(label->buddy(), s.edit);
    EXPECT_EQ(s.group.Grid->itemAtPosition(1, 1)->widget(), s.combo);
    EXPECT_EQ(s.combo->count(), 3);
    EXPECT_FALSE(s.combo->isEditable());
    EXPECT_TRUE(s.buttons.Ok->isDefault());
    EXPECT_EQ(s.dlg.findChild<QPushButton*>("btOK"), s.buttons.Ok);
    EXPECT_EQ(s.dlg.findChild<QPushButton*>("btCancel"), s.buttons.Cancel);
}

TEST(FormBuilders, OkAcceptsAndCancelRejects) {
    for (bool ok : {true, false}) {
        // Built anew on each pass, so the result of Ok cannot carry over to Cancel.
        SampleDialog s;
        s.dlg.show();
        QTest::mouseClick(ok ? s.buttons.Ok : s.buttons.Cancel, Qt::LeftButton);
        // A new dialog's result already equals Rejected, so on the Cancel pass it is the closing
        // that proves the button works.
        EXPECT_TRUE(vtest::WaitUntil([&] { return !s.dlg.isVisible(); }));
        EXPECT_EQ(s.dlg.result(), ok ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST(FormBuilders, OkLeftToTheDialogWhenAsked) {
    QDialog dlg;
    // With false, Ok is left unconnected to accept, so a dialog can check its input first. The
    // click reaches the handler once and the dialog stays open.
    ButtonRow row = AddOkCancelRow(&dlg, "OkBtn", "CancelBtn", false);
    int checks = 0;
    QObject::connect(row.Ok, &QPushButton::clicked, &dlg, [&] { ++checks; });
    dlg.show();
    QTest::mouseClick(row.Ok, Qt::LeftButton);
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(dlg.isVisible());
}

TEST(FormBuilders, ShotSampleForm) {
    SampleDialog s;
    s.edit->setText("10.0");
    s.combo->setCurrentIndex(1);
    s.dlg.show();
    // Waits for the window, so that the picture is taken of a dialog already laid out.
    ASSERT_TRUE(vtest::WaitUntil([&] { return s.dlg.isVisible(); }));
    const QImage img = vtest::Shot(&s.dlg, "form-builders");
    EXPECT_EQ(img.size(), s.dlg.size());
}
