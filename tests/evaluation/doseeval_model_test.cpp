// The Dose Evaluation window model: loading, external doses, Gy, the
// normalisations, display modes, inspection, curve controls and the
// enabling rules, with recording panels and small projects on disk.
#include "evaluation/DoseEvalModel.h"
#include "evaluation/GammaPageModel.h"

#include "doseeval_fakes.h"
#include "dose/DoseReport.h"
#include "dose/DoseShift.h"
#include "model/Format.h"
#include "model/DoseCalib.h"
#include "model/Project.h"
#include "model/ShownValues.h"
#include "support/foldersnapshot.h"
#include "support/testsupport.h"
#include "support/uitest.h"
#include "views/SliceView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

using namespace dosetest;
namespace fs = std::filesystem;

namespace {

// A water-phantom project of nx x ny x nz voxels of 1 cm with one field.
struct DiskProject {
    vtest::TempDir dir;
    std::unique_ptr<TProject> p;
    DiskProject(const std::string& id, int nx = 4, int ny = 5, int nz = 6) {
        p = std::make_unique<TProject>(id, "Project " + id, id + ".vpj", 7, 2);
        p->Path = dir.path().string();
        p->Id = id;
        p->IdToFilename();
        p->Patient.Model = pmPhantom;
        auto& ph = p->Patient.Phantom;
        ph.Xmin = 0;
        ph.Xmax = nx;
        ph.Ymin = 0;
        ph.Ymax = ny;
        ph.Zmin = 0;
        ph.Zmax = nz;
        ph.Nx = nx;
        ph.Ny = ny;
        ph.Nz = nz;
        p->Linac().ResetFields(1);
        p->Linac().Field(0).weight = 1;
        p->Linac().PlanFractions = 2;
    }
    // Dose scale * (1 + i + j + k), 1 % uncertainty; the grid may be shifted.
    // The project claims it (s3 calculated) unless told not to.
    void WriteDose(double scale, double yMin = 0, double dz = 1, bool claimed = true) {
        p->ChangeStatus(Segments::s3, claimed ? StatusCalculated : StatusClearSimulated, false);
        const auto& ph = p->Patient.Phantom;
        const DoseReportGrid g{ph.Nx, ph.Ny, ph.Nz, ph.Xmin, yMin, ph.Zmin, 1, 1, dz};
        std::vector<double> d, u;
        for (int k = 0; k < ph.Nz; ++k)
            for (int j = 0; j < ph.Ny; ++j)
                for (int i = 0; i < ph.Nx; ++i) {
                    d.push_back(scale * (1 + i + j + k));
                    u.push_back(0.01 * scale * (1 + i + j + k));
                }
        ASSERT_TRUE(WriteTallyReport(dir / (p->Id + "-dose.f0"), g, d, u, 1000));
    }
    bool Save() { return p->SaveToFile(); }
};

struct Window {
    FakeSlice ax, sg, co;
    FakeCurves cv;
    int busy = 0, legends = 0, scales = 0, reports = 0;
    DoseEvalModel m{{&ax, &sg, &co},
                    &cv,
                    DoseViewsHost{},
                    DoseEvalHost{[this](bool on) { busy += on ? 1 : 0; }, [this] { ++legends; },
                                 [this] { ++scales; }, [this] { ++reports; }, {}}};

    // In-memory volumes: dose f (default 1 + i + 10 j + 100 k); `structures` structures.
    void Adopt(const TProject& p, int nx, int ny, int nz, bool dose = true, int structures = 0,
               uint64_t vis = ~uint64_t{0}, std::function<double(int, int, int)> f = {}) {
        if (!f) f = [](int i, int j, int k) { return 1.0 + i + 10.0 * j + 100.0 * k; };
        auto ct = MakeCT(nx, ny, nz);
        auto sv = structures > 0 ? MakeStructures(*ct, structures) : nullptr;
        auto d = dose ? MakeDose(nx, ny, nz, f) : nullptr;
        auto u = dose ? MakeDose(nx, ny, nz, [](int, int, int) { return 0.1; }) : nullptr;
        ASSERT_TRUE(m.Adopt(std::move(ct), std::move(d), std::move(u), std::move(sv), vis));
        m.Begin(p);
    }
};

class DoseEval : public vtest::UiFixture {
protected:
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& x : Ui.Messages) t.push_back(x.Text);
        return t;
    }
};

} // namespace

TEST_F(DoseEval, DoseFilePresenceSetsTheFlags) {
    struct Row {
        bool dose, claimed;
        bool flgDose;
    };
    // A dose its project file does not claim (s3 not calculated) is not
    // the project's: the window says so and shows the CT alone.
    const std::string refusal = "Error: The segment S3 of the project P1 is not calculated: the file ";
    ExpectError(refusal);
    for (const Row& r : {Row{false, false, false}, Row{true, true, true}, Row{true, false, false}}) {
        SCOPED_TRACE(r.dose);
        SCOPED_TRACE(r.claimed);
        DiskProject d("P1");
        if (r.dose) d.WriteDose(2.0, 0, 1, r.claimed);
        Window w;
        Ui.Messages.clear();
        ASSERT_TRUE(w.m.RefreshAnalysis(*d.p));
        const bool told = std::any_of(Ui.Messages.begin(), Ui.Messages.end(), [&](const auto& m) {
            return m.Kind == MessageKind::Error &&
                   m.Text == refusal + (d.dir / "P1-dose.f0").string() + " is not the project's dose";
        });
        EXPECT_EQ(told, r.dose && !r.claimed);
        EXPECT_TRUE(w.m.IsON());
        EXPECT_TRUE(w.m.flgCT);
        EXPECT_EQ(w.m.flgDose, r.flgDose);
        EXPECT_EQ(w.m.flgSTUs, r.flgDose);
        EXPECT_FALSE(w.m.flgStr);
        EXPECT_EQ(w.m.CanLoadDose(), r.flgDose);
        EXPECT_EQ(w.m.CanGy(), r.flgDose);
        EXPECT_EQ(w.m.CanInspect(), r.flgDose);
        EXPECT_FALSE(w.m.CanDiff());
        EXPECT_EQ(w.m.edMax, "N/A");
        EXPECT_EQ(w.m.edMin, "N/A");
        EXPECT_EQ(w.m.DoseUnits, "eV/g");
        EXPECT_EQ(w.m.stExt, "(None)");
        EXPECT_EQ(w.m.edFractions, "2");
        EXPECT_EQ(w.m.Views.Hidden[CrvChild], !r.flgDose);
        if (r.flgDose) {
            ASSERT_NE(w.m.Dose(), nullptr);
            EXPECT_DOUBLE_EQ(w.m.Dose()->fMax, 2.0 * (1 + 3 + 4 + 5));
            EXPECT_NEAR(w.m.sigma, 1.0, 1e-9);
        }
    }
}

