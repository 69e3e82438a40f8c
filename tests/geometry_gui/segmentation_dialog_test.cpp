// The "CT Volume Segmentation" dialog offscreen on a small project CT.
#include "geometry/geometry_testing.h"
#include "geometry/ui/SegmentationDialog.h"
#include "support/clipped.h"
#include "support/shots.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

using namespace voren;
using namespace voren::geometry;
namespace fs = std::filesystem;

namespace {

class Project : public ISegmentationProject {
public:
    explicit Project(fs::path folder) : folder_(std::move(folder)) {}
    ProjectGeometry Geometry() const override { return {folder_, "sd", 0}; }
    void SetInvalidDose() override { invalid = true; }
    bool SaveProject() override {
        ++saves;
        return true;
    }
    bool invalid = false;
    int saves = 0;

private:
    fs::path folder_;
};

// A 40 x 6 x 40 phantom CT: a body of water with a bone disc and lungs, saved as the project's.
// `bone`: the CT number of the bone disc.
// `wide`: 30 cm across (x -15 to 15) over the same 40 x 40 voxels, so that
// the body is an ellipse of 27 x 18 cm.
void SaveCT(const fs::path& folder, int16_t bone = 1900, bool wide = false) {
    TVolume::Bounds b{wide ? -15.0 : -10.0, wide ? 15.0 : 10.0, 0, 3, 0, 20};
    TCTVolume v(folder.string(), "sd", b, 40, 6, 40, lbCT);
    for (int k = 0; k < 40; ++k)
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 40; ++i) {
                const double x = i - 19.5, z = k - 19.5;
                int16_t ct = 0;
                if (x * x + z * z < 18 * 18) ct = 1000;
                if ((x + 8) * (x + 8) + z * z < 25 || (x - 8) * (x - 8) + z * z < 25) ct = 300;
                if (x * x + (z - 10) * (z - 10) < 9) ct = bone;
                v.ct()[i + j * 40 + k * 240] = ct;
            }
    v.SetMaxMin();
    v.SaveToFile();
    ASSERT_EQ(v.Error, 0);
}

template <class T> T* Find(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(name);
    EXPECT_TRUE(c) << name;
    return c;
}

} // namespace

