#include "geometry/CTImport.h"
#include "geometry/geometry_testing.h"
#include "geometry/ui/DoseImportDialog.h"
#include "support/ctimportproject.h"
#include "support/shots.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

using namespace voren;
using namespace voren::geometry;
namespace fs = std::filesystem;

namespace {

class Project : public vtest::ScratchCTProject {
public:
    explicit Project(fs::path folder) : ScratchCTProject(std::move(folder), "dd", 0) {}
};

std::unique_ptr<TCTVolume> HfsCT(const fs::path& folder) {
    Project p(folder);
    gtest_geo::RecordingUi rec(true);
    TDicomImport imp(p);
    if (!imp.Auto_Process({false, false, false}, vtest::fixturesDir() / "ctseries" / "hfs")) return nullptr;
    auto ct = std::make_unique<TCTVolume>(folder.string(), "dd");
    ct->LoadFromFile();
    return ct->Error == 0 ? std::move(ct) : nullptr;
}

} // namespace

TEST(DoseImportDialog, ShotLogAndPreviewThenImportHandsTheDoseOver) {
    gtest_geo::ProgramFolder pf;
    fs::copy_file(vtest::fixturesDir() / "programfolder" / "Rainbow.lut", pf.path() / "Rainbow.lut");
    vtest::TempDir proj;
    auto ct = HfsCT(proj.path());
    ASSERT_TRUE(ct);
    gtest_geo::RecordingUi rec;
    TDoseImportDlg dlg(*ct, vtest::fixturesDir() / "rtdose" / "hfs.dcm");
    EXPECT_EQ(dlg.windowTitle(), "DICOM Dose Import");
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.ImportButton()->isEnabled(); }));
    EXPECT_TRUE(rec.Errors().empty());
    EXPECT_TRUE(dlg.LogView()->toPlainText().contains("Ok!"));
    EXPECT_EQ(dlg.Preview()->columnCount(), 8);
    EXPECT_EQ(dlg.Preview()->rowCount(), ct->SizeY / 8 + 1);
    // A cell for every plane, none beyond.
    int cells = 0;
    for (int r = 0; r < dlg.Preview()->rowCount(); ++r)
        for (int c = 0; c < 8; ++c) cells += dlg.Preview()->cellWidget(r, c) != nullptr;
    EXPECT_EQ(cells, ct->SizeY);
    // The frame increment pointer reads as the tag it points to.
    EXPECT_TRUE(dlg.LogView()->toPlainText().contains("0028:0009 AT 4 (3004,000C)")) << dlg.LogView()->toPlainText().toStdString();
    // Each preview fills its cell as far as the plane's lengths allow (x
    // across, z down: 24 x 1.6 cm by 20 x 1.6 cm, 1.2 times as wide as high,
    // computed from the CT here): the plane's voxels without dose take the
    // first colour of the rainbow table, not the grid's black.
    const double wide = ct->SizeX * ct->resX, high = ct->SizeZ * ct->resZ;
    ASSERT_NEAR(wide / high, 1.2, 1e-9);
    ASSERT_TRUE(dlg.Model().PreviewLUT.has_value());
    const TColor none = dlg.Model().PreviewLUT->GetColor(0);
    ASSERT_NE(none & 0xFFFFFF, 0u);
    for (int r = 0; r < dlg.Preview()->rowCount(); ++r)
        for (int c = 0; c < 8; ++c) {
            const auto* cell = qobject_cast<const QLabel*>(dlg.Preview()->cellWidget(r, c));
            if (!cell) continue;
            const QImage img = cell->pixmap().toImage();
            EXPECT_EQ(img.width(), dlg.Preview()->columnWidth(c));
            EXPECT_NEAR(img.height(), dlg.Preview()->columnWidth(c) * high / wide, 0.5);
            EXPECT_LE(img.height(), dlg.Preview()->rowHeight(r));
            for (QPoint p : {QPoint(0, 0), QPoint(img.width() - 1, img.height() - 1)})
                EXPECT_NE(qRgb(qRed(img.pixel(p)), qGreen(img.pixel(p)), qBlue(img.pixel(p))), qRgb(0, 0, 0))
                    << r << "," << c;
        }
    vtest::Shot(&dlg, "dose-import");
    dlg.ImportButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_TRUE(dlg.Model().exDosVol);
    EXPECT_EQ(dlg.Model().exDosVol->SizeX, ct->SizeX);
    EXPECT_EQ(dlg.Model().exDoseUnits, "GY");
}

TEST(DoseImportDialog, RefusedFileKeepsImportDisabled) {
    gtest_geo::ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = HfsCT(proj.path());
    ASSERT_TRUE(ct);
    gtest_geo::RecordingUi rec;
    TDoseImportDlg dlg(*ct, vtest::fixturesDir() / "rtdose" / "hfs-tiny.dcm");
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.Model().ImportError; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg.ImportButton()->isEnabled());
    ASSERT_EQ(rec.Errors().size(), 1u);
    EXPECT_EQ(rec.Errors()[0], "Error: The dose grid spacing is too small");
    EXPECT_TRUE(dlg.LogView()->toPlainText().endsWith("Error: The dose grid spacing is too small"));
    dlg.reject();
}