TEST_F(DoseEval, NoCTMeansNoWindow) {
    Window w;
    EXPECT_FALSE(w.m.Adopt(nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(w.m.IsON());
}

TEST_F(DoseEval, UnitsAndActionEnabling) {
    DiskProject d("P1");
    Window w;
    w.Adopt(*d.p, 4, 4, 4);
    auto ext = MakeDose(4, 4, 4, [](int, int, int) { return 3.0; });
    struct Row {
        std::string units;
        bool ext;
        bool gy, norm, diff, denoise, maxgo;
    };
    for (const Row& r : {Row{"eV/g", false, true, false, false, true, false},
                         Row{"Rel.", false, false, false, false, true, false},
                         Row{"Gy", false, true, false, false, false, false},
                         Row{"eV/g", true, true, true, true, true, true},
                         Row{"Rel.", true, false, true, true, true, true},
                         Row{"Gy", true, true, true, true, false, true}}) {
        SCOPED_TRACE(r.units + (r.ext ? " ext" : ""));
        w.m.DoseUnits = r.units;
        if (r.ext) {
            ASSERT_TRUE(w.m.LoadExternalDicom(CopyDose(*ext), "RELATIVE", "rtdose.dcm", *d.p));
            w.m.DoseUnits = r.units;
        }
        EXPECT_EQ(w.m.CanGy(), r.gy);
        EXPECT_EQ(w.m.CanNorm(), r.norm);
        EXPECT_EQ(w.m.CanDiff(), r.diff);
        EXPECT_EQ(w.m.CanDenoise(), r.denoise);
        EXPECT_EQ(w.m.CanMaxGo(), r.maxgo);
        EXPECT_EQ(w.m.CanShowRef(), r.ext);
        EXPECT_TRUE(w.m.CanBlend());
        EXPECT_TRUE(w.m.CanUnc());
    }
    Ui.Messages.clear();
}

TEST(DoseEvalGrid, EveryComparedValueIsChecked) {
    const auto make = [] { return MakeDose(4, 5, 6, [](int, int, int) { return 1.0; }); };
    auto ref = make();
    struct Row {
        const char* what;
        void (*change)(TDosVolume&);
        bool same;
    };
    const Row rows[] = {
        {"nothing", [](TDosVolume&) {}, true},
        {"SizeX", [](TDosVolume& v) { v.SizeX += 1; }, false},
        {"SizeY", [](TDosVolume& v) { v.SizeY -= 1; }, false},
        {"SizeZ", [](TDosVolume& v) { v.SizeZ += 1; }, false},
        {"resX", [](TDosVolume& v) { v.resX += 1e-5; }, false},
        {"resY", [](TDosVolume& v) { v.resY -= 1e-5; }, false},
        {"resZ", [](TDosVolume& v) { v.resZ += 1e-5; }, false},
        {"xMin", [](TDosVolume& v) { v.xMin += 1e-5; }, false},
        {"yMin", [](TDosVolume& v) { v.yMin -= 1e-5; }, false},
        {"zMin", [](TDosVolume& v) { v.zMin += 1e-5; }, false},
        {"yMin within tolerance", [](TDosVolume& v) { v.yMin += 1e-7; }, true},
        {"resZ within tolerance", [](TDosVolume& v) { v.resZ -= 1e-7; }, true},
        {"zMax only", [](TDosVolume& v) { v.zMax += 3; }, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto v = make();
        r.change(*v);
        EXPECT_EQ(SameDoseGrid(*ref, *v), r.same);
        EXPECT_EQ(SameDoseGrid(*v, *ref), r.same);
    }
}

// A volume that takes another's buffer is the one a copy makes, field for
// field and voxel for voxel; the other is left without voxels.
TEST(DoseEvalGrid, TakenDoseIsTheCopy) {
    auto v = MakeDose(7, 5, 9, [](int i, int j, int k) { return 0.1 * i + 0.01 * j - 0.3 * k; });
    v->Path = "/some/folder";
    v->FileName = "P";
    v->Normalize(2.5);
    v->ConvertUnits(0.5);
    v->kod = kodSTU;
    v->vTransform.sx = 1.5;
    const auto copy = CopyDose(*v);
    const double* buffer = v->dose();
    const auto taken = TakeDose(*v);
    ASSERT_TRUE(copy && taken);
    EXPECT_FALSE(v->HasBuffer());
    EXPECT_EQ(taken->dose(), buffer);
    ASSERT_EQ(taken->VoxelCount(), copy->VoxelCount());
    EXPECT_TRUE(std::equal(copy->dose(), copy->dose() + copy->VoxelCount(), taken->dose()));
    EXPECT_EQ(taken->Path, copy->Path);
    EXPECT_EQ(taken->FileName, copy->FileName);
    EXPECT_EQ(taken->Error, copy->Error);
    const double a[] = {taken->xMin, taken->xMax, taken->yMin, taken->yMax, taken->zMin, taken->zMax,
                        taken->resX, taken->resY, taken->resZ, taken->fMin, taken->fMax, taken->dNorm,
                        taken->fConv, taken->vTransform.sx, taken->CurX, taken->CurY, taken->CurZ};
    const double b[] = {copy->xMin, copy->xMax, copy->yMin, copy->yMax, copy->zMin, copy->zMax,
                        copy->resX, copy->resY, copy->resZ, copy->fMin, copy->fMax, copy->dNorm,
                        copy->fConv, copy->vTransform.sx, copy->CurX, copy->CurY, copy->CurZ};
    for (size_t n = 0; n < std::size(a); ++n) EXPECT_EQ(a[n], b[n]) << n;
    const int64_t ia[] = {taken->SizeX, taken->SizeY, taken->SizeZ, taken->SizeInBytes, taken->iMax, taken->jmax,
                          taken->kmax, taken->kod, taken->iOrg, taken->svSizeX, taken->UIDCount};
    const int64_t ib[] = {copy->SizeX, copy->SizeY, copy->SizeZ, copy->SizeInBytes, copy->iMax, copy->jmax,
                          copy->kmax, copy->kod, copy->iOrg, copy->svSizeX, copy->UIDCount};
    for (size_t n = 0; n < std::size(ia); ++n) EXPECT_EQ(ia[n], ib[n]) << n;
}

// The slice read-outs of the window give each dose's uncertainty where it
// has one: the project's dose and another project's dose beside it, not a
// DICOM dose loaded after it; a dose without its uncertainty file shows none.
TEST_F(DoseEval, SliceReadOutsGiveTheUncertaintyOfEachDose) {
    DiskProject cur("CUR"), other("OTH");
    cur.WriteDose(1.0);
    ASSERT_TRUE(cur.Save());
    other.WriteDose(2.0);
    ASSERT_TRUE(other.Save());
    std::array<views::SliceView, 3> views;
    FakeCurves cv;
    DoseEvalModel m{{&views[0], &views[1], &views[2]}, &cv, DoseViewsHost{}, DoseEvalHost{}};
    ASSERT_TRUE(m.RefreshAnalysis(*cur.p));
    ASSERT_TRUE(m.Dose() && m.Unc());
    // The axial view at voxel (2, 3, 1): doses 1 + 2 + 3 + 1 = 7 and 14, each
    // with 1 % (the reports hold 2 sigma).
    const auto lines = [&]() {
        m.Views.GoToVoxel(2, 3, 1);
        views::SliceView& v = views[0];
        v.Slice().Project = cur.p.get();
        v.SetClientSize(400, 400);
        v.cipi = {v.State().imgD.iPos.X + 0.5, v.State().imgD.iPos.Y + 0.5};
        v.CoarseFlg() = true;
        v.BuildOverlayText();
        std::vector<std::string> doses;
        for (const std::string& l : v.OvLines)
            if (l.find("ose: ") != std::string::npos) doses.push_back(l);
        return doses;
    };
    const std::string sigma = " (\u00b11.0%, 2\u03c3) ";
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find(" Dose:  7.000 eV/g" + sigma), std::string::npos) << lines()[0];

    ASSERT_TRUE(m.LoadExternalProject(other.dir / "OTH.vpj"));
    ASSERT_NE(m.ExtUnc(), nullptr);
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[0].find(" Dose:  7.000 eV/g" + sigma), std::string::npos) << lines()[0];
    EXPECT_NE(lines()[1].find(" External dose: 14.000 eV/g" + sigma), std::string::npos) << lines()[1];
    // Normalised doses (their uncertainties are not) keep their relative uncertainties.
    ASSERT_TRUE(m.Normalize(1));
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[0].find(" Rel." + sigma), std::string::npos) << lines()[0];
    EXPECT_NE(lines()[1].find(" Rel." + sigma), std::string::npos) << lines()[1];

    ASSERT_TRUE(m.LoadExternalDicom(MakeDose(4, 5, 6, [](int, int, int) { return 3.0; }), "RELATIVE",
                                    "rt.dcm", *cur.p));
    Ui.Messages.clear();
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[0].find(sigma), std::string::npos) << lines()[0];
    EXPECT_EQ(lines()[1].find("\u00b1"), std::string::npos)
        << "a DICOM dose has no uncertainty: " << lines()[1];

    // A dose without its uncertainty shows none.
    ASSERT_TRUE(m.Adopt(MakeCT(4, 5, 6), MakeDose(4, 5, 6, [](int, int, int) { return 3.0; }), nullptr,
                        nullptr, ~uint64_t{0}));
    m.Begin(*cur.p);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].find("\u00b1"), std::string::npos) << lines()[0];
}

TEST_F(DoseEval, ExternalProjectLeavesTheCurrentProjectAlone) {
    DiskProject cur("CUR"), other("OTH");
    cur.WriteDose(1.0);
    ASSERT_TRUE(cur.Save());
    other.WriteDose(1.0);
    ASSERT_TRUE(other.Save());
    const std::string before = vtest::readFile(cur.dir / "CUR.vpj");
    Window w;
    ASSERT_TRUE(w.m.RefreshAnalysis(*cur.p));
    w.m.SetIntensity(80);
    ASSERT_TRUE(w.m.LoadExternalProject(other.dir / "OTH.vpj"));
    EXPECT_TRUE(Ui.Messages.empty());
    // The project object and its file are as they were.
    EXPECT_EQ(cur.p->Id, "CUR");
    EXPECT_EQ(cur.p->Name, "Project CUR");
    EXPECT_FALSE(cur.p->Changed);
    EXPECT_EQ(vtest::readFile(cur.dir / "CUR.vpj"), before);
    // The external dose and its state.
    EXPECT_EQ(w.m.DoseOrigin, doVOREN);
    EXPECT_EQ(w.m.stExt, "OTH");
    EXPECT_EQ(w.m.tbIntensity, 50);
    EXPECT_EQ(w.m.lbIRef, "50 %");
    EXPECT_DOUBLE_EQ(w.ax.State().imgD.Intensity, 0.5);
    ASSERT_TRUE(w.m.Ext() && w.m.ExtUnc() && w.m.Difference());
    EXPECT_NEAR(w.m.esigma, 1.0, 1e-9);
    EXPECT_TRUE(w.m.Scale.GrayRamp);
    EXPECT_TRUE(w.m.cbExt && w.m.cbDif);
    EXPECT_TRUE(w.cv.c.ShowExtFlg);
    EXPECT_EQ(w.cv.c.eDosVol, w.m.Ext());
    EXPECT_EQ(w.ax.eDosVol(), w.m.Ext());
    // The same dose: no difference anywhere.
    EXPECT_EQ(w.m.edMax, "0.0000");
    EXPECT_EQ(w.m.edMin, "0.0000");
    EXPECT_TRUE(w.m.SetDifference());
    EXPECT_EQ(w.m.Views.edDosDif, "0.0000");
    EXPECT_TRUE(w.m.Legend.Visible);
    // No maximum difference: no NaN in the percent range.
    EXPECT_EQ(w.m.Legend.PMin, 0);
    EXPECT_EQ(w.m.Legend.PMax, 0);
}

// A dose beside another project whose file does not claim it is not that
// project's: nothing is loaded, and its folder stays as it is.
TEST_F(DoseEval, AnExternalProjectWhoseFileClaimsNoDoseGivesNone) {
    DiskProject cur("CUR"), other("OTH");
    cur.WriteDose(1.0);
    ASSERT_TRUE(cur.Save());
    ASSERT_TRUE(other.Save());
    other.WriteDose(1.0, 0, 1, false);
    const std::string before = vtest::FolderSnapshot(other.dir.path());
    Window w;
    ASSERT_TRUE(w.m.RefreshAnalysis(*cur.p));
    const std::string refusal = "Error: The segment S3 of the project OTH is not calculated: the file " +
                                (other.dir / "OTH-dose.f0").string() + " is not the project's dose";
    ExpectError(refusal);
    ExpectError(doseeval_msg::NoDose);
    EXPECT_FALSE(w.m.LoadExternalProject(other.dir / "OTH.vpj"));
    EXPECT_EQ(w.m.Ext(), nullptr);
    EXPECT_EQ(w.m.stExt, "(None)");
    ASSERT_FALSE(Ui.Messages.empty());
    EXPECT_EQ(Ui.Messages.front().Text, refusal);
    EXPECT_EQ(vtest::FolderSnapshot(other.dir.path()), before);
}

// Reading another project's dose takes no lock and changes nothing in its
// folder: not even what a killed command of its owner left there.
TEST_F(DoseEval, AnExternalProjectIsReadWithoutALockAndNothingInItsFolderChanges) {
    DiskProject cur("CUR"), other("OTH");
    cur.WriteDose(1.0);
    ASSERT_TRUE(cur.Save());
    other.WriteDose(1.0);
    ASSERT_TRUE(other.Save());
    fs::create_directories(other.dir / ".water.voren-tmp-Ab12Cd");
    vtest::writeFile(other.dir / ".water.voren-tmp-Ab12Cd" / "OTH.ctvh", "left by a killed conversion\n");
    const std::string before = vtest::FolderSnapshot(other.dir.path());
    Window w;
    ASSERT_TRUE(w.m.RefreshAnalysis(*cur.p));
    ASSERT_TRUE(w.m.LoadExternalProject(other.dir / "OTH.vpj"));
    EXPECT_EQ(vtest::FolderSnapshot(other.dir.path()), before);
}

