// Edge cases of the structure import on a small synthetic CT and structure
// sets written here.
#include "dicom_bytes.h"
#include "geometry/StructImport.h"
#include "geometry_testing.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "support/structproject.h"

#include <gtest/gtest.h>

using namespace voren;
using gtest_geo::ProgramFolder;
using gtest_geo::RecordingUi;
namespace fs = std::filesystem;

namespace {

std::string ds(const std::string& v) {
    return v.size() % 2 ? v + " " : v;
}

struct Roi {
    std::string name;
    std::vector<std::string> contours; // Contour Data texts
    bool observation = true;
    std::string type = "CLOSED_PLANAR";
};

// An implicit little-endian RT Structure Set of the ROIs (numbers 1, 2, ...).
std::string StructureSet(const std::vector<Roi>& rois) {
    using namespace dtest;
    std::string s = im(0x0008, 0x0060, "RTSTRUCT") + im(0x3006, 0x0002, "EDGES ");
    s += im(0x3006, 0x0020, "", 0xFFFFFFFF);
    for (size_t i = 0; i < rois.size(); ++i)
        s += item() + im(0x3006, 0x0022, ds(std::to_string(i + 1))) + im(0x3006, 0x0026, ds(rois[i].name)) +
             itemEnd();
    s += seqEnd() + im(0x3006, 0x0039, "", 0xFFFFFFFF);
    for (size_t i = 0; i < rois.size(); ++i) {
        s += item() + im(0x3006, 0x002A, "255\\0\\0 ") + im(0x3006, 0x0040, "", 0xFFFFFFFF);
        for (const auto& c : rois[i].contours)
            s += item() + im(0x3006, 0x0042, ds(rois[i].type)) + im(0x3006, 0x0050, ds(c)) + itemEnd();
        s += seqEnd() + im(0x3006, 0x0084, ds(std::to_string(i + 1))) + itemEnd();
    }
    s += seqEnd() + im(0x3006, 0x0080, "", 0xFFFFFFFF);
    for (size_t i = 0; i < rois.size(); ++i)
        if (rois[i].observation)
            s += item() + im(0x3006, 0x0082, "1 ") + im(0x3006, 0x0084, ds(std::to_string(i + 1))) +
                 im(0x3006, 0x00A4, "ORGAN ") + itemEnd();
    return s + seqEnd();
}

// A square of side 2a mm centred on (cx, cy) at height z (mm).
std::string Square(double z, double a = 10, double cx = 0, double cy = 50) {
    return Format("%g\\%g\\%g\\%g\\%g\\%g\\%g\\%g\\%g\\%g\\%g\\%g",
                  {cx - a, cy - a, z, cx + a, cy - a, z, cx + a, cy + a, z, cx - a, cy + a, z});
}

// A CT of 40 x 16 x 40 voxels of 0.25 cm (x -5..5, y -2..2, z 0..10 cm) with
// the default transform: pixel centres on voxel centres, so x = Px + 1.25 mm,
// z = Py + 1.25 mm and the plane whose centre is nearest z is Round(7 - z / 2.5 mm).
struct EdgeProject {
    ProgramFolder pf;
    vtest::TempDir dir;
    vtest::StructImportProject project{dir.path(), "edge"};
    EdgeProject() {
        fs::create_directories(dir / "rt");
        TCTVolume ct(dir.path().string(), "edge", TVolume::Bounds{-5, 5, -2, 2, 0, 10}, 40, 16, 40, lbCT);
        EXPECT_EQ(ct.Error, 0);
        std::fill(ct.ct(), ct.ct() + ct.VoxelCount(), int16_t(1000));
        ct.SetMaxMin();
        ct.SaveToFile();
        EXPECT_EQ(ct.Error, 0);
    }
    void Write(const std::vector<Roi>& rois) { vtest::writeFile(dir / "rt" / "set.dcm", StructureSet(rois)); }
    bool Macro(bool air = false, bool fill = false, bool segment = false) {
        TSCRIPTparams params;
        ScopedScriptParams scope(params);
        params.SP_bools = {air, fill, segment};
        return ImportStructuresCommand(project, dir / "rt");
    }
    std::unique_ptr<TStrucVolume> Structures(std::unique_ptr<TCTVolume>& ct) {
        ct = std::make_unique<TCTVolume>(dir.path().string(), "edge");
        ct->LoadFromFile();
        auto sv = std::make_unique<TStrucVolume>(*ct, dir.path().string(), "edge");
        sv->LoadFromFile();
        return sv;
    }
};

bool HasLine(const RecordingUi& rec, const std::string& text) {
    for (const auto& l : rec.ui.ConsoleLog.Lines)
        if (l.Text == text) return true;
    return false;
}

int Count(const RecordingUi& rec, const std::string& text) {
    int n = 0;
    for (const auto& l : rec.ui.ConsoleLog.Lines) n += l.Text == text;
    return n;
}

bool PlaneMarked(const TStrucVolume& sv, int j, int ns) {
    for (int k = 0; k < sv.SizeZ; ++k)
        for (int i = 0; i < sv.SizeX; ++i)
            if (sv.GetStrucValueAtVoxel(i, j, k, ns)) return true;
    return false;
}

} // namespace

