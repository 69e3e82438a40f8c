#include "dose/DoseReport.h"
#include "dose/ProjectVolumes.h"
#include "model/PathsConfig.h"
#include "model/ProcessEngine.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Geometry services that record what they were asked to write.
class FakeGeometry : public IGeometryServices {
public:
    bool fail = false;
    std::vector<std::string> written;
    double voxelSize = 0;
    bool WriteWaterGeometry(const ProjectFiles& p, const TVolume& v) override {
        if (fail) return false;
        EXPECT_EQ(v.ct()[0], 1000);
        // The volume's files are there before the geometry is written.
        EXPECT_TRUE(fs::exists(fs::path(p.Path) / (p.Id + ".ctvh")));
        written.push_back(p.Id);
        voxelSize = v.resZ;
        return true;
    }
};

class ScopedGeometry {
public:
    explicit ScopedGeometry(IGeometryServices* s) { SetGeometryServices(s); }
    ~ScopedGeometry() { SetGeometryServices(nullptr); }
};

struct Project {
    vtest::TempDir dir;
    ProjectVolumeInfo info;
    explicit Project(int32_t model) {
        info.Path = dir.path().string();
        info.Id = "PRJ";
        info.Model = model;
        info.Grid = {-2, 2, -1, 1, 0, 3};
        info.Nx = 4;
        info.Ny = 2;
        info.Nz = 3;
        info.FieldWeights = {1.0};
    }
    // A tally report of the phantom grid (field 0) with the given dose and uncertainty.
    void WriteFieldReport(double dose, double unc, int64_t histories = 100) {
        const DoseReportGrid g{4, 2, 3, -2, -1, 0, 1, 1, 1};
        std::vector<double> d(24, dose), u(24, unc);
        d[5] = 2 * dose;
        ASSERT_TRUE(WriteTallyReport(dir / "PRJ-dose.f0", g, d, u, histories));
    }
};

TEST(ProjectVolumes, WaterPhantomWithDoseAndUncertainty) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    Project p(0);
    p.WriteFieldReport(1.0, 0.02);
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = true, loadUnc = true;
    ASSERT_TRUE(LoadProjectVolumes(p.info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    EXPECT_TRUE(loadCT && loadDose && loadUnc);
    ASSERT_TRUE(ct && dose && unc);
    // The phantom as water on exactly its grid.
    EXPECT_EQ(ct->SizeX, 4);
    EXPECT_EQ(ct->ct()[7], 1000);
    EXPECT_EQ(ct->iMax, 2000);
    EXPECT_EQ(dose->dose()[5], 2.0);
    EXPECT_EQ(dose->fMax, 2.0);
    EXPECT_EQ(unc->dose()[5], 0.02);
    EXPECT_TRUE(ui.Messages.empty());
}

TEST(ProjectVolumes, HighUncertaintiesAreNulled) {
    Project p(0);
    // 2-sigma of 400 times the dose: above the default limit of 300.
    p.WriteFieldReport(1.0, 400.0);
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = false, loadDose = true, loadUnc = true;
    ASSERT_TRUE(LoadProjectVolumes(p.info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0.5));
    EXPECT_FALSE(ct); // freed and not loaded: every voxel eligible
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(dose->dose()[i], i == 5 ? 2.0 : 0.5) << i;
        EXPECT_EQ(unc->dose()[i], i == 5 ? 400.0 : 0.0) << i;
    }
    // A limit above the ratio keeps them.
    ASSERT_TRUE(LoadProjectVolumes(p.info, ct, dose, unc, loadCT, loadDose, loadUnc, 500, 0.5));
    EXPECT_EQ(dose->dose()[0], 1.0);
}