// Every value shown or reported for the external dose belongs to the one
// loaded last: B's uncertainty and calibration go when a DICOM dose replaces
// B, and when the window turns to another project; a DICOM dose's alignment
// goes when a project dose replaces it.
TEST_F(DoseEval, ExternalValuesBelongToTheDoseLoadedLast) {
    DiskProject a("A"), b("B"), c("C");
    for (DiskProject* d : {&a, &b, &c}) {
        d->WriteDose(1.0);
        ASSERT_TRUE(d->Save());
    }
    TDoseCalib calB;
    calB.D_ref_cal = 2;
    ASSERT_TRUE(SaveDoseCalibration(*b.p, calB));
    Window w;
    GammaPageModel g(w.m);
    ASSERT_TRUE(w.m.RefreshAnalysis(*a.p));
    ASSERT_TRUE(w.m.LoadExternalProject(b.dir / "B.vpj"));
    ASSERT_TRUE(w.m.ExtUnc());
    ASSERT_GT(w.m.esigma, 0);
    ASSERT_GT(g.ReportData(a.p->Path, "A").rep_esigma, 0);
    // A DICOM dose in the same window: no uncertainty of its own.
    const auto dicom = [&](const TProject& p) {
        const auto& ph = p.Patient.Phantom;
        auto e = MakeDose(ph.Nx, ph.Ny, ph.Nz, [](int i, int j, int k) { return 1.0 + i + j + k; });
        ASSERT_TRUE(w.m.LoadExternalDicom(std::move(e), "RELATIVE", "rtdose.dcm", p));
        Ui.Messages.clear();
    };
    dicom(*a.p);
    EXPECT_EQ(w.m.ExtUnc(), nullptr);
    EXPECT_LE(w.m.esigma, 0);
    EXPECT_LE(g.ReportData(a.p->Path, "A").rep_esigma, 0);
    EXPECT_EQ(g.ReportData(a.p->Path, "A").exprojname, "rtdose.dcm");
    EXPECT_FALSE(g.ReportData(a.p->Path, "A").IsVoren);
    // B again, then the window turns to C and takes a DICOM dose there.
    ASSERT_TRUE(w.m.LoadExternalProject(b.dir / "B.vpj"));
    ASSERT_GT(w.m.esigma, 0);
    ASSERT_TRUE(w.m.RefreshAnalysis(*c.p));
    EXPECT_EQ(w.m.ExtUnc(), nullptr);
    EXPECT_LE(w.m.esigma, 0);
    dicom(*c.p);
    const DoseReportData r = g.ReportData(c.p->Path, "C");
    EXPECT_LE(r.rep_esigma, 0);
    EXPECT_NEAR(r.rep_sigma, 1.0, 1e-9); // C's own 1 % (2 sigma)
    // B's calibration does not convert C's DICOM comparison to Gy.
    w.m.edMU = "100";
    w.m.edFractions = "1";
    const double ext = w.m.Ext()->fMax;
    ASSERT_TRUE(w.m.ConvertDoseToGy(*c.p, false));
    EXPECT_DOUBLE_EQ(w.m.Ext()->fMax, ext);
    EXPECT_FALSE(w.m.GyCalibrated); // C has no calibration; B's does not count
    // The shift a DICOM dose was aligned with does not stay with a project dose.
    w.m.Aligned = {1, 0, -1};
    ASSERT_TRUE(w.m.LoadExternalProject(b.dir / "B.vpj"));
    EXPECT_EQ(w.m.Aligned, (std::array<int32_t, 3>{0, 0, 0}));
}

// The external dose's curve and the difference are in the curves as soon as
// the dose is loaded, without a click in a slice.
TEST_F(DoseEval, ExternalCurvesShowAtOnce) {
    DiskProject cur("CUR"), other("OTH");
    cur.WriteDose(1.0);
    ASSERT_TRUE(cur.Save());
    other.WriteDose(1.1);
    ASSERT_TRUE(other.Save());
    Window w;
    ASSERT_TRUE(w.m.RefreshAnalysis(*cur.p));
    ASSERT_EQ(w.cv.c.curvtype, views::ctProfileZ);
    const int before = w.cv.updates;
    ASSERT_TRUE(w.m.LoadExternalProject(other.dir / "OTH.vpj"));
    EXPECT_GT(w.cv.updates, before);
    EXPECT_TRUE(w.cv.extAtUpdate);
    EXPECT_TRUE(w.cv.difAtUpdate);
    EXPECT_EQ(w.cv.extVolAtUpdate, w.m.Ext());
    // The same after a DICOM dose.
    const auto& ph = cur.p->Patient.Phantom;
    ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(ph.Nx, ph.Ny, ph.Nz, [](int, int, int) { return 2.0; }), "RELATIVE",
                                      "x.dcm", *cur.p));
    Ui.Messages.clear();
    EXPECT_TRUE(w.cv.extAtUpdate);
    EXPECT_TRUE(w.cv.difAtUpdate);
    EXPECT_EQ(w.cv.extVolAtUpdate, w.m.Ext());
}

// Doses of a few 1e-5 eV/g per history: the inspection and the largest and
// smallest differences keep three significant digits.
TEST_F(DoseEval, TinyDosesKeepTheirDigits) {
    DiskProject d("P1");
    Window w;
    w.Adopt(*d.p, 4, 4, 4, true, 0, ~uint64_t{0}, [](int, int, int) { return 2.5e-5; });
    ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(4, 4, 4, [](int, int, int) { return 1.25e-5; }), "RELATIVE", "x.dcm",
                                      *d.p));
    Ui.Messages.clear();
    EXPECT_EQ(w.m.edMax, "1.25E-5");
    EXPECT_EQ(w.m.edMin, "1.25E-5");
    ASSERT_TRUE(w.m.InspectAt("1.5", "1.5", "1.5"));
    EXPECT_EQ(w.m.Views.edDose, "2.50E-5");
    EXPECT_EQ(w.m.Views.edeDose, "1.25E-5");
    EXPECT_EQ(w.m.Views.edDosDif, "1.25E-5");
}

TEST_F(DoseEval, ExternalProjectFailuresKeepEverything) {
    DiskProject cur("CUR");
    cur.WriteDose(1.0);
    ASSERT_TRUE(cur.Save());
    struct Row {
        const char* what;
        std::function<fs::path(DiskProject&)> prepare;
        const char* message;
    };
    const Row rows[] = {
        {"not a project",
         [](DiskProject& o) {
             vtest::writeFile(o.dir / "bad.vpj", "hello\n");
             return o.dir / "bad.vpj";
         },
         doseeval_msg::NotAProject},
        {"a project file cut at its end",
         [](DiskProject& o) {
             EXPECT_TRUE(o.Save());
             const std::string whole = vtest::readFile(o.dir / "OTH.vpj");
             vtest::writeFile(o.dir / "OTH.vpj", whole.substr(0, whole.size() - 30));
             return o.dir / "OTH.vpj";
         },
         doseeval_msg::NotAProject},
        {"no dose",
         [](DiskProject& o) {
             EXPECT_TRUE(o.Save());
             return o.dir / "OTH.vpj";
         },
         doseeval_msg::NoDose},
        {"grid moved in y",
         [](DiskProject& o) {
             o.WriteDose(1.0, 0.25);
             o.p->Patient.Phantom.Ymin = 0.25;
             o.p->Patient.Phantom.Ymax = 5.25;
             EXPECT_TRUE(o.Save());
             return o.dir / "OTH.vpj";
         },
         doseeval_msg::GridMismatch},
        {"other z voxel size",
         [](DiskProject& o) {
             o.p->Patient.Phantom.Zmax = 9; // the same planes 1.5 cm apart
             o.WriteDose(1.0, 0, 1.5);
             EXPECT_TRUE(o.Save());
             return o.dir / "OTH.vpj";
         },
         doseeval_msg::GridMismatch},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Ui.Messages.clear();
        DiskProject other("OTH");
        const fs::path file = r.prepare(other);
        Window w;
        ASSERT_TRUE(w.m.RefreshAnalysis(*cur.p));
        EXPECT_FALSE(w.m.LoadExternalProject(file));
        ASSERT_FALSE(Ui.Messages.empty());
        // A refused file is named with what is wrong with it on the next line.
        EXPECT_EQ(Ui.Messages.back().Text.substr(0, Ui.Messages.back().Text.find('\r')), r.message);
        EXPECT_EQ(w.m.Ext(), nullptr);
        EXPECT_EQ(w.m.DoseOrigin, doNone);
        EXPECT_EQ(w.m.stExt, "(None)");
        EXPECT_EQ(cur.p->Id, "CUR");
        EXPECT_FALSE(cur.p->Changed);
    }
    Ui.Messages.clear();
}

TEST_F(DoseEval, GyFactorFallsBackPerFieldAndRefusesZero) {
    DiskProject d("P1");
    TDoseCalib cal;
    cal.D_ref_meas = 2;
    cal.D_ref_cal = 4;
    cal.MU_ref = 100;
    cal.BSF = 1.5;
    ASSERT_TRUE(SaveDoseCalibration(*d.p, cal));
    struct Row {
        const char* mu;
        const char* fractions;
        bool ok;
        double factor;
    };
    for (const Row& r : {Row{"200", "abc", true, 1 * 200 * 1.5 * 2 / 100.0 / 4},
                         Row{"x", "3", true, 3 * 1 * 1.5 * 2 / 100.0 / 4},
                         Row{"200", "0", false, 1}, Row{"-5", "3", false, 1}, Row{"0.0", "1", false, 1}}) {
        SCOPED_TRACE(std::string(r.mu) + "/" + r.fractions);
        Ui.Messages.clear();
        Window w;
        w.Adopt(*d.p, 3, 3, 3);
        const double raw = w.m.Dose()->GetValueAtVoxel(1, 1, 1);
        w.m.edMU = r.mu;
        w.m.edFractions = r.fractions;
        EXPECT_EQ(w.m.ConvertDoseToGy(*d.p), r.ok);
        if (r.ok) {
            EXPECT_TRUE(Ui.Messages.empty());
            EXPECT_DOUBLE_EQ(w.m.DosCalibFact, r.factor);
            EXPECT_EQ(w.m.DoseUnits, "Gy");
            EXPECT_EQ(w.m.Scale.Unit, "Gy");
            EXPECT_DOUBLE_EQ(w.m.Dose()->GetValueAtVoxel(1, 1, 1), raw * r.factor);
            EXPECT_DOUBLE_EQ(w.m.Unc()->GetValueAtVoxel(1, 1, 1), 0.1 * r.factor);
            // Twice is once.
            EXPECT_TRUE(w.m.ConvertDoseToGy(*d.p));
            EXPECT_DOUBLE_EQ(w.m.Dose()->GetValueAtVoxel(1, 1, 1), raw * r.factor);
        } else {
            ASSERT_EQ(Ui.Messages.size(), 1u);
            EXPECT_EQ(Ui.Messages[0].Text, doseeval_msg::ZeroFractions);
            EXPECT_EQ(w.m.DoseUnits, "eV/g");
            EXPECT_DOUBLE_EQ(w.m.Dose()->GetValueAtVoxel(1, 1, 1), raw);
        }
    }
    Ui.Messages.clear();
}