TEST(StructImportEdges, PlaneRule) {
    EdgeProject s;
    // Heights (mm) and the planes they give: 0 -> 7; 0.1 -> 7 at another height
    // (skipped); -7.5 -> 10; -10 -> 11; -7.5 -> 10 again (stored again);
    // -1.25 -> 7.5 -> 8 (a tie goes towards the head, the lower plane 7 of
    // this head-first CT, but plane 7 holds height 0) and 1.25 -> 6.5 -> 6
    // (towards the head); 30 and -30 are
    // outside the planes 0..15 (skipped alone, one warning).
    s.Write({{"A", {Square(0), Square(0.1), Square(-7.5), Square(-10), Square(-7.5), Square(-1.25), Square(30),
                    Square(1.25), Square(-30), Square(0, 3)}}});
    RecordingUi rec(true);
    ASSERT_TRUE(s.Macro()) << rec.ui.ConsoleLog.Text();
    EXPECT_EQ(Count(rec, "Warning: Some contours are out the CT range and were not imported"), 1);
    std::unique_ptr<TCTVolume> ct;
    auto sv = s.Structures(ct);
    ASSERT_EQ(sv->Error, 0);
    ASSERT_EQ(sv->StrCount, 1);
    const auto& item = sv->StrList[0];
    ASSERT_EQ(item.npolyg(), 7);
    const double planes[] = {7, 10, 11, 10, 8, 6, 7}; // the last returns to plane 7
    for (int c = 0; c < 7; ++c)
        EXPECT_NEAR((item.cpolyg[size_t(c)].pVertices[0].Z - ct->yMin) / ct->resY - 0.5, planes[c], 0.51)
            << c << " " << item.cpolyg[size_t(c)].pVertices[0].Z;
    for (int j = 0; j < 16; ++j) EXPECT_EQ(PlaneMarked(*sv, j, 0), j == 6 || j == 7 || j == 8 || j == 10 || j == 11) << j;
    // The square 20 mm wide around (0, 50) mm: corners test, so 9 cells each
    // way; the square 6 mm wide inside it at the same height is a hole, which
    // (x -1.75..4.25 mm) holds 2 x 2 grid points and so takes the one cell all
    // of whose corners lie in it.
    int cells = 0;
    for (int k = 0; k < sv->SizeZ; ++k)
        for (int i = 0; i < sv->SizeX; ++i) cells += sv->GetStrucValueAtVoxel(i, 7, k, 0);
    EXPECT_EQ(cells, 9 * 9 - 1 * 1);
    EXPECT_EQ(item.HU, 1001); // no density property
}

TEST(StructImportEdges, ContourLimitAndEmptyAndUnobservedROIs) {
    EdgeProject s;
    std::vector<std::string> many(3046, Square(0, 5)), fewer(3045, Square(0, 5));
    Roi unobserved{"Un", {Square(0)}};
    unobserved.observation = false;
    Roi open{"Open", {Square(-2.5)}};
    open.type = "OPEN_PLANAR";
    s.Write({{"Bigs", many}, {"Fits", fewer}, {"Void", {}}, unobserved, open});
    RecordingUi rec(true);
    ASSERT_TRUE(s.Macro()) << rec.ui.ConsoleLog.Text();
    EXPECT_TRUE(HasLine(rec, "The number of contours of structure Bigs surpasses the allowed limit.   \rThe "
                             "structure will be not imported"));
    EXPECT_TRUE(HasLine(rec, "The structure Void is empty and will be not imported"));
    EXPECT_TRUE(HasLine(rec, "ROI 4 (Un) has no contour item or no observation and was not imported"));
    std::unique_ptr<TCTVolume> ct;
    auto sv = s.Structures(ct);
    ASSERT_EQ(sv->StrCount, 2);
    EXPECT_EQ(sv->StrList[0].ID, "Fits");
    EXPECT_EQ(sv->StrList[0].npolyg(), 3045) << "contours at the same height are all kept";
    EXPECT_EQ(sv->StrList[1].ID, "Open");
    EXPECT_EQ(sv->StrList[1].npolyg(), 1);         // stored
    EXPECT_FALSE(PlaneMarked(*sv, 8, 1));          // but never filled
}

TEST(StructImportEdges, SeventyROIsInAMacro) {
    EdgeProject s;
    std::vector<Roi> rois;
    for (int i = 0; i < 70; ++i) rois.push_back({"R" + std::to_string(i), {Square(0, 2, -40 + i, 50)}});
    s.Write(rois);
    RecordingUi rec(true);
    ASSERT_TRUE(s.Macro()) << rec.ui.ConsoleLog.Text();
    EXPECT_TRUE(HasLine(rec, "Warning: The number of structures exceeds the maximum allowed. The last 6 structures "
                             "will not be imported"));
    std::unique_ptr<TCTVolume> ct;
    auto sv = s.Structures(ct);
    EXPECT_EQ(sv->StrCount, 64);
    EXPECT_EQ(sv->StrList[63].ID, "R63");
}

