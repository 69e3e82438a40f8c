// The machine-log dialog's model: the start, the sampling controls and their
// record count, the masked name, the leaf row under a click with its
// profiles, the profile files, and the plan rebuilt or refused.
#include "model/ColorLUT.h"
#include "model/Field.h"
#include "model/Format.h"
#include "model/Machine.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "setup/DynaDecModel.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fs = std::filesystem;
using namespace voren;

namespace {

const fs::path kSet = fs::path(VOREN_FIXTURES_DIR) / "machinelogs" / "dlg" / "order312";
const std::string kUID = "1.2.826.0.1.3680043.9.7777.1.2";

std::vector<fs::path> DlgFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".dlg") files.push_back(e.path());
    return files;
}

class DynaDec : public ::testing::Test {
protected:
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
    TProject p{"P", "P", "", 6, 2};
    std::vector<VORENMessage> sent;
    MessageManager::Subscription sub =
        MessageManager::Default().Subscribe([this](const VORENMessage& m) { sent.push_back(m); });

    void SetUp() override {
        p.Path = dir.path().string();
        Plan(3, 60);
    }
    void Plan(int beams, int leaves) {
        TMachine& L = p.Linac();
        L.ResetFields(beams);
        L.nBeams = beams;
        L.PlanUID = kUID;
        for (int i = 0; i < beams; ++i) {
            L.Field(i).ChangeMLC(400);
            L.Field(i).MLC.NLeaves = leaves;
            L.Field(i).weight = 1.0;
        }
    }
    std::vector<std::string> Errors() const {
        std::vector<std::string> out;
        for (const auto& m : ui.Messages)
            if (m.Kind == MessageKind::Error) out.push_back(m.Text);
        return out;
    }
};

TEST_F(DynaDec, StartShowsTheSetAndCountsSegmentRecords) {
    DynaDecModel m(p);
    EXPECT_EQ(m.View().PatientName, kMaskedPatientName);
    EXPECT_EQ(m.View().Leaves, "0");
    EXPECT_FALSE(m.View().CreateEnabled);
    ASSERT_TRUE(m.Start(DlgFiles(kSet)));
    const DynaDecView& v = m.View();
    ASSERT_EQ(v.Beams.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.Beams[static_cast<size_t>(i)].substr(0, 4), std::to_string(i + 1) + " / ");
    EXPECT_EQ(v.Beam, 0);
    EXPECT_EQ(v.PatientID, "PAT01");
    EXPECT_EQ(v.PlanUID, kUID);
    EXPECT_EQ(v.Leaves, "60");
    EXPECT_EQ(v.SamplingTime, "50");
    EXPECT_EQ(v.ToleranceText, "0.1");
    EXPECT_FALSE(v.Uniform);
    EXPECT_FALSE(v.FromExpected);
    // Segment sampling without tolerance: the last record of each segment.
    EXPECT_EQ(v.ActualRecords, "6");
    EXPECT_EQ(m.RealSeg(), 6);
    EXPECT_EQ(v.TotalRecords, Format("%d", {m.Globals().MaxSeg}));
    EXPECT_EQ(v.RMS, Format("%3.2f", {m.Globals().oRMS}));
    EXPECT_EQ(v.BeamMaxDose, Format("%.0f", {m.Globals().MaxDose[0]}));
    EXPECT_EQ(v.BeamRecords, Format("%d", {m.Stats().Records}));
    EXPECT_TRUE(v.PagesVisible);
    EXPECT_TRUE(v.CreateEnabled);
    EXPECT_TRUE(m.HasFluence());
    EXPECT_EQ(v.ProgressPercent, -1);
    // The middle row's leaf and its profiles.
    EXPECT_GE(m.Mark().Leaf, 1);
    EXPECT_EQ(m.ActualProfile().size(), static_cast<size_t>(m.Fluence().Actual.W));
    m.ToggleShowName();
    EXPECT_EQ(m.View().PatientName, "John Doe");
    EXPECT_EQ(m.View().ShowCaption, "Hide");
    m.ToggleShowName();
    EXPECT_EQ(m.View().PatientName, kMaskedPatientName);
    EXPECT_EQ(m.View().ShowCaption, "Show");
}