// A calibration file with a value that cannot be (a BSF of 0, no MU) is
// refused like any damaged one: the dose in Gy is not calibrated and the
// warning names the file and the line. Calibration values whose product is
// no finite number give no Gy at all, for either dose: the message says so
// and nothing changes.
TEST_F(DoseEval, GyFromACalibrationThatCannotBeSaysWhy) {
    const std::string head = "# VOREN DOSE CALIBRATION FILE\r\nD-REF-MEAS=2\r\nD-REF-CAL=4\r\n";
    for (const auto& [text, why] : std::vector<std::pair<std::string, std::string>>{
             {head + "MU-REF=100\r\nBSF=0\r\n# End-of-file\r\n", "line 5: the value \"0\" of BSF is not above 0"},
             {head + "MU-REF=0\r\nBSF=1\r\n# End-of-file\r\n", "line 4: the value \"0\" of MU-REF is not above 0"}}) {
        SCOPED_TRACE(why);
        DiskProject d("P1");
        vtest::writeFile(DoseCalibrationFile(*d.p), text);
        Window w;
        w.Adopt(*d.p, 3, 3, 3);
        const double raw = w.m.Dose()->GetValueAtVoxel(1, 1, 1);
        w.m.edMU = "200";
        w.m.edFractions = "2";
        Ui.Messages.clear();
        ASSERT_TRUE(w.m.ConvertDoseToGy(*d.p));
        EXPECT_EQ(w.m.UnitsLabel(), kGyNotCalibrated);
        EXPECT_EQ(w.m.Scale.Unit, kGyNotCalibrated);
        EXPECT_DOUBLE_EQ(w.m.Dose()->GetValueAtVoxel(1, 1, 1), raw * 400);
        ASSERT_EQ(Ui.Messages.size(), 1u);
        EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Warning);
        EXPECT_EQ(Ui.Messages[0].Text.substr(0, Ui.Messages[0].Text.find('\r')),
                  "Error: The dose calibration file is damaged: " + DoseCalibrationFile(*d.p).string() + ", " + why);
        Ui.Messages.clear();
    }
    // A calibration whose factor, times the plan's MU, is beyond the dose
    // factors: the project's calibration, then the external project's.
    DiskProject cur("CUR"), other("OTH");
    cur.WriteDose(1.0);
    ASSERT_TRUE(cur.Save());
    other.WriteDose(1.0);
    ASSERT_TRUE(other.Save());
    const auto writeHuge = [](const TProject& p) {
        TDoseCalib c;
        c.D_ref_meas = kMaxDoseFactor;
        std::string t;
        for (const std::string& l : DoseCalibrationLines(c)) t += l + "\r\n";
        vtest::writeFile(DoseCalibrationFile(p), t);
    };
    for (const bool external : {false, true}) {
        SCOPED_TRACE(external ? "external" : "current");
        writeHuge(external ? *other.p : *cur.p);
        if (external) {
            ASSERT_TRUE(SaveDoseCalibration(*cur.p, TDoseCalib{}));
        }
        Window w;
        ASSERT_TRUE(w.m.RefreshAnalysis(*cur.p));
        ASSERT_TRUE(w.m.LoadExternalProject(other.dir / "OTH.vpj"));
        const double mc = w.m.Dose()->fMax, ext = w.m.Ext()->fMax;
        w.m.edMU = "100";
        w.m.edFractions = "1";
        Ui.Messages.clear();
        EXPECT_FALSE(w.m.ConvertDoseToGy(*cur.p));
        ASSERT_EQ(Ui.Messages.size(), 1u);
        EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Error);
        EXPECT_EQ(Ui.Messages[0].Text, external ? doseeval_msg::ExtBadCalibration : doseeval_msg::BadCalibration);
        EXPECT_EQ(w.m.DoseUnits, "eV/g");
        EXPECT_EQ(w.m.Dose()->fMax, mc);
        EXPECT_EQ(w.m.Ext()->fMax, ext);
        Ui.Messages.clear();
    }
}

TEST_F(DoseEval, GyConvertsAnExternalProjectDoseWithItsOwnCalibration) {
    DiskProject cur("CUR"), other("OTH");
    cur.WriteDose(1.0);
    ASSERT_TRUE(cur.Save());
    other.WriteDose(1.0);
    ASSERT_TRUE(other.Save());
    TDoseCalib c;
    c.D_ref_cal = 2; // half the factor of the current project
    ASSERT_TRUE(SaveDoseCalibration(*other.p, c));
    Window w;
    ASSERT_TRUE(w.m.RefreshAnalysis(*cur.p));
    ASSERT_TRUE(w.m.LoadExternalProject(other.dir / "OTH.vpj"));
    w.m.edMU = "100";
    w.m.edFractions = "1";
    ASSERT_TRUE(w.m.ConvertDoseToGy(*cur.p));
    EXPECT_DOUBLE_EQ(w.m.Dose()->fMax, 100 * 13.0);
    EXPECT_DOUBLE_EQ(w.m.Ext()->fMax, 50 * 13.0);
    EXPECT_DOUBLE_EQ(w.m.DosCalibFact, 50);
    EXPECT_EQ(w.m.edMax, Format("%6.4f", {50 * 13.0}));
    // Normalising "None" afterwards keeps the Gy values and their label.
    ASSERT_TRUE(w.m.Normalize(1));
    EXPECT_EQ(w.m.DoseUnits, "Rel.");
    EXPECT_FALSE(w.m.CanGy());
    ASSERT_TRUE(w.m.Normalize(0));
    EXPECT_EQ(w.m.DoseUnits, "Gy");
    EXPECT_DOUBLE_EQ(w.m.Ext()->fMax, 50 * 13.0);
}

// Each dose in Gy says its own calibration: an external project's dose by its
// project's calibration, the Monte Carlo dose by the current one's; their
// difference is not calibrated when either is not, and the curves' shared
// axis names the one that is not.
TEST_F(DoseEval, EachDoseSaysItsOwnUnits) {
    const std::string no = kGyNotCalibrated;
    struct Row {
        bool cur, oth; // calibrations
        std::string mc, ext, dif, axis;
    };
    for (const Row& r : {Row{true, true, "Gy", "Gy", "Gy", "Gy"},
                         Row{true, false, "Gy", no, no, "Gy (External not calibrated)"},
                         Row{false, true, no, "Gy", no, "Gy (Monte Carlo not calibrated)"},
                         Row{false, false, no, no, no, no}}) {
        SCOPED_TRACE(std::string(r.cur ? "current calibrated" : "current not") + (r.oth ? ", other calibrated" : ", other not"));
        DiskProject cur("CUR"), other("OTH");
        cur.WriteDose(1.0);
        ASSERT_TRUE(cur.Save());
        other.WriteDose(1.0);
        ASSERT_TRUE(other.Save());
        if (r.cur) {
            ASSERT_TRUE(SaveDoseCalibration(*cur.p, TDoseCalib{}));
        }
        if (r.oth) {
            ASSERT_TRUE(SaveDoseCalibration(*other.p, TDoseCalib{}));
        }
        Window w;
        ASSERT_TRUE(w.m.RefreshAnalysis(*cur.p));
        ASSERT_TRUE(w.m.LoadExternalProject(other.dir / "OTH.vpj"));
        w.m.edMU = "100";
        w.m.edFractions = "1";
        Ui.Messages.clear();
        ASSERT_TRUE(w.m.ConvertDoseToGy(*cur.p));
        EXPECT_EQ(w.m.UnitsLabel(), r.mc);
        EXPECT_EQ(w.m.ExtUnitsLabel(), r.ext);
        EXPECT_EQ(w.m.DifUnitsLabel(), r.dif);
        EXPECT_EQ(w.m.AxisUnitsLabel(), r.axis);
        EXPECT_EQ(w.m.Scale.Unit, r.mc);
        EXPECT_EQ(w.m.Views.Src.ExtDoseUnits, r.ext);
        EXPECT_EQ(w.cv.unitsAtUpdate, r.axis);
        // Normalised, every dose is relative; back, each has its label again.
        ASSERT_TRUE(w.m.Normalize(1));
        EXPECT_EQ(w.m.ExtUnitsLabel(), "Rel.");
        ASSERT_TRUE(w.m.Normalize(0));
        EXPECT_EQ(w.m.ExtUnitsLabel(), r.ext);
        EXPECT_EQ(Ui.Messages.size(), r.cur && r.oth ? 0u : 1u); // the warning of a missing calibration
        Ui.Messages.clear();
    }
}

// The DVHs are rebuilt with the units of the doses they show, so their dose
// axis reads "Dose [Rel.]" after a normalisation, and so after the
// conversion beside a TPS dose in RELATIVE units (which shares no Gy with
// it); beside one in Gy "Dose [Gy (Monte Carlo not calibrated)]" without a
// calibration file, "Dose [Gy]" with one.
TEST_F(DoseEval, DVHsFollowTheUnitsOfANormalisationAndOfGy) {
    DiskProject d("P1");
    Window w;
    w.Adopt(*d.p, 4, 4, 4, true, 2);
    w.m.CurvesChange(3);
    ASSERT_EQ(w.cv.c.curvtype, views::ctDVH);
    ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(4, 4, 4, [](int i, int j, int k) { return 2.0 + i + j + k; }),
                                      "RELATIVE", "x.dcm", *d.p));
    Ui.Messages.clear();
    for (int mode : {1, 2, 0, 1}) {
        const int before = w.cv.updates;
        ASSERT_TRUE(w.m.Normalize(mode));
        EXPECT_GT(w.cv.updates, before) << mode;
        // Normalised, or back in eV/g beside the relative TPS dose: a relative axis.
        EXPECT_EQ(w.cv.unitsAtUpdate, "Rel.") << mode;
        EXPECT_EQ(w.m.DoseUnits, mode == 0 ? "eV/g" : "Rel.") << mode;
    }
    EXPECT_EQ(w.cv.unitsAtUpdate, "Rel.");
    w.m.edMU = "100";
    w.m.edFractions = "1";
    ASSERT_TRUE(w.m.Normalize(0));
    ASSERT_TRUE(w.m.ConvertDoseToGy(*d.p));
    EXPECT_EQ(w.m.UnitsLabel(), kGyNotCalibrated);
    EXPECT_EQ(w.m.ExtUnitsLabel(), "Rel.");
    EXPECT_EQ(w.cv.unitsAtUpdate, "Rel.");
    EXPECT_EQ(w.cv.c.curvtype, views::ctDVH);
    Ui.Messages.clear(); // the warning of the missing calibration
    ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(4, 4, 4, [](int i, int j, int k) { return 2.0 + i + j + k; }),
                                      "GY", "y.dcm", *d.p));
    Ui.Messages.clear(); // converted to Gy, without a calibration
    w.m.CurvesChange(3);
    EXPECT_EQ(w.cv.unitsAtUpdate, "Gy (Monte Carlo not calibrated)");
    ASSERT_TRUE(SaveDoseCalibration(*d.p, TDoseCalib{}));
    ASSERT_TRUE(w.m.ConvertDoseToGy(*d.p));
    EXPECT_EQ(w.cv.unitsAtUpdate, "Gy");
}