TEST(StructImportEdges, ContoursBeyondTheCTEnlargeIt) {
    EdgeProject s;
    // 3.2 cm beyond the CT in x (0.25 cm voxels): 13 voxels on each side.
    // x from 0 to 80.75 mm; the CT's last voxel (pixel centre 47.5 mm) ends at 48.75.
    s.Write({{"Wide", {Square(0, 40.375, 40.375, 50)}}});
    RecordingUi rec(true);
    ASSERT_TRUE(s.Macro()) << rec.ui.ConsoleLog.Text();
    bool warned = false;
    for (const auto& l : rec.ui.ConsoleLog.Lines) warned = warned || l.Text.rfind("Warning: One or more of the structures", 0) == 0;
    EXPECT_TRUE(warned);
    EXPECT_TRUE(HasLine(rec, "The CT was saved!"));
    EXPECT_TRUE(HasLine(rec, "The simulation geometry was deleted!"));
    std::unique_ptr<TCTVolume> ct;
    auto sv = s.Structures(ct);
    ASSERT_EQ(ct->Error, 0);
    EXPECT_EQ(ct->SizeX, 40 + 2 * 13);
    EXPECT_EQ(ct->SizeZ, 40);
    EXPECT_NEAR(ct->xMin, -5 - 13 * 0.25, 1e-6);
    EXPECT_EQ(ct->ct()[0], 0) << "new voxels are air";
    EXPECT_EQ(ct->ct()[13], 1000) << "old voxels keep their place";
    // The contour reaches the new last cells.
    EXPECT_TRUE(sv->GetStrucValueAtVoxel(ct->SizeX - 3, 7, 20, 0));
}

TEST(StructImportEdges, InteractiveSelectionOf65) {
    EdgeProject s;
    std::vector<Roi> rois;
    for (int i = 0; i < 65; ++i) rois.push_back({"R" + std::to_string(i), {Square(0, 2, -40 + i, 50)}});
    s.Write(rois);
    RecordingUi rec(false);
    TStrImport imp(s.project);
    ASSERT_TRUE(imp.LoadCT());
    imp.FormShow(std::move(imp.CTVOL));
    imp.FileName = (s.dir / "rt" / "set.dcm").string();
    ASSERT_TRUE(imp.StartImport());
    ASSERT_TRUE(imp.ImportOk);
    EXPECT_FALSE(imp.ImportClick());
    ASSERT_EQ(rec.ui.Messages.size(), 1u);
    EXPECT_EQ(rec.ui.Messages[0].Text, "Warning: The number of structures selected to import surpasses the maximum "
                                       "allowed (64). In order to proceed with the import you must unselect at "
                                       "least 1 structures");
    EXPECT_FALSE(fs::exists(s.dir / "edge.sth"));
    imp.SetActive(3, false);
    imp.SetModifyCT(5, true);
    EXPECT_TRUE(imp.SetHU(5, "250").Ok);
    EXPECT_TRUE(imp.ImportClick());
    std::unique_ptr<TCTVolume> ct;
    auto sv = s.Structures(ct);
    EXPECT_EQ(sv->StrCount, 64);
    EXPECT_EQ(sv->StrList[3].ID, "R4");
    EXPECT_EQ(sv->StrList[4].HU, 1251);
    for (int64_t n = 0; n < ct->VoxelCount(); ++n)
        if (sv->MaskAt(n) & (uint64_t{1} << 4)) { ASSERT_EQ(ct->ct()[n], 1251); }
    // A second import asks before the structures are replaced: No keeps them.
    rec.ui.Answers.push_back(Answer::No);
    TStrImport again(s.project);
    ASSERT_TRUE(again.LoadCT());
    again.FormShow(std::move(again.CTVOL));
    again.FileName = imp.FileName;
    ASSERT_TRUE(again.StartImport());
    again.SelectAll(false);
    EXPECT_FALSE(again.ImportClick());
    EXPECT_FALSE(again.ImportOk);
    auto kept = s.Structures(ct);
    EXPECT_EQ(kept->StrCount, 64);
}

TEST(StructImportEdges, FarFlungContoursDoNotBlowTheCTUp) {
    EdgeProject s;
    s.Write({{"Far", {Square(0, 10, 20000, 50)}}}); // 20 m beyond the CT in x
    RecordingUi rec(true);
    ASSERT_TRUE(s.Macro()) << rec.ui.ConsoleLog.Text();
    EXPECT_TRUE(HasLine(rec, "Warning: The structures selected to import extend too far out of the CT spatial range: "
                             "the CT is not enlarged"));
    std::unique_ptr<TCTVolume> ct;
    auto sv = s.Structures(ct);
    EXPECT_EQ(ct->SizeX, 40);
    EXPECT_EQ(sv->StrCount, 1);
    EXPECT_FALSE(PlaneMarked(*sv, 7, 0));
}