TEST(SegmentationDialog, ShotDragAMarkerAddMaterialAndOk) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    vtest::TempDir dir;
    SaveCT(dir.path());
    Project project(dir.path());
    TSegmentation model;
    TSegDlg1 dlg(model, project);
    EXPECT_EQ(dlg.windowTitle(), "CT Volume Segmentation");
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.Volume() != nullptr; }));
    auto* mats = Find<QTableWidget>(dlg, "sgMatProp");
    EXPECT_EQ(mats->rowCount(), 4);
    EXPECT_EQ(mats->item(2, 0)->text(), "Water");
    EXPECT_EQ(mats->item(0, 2)->text(), "0-475");

    // Drag the second marker to the right.
    QWidget* strip = Find<QWidget>(dlg, "TheTracker");
    const int W = strip->width() - 2;
    const QPoint from(int(model.cScale.Percentages[1] * W) + 1, 10);
    QTest::mousePress(strip, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(40, 0)), QPointF(strip->mapToGlobal(from + QPoint(40, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &move);
    QTest::mouseRelease(strip, Qt::LeftButton, {}, from + QPoint(40, 0));
    EXPECT_GT(model.cScale.Percentages[1], 0.25);
    EXPECT_GT(model.smList.Entry[0].shi, 475);
    EXPECT_NE(mats->item(0, 2)->text(), "0-475");

    // Add a material; add and delete curve points.
    const auto chooseSoft = [](MaterialListData& m) {
        m.Name = "Soft Tissue";
        m.FileExt = "SoftTissue.mat";
        m.density = 1.06;
        return true;
    };
    dlg.ChooseMaterial = chooseSoft;
    Find<QAction>(dlg, "ActnAddMat")->trigger();
    EXPECT_EQ(mats->rowCount(), 5);
    EXPECT_EQ(mats->item(3, 0)->text(), "Soft Tissue");
    auto* curve = Find<QTableWidget>(dlg, "sgDensity");
    EXPECT_EQ(curve->rowCount(), 3);
    curve->setCurrentCell(1, 0);
    Find<QAction>(dlg, "ActnAdd")->trigger();
    EXPECT_EQ(curve->rowCount(), 4);
    curve->setCurrentCell(1, 0);
    Find<QAction>(dlg, "ActnDel")->trigger();
    EXPECT_EQ(curve->rowCount(), 3);
    // An edit not confirmed is not used.
    curve->item(0, 1)->setText("0.5");
    EXPECT_DOUBLE_EQ(model.Density[0], 0.001);

    // The wheel on the last plane leaves it there.
    auto* slice = Find<QSlider>(dlg, "tbSlice");
    slice->setValue(5);
    QWheelEvent wheel(QPointF(5, 5), QPointF(dlg.mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&dlg, &wheel);
    EXPECT_EQ(dlg.Plane(), 5);
    slice->setValue(3);
    EXPECT_EQ(Find<QLabel>(dlg, "stImg")->text(), "Slice: 3 ");
    vtest::Shot(&dlg, "segmentation");

    Find<QPushButton>(dlg, "NewOkBtn")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    for (const char* f : {"sd.vox", "sd.seg", "sd.dspt", "Material.bin", "Density.bin"})
        EXPECT_TRUE(fs::exists(dir / f)) << f;
    EXPECT_TRUE(project.invalid);
    EXPECT_EQ(project.saves, 1);
    EXPECT_TRUE(rec.Errors().empty());
}

// The pictures of the plane keep its lengths: 40 x 40 voxels of 0.75 x
// 0.5 cm show 30 x 20 cm, 1.5 times as wide as high (a 30 x 20 cm body is
// no circle), and the pointer still reads the voxel under it.
TEST(SegmentationDialog, PicturesKeepThePlanesProportions) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    vtest::TempDir dir;
    SaveCT(dir.path(), 1900, true);
    Project project(dir.path());
    TSegmentation model;
    TSegDlg1 dlg(model, project);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.Volume() != nullptr; }));
    auto* blended = Find<QLabel>(dlg, "ImgBlended");
    ASSERT_TRUE(vtest::WaitUntil([&] { return !blended->pixmap().isNull(); }));
    for (const char* name : {"ImgUp", "ImgDown", "ImgBlended"}) {
        const QPixmap pm = Find<QLabel>(dlg, name)->pixmap();
        ASSERT_FALSE(pm.isNull()) << name;
        EXPECT_NEAR(double(pm.width()) / pm.height(), 1.5, 1.0 / pm.height()) << name << " " << pm.width() << "x"
                                                                            << pm.height();
    }
    // The centre of voxel (35, 20), in the water of the body right of the lung.
    const QPixmap pm = blended->pixmap();
    const QPoint at((blended->width() - pm.width()) / 2 + pm.width() * 71 / 80,
                    (blended->height() - pm.height()) / 2 + pm.height() * 41 / 80);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(blended->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(blended, &move);
    EXPECT_TRUE(Find<QLabel>(dlg, "stImgProps")->text().contains("CT: 1000,"))
        << Find<QLabel>(dlg, "stImgProps")->text().toStdString();
    vtest::Shot(&dlg, "segmentation-wide-body");
}

TEST(SegmentationDialog, MissingCTClosesTheDialog) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    vtest::TempDir dir;
    Project project(dir.path());
    TSegmentation model;
    TSegDlg1 dlg(model, project);
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_FALSE(rec.Errors().empty());
}