TEST_F(DynaDec, SamplingControlsRecount) {
    DynaDecModel m(p);
    ASSERT_TRUE(m.Start(DlgFiles(kSet)));
    ASSERT_TRUE(m.SetUniform(true));
    EXPECT_TRUE(m.View().SamplingTimeEnabled);
    EXPECT_FALSE(m.View().ToleranceEnabled);
    EXPECT_EQ(m.View().ActualRecords, "27");
    ASSERT_TRUE(m.SetSamplingTime("150")); // a step of 3 records
    EXPECT_EQ(m.View().ActualRecords, "10");
    ASSERT_TRUE(m.SetSamplingTime("60")); // below two record periods: every record
    EXPECT_EQ(m.View().ActualRecords, "27");
    ASSERT_TRUE(m.SetUniform(false));
    EXPECT_FALSE(m.View().SamplingTimeEnabled);
    EXPECT_TRUE(m.View().ToleranceEnabled);
    ASSERT_TRUE(m.SetApplyTolerance(true));
    const struct {
        const char* text;
        int32_t count;
        bool ok;
    } tolerances[] = {{"0.3", 12, true}, {"0.1", 27, true}, {"abc", 27, false}, {"0.15", 27, true}};
    for (const auto& t : tolerances) {
        EXPECT_EQ(m.SetToleranceText(t.text).Ok, t.ok) << t.text;
        EXPECT_EQ(m.RealSeg(), t.count) << t.text;
    }
    // Expected positions: uniform sampling only.
    ASSERT_TRUE(m.SetFromExpected(true));
    EXPECT_TRUE(m.View().Uniform);
    EXPECT_FALSE(m.View().SegmentEnabled);
    EXPECT_FALSE(m.SetUniform(false));
    EXPECT_TRUE(m.View().Uniform);
    ASSERT_TRUE(m.SetFromExpected(false));
    EXPECT_TRUE(m.View().SegmentEnabled);
    EXPECT_TRUE(m.SetUniform(false));
}

TEST_F(DynaDec, BeamChangeAndErrorMethodRefreshTheStatistics) {
    DynaDecModel m(p);
    ASSERT_TRUE(m.Start(DlgFiles(kSet)));
    ASSERT_TRUE(m.SetUniform(true));
    ASSERT_TRUE(m.SetBeam(2));
    EXPECT_EQ(m.View().BeamRecords, "11");
    EXPECT_EQ(m.View().BeamMaxDose, Format("%.0f", {m.Globals().MaxDose[2]}));
    EXPECT_FALSE(m.SetBeam(3));
    EXPECT_EQ(m.View().Beam, 2);
    const int32_t withCounts = [&] {
        int32_t n = 0;
        for (int32_t c : m.Stats().countA) n += c > 0;
        return n;
    }();
    ASSERT_GT(withCounts, 0);
    ASSERT_TRUE(m.SetErrorMethod(ErrorMethod::Average));
    for (int32_t t = 0; t < kAngleBins; ++t) {
        const size_t i = static_cast<size_t>(t);
        const double want = m.Stats().countA[i] > 0 ? m.Stats().accA[i] / m.Stats().countA[i] : 0.0;
        EXPECT_DOUBLE_EQ(m.Stats().AngleValue(true, t, ErrorMethod::Average), want);
    }
}