TEST_F(DoseEval, Normalisations) {
    DiskProject d("P1");
    Window w;
    // A spike at (2, 2, 2) pins the alignment of the external dose.
    const auto mcf = [](int i, int j, int k) { return 1.0 + i + 10.0 * j + 100.0 * k + (i == 2 && j == 2 && k == 2 ? 1e4 : 0); };
    w.Adopt(*d.p, 4, 4, 4, true, 0, 0, mcf);
    // External: twice the MC dose, zero at (0, 1, 1).
    auto ext = MakeDose(4, 4, 4, [&](int i, int j, int k) { return i == 0 && j == 1 && k == 1 ? 0.0 : 2 * mcf(i, j, k); });
    ASSERT_TRUE(w.m.LoadExternalDicom(std::move(ext), "RELATIVE", "x.dcm", *d.p));
    Ui.Messages.clear();
    const double M = w.m.Dose()->fMax;
    ASSERT_DOUBLE_EQ(M, 1e4 + 223);
    ASSERT_DOUBLE_EQ(w.m.Ext()->fMax, 2 * M); // not shifted
    // To common maximum: both maxima equal the larger one.
    ASSERT_TRUE(w.m.Normalize(1));
    EXPECT_DOUBLE_EQ(w.m.Dose()->fMax, 2 * M);
    EXPECT_DOUBLE_EQ(w.m.Ext()->fMax, 2 * M);
    EXPECT_EQ(w.m.DoseUnits, "Rel.");
    EXPECT_EQ(w.m.cbNorm, 1);
    EXPECT_EQ(w.m.Scale.Unit, "%");
    // At planes intersection where the external dose is 0: kE stays 1, kM = 1.
    w.m.Views.GoToVoxel(0, 1, 1);
    ASSERT_TRUE(w.m.Normalize(2));
    EXPECT_DOUBLE_EQ(w.m.Dose()->fMax, M);
    EXPECT_DOUBLE_EQ(w.m.Ext()->fMax, 2 * M);
    EXPECT_EQ(w.m.DoseUnits, "Rel.");
    // At a voxel where both have dose: both equal there.
    w.m.Views.GoToVoxel(2, 1, 1);
    ASSERT_TRUE(w.m.Normalize(2));
    EXPECT_DOUBLE_EQ(w.m.Dose()->GetValueAtVoxel(2, 1, 1), w.m.Ext()->GetValueAtVoxel(2, 1, 1));
    // None: back to the raw doses and the raw label.
    ASSERT_TRUE(w.m.Normalize(0));
    EXPECT_DOUBLE_EQ(w.m.Dose()->fMax, M);
    EXPECT_DOUBLE_EQ(w.m.Ext()->fMax, 2 * M);
    EXPECT_EQ(w.m.DoseUnits, "eV/g");
    EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(DoseEval, CommonMaximumWhenTheMCMaximumIsTheLarger) {
    DiskProject d("P1");
    Window w;
    // The spike at (2, 2, 2) pins the alignment of the external dose.
    const auto mcf = [](int i, int j, int k) { return 1.0 + i + 10.0 * j + 100.0 * k + (i == 2 && j == 2 && k == 2 ? 1e4 : 0); };
    w.Adopt(*d.p, 4, 4, 4, true, 0, 0, mcf);
    auto ext = MakeDose(4, 4, 4, [&](int i, int j, int k) { return 0.5 * mcf(i, j, k); });
    ASSERT_TRUE(w.m.LoadExternalDicom(std::move(ext), "RELATIVE", "x.dcm", *d.p));
    Ui.Messages.clear();
    const double M = w.m.Dose()->fMax;
    ASSERT_DOUBLE_EQ(w.m.Ext()->fMax, 0.5 * M);
    // The MC dose keeps its maximum; the external one is raised to it.
    ASSERT_TRUE(w.m.Normalize(1));
    EXPECT_DOUBLE_EQ(w.m.Dose()->fMax, M);
    EXPECT_DOUBLE_EQ(w.m.Ext()->fMax, M);
}

TEST_F(DoseEval, NormalisationRefusesAZeroMCDose) {
    DiskProject d("P1");
    Window w;
    auto ct = MakeCT(3, 3, 3);
    auto dose = MakeDose(3, 3, 3, [](int i, int, int) { return i == 1 ? 0.0 : 5.0; });
    ASSERT_TRUE(w.m.Adopt(std::move(ct), std::move(dose), nullptr, nullptr, 0));
    w.m.Begin(*d.p);
    w.m.Views.GoToVoxel(1, 1, 1);
    ExpectError(doseeval_msg::ZeroNormPoint);
    EXPECT_FALSE(w.m.Normalize(2));
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, doseeval_msg::ZeroNormPoint);
    EXPECT_EQ(w.m.DoseUnits, "eV/g");
    EXPECT_DOUBLE_EQ(w.m.Dose()->fMax, 5.0);
}

TEST_F(DoseEval, DicomUnitsRule) {
    // Without a calibration the conversion stays, but no read-out calls the dose Gy.
    const std::string uncalibrated = std::string(doseeval_msg::ConvertedToGy) + "\r" + kNoDoseCalibration;
    struct Row {
        const char* units;
        bool calibration;
        const char* units_after;
        const char* label; // what the Monte Carlo dose's and the difference's read-outs show
        const char* ext;   // the external dose's: the TPS dose's own units
        const char* axis;  // the curves both share
        std::string message;
        MessageKind kind;
    };
    for (const Row& r : {Row{"GY", true, "Gy", "Gy", "Gy", "Gy", doseeval_msg::ConvertedToGy, MessageKind::Information},
                         Row{"GY", false, "Gy", "Gy (not calibrated)", "Gy", "Gy (Monte Carlo not calibrated)",
                             uncalibrated, MessageKind::Warning},
                         Row{"RELATIVE", true, "eV/g", "eV/g", "Rel.", "Rel.", doseeval_msg::UnitsUndetermined,
                             MessageKind::Warning},
                         Row{"RELATIVE", false, "eV/g", "eV/g", "Rel.", "Rel.", doseeval_msg::UnitsUndetermined,
                             MessageKind::Warning}}) {
        SCOPED_TRACE(std::string(r.units) + (r.calibration ? " calibrated" : " not calibrated"));
        DiskProject d("P1");
        if (r.calibration) {
            TDoseCalib c;
            c.D_ref_meas = 2;
            ASSERT_TRUE(SaveDoseCalibration(*d.p, c));
        }
        Ui.Messages.clear();
        Window w;
        w.Adopt(*d.p, 4, 4, 4);
        w.m.edMU = "100";
        auto ext = MakeDose(4, 4, 4, [](int i, int j, int k) { return 0.01 * (1.0 + i + 10.0 * j + 100.0 * k); });
        ASSERT_TRUE(w.m.LoadExternalDicom(std::move(ext), r.units, "rtdose.dcm", *d.p));
        EXPECT_EQ(w.m.DoseOrigin, doTPS);
        EXPECT_EQ(w.m.DoseUnits, r.units_after);
        ASSERT_EQ(Ui.Messages.size(), 1u);
        EXPECT_EQ(Ui.Messages[0].Text, r.message);
        EXPECT_EQ(Ui.Messages[0].Kind, r.kind);
        EXPECT_EQ(w.m.UnitsLabel(), r.label);
        EXPECT_EQ(w.m.ExtUnitsLabel(), r.ext);
        EXPECT_EQ(w.m.DifUnitsLabel(), r.label);
        EXPECT_EQ(w.m.AxisUnitsLabel(), r.axis);
        EXPECT_EQ(w.m.Legend.Units, r.label); // the difference's
        EXPECT_EQ(w.m.Views.Src.DoseUnits, r.label);
        EXPECT_EQ(w.m.Views.Src.ExtDoseUnits, r.ext);
        EXPECT_EQ(w.m.Views.Src.DifDoseUnits, r.label);
        EXPECT_EQ(w.cv.unitsAtUpdate, r.axis);
        if (std::string(r.units) == "GY") {
            EXPECT_EQ(w.m.Scale.Unit, r.label);
            EXPECT_EQ(w.m.CanDenoise(), false);
        }
        EXPECT_EQ(w.m.stExt, "rtdose.dcm");
        EXPECT_TRUE(w.m.BlendPanelExpanded);
        ASSERT_TRUE(w.m.ExtUnshifted());
        // Doses of one shape in other units align without a shift.
        EXPECT_DOUBLE_EQ(w.m.Ext()->GetValueAtVoxel(1, 2, 3), 0.01 * 322);
        EXPECT_DOUBLE_EQ(w.m.ExtUnshifted()->GetValueAtVoxel(1, 2, 3), 0.01 * 322);
    }
    Ui.Messages.clear();
}

TEST_F(DoseEval, GyWithoutACalibrationSaysSoUntilTheUnitsChange) {
    DiskProject d("P1");
    Window w;
    w.Adopt(*d.p, 3, 3, 3);
    w.m.edMU = "100";
    Ui.Messages.clear();
    ASSERT_TRUE(w.m.ConvertDoseToGy(*d.p));
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, kNoDoseCalibration);
    EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Warning);
    EXPECT_EQ(w.m.UnitsLabel(), kGyNotCalibrated);
    EXPECT_EQ(w.m.Scale.Unit, kGyNotCalibrated);
    // Normalised: relative units; back to none: not calibrated again.
    auto ext = MakeDose(3, 3, 3, [](int, int, int) { return 1.0; });
    ASSERT_TRUE(w.m.LoadExternalDicom(std::move(ext), "RELATIVE", "x.dcm", *d.p));
    ASSERT_TRUE(w.m.Normalize(1));
    EXPECT_EQ(w.m.UnitsLabel(), "Rel.");
    // A calibration written meanwhile counts at the next conversion.
    ASSERT_TRUE(SaveDoseCalibration(*d.p, TDoseCalib{}));
    ASSERT_TRUE(w.m.Normalize(0));
    ASSERT_TRUE(w.m.ConvertDoseToGy(*d.p));
    EXPECT_EQ(w.m.UnitsLabel(), "Gy");
    Ui.Messages.clear();
}

TEST_F(DoseEval, DicomDoseOnAnotherGridDropsTheExternalDose) {
    DiskProject d("P1");
    Window w;
    w.Adopt(*d.p, 4, 4, 4);
    ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(4, 4, 4, [](int, int, int) { return 1.0; }), "GY", "a.dcm", *d.p));
    Ui.Messages.clear();
    ExpectError(doseeval_msg::GridMismatch);
    EXPECT_FALSE(w.m.LoadExternalDicom(MakeDose(4, 4, 5, [](int, int, int) { return 1.0; }), "GY", "b.dcm", *d.p));
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, doseeval_msg::GridMismatch);
    EXPECT_EQ(w.m.Ext(), nullptr);
    EXPECT_EQ(w.m.edMax, "N/A");
    EXPECT_FALSE(w.m.CanDiff());
}

TEST_F(DoseEval, DicomAlignmentUsesEachDoseOnItsOwnScale) {
    DiskProject d("P1");
    Window w;
    // A smooth peak along x; the MC dose in eV/g-sized values.
    const auto shape = [](int i, int, int) { return 0.1 + std::exp(-(i - 6.0) * (i - 6.0) / 4.0); };
    auto ct = MakeCT(12, 3, 3);
    auto mc = MakeDose(12, 3, 3, [&](int i, int j, int k) { return 1e-16 * shape(i, j, k); });
    ASSERT_TRUE(w.m.Adopt(std::move(ct), std::move(mc), nullptr, nullptr, 0));
    w.m.Begin(*d.p);
    // The external dose in Gy, two quarter voxels off.
    auto ext = MakeDose(12, 3, 3, [&](int i, int j, int k) { return 10 * shape(i, j, k); });
    parallel_shvox(*ext, 0, 2);
    ext->SetMaxMin();
    // A plain sum of differences sees only the Gy values.
    {
        auto ref = CopyDose(*w.m.Dose());
        auto raw = CopyDose(*ext);
        EXPECT_NE(AlignDoseVolumes(*ref, *raw).x, -2);
    }
    ASSERT_TRUE(w.m.LoadExternalDicom(std::move(ext), "RELATIVE", "x.dcm", *d.p));
    EXPECT_EQ(w.m.Aligned[0], -2); // back by the two quarter voxels
    EXPECT_EQ(w.m.ExtUnshifted()->GetValueAtVoxel(5, 1, 1), w.m.Ext()->GetValueAtVoxel(5, 1, 1));
    Ui.Messages.clear();
}