TEST(ProjectVolumes, FlatDoseGetsARange) {
    Project p(0);
    const DoseReportGrid g{4, 2, 3, -2, -1, 0, 1, 1, 1};
    std::vector<double> d(24, 3.0), u(24, 0.01);
    ASSERT_TRUE(WriteTallyReport(p.dir / "PRJ-dose.f0", g, d, u, 10));
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = false, loadDose = true, loadUnc = true;
    ASSERT_TRUE(LoadProjectVolumes(p.info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    EXPECT_EQ(dose->fMin, 3.0);
    EXPECT_EQ(dose->fMax, 4.0);
}

TEST(ProjectVolumes, PhantomWithoutDose) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    Project p(0);
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = true, loadUnc = true;
    EXPECT_FALSE(LoadProjectVolumes(p.info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    EXPECT_TRUE(ct);
    EXPECT_FALSE(dose);
    EXPECT_FALSE(loadDose);
    EXPECT_FALSE(loadUnc);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, " Error: Dose file not found");

    // In macro mode the volume stays with its error and the console has no window message.
    ui.SetMacroMode(true);
    loadDose = loadUnc = true;
    EXPECT_FALSE(LoadProjectVolumes(p.info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    ASSERT_TRUE(dose);
    EXPECT_EQ(dose->Error, 2);
    EXPECT_FALSE(loadDose);
    EXPECT_EQ(ui.Messages.size(), 1u);
}

TEST(ProjectVolumes, CTModelLoadsItsFiles) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    Project p(1);
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = false, loadUnc = false;
    // No CT files yet.
    EXPECT_FALSE(LoadProjectVolumes(p.info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    EXPECT_FALSE(ct);
    EXPECT_FALSE(loadCT);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, " Error: Unable to load the volume data");

    TCTVolume saved(p.info.Path, "PRJ", {-3, 3, -1, 1, 0, 2}, 6, 2, 2, lbCT, 1200, TCTVolume::Margin::None);
    saved.ct()[3] = 40;
    saved.SaveToFile();
    std::vector<double> d(24, 1.0), u(24, 0.1);
    ASSERT_TRUE(WriteCTDoseReport(p.dir / "PRJ-dose.f0", {6, 2, 2, -3, -1, 0, 1, 1, 1}, d, u, 10));
    loadCT = loadDose = loadUnc = true;
    ASSERT_TRUE(LoadProjectVolumes(p.info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    EXPECT_EQ(ct->SizeX, 6);
    EXPECT_EQ(ct->iMin, 40);
    EXPECT_EQ(ct->iMax, 1200);
    EXPECT_EQ(dose->SizeX, 6);  // the grid of the CT header
    EXPECT_EQ(dose->fMax, 2.0); // flat dose: fMin + 1
    EXPECT_EQ(unc->dose()[0], 0.1);

    p.info.Model = 7;
    loadCT = true;
    EXPECT_FALSE(LoadProjectVolumes(p.info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    EXPECT_FALSE(loadCT);
    EXPECT_EQ(ui.Messages.back().Text, "Error: Unknown patient model");
}

TEST(ProjectVolumes, ProgressGoesThroughTheSink) {
    // A sink that records the engine's title and last position.
    struct Sink : IProgressSink {
        std::vector<std::string> titles;
        double lastPosition = -1;
        void Run(TProcessEngine& e) override {
            titles.push_back(e.Title);
            e.Execute();
            lastPosition = e.Position;
        }
    };
    struct Ui : HeadlessUiServices {
        Sink sink;
        IProgressSink& WindowProgress() override { return sink; }
    } ui;
    ScopedUiServices scope(ui);
    Project p(0);
    p.WriteFieldReport(1.0, 0.02);
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = false, loadDose = true, loadUnc = true;
    ASSERT_TRUE(LoadProjectVolumes(p.info, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    const std::vector<std::string> want = {"Loading the 3D dose distribution",
                                           "Loading the 3D dose uncertainties"};
    EXPECT_EQ(ui.sink.titles, want);
    EXPECT_GT(ui.sink.lastPosition, 0);
}

TEST(ProjectVolumes, Structures) {
    Project p(0);
    std::unique_ptr<TStrucVolume> sv;
    EXPECT_FALSE(LoadStructureVolume(p.info, sv, nullptr));
    TCTVolume ct(p.info.Path, "PRJ", p.info.Grid, 4, 2, 3, lbCT, 1000, TCTVolume::Margin::None);
    EXPECT_FALSE(LoadStructureVolume(p.info, sv, &ct));
    EXPECT_FALSE(sv);

    TStrucVolume s(ct, p.info.Path, "PRJ");
    s.StrCount = 2;
    s.StrList[0].ID = "BODY";
    s.StrList[1].ID = "EMPTY";
    for (int n = 0; n < 24; n += 2) s.masks()[n] = 1;
    s.SaveToFile();
    ASSERT_TRUE(LoadStructureVolume(p.info, sv, &ct));
    EXPECT_TRUE(sv->StrList[0].IsActive);
    EXPECT_TRUE(sv->StrList[1].IsActive);
    EXPECT_DOUBLE_EQ(sv->StrList[0].Volume, 12.0);
    EXPECT_GT(sv->StrList[0].npolyg(), 0); // rebuilt from the masks

    // A structure set without structures still loads.
    TStrucVolume empty(ct, p.info.Path, "PRJ");
    empty.SaveToFile();
    ASSERT_TRUE(LoadStructureVolume(p.info, sv, &ct));
    EXPECT_EQ(sv->StrCount, 0);
}

TEST(ProjectVolumes, WaterPhantomBecomesACTModelOnlyOnSuccess) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    FakeGeometry geo;
    ScopedGeometry installed(&geo);
    Project p(0);
    std::unique_ptr<TCTVolume> vol;
    ASSERT_TRUE(CreateWaterPhantomVolume(p.info, vol));
    EXPECT_EQ(p.info.Model, 1);
    EXPECT_TRUE(p.info.ForcedToSave);
    EXPECT_EQ(p.info.CommonIso.X, 2);
    EXPECT_EQ(p.info.CommonIso.Y, 1);
    EXPECT_EQ(p.info.CommonIso.Z, 0);
    EXPECT_TRUE(fs::exists(p.dir / "PRJ.ctvh"));
    EXPECT_TRUE(fs::exists(p.dir / "PRJ.ctvb"));
    EXPECT_EQ(geo.written, std::vector<std::string>{"PRJ"});
    EXPECT_DOUBLE_EQ(geo.voxelSize, 1.0);

    // Now a CT model: nothing to convert, no volume.
    EXPECT_FALSE(CreateWaterPhantomVolume(p.info, vol));
    EXPECT_FALSE(vol);
}

TEST(ProjectVolumes, FailedConversionLeavesTheModel) {
    FakeGeometry geo;
    ScopedGeometry installed(&geo);
    for (int failure = 0; failure < 2; ++failure) {
        Project p(0);
        geo.fail = failure == 0;
        if (failure == 1) SetGeometryServices(nullptr); // no services installed
        std::unique_ptr<TCTVolume> vol;
        EXPECT_FALSE(CreateWaterPhantomVolume(p.info, vol)) << failure;
        EXPECT_EQ(p.info.Model, 0) << failure;
        EXPECT_FALSE(p.info.ForcedToSave) << failure;
        EXPECT_EQ(p.info.CommonIso.X, 0) << failure;
        EXPECT_TRUE(fs::exists(p.dir / "PRJ.ctvh")) << failure; // the CT files were written
        SetGeometryServices(&geo);
    }
}

} // namespace

namespace {

TEST(ProjectVolumes, ProjectObjectAdapter) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ASSERT_TRUE(LoadPathsConfig((vtest::fixturesDir() / "programfolder").string()));
    vtest::TempDir dir;
    TProject project("PRJ", "Water test", "PRJ.vpj", 7, 2);
    project.Path = dir.path().string();
    project.Patient.Model = pmPhantom;
    TPhantom& ph = project.Patient.Phantom;
    ph.Xmin = -2, ph.Xmax = 2, ph.Ymin = -1, ph.Ymax = 1, ph.Zmin = 0, ph.Zmax = 3;
    ph.Nx = 4, ph.Ny = 2, ph.Nz = 3;
    ASSERT_TRUE(project.Linac().ResetFields(2));
    project.Linac().Field(0).weight = 0.25;
    project.Linac().Field(1).weight = 0.75;
    project.Linac().EnergyList.Select(0);

    const ProjectVolumeInfo info = VolumeInfoOf(project);
    EXPECT_EQ(info.Path, dir.path().string());
    EXPECT_EQ(info.Id, "PRJ");
    EXPECT_EQ(info.Model, 0);
    EXPECT_EQ(info.Nz, 3);
    EXPECT_EQ(info.Grid.xMin, -2);
    EXPECT_EQ(info.FieldWeights, (std::vector<double>{0.25, 0.75}));
    const DoseTextInfo text = DoseTextInfoOf(project);
    EXPECT_EQ(text.ProjectName, "Water test");
    EXPECT_EQ(text.LinacName, project.Linac().Name);
    EXPECT_EQ(text.OpMode, 2);
    ASSERT_NE(project.Linac().EnergyList.Selected(), nullptr);
    EXPECT_EQ(text.NominalEnergy, project.Linac().EnergyList.Selected()->Value);

    FakeGeometry geo;
    ScopedGeometry installed(&geo);
    geo.fail = true;
    std::unique_ptr<TCTVolume> vol;
    EXPECT_FALSE(CreateWaterPhantomVolume(project, vol));
    EXPECT_EQ(project.Patient.Model, pmPhantom);
    EXPECT_FALSE(project.ForcedToSave);
    geo.fail = false;
    ASSERT_TRUE(CreateWaterPhantomVolume(project, vol));
    EXPECT_EQ(project.Patient.Model, pmCT);
    EXPECT_TRUE(project.ForcedToSave);
    EXPECT_EQ(project.Linac().CommonIso.X, 2);
    EXPECT_EQ(project.Linac().CommonIso.Y, 1);

    // Now a CT model: the CT just written loads.
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = false, loadUnc = false;
    ASSERT_TRUE(LoadProjectVolumes(project, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0));
    EXPECT_EQ(ct->ct()[0], 1000);
}

} // namespace