TEST_F(DynaDec, ClickFindsTheLeafRowAndItsProfiles) {
    DynaDecModel m(p);
    ASSERT_TRUE(m.Start(DlgFiles(kSet)));
    const BeamFluence& f = m.Fluence();
    const int32_t s = m.Scale();
    ASSERT_EQ(s, std::max(1, 240 / f.Expected.H));
    const auto& edges = m.LeafEdgesOfPlan();
    const double top = 20.0 + std::trunc(f.my);
    // Every picture row: the leaf row at its height, or none.
    for (int32_t y = 0; y < s * f.Expected.H; y += 3) {
        const double height = top - y * kFluencePixelY / s;
        const int32_t k = LeafRowAt(edges, height);
        EXPECT_EQ(m.SelectRow(y), k >= 1) << y;
        EXPECT_EQ(m.Mark().Leaf, k >= 1 ? k : -1) << y;
        if (k < 1) {
            EXPECT_TRUE(m.ActualProfile().empty());
            continue;
        }
        const int32_t row = static_cast<int32_t>(std::trunc((top - edges[static_cast<size_t>(k)]) / kFluencePixelY));
        EXPECT_EQ(m.Mark().MapRow, row);
        EXPECT_DOUBLE_EQ(m.Mark().Width, edges[static_cast<size_t>(k)] - edges[static_cast<size_t>(k - 1)]);
        EXPECT_EQ(m.ExpectedProfile(), FluenceRow(f.Expected, row));
        EXPECT_EQ(m.DifferenceProfile(), FluenceRow(f.Difference, row));
        ASSERT_EQ(m.ProfileX().size(), static_cast<size_t>(f.Actual.W));
        EXPECT_NEAR(m.ProfileX()[1] - m.ProfileX()[0], kFluencePixelX, 1e-12);
        EXPECT_DOUBLE_EQ(m.ProfileX()[0], -f.mx);
    }
}

TEST_F(DynaDec, ProfilesSavedAsCurveText) {
    DynaDecModel m(p);
    ASSERT_TRUE(m.Start(DlgFiles(kSet)));
    std::string error;
    ASSERT_TRUE(m.SaveProfiles(error)) << error;
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(dir / "expected.dat", lines));
    ASSERT_EQ(lines.size(), 8 + m.ExpectedProfile().size());
    EXPECT_EQ(lines[1], "# eProfile");
    EXPECT_EQ(lines[6], "# X(cm)\t         Y(cm)\t  Z(cm)\tFluence [cm]");
    EXPECT_EQ(lines[8], Format("%12.3e  %12.3e  %12.3e  %13.5e", {-m.Fluence().mx, 0.0, 0.0, m.ExpectedProfile()[0]}));
    ASSERT_TRUE(ReadTextLines(dir / "actual.dat", lines));
    EXPECT_EQ(lines[1], "# aProfile");
    EXPECT_EQ(lines.back(), Format("%12.3e  %12.3e  %12.3e  %13.5e",
                                   {-m.Fluence().mx + kFluencePixelX * (m.Fluence().Actual.W - 1), 0.0, 0.0,
                                    m.ActualProfile().back()}));
    // No leaf row: empty files.
    ASSERT_FALSE(m.SelectRow(100000));
    ASSERT_TRUE(m.SaveProfiles(error));
    EXPECT_EQ(vtest::readFile(dir / "actual.dat"), "");
    // A project folder that is a file: reported, nothing written.
    vtest::writeFile(dir / "plain", "x");
    p.Path = (dir / "plain").string();
    EXPECT_FALSE(m.SaveProfiles(error));
    EXPECT_FALSE(error.empty());
}