TEST_F(DoseEval, BlendDifferenceAndLegend) {
    DiskProject d("P1");
    Window w;
    const auto mcf = [](int i, int j, int k) { return 1.0 + i + 10.0 * j + 100.0 * k + (i == 2 && j == 2 && k == 2 ? 1e4 : 0); };
    w.Adopt(*d.p, 4, 4, 4, true, 0, 0, mcf);
    EXPECT_EQ(w.m.lbIRef, "100%");
    auto ext = MakeDose(4, 4, 4, [&](int i, int j, int k) { return mcf(i, j, k) - (i == 3 && j == 0 && k == 0 ? 2 : 0); });
    ASSERT_TRUE(w.m.LoadExternalDicom(std::move(ext), "RELATIVE", "x.dcm", *d.p));
    Ui.Messages.clear();
    w.m.SetIntensity(30);
    EXPECT_EQ(w.m.lbIRef, "30 %");
    EXPECT_EQ(w.m.lbIExt, "70 %");
    EXPECT_DOUBLE_EQ(w.co.State().imgD.Intensity, 0.3);
    w.m.Equalize();
    EXPECT_EQ(w.m.tbIntensity, 50);
    EXPECT_EQ(w.m.edMax, "2.0000");
    EXPECT_EQ(w.m.edMin, "0.0000");
    ASSERT_TRUE(w.m.SetDifference());
    EXPECT_EQ(w.m.DoseCompMode, views::dcmSubstract);
    EXPECT_TRUE(w.m.Legend.Visible);
    EXPECT_DOUBLE_EQ(w.m.Legend.ColMin, -2);
    EXPECT_DOUBLE_EQ(w.m.Legend.ColMax, 2);
    EXPECT_DOUBLE_EQ(w.m.Legend.PMax, 200.0 / (1e4 + 223));
    EXPECT_FALSE(w.m.BlendPanelEnabled());
    EXPECT_TRUE(w.m.CanDifColor());
    EXPECT_FALSE(w.m.CanShowColor());
    w.m.MaxGo();
    EXPECT_DOUBLE_EQ(w.m.Views.ViewPlanes[1].Position, 3);
    EXPECT_DOUBLE_EQ(w.m.Views.ViewPlanes[0].Position, 0);
    EXPECT_DOUBLE_EQ(w.m.Views.ViewPlanes[2].Position, 0);
    w.m.SetBlend();
    EXPECT_FALSE(w.m.Legend.Visible);
    EXPECT_TRUE(w.m.CanShowColor());
}

TEST_F(DoseEval, TypedPointsOnAndJustOutsideTheBox) {
    DiskProject d("P1");
    Window w;
    w.Adopt(*d.p, 4, 5, 6);
    struct Row {
        const char *x, *y, *z;
        bool moved;
    };
    for (const Row& r : {Row{"4", "5", "6", true}, Row{"0", "0", "0", true}, Row{"4.01", "2", "2", false},
                         Row{"2", "-0.01", "2", false}, Row{"2", "2", "6.01", false}, Row{"a", "1", "1", false}}) {
        SCOPED_TRACE(std::string(r.x) + " " + r.y + " " + r.z);
        w.m.Views.GoToVoxel(1, 1, 1);
        EXPECT_EQ(w.m.InspectAt(r.x, r.y, r.z), r.moved);
        if (r.moved) {
            double x = 0;
            ASSERT_TRUE(ParseDouble(r.x, x));
            EXPECT_DOUBLE_EQ(w.m.Views.ViewPlanes[1].Position, std::min(x, 3.0)); // clamped to the last plane
        } else {
            EXPECT_DOUBLE_EQ(w.m.Views.ViewPlanes[1].Position, 1);
        }
    }
}

TEST_F(DoseEval, StructureVisibilityMessages) {
    DiskProject d("P1");
    Window w;
    w.Adopt(*d.p, 8, 8, 8, true, 41, 0);
    const auto active = [&] {
        std::vector<int> a;
        for (int i = 0; i < w.m.Structures()->StrCount; ++i)
            if (w.m.Structures()->StrList[size_t(i)].IsActive) a.push_back(i);
        return a;
    };
    EXPECT_TRUE(active().empty());
    const auto send = [&](int p1, int p2, double d1, int64_t mask) {
        w.m.OnStructureVisibilityMsg(MakeVorenMessage(msg::StructureVisibilityChanged, p1, p2, d1, 0, 0, 0, mask));
    };
    send(-2, 1, 0, 0);
    EXPECT_EQ(active().size(), 41u);
    send(-2, 0, 0, int64_t{1} << 40);
    EXPECT_EQ(active(), std::vector<int>{40});
    send(-1, 1, 3.7, 0);
    EXPECT_EQ(active(), (std::vector<int>{3, 40}));
    send(-1, 0, 40, 0);
    EXPECT_EQ(active(), std::vector<int>{3});
    send(-1, 1, 41, 0); // outside the list: ignored
    send(-1, 1, -1, 0);
    EXPECT_EQ(active(), std::vector<int>{3});
    // Not while the window is off.
    w.m.CleanUp();
    send(-2, 1, 0, 0);
    EXPECT_EQ(w.m.Structures(), nullptr);
}

TEST_F(DoseEval, CurveComboWithThreeAndFourItems) {
    DiskProject d("P1");
    struct Row {
        int structures;
        int item;
        views::CurveTypes type;
    };
    for (const Row& r : {Row{0, 0, views::ctProfileX}, Row{0, 1, views::ctProfileY}, Row{0, 3, views::ctProfileZ},
                         Row{2, 2, views::ctProfileZ}, Row{2, 3, views::ctDVH}}) {
        SCOPED_TRACE(std::to_string(r.structures) + "/" + std::to_string(r.item));
        Window w;
        w.Adopt(*d.p, 4, 4, 4, true, r.structures);
        EXPECT_EQ(w.m.cbCurvesItems.size(), r.structures ? 4u : 3u);
        EXPECT_EQ(w.cv.c.curvtype, views::ctProfileZ);
        w.m.CurvesChange(r.item); // an item past the list is ignored
        EXPECT_EQ(w.cv.c.curvtype, r.type);
        EXPECT_EQ(w.m.ProfileControls, r.type != views::ctDVH);
        EXPECT_EQ(w.m.CanDVH(), r.type == views::ctDVH);
    }
    // DVH mode caption names the mode a click switches to.
    Window w;
    w.Adopt(*d.p, 4, 4, 4, true, 2);
    w.m.CurvesChange(3);
    w.cv.c.hmode = voren::dmDifferential;
    EXPECT_EQ(w.m.DVHCaption(), "Cumulative DVHs");
    const int unz = w.cv.unzooms;
    w.m.ToggleDVHMode();
    EXPECT_EQ(w.cv.c.hmode, voren::dmCumulative);
    EXPECT_EQ(w.m.DVHCaption(), "Differential DVHs");
    EXPECT_EQ(w.cv.unzooms, unz + 1);
    // Back to a profile: the check boxes come back.
    w.m.CurvesChange(0);
    EXPECT_TRUE(w.m.ProfileControls);
    w.m.ShowSig(true);
    EXPECT_TRUE(w.cv.c.ShowSigFlg);
}

TEST_F(DoseEval, RegionRestrictsTheDifference) {
    DiskProject d("P1");
    Window w;
    w.Adopt(*d.p, 4, 4, 4, true, 2);
    auto ext = MakeDose(4, 4, 4, [](int, int, int) { return 0.0; });
    ASSERT_TRUE(w.m.LoadExternalDicom(std::move(ext), "RELATIVE", "x.dcm", *d.p));
    Ui.Messages.clear();
    ASSERT_EQ(w.m.cbGRegionItems, (std::vector<std::string>{"None", "S0", "S1"}));
    ASSERT_TRUE(w.m.SetDifference());
    EXPECT_DOUBLE_EQ(w.m.Difference()->fMax, 334);
    EXPECT_TRUE(w.m.CanRegion());
    w.m.ApplyRegion();
    EXPECT_FALSE(w.m.DSettingFlg);
    EXPECT_FALSE(w.m.CanRegion());
    // Structure 1 holds voxel (1, 1, 1) only.
    w.m.SetRegionItem(2);
    EXPECT_TRUE(w.m.DSettingFlg && w.m.GSettingFlg);
    w.m.ApplyRegion();
    EXPECT_DOUBLE_EQ(w.m.Difference()->fMax, 1 + 1 + 10 + 100);
    EXPECT_EQ(w.cv.c.rgn, 1);
}

TEST_F(DoseEval, GammaPageAnalysesOrganStructures) {
    DiskProject d("P1");
    Window w;
    auto ct = MakeCT(4, 4, 4);
    auto sv = MakeStructures(*ct, 4);
    const char* types[] = {"ORGAN", "CTV", "ORGAN_AT_RISK", "organ"};
    for (size_t s = 0; s < 4; ++s) sv->StrList[s].ROIType = types[s];
    const auto f = [](int i, int j, int k) { return 1.0 + i + 10.0 * j + 100.0 * k; };
    ASSERT_TRUE(w.m.Adopt(std::move(ct), MakeDose(4, 4, 4, f), MakeDose(4, 4, 4, [](int, int, int) { return 0.1; }),
                          std::move(sv), ~uint64_t{0}));
    w.m.Begin(*d.p);
    ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(4, 4, 4, f), "RELATIVE", "x.dcm", *d.p));
    Ui.Messages.clear();
    GammaPageModel g(w.m);
    ASSERT_TRUE(g.ActGammaExecute());
    // A type holding "ORGAN" (case-sensitive) takes part; CTV does not.
    EXPECT_EQ(g.ActiveMask(), 0b0101u);
    ASSERT_EQ(g.sgResults.size(), 2u);
    // A structure without an analysed point has no pass rate (not one of 0).
    g.GDosThr = 2;
    ASSERT_TRUE(g.ActGammaExecute());
    ASSERT_EQ(g.sgResults.size(), 2u);
    for (const auto& row : g.sgResults) EXPECT_EQ(row[2], NoPassRate) << row[0];
}