// Both charts carry scales: CT numbers under the histogram and voxel counts
// at its left; CT numbers and densities around the calibration curve. Each
// label lies whole inside its chart and clear of the others.
TEST(SegmentationDialog, ChartsHaveReadableScales) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    vtest::TempDir dir;
    SaveCT(dir.path());
    Project project(dir.path());
    TSegmentation model;
    TSegDlg1 dlg(model, project);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.Volume() != nullptr; }));
    struct Case {
        const char* name;
        std::vector<AxisLabel> labels;
        QWidget* chart;
    };
    for (const Case& c : {Case{"histogram", dlg.HistogramScale(), dlg.HistogramChart()},
                          Case{"calibration", dlg.CurveScale(), dlg.CurveChart()}}) {
        SCOPED_TRACE(c.name);
        int below = 0, beside = 0;
        for (const AxisLabel& l : c.labels) {
            EXPECT_TRUE(c.chart->rect().contains(l.Box)) << l.Text.toStdString();
            EXPECT_GE(l.Box.width(), c.chart->fontMetrics().horizontalAdvance(l.Text)) << l.Text.toStdString();
            (l.Box.top() > c.chart->height() / 2 && l.Box.width() > 0 && l.Box.left() > 20 ? below : beside) += 1;
        }
        EXPECT_GE(below, 2);
        EXPECT_GE(beside, 2);
        for (size_t i = 0; i < c.labels.size(); ++i)
            for (size_t k = i + 1; k < c.labels.size(); ++k)
                EXPECT_FALSE(c.labels[i].Box.intersects(c.labels[k].Box))
                    << c.labels[i].Text.toStdString() << " / " << c.labels[k].Text.toStdString();
    }
    // The histogram spans the volume's CT numbers: its first label is the lowest.
    ASSERT_FALSE(dlg.HistogramScale().empty());
    EXPECT_EQ(dlg.HistogramScale().front().Text, "0");
}

namespace {

// Materials the dialog's material choice would give, by increasing density.
MaterialListData Material(int i) {
    MaterialListData m;
    m.Name = "Tissue " + std::to_string(i + 1);
    m.FileExt = "Tissue" + std::to_string(i + 1) + ".mat";
    m.density = 1.01 + 0.01 * i;
    return m;
}

} // namespace

// The dialog as a user sees it with a CT of four-digit CT numbers and up to
// ten materials: no heading, value or button is cut, and the boundary labels
// of the marker strip lie inside it, clear of one another.
TEST(SegmentationDialog, NoTextIsCutAndNoMarkerLabelOverlapsWithManyMaterials) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    vtest::TempDir dir;
    SaveCT(dir.path(), 3071);
    Project project(dir.path());
    TSegmentation model;
    TSegDlg1 dlg(model, project);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.Volume() != nullptr; }));
    int added = 0;
    dlg.ChooseMaterial = [&](MaterialListData& m) {
        m = Material(added++);
        return true;
    };
    for (;;) {
        SCOPED_TRACE(model.Materials());
        for (const std::string& c : vtest::ClippedTexts(&dlg)) ADD_FAILURE() << c;
        const std::vector<AxisLabel> labels = dlg.MarkerScale();
        const QWidget* strip = Find<QWidget>(dlg, "TheTracker");
        EXPECT_GE(labels.size(), 2u);
        for (size_t i = 0; i < labels.size(); ++i) {
            EXPECT_TRUE(strip->rect().contains(labels[i].Box)) << labels[i].Text.toStdString();
            EXPECT_GE(labels[i].Box.width(), strip->fontMetrics().horizontalAdvance(labels[i].Text));
            for (size_t k = i + 1; k < labels.size(); ++k)
                EXPECT_FALSE(labels[i].Box.intersects(labels[k].Box))
                    << labels[i].Text.toStdString() << " / " << labels[k].Text.toStdString();
        }
        if (!model.CanAddMaterial()) break;
        Find<QAction>(dlg, "ActnAddMat")->trigger();
    }
    EXPECT_EQ(model.Materials(), int(MaxSegmentMaterials));
    vtest::Shot(&dlg, "segmentation-many");
    EXPECT_TRUE(rec.Errors().empty());
}