TEST_F(DynaDec, CreatePlanReplacesTheFieldsAndAnnouncesIt) {
    DynaDecModel m(p);
    ASSERT_TRUE(m.Start(DlgFiles(kSet)));
    ASSERT_TRUE(m.SetUniform(true));
    ASSERT_TRUE(m.SetSamplingTime("150"));
    ASSERT_TRUE(m.SetResetAngles(true));
    p.Changed = false;
    ASSERT_EQ(m.CreatePlan(), DynaDecModel::CreateResult::Rebuilt);
    EXPECT_TRUE(m.CanClose());
    EXPECT_EQ(p.Linac().nFields(), 10);
    EXPECT_EQ(p.Linac().nBeams, 3);
    EXPECT_EQ(p.Linac().PlanName, "DynaLogs");
    for (int i = 0; i < p.Linac().nFields(); ++i) EXPECT_EQ(p.Linac().Field(i).Direction.G, 0.0);
    EXPECT_TRUE(p.Changed);
    EXPECT_EQ(p.InvalidDose, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].MsgCode, 1047);
    EXPECT_EQ(sent[0].Param1, 1);
    EXPECT_EQ(sent[0].Param2, 1);
    EXPECT_EQ(sent[0].dParam1, 0.0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(DynaDec, TooManyRecordsKeepTheDialogOpen) {
    // One beam of 2 leaves, every record a segment of its own.
    Plan(1, 2);
    for (int records : {3000, 3001}) {
        SCOPED_TRACE(records);
        std::vector<std::string> a{"B", "Doe, John, PAT01", kUID + ",1", "0", "2", "0"};
        for (int r = 0; r < records; ++r)
            a.push_back(std::to_string(r) + "," + std::to_string(r) +
                        ",0,1,0,1,1800,1800,50,50,50,50,0,0,512,512,512,512,1024,1024,1024,1024");
        ASSERT_TRUE(SaveTextLines(dir / "A20240101100000_PAT01.dlg", a, LineEnd::LF));
        ASSERT_TRUE(SaveTextLines(dir / "B20240101100000_PAT01.dlg", a, LineEnd::LF));
        DynaDecModel m(p);
        ASSERT_TRUE(m.Start(DlgFiles(dir.path())));
        ASSERT_TRUE(m.SetApplyTolerance(true));
        EXPECT_EQ(m.RealSeg(), records);
        const int before = p.Linac().nFields();
        sent.clear();
        ui.Messages.clear();
        const auto r = m.CreatePlan();
        if (records == 3000) {
            EXPECT_EQ(r, DynaDecModel::CreateResult::Rebuilt);
            EXPECT_EQ(p.Linac().nFields(), 3000);
            EXPECT_TRUE(m.CanClose());
            Plan(1, 2);
        } else {
            EXPECT_EQ(r, DynaDecModel::CreateResult::TooManyRecords);
            EXPECT_FALSE(m.CanClose());
            EXPECT_EQ(p.Linac().nFields(), before);
            EXPECT_TRUE(sent.empty());
            ASSERT_EQ(Errors().size(), 1u);
            EXPECT_EQ(Errors()[0], " The number of actual records exceeds the maximum allowed  to reconstruct the "
                                   "plan (3000).    \rIncrease the sampling time or the leaf error tolerance. ");
        }
    }
}

TEST_F(DynaDec, RefusedFilesGoToTheErrorPanel) {
    DynaDecModel m(p);
    auto files = DlgFiles(kSet);
    files.pop_back();
    EXPECT_FALSE(m.Start(files));
    ASSERT_EQ(m.View().Errors.size(), 1u);
    EXPECT_EQ(m.View().Errors[0], "  Error: wrong files selected");
    EXPECT_EQ(Errors(), m.View().Errors);
    EXPECT_FALSE(m.View().CreateEnabled);
    EXPECT_EQ(m.CreatePlan(), DynaDecModel::CreateResult::Failed);
    // The plan's UID differs: a warning, and the set still opens.
    p.Linac().PlanUID = "1.2.3";
    DynaDecModel w(p);
    ASSERT_TRUE(w.Start(DlgFiles(kSet)));
    ASSERT_EQ(w.View().Errors.size(), 1u);
    EXPECT_EQ(w.View().Errors[0], "  Warning: The UID in the dynalog files does not match the one of the Plan");
    EXPECT_TRUE(w.Logs().ArbitraryPlanFlg);
}

TEST(DynaDecColours, MapPixelsThroughTheTable) {
    FluenceMap f;
    f.W = 3;
    f.H = 1;
    f.v = {0.0, 0.5, 1.0};
    TColorLUT lut;
    for (int i = 0; i < 256; ++i) lut.LUT[static_cast<size_t>(i)] = {i, 255 - i, 7};
    const MapPicture p = MapToRGB(f, 0.0, 1.0, &lut);
    ASSERT_EQ(p.RGB.size(), 9u);
    const std::vector<uint8_t> want{0, 0, 0, 127, 128, 7, 255, 0, 7};
    EXPECT_EQ(p.RGB, want);
    const MapPicture g = MapToRGB(f, 0.0, 1.0, nullptr);
    EXPECT_EQ(g.RGB[3], 127);
    EXPECT_EQ(g.RGB[8], 255);
}

} // namespace