// The gamma pass rate shows only once a gamma ran on the doses shown: nothing
// before (no 0 standing for a rate nobody computed), nothing again once
// another external dose came, and no number for a gamma that analysed no point.
TEST_F(DoseEval, GammaPassRateShowsOnlyAfterAGamma) {
    DiskProject d("P1");
    Window w;
    GammaPageModel g(w.m);
    const auto f = [](int i, int j, int k) { return 1.0 + i + 10.0 * j + 100.0 * k; };
    ASSERT_TRUE(w.m.Adopt(MakeCT(4, 4, 4), MakeDose(4, 4, 4, f),
                          MakeDose(4, 4, 4, [](int, int, int) { return 0.1; }), nullptr, ~uint64_t{0}));
    w.m.Begin(*d.p);
    g.ReInit();
    EXPECT_EQ(w.m.edPPassed, "");
    ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(4, 4, 4, f), "RELATIVE", "x.dcm", *d.p));
    Ui.Messages.clear();
    EXPECT_EQ(w.m.edPPassed, "") << "an external dose alone has no gamma";
    ASSERT_TRUE(g.ActGammaExecute());
    ASSERT_GT(g.GResults.ganalyzed, 0);
    EXPECT_EQ(w.m.edPPassed, Format("%2.2f", {100.0 * g.GResults.gpass / g.GResults.ganalyzed}));
    // A reference dose threshold above the maximum leaves no point to analyse.
    g.GDosThr = 2;
    ASSERT_TRUE(g.ActGammaExecute());
    EXPECT_EQ(g.GResults.ganalyzed, 0);
    EXPECT_EQ(w.m.edPPassed, NoPassRate);
    ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(4, 4, 4, f), "RELATIVE", "y.dcm", *d.p));
    Ui.Messages.clear();
    EXPECT_EQ(w.m.edPPassed, "") << "the rate of the dose before";
    g.ReInit();
    EXPECT_EQ(w.m.edPPassed, "");
}

TEST_F(DoseEval, CleanUpDropsEverything) {
    DiskProject d("P1");
    Window w;
    w.Adopt(*d.p, 4, 4, 4);
    const int reports = w.reports;
    w.m.CleanUp();
    EXPECT_FALSE(w.m.IsON());
    EXPECT_EQ(w.m.CT(), nullptr);
    EXPECT_EQ(w.m.Dose(), nullptr);
    EXPECT_EQ(w.reports, reports + 1);
    EXPECT_EQ(w.ax.DosVol(), nullptr);
    EXPECT_GE(w.ax.cleans, 1);
}

// The dose inspection shows only the figures of the project shown: after a
// project with a dose and an external dose, one without a dose leaves every
// read-out empty (none of the old values under the units "eV/g").
TEST_F(DoseEval, AProjectWithoutADoseShowsNoValueOfTheOneBefore) {
    DiskProject a("A"), b("B"), none("NONE");
    for (DiskProject* d : {&a, &b}) {
        d->WriteDose(1.0);
        ASSERT_TRUE(d->Save());
    }
    ASSERT_TRUE(none.Save());
    Window w;
    ASSERT_TRUE(w.m.RefreshAnalysis(*a.p));
    ASSERT_TRUE(w.m.LoadExternalProject(b.dir / "B.vpj"));
    w.m.Views.GoToVoxel(1, 2, 3);
    w.m.Render(false, false);
    const DoseViewsModel& v = w.m.Views;
    const std::array<const std::string*, 7> shown{&v.edSag, &v.edAx, &v.edCor, &v.edDose, &v.edDoseSig,
                                                  &v.edeDose, &v.edDosDif};
    for (const std::string* t : shown) ASSERT_FALSE(t->empty());
    ASSERT_EQ(v.edeDose, ShownDose(7.0));

    ASSERT_TRUE(w.m.RefreshAnalysis(*none.p));
    ASSERT_TRUE(w.m.IsON());
    ASSERT_FALSE(w.m.flgDose);
    for (const std::string* t : shown) EXPECT_EQ(*t, "");
    // Nor after a clean-up.
    ASSERT_TRUE(w.m.RefreshAnalysis(*a.p));
    ASSERT_FALSE(v.edDose.empty());
    w.m.CleanUp();
    for (const std::string* t : shown) EXPECT_EQ(*t, "");
}

// The results of a gamma belong to the doses it compared: another external
// dose, or another project, leaves none of them beside the emptied pass rate
// (the rate of the dose where its file put it, the region, the mode).
TEST_F(DoseEval, AnotherExternalDoseOrProjectLeavesNoResultOfTheGammaBefore) {
    DiskProject d("P1");
    ExpectError(doseeval_msg::GridMismatch);
    const auto peak = [](double centre) {
        return [centre](int i, int, int) { return std::exp(-(i - centre) * (i - centre) / 18.0); };
    };
    struct Next {
        const char* what;
        std::function<void(Window&)> load;
    };
    const Next nexts[] = {
        {"another DICOM dose",
         [&](Window& w) {
             ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(30, 3, 3, peak(15), 0.4), "RELATIVE", "y.dcm", *d.p));
         }},
        {"a DICOM dose refused for its grid",
         [&](Window& w) { EXPECT_FALSE(w.m.LoadExternalDicom(MakeDose(3, 3, 3, peak(1), 0.4), "RELATIVE", "z.dcm", *d.p)); }},
        {"another project",
         [&](Window& w) {
             ASSERT_TRUE(w.m.Adopt(MakeCT(30, 3, 3, 0.4), MakeDose(30, 3, 3, peak(15), 0.4), nullptr, nullptr, 0));
             w.m.Begin(*d.p);
         }},
    };
    for (const Next& n : nexts) {
        SCOPED_TRACE(n.what);
        Window w;
        ASSERT_TRUE(w.m.Adopt(MakeCT(30, 3, 3, 0.4), MakeDose(30, 3, 3, peak(15), 0.4),
                              MakeDose(30, 3, 3, [](int, int, int) { return 0.0; }, 0.4), nullptr, 0));
        w.m.Begin(*d.p);
        GammaPageModel g(w.m);
        g.ReInit();
        ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(30, 3, 3, peak(15.5), 0.4), "RELATIVE", "x.dcm", *d.p));
        g.SetDTAText("0.1");
        ASSERT_TRUE(g.ActRestrExecute());
        g.Sync();
        ASSERT_FALSE(w.m.edPPassed.empty());
        ASSERT_EQ(g.stFilePass.rfind("As in its file: ", 0), 0u);
        ASSERT_FALSE(g.stGammaStr.empty());
        ASSERT_GT(g.GResults.ganalyzed, 0);
        n.load(w);
        Ui.Messages.clear();
        g.Sync();
        EXPECT_EQ(w.m.edPPassed, "");
        EXPECT_EQ(g.stFilePass, "");
        EXPECT_EQ(g.stGammaStr, "");
        EXPECT_EQ(g.stgLocal, "");
        EXPECT_FALSE(g.FileMoved);
        EXPECT_EQ(g.GResults.ganalyzed, 0);
        EXPECT_EQ(g.FileResults.ganalyzed, 0);
        EXPECT_TRUE(g.sgResults.empty());
    }
}

// A DICOM dose 2 mm off the MC dose along x: the alignment moves it back and
// says so in mm, the gamma page gives the pass rate of the dose where its
// file puts it beside the aligned one, and the report takes both. A dose
// where the MC dose is is not moved until the user applies a shift.
TEST_F(DoseEval, AlignmentMovesAreWarnedAndTheGammaGivenWhereTheFilePutsTheDose) {
    DiskProject d("P1");
    Window w;
    // A Gaussian along x (sigma 12 mm) on voxels of 4 mm; the external one centred 2 mm further.
    const auto peak = [](double centre) {
        return [centre](int i, int, int) { return std::exp(-(i - centre) * (i - centre) / 18.0); };
    };
    ASSERT_TRUE(w.m.Adopt(MakeCT(30, 3, 3, 0.4), MakeDose(30, 3, 3, peak(15), 0.4),
                          MakeDose(30, 3, 3, [](int, int, int) { return 0.0; }, 0.4), nullptr, 0));
    w.m.Begin(*d.p);
    ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(30, 3, 3, peak(15.5), 0.4), "RELATIVE", "x.dcm", *d.p));
    std::vector<std::string> warnings;
    for (const auto& m : Ui.Messages)
        if (m.Kind == MessageKind::Warning) warnings.push_back(m.Text);
    ASSERT_EQ(warnings.size(), 2u); // the units, then the alignment
    // In the patient's terms (a CT without DICOM orientation lies as head first supine), then along the volume's axes.
    EXPECT_EQ(warnings[1], "Warning: The alignment moved the external dose by 2.00 mm towards the patient's right "
                           "(along the volume's axes x -2.00 mm, y 0.00 mm, z 0.00 mm) before the comparison; the "
                           "gamma pass rate of the dose where its file puts it is shown beside the aligned one");
    EXPECT_TRUE(w.m.ExtMoved());
    EXPECT_EQ(w.m.ExtAsInFile()->GetValueAtVoxel(20, 1, 1), peak(15.5)(20, 1, 1));
    EXPECT_EQ(w.m.stExtType, "Dose type: PHYSICAL");
    Ui.Messages.clear();
    GammaPageModel g(w.m);
    g.SetDTAText("0.1");
    ASSERT_TRUE(g.ActRestrExecute());
    ASSERT_TRUE(g.FileMoved);
    ASSERT_GT(g.GResults.ganalyzed, 50);
    EXPECT_EQ(g.FileResults.ganalyzed, g.GResults.ganalyzed);
    EXPECT_EQ(g.GResults.gpass, g.GResults.ganalyzed); // aligned: every point passes
    EXPECT_LT(g.FileResults.gpass, 0.8 * g.GResults.ganalyzed); // 2 mm off at 1 mm: the slopes fail
    const double rate = 100.0 * g.FileResults.gpass / g.FileResults.ganalyzed;
    EXPECT_EQ(g.stFilePass, "As in its file: " + Format("%2.2f", {rate}) +
                                " %\nmoved by 2.00 mm towards the patient's right (along the volume's axes x "
                                "-2.00 mm, y 0.00 mm, "
                                "z 0.00 mm)");
    const DoseReportData r = g.ReportData(d.p->Path, "P1");
    EXPECT_TRUE(r.gmoved);
    EXPECT_NEAR(r.gshiftmm[0], -2, 1e-12);
    EXPECT_EQ(r.gshiftmm[1], 0);
    EXPECT_EQ(r.gshiftmm[2], 0);
    EXPECT_EQ(r.gtotalfile, g.FileResults.ganalyzed);
    EXPECT_EQ(r.gpassfile, g.FileResults.gpass);
    ASSERT_TRUE(r.gratefile && r.grate);
    EXPECT_DOUBLE_EQ(*r.gratefile, rate);
    EXPECT_DOUBLE_EQ(*r.grate, 100.0);
    // No point to analyse: no rate for the aligned dose, nor for the dose where its file puts it.
    g.GDosThr = 2;
    ASSERT_TRUE(g.ActGammaExecute());
    EXPECT_EQ(w.m.edPPassed, NoPassRate);
    EXPECT_EQ(g.stFilePass.rfind(std::string("As in its file: ") + NoPassRateText + "\nmoved by ", 0), 0u)
        << g.stFilePass;
    EXPECT_FALSE(g.ReportData(d.p->Path, "P1").grate);
    EXPECT_FALSE(g.ReportData(d.p->Path, "P1").gratefile);
    // A relative dose is no plan dose in Gy: the report says what it is.
    EXPECT_EQ(r.exdosetype, "PHYSICAL; summation PLAN, units RELATIVE");

    // Where the MC dose is: no warning, the same rate, until a shift is applied.
    ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(30, 3, 3, peak(15), 0.4), "RELATIVE", "y.dcm", *d.p));
    for (const auto& m : Ui.Messages) EXPECT_EQ(m.Text.find("alignment"), std::string::npos) << m.Text;
    EXPECT_FALSE(w.m.ExtMoved());
    ASSERT_TRUE(g.ActRestrExecute());
    EXPECT_FALSE(g.FileMoved);
    EXPECT_EQ(g.stFilePass, "As in its file: the same (not moved)");
    EXPECT_FALSE(g.ReportData(d.p->Path, "P1").gmoved);
    EXPECT_EQ(g.ReportData(d.p->Path, "P1").gratefile, g.ReportData(d.p->Path, "P1").grate);
    if (auto* c = w.m.Views.Curve()) c->Fields().curvtype = views::ctProfileX;
    w.m.SetShift(0, 3);
    ASSERT_TRUE(w.m.ApplyShifts());
    EXPECT_TRUE(w.m.ExtMoved());
    ASSERT_TRUE(g.ActRestrExecute());
    EXPECT_TRUE(g.FileMoved);
    EXPECT_NEAR(g.FileShiftMm[0], 3, 1e-12); // three quarters of 4 mm
    EXPECT_EQ(g.FileShiftMm[1], 0);
    EXPECT_EQ(g.FileShiftMm[2], 0);
    EXPECT_EQ(g.FileResults.gpass, g.FileResults.ganalyzed);
    EXPECT_LT(g.GResults.gpass, g.GResults.ganalyzed);
}

// A CT of the orientation the release at e667def mirrored, as that release
// wrote it (tests/fixtures/oldproject/ffp, the patient's mirror image) and as
// the one at 0f42821 did (oldproject-0f42821/ffp, proper; both measured with
// numpy in import.txt), in the same files. An RT Dose from the folder of the
// CT's series: refused on the mirror image, with the imports' message, and
// nothing changes; taken on the proper CT without a word. From a folder
// without it: taken on both with the warning that it cannot be told.
TEST_F(DoseEval, AnRTDoseIsRefusedOnlyOnACTKnownToBeMirrored) {
    const fs::path frame = vtest::fixturesDir() / "frame" / "ffp";
    for (const char* release : {"oldproject", "oldproject-0f42821"})
        for (const bool seriesAtHand : {false, true}) {
            SCOPED_TRACE(std::string(release) + (seriesAtHand ? ", series at hand" : ", no series"));
            DiskProject d("P1");
            const fs::path old = vtest::fixturesDir() / release / "ffp";
            for (const char* ext : {".ctvh", ".ctvb", "-ixdicom.dta"})
                fs::copy_file(old / (std::string("old") + ext), d.dir / (std::string("P1") + ext));
            const bool mirrored =
                vtest::readFile(old / "import.txt").find("mirrored=yes\n") != std::string::npos;
            TCTVolume stored(d.dir.path().string(), "P1");
            stored.LoadHeaderFromFile();
            ASSERT_EQ(stored.Error, 0);
            ASSERT_GT(stored.UIDCount, 0);
            auto ct = MakeCT(4, 4, 4);
            ct->vTransform = stored.vTransform;
            ct->UIDCount = stored.UIDCount;
            Window w;
            ASSERT_TRUE(w.m.Adopt(std::move(ct), MakeDose(4, 4, 4, [](int, int, int) { return 1.0; }),
                                  MakeDose(4, 4, 4, [](int, int, int) { return 0.01; }), nullptr,
                                  ~uint64_t{0}));
            w.m.Begin(*d.p);
            Ui.Messages.clear();
            const bool refused = mirrored && seriesAtHand;
            if (refused) ExpectError("is the patient's mirror image");
            const std::string file =
                ((seriesAtHand ? frame : d.dir.path() / "elsewhere") / "dose.dcm").string();
            EXPECT_EQ(
                w.m.LoadExternalDicom(MakeDose(4, 4, 4, [](int, int, int) { return 2.0; }), "GY", file, *d.p),
                !refused);
            const auto said = [&](MessageKind kind, const std::string& text) {
                return std::any_of(Ui.Messages.begin(), Ui.Messages.end(),
                                   [&](const auto& m) { return m.Kind == kind && m.Text == text; });
            };
            EXPECT_EQ(
                said(MessageKind::Error,
                     "Error: The project's CT is the patient's mirror image (the earlier version that "
                     "imported it exchanged right and left; image orientation 1\\0\\0\\0\\-1\\0, as its "
                     "DICOM series in " +
                         frame.string() + " shows): import the CT again before importing an RT Dose onto it"),
                refused);
            EXPECT_EQ(
                said(MessageKind::Warning,
                     "Warning: The project's CT was imported by an earlier version, and whether it is the "
                     "patient's mirror image (image orientation 1\\0\\0\\0\\-1\\0) cannot be told from its "
                     "files: the RT Dose is placed on it as on a proper CT. Import the CT again from its "
                     "DICOM series to tell it (where the new CT equals this one voxel for voxel, the project "
                     "keeps its structures, plan and dose; where it differs, this CT was a mirror image)"),
                !seriesAtHand);
            if (refused) {
                ASSERT_EQ(Ui.Messages.size(), 1u);
                EXPECT_EQ(w.m.Ext(), nullptr);
                EXPECT_EQ(w.m.DoseOrigin, doNone);
            } else {
                EXPECT_NE(w.m.Ext(), nullptr);
                EXPECT_EQ(w.m.DoseOrigin, doTPS);
                // The report's page says it too, and says nothing of a CT told proper.
                const GammaPageModel g(w.m);
                EXPECT_EQ(g.ReportData(d.dir.path().string(), "P1").DoseWarnings,
                          seriesAtHand ? std::vector<std::string>{}
                                       : std::vector<std::string>{std::string(CTFrameReportWarning)});
            }
        }
}

// The Dose Type of a DICOM dose: an uncertainty grid is refused and changes
// nothing; any other type shows under the dose's name and in the report.
TEST_F(DoseEval, DicomDoseTypes) {
    DiskProject d("P1");
    Window w;
    w.Adopt(*d.p, 4, 4, 4);
    ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(4, 4, 4, [](int, int, int) { return 1.0; }), "GY", "a.dcm", *d.p,
                                      "EFFECTIVE"));
    EXPECT_EQ(w.m.stExtType, "Dose type: EFFECTIVE");
    const TDosVolume* before = w.m.Ext();
    Ui.Messages.clear();
    ExpectError("dose type ERROR");
    EXPECT_FALSE(w.m.LoadExternalDicom(MakeDose(4, 4, 4, [](int, int, int) { return 2.0; }), "GY", "b.dcm", *d.p,
                                       "ERROR"));
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, "Error: The RT Dose is of dose type ERROR: an uncertainty grid, not a dose to evaluate");
    EXPECT_EQ(w.m.Ext(), before);
    EXPECT_EQ(w.m.stExt, "a.dcm");
    EXPECT_EQ(w.m.stExtType, "Dose type: EFFECTIVE");
    GammaPageModel g(w.m);
    ASSERT_TRUE(g.ActGammaExecute());
    EXPECT_EQ(g.ReportData(d.p->Path, "P1").exdosetype, "EFFECTIVE");
    // The summation type and the units of a dose that is not a plan dose in Gy go into the report too.
    for (const auto& [summation, kind] : std::vector<std::pair<std::string, std::string>>{
             {"PLAN", "PHYSICAL"}, {"BEAM", "PHYSICAL; summation BEAM, units GY"},
             {"FRACTION", "PHYSICAL; summation FRACTION, units GY"}, {"", "PHYSICAL; summation not given, units GY"}}) {
        SCOPED_TRACE(summation);
        ASSERT_TRUE(w.m.LoadExternalDicom(MakeDose(4, 4, 4, [](int, int, int) { return 1.0; }), "GY", "c.dcm", *d.p,
                                          "PHYSICAL", summation));
        Ui.Messages.clear();
        ASSERT_TRUE(g.ActGammaExecute());
        EXPECT_EQ(g.ReportData(d.p->Path, "P1").exdosetype, kind);
    }
    // Another project's dose has no Dose Type.
    DiskProject other("P2", 4, 4, 4);
    other.WriteDose(1.0);
    ASSERT_TRUE(other.Save());
    ASSERT_TRUE(w.m.LoadExternalProject(fs::path(other.p->Path) / "P2.vpj"));
    EXPECT_EQ(w.m.stExtType, "");
}

// A message shown while an external dose is replaced may repaint the views
// (a message box runs the event loop): they never read the dose that goes.
TEST_F(DoseEval, AMessageDuringTheReplacementOfTheExternalDoseRepaintsNoFreedDose) {
    DiskProject cur("CUR"), other("OTH");
    cur.WriteDose(1.0);
    ASSERT_TRUE(cur.Save());
    other.WriteDose(2.0);
    ASSERT_TRUE(other.Save());
    std::array<views::SliceView, 3> views;
    FakeCurves cv;
    DoseEvalModel m{{&views[0], &views[1], &views[2]}, &cv, DoseViewsHost{}, DoseEvalHost{}};
    ASSERT_TRUE(m.RefreshAnalysis(*cur.p));
    // Each message repaints the read-outs of every view, as a message box over them would.
    struct Repainting : HeadlessUiServices {
        std::function<void()> repaint;
        void ShowMessage(MessageKind kind, const std::string& text) override {
            HeadlessUiServices::ShowMessage(kind, text);
            if (repaint) repaint();
        }
    } ui;
    int repaints = 0;
    ui.repaint = [&] {
        ++repaints;
        for (views::SliceView& v : views) {
            v.Slice().Project = cur.p.get();
            v.SetClientSize(400, 400);
            v.cipi = {v.State().imgD.iPos.X + 0.5, v.State().imgD.iPos.Y + 0.5};
            v.CoarseFlg() = true;
            v.BuildOverlayText();
        }
    };
    ScopedUiServices scope(ui);
    ASSERT_TRUE(m.LoadExternalProject(other.dir / "OTH.vpj"));
    m.Views.GoToVoxel(2, 3, 1);
    // Replaced by a DICOM dose (its units undetermined: a warning), then by
    // one on another grid (an error): each message repaints.
    ASSERT_TRUE(m.LoadExternalDicom(MakeDose(4, 5, 6, [](int, int, int) { return 3.0; }), "RELATIVE", "rt.dcm",
                                    *cur.p));
    ASSERT_TRUE(m.LoadExternalProject(other.dir / "OTH.vpj"));
    EXPECT_FALSE(m.LoadExternalDicom(MakeDose(3, 4, 4, [](int, int, int) { return 1.0; }), "RELATIVE", "x.dcm",
                                     *cur.p));
    EXPECT_GE(repaints, 2);
    bool refused = false;
    for (const auto& msg : ui.Messages) refused = refused || msg.Text == doseeval_msg::GridMismatch;
    EXPECT_TRUE(refused);
}
