// The scripted gamma analysis on small projects on disk: identical and
// changed external doses, the region by name, the extended analysis with and
// without structures, the report hook, the loader's refusals, and the
// current project left alone.
#include "evaluation/ScriptGamma.h"

#include "dose/DoseShift.h"
#include "dose/ProjectVolumes.h"
#include "evaluation/CurvReportModel.h"
#include "evaluation/DoseEvalModel.h"
#include "geometry/CTImport.h"
#include "geometry/DoseImport.h"
#include "model/DoseCalib.h"
#include "model/MacroScript.h"
#include "model/PathsConfig.h"
#include "model/Format.h"
#include "run/ChildProcess.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "support/ctimportproject.h"
#include "support/foldersnapshot.h"
#include "support/plandoseproject.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

using namespace voren;
using namespace voren::evaluation;
namespace fs = std::filesystem;

namespace {

vtest::PlanDoseProjectSpec Spec(int structures = 3) {
    vtest::PlanDoseProjectSpec s;
    s.nx = 24;
    s.ny = 16;
    s.nz = 20;
    s.res = 0.5;
    s.structures = structures;
    return s;
}

// A CT project `id` in `dir` with the plan-dose files, saved as "<id>.vpj".
std::unique_ptr<TProject> MakeProject(const fs::path& dir, const std::string& id,
                                      const vtest::PlanDoseProjectSpec& s, double zExtra = 0) {
    vtest::WritePlanDoseFiles(dir, id, s);
    auto p = std::make_unique<TProject>(id, "Gamma " + id, (dir / (id + ".vpj")).string(), 1, 2);
    p->Id = id;
    p->Path = dir.string();
    p->Patient.Model = pmCT;
    auto& ph = p->Patient.Phantom;
    ph.Xmin = -s.nx * s.res / 2;
    ph.Xmax = s.nx * s.res / 2;
    ph.Ymin = -s.ny * s.res / 2;
    ph.Ymax = s.ny * s.res / 2;
    ph.Zmin = -s.nz * s.res / 2;
    ph.Zmax = s.nz * s.res / 2 + zExtra;
    ph.Nx = s.nx;
    ph.Ny = s.ny;
    ph.Nz = s.nz;
    p->Linac().ResetFields(1);
    p->Linac().Field(0).weight = 1;
    p->Linac().Field(0).bdose = 200;
    p->Linac().nBeams = 1;
    p->Linac().PlanFractions = 2;
    if (s.dose) vtest::ClaimDose(*p);
    EXPECT_TRUE(p->SaveToFile());
    p->Changed = false;
    return p;
}

// Rewrites the project's binary dose after `change`.
void RewriteDose(const TProject& p, const std::function<void(TDosVolume&)>& change) {
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> d, u;
    bool lct = false, ld = true, lu = true;
    ASSERT_TRUE(LoadProjectVolumes(p, ct, d, u, lct, ld, lu, 0, 0));
    change(*d);
    d->SaveBinary(fs::path(p.Path) / (p.Id + "-dose.bin"), *u);
}

// Rewrites the project's binary dose with an uncertainty of relative(voxel) times the dose.
void RewriteUncertainty(const TProject& p, const std::function<double(int64_t)>& relative) {
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> d, u;
    bool lct = false, ld = true, lu = true;
    ASSERT_TRUE(LoadProjectVolumes(p, ct, d, u, lct, ld, lu, 0, 0));
    for (int64_t i = 0; i < d->VoxelCount(); ++i) u->dose()[i] = relative(i) * d->dose()[i];
    d->SaveBinary(fs::path(p.Path) / (p.Id + "-dose.bin"), *u);
}
void RewriteUncertainty(const TProject& p, double relative) {
    RewriteUncertainty(p, [relative](int64_t) { return relative; });
}

struct Scripted : ::testing::Test {
    HeadlessUiServices ui;
    std::unique_ptr<ScopedUiServices> scope;
    vtest::TempDir dir;
    std::unique_ptr<TProject> ref, ext;
    TProject placeholder{"Current", "The current project", "cur.vpj", 1, 2};

    void SetUp() override {
        ui.SetMacroMode(true);
        scope = std::make_unique<ScopedUiServices>(ui);
        SetCurrentProject(&placeholder);
    }
    void TearDown() override { SetCurrentProject(nullptr); }

    void Make(int structures = 3) {
        ref = MakeProject(dir / "ref", "PDP", Spec(structures));
        ext = MakeProject(dir / "ext", "EXT", Spec(structures));
    }
    ScriptGammaArgs Args() const {
        ScriptGammaArgs a;
        a.ExternalFile = ext ? ext->Filename : "";
        a.DoseCrit = 3;
        a.DTA = 0.3;
        a.RefThr = 0.1;
        a.EvalThr = 0;
        a.UncLimit = 0.7;
        return a;
    }
    bool Has(const std::string& text, KindOfOutput kind) const {
        return std::any_of(ui.ConsoleLog.Lines.begin(), ui.ConsoleLog.Lines.end(),
                           [&](const auto& l) { return l.Text == text && l.Kind == kind; });
    }
    bool Has(const std::string& text) const { return Has(text, koText); }
    // The current project and the reference project's file stay as they were.
    void ExpectProjectsUntouched(const std::string& refFileBefore) const {
        EXPECT_EQ(&CurrentProject(), &placeholder);
        EXPECT_EQ(CurrentProject().Id, "Current");
        EXPECT_EQ(vtest::readFile(ref->Filename), refFileBefore);
    }
};

TEST_F(Scripted, IdenticalDosesPassEverywhereAndPrintTheParameters) {
    Make();
    const std::string before = vtest::readFile(ref->Filename);
    ScriptGammaArgs a = Args();
    TGammaResults r;
    ScriptGammaOutcome o;
    ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, r, o));
    EXPECT_GT(r.ganalyzed, 100);
    EXPECT_EQ(r.gpass, r.ganalyzed);
    EXPECT_EQ(a.Region, "Whole distribution");
    EXPECT_EQ(o.RegionIndex, -1);
    EXPECT_TRUE(Has("Loading the project dose distribution..."));
    EXPECT_TRUE(Has("Loading the external dose distribution..."));
    EXPECT_TRUE(Has("Gamma analysis with parameters:", koUnderLined));
    EXPECT_TRUE(Has("   Refrence is the project dose"));
    EXPECT_TRUE(Has("   Dose difference: 3.0 % (Global)"));
    EXPECT_TRUE(Has("   DTA: 0.3 cm"));
    EXPECT_TRUE(Has("   Dose threshold: 10.0 %"));
    EXPECT_TRUE(Has("   Evaluated dose threshold: 0.0 %"));
    EXPECT_TRUE(Has("   Uncertainty limit (2 sigma): 70.0 %"));
    EXPECT_TRUE(Has("   Region: Whole distribution"));
    EXPECT_EQ(r.gTotal, 0); // no extended analysis
    ExpectProjectsUntouched(before);
}

TEST_F(Scripted, ChangedExternalDoseFailsSomePointsEitherWayRound) {
    Make();
    RewriteDose(*ext, [](TDosVolume& d) { parallel_shvox(d, 0, 3); });
    for (bool extRef : {false, true})
        for (bool local : {false, true}) {
            ScriptGammaArgs a = Args();
            a.ExternalIsReference = extRef;
            a.Local = local;
            a.DTA = 0.1;
            a.DoseCrit = 1;
            TGammaResults r;
            ScriptGammaOutcome o;
            ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, r, o));
            EXPECT_GT(r.ganalyzed, 0);
            EXPECT_LT(r.gpass, r.ganalyzed) << extRef << local;
            EXPECT_EQ(r.gaLocal, local);
            EXPECT_TRUE(Has(extRef ? "   Refrence is the external dose" : "   Refrence is the project dose"));
            EXPECT_TRUE(Has(local ? "   Dose difference: 1.0 % (Local)" : "   Dose difference: 1.0 % (Global)"));
        }
}

TEST_F(Scripted, ExternalReferenceIsHeldToTheExternalUncertainty) {
    Make();
    struct Row {
        double project, external; // relative uncertainties
        bool noneAnalysed;
    };
    for (const Row& r : {Row{0.02, 0.3, true}, Row{0.3, 0.02, false}}) {
        SCOPED_TRACE(r.external);
        RewriteUncertainty(*ref, r.project);
        RewriteUncertainty(*ext, r.external);
        ScriptGammaArgs a = Args();
        a.ExternalIsReference = true;
        a.UncLimit = 0.1;
        TGammaResults limited, all;
        ScriptGammaOutcome o;
        ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, limited, o));
        a.UncLimit = 0; // no uncertainty test
        ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, all, o));
        ASSERT_GT(all.ganalyzed, 0);
        EXPECT_EQ(limited.ganalyzed, r.noneAnalysed ? 0 : all.ganalyzed);
    }
}

struct RegionCase {
    const char* name;
    int index;
    const char* after;
};

TEST_F(Scripted, RegionIsTheLastStructureWhoseIdOrNameHoldsTheName) {
    Make(4); // IDs 1..4; names PTV, Spinal cord, Ring 1, Ring 2
    const RegionCase cases[] = {{"ptv", 0, "ptv"},          {"cord", 1, "cord"},
                                {"r", 3, "r"},              {"ring 1", 2, "ring 1"},
                                {"3", 2, "3"},              {"", -1, "Whole distribution"},
                                {"liver", -1, "Whole distribution"}};
    for (const auto& c : cases) {
        ScriptGammaArgs a = Args();
        a.Region = c.name;
        TGammaResults r;
        ScriptGammaOutcome o;
        ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, r, o)) << c.name;
        EXPECT_EQ(o.RegionIndex, c.index) << c.name;
        EXPECT_EQ(a.Region, c.after);
        EXPECT_TRUE(Has(std::string("   Region: ") + c.after));
        if (c.index == 0) {
            EXPECT_EQ(r.ganalyzed, r.analyzed[size_t(c.index)]);
            EXPECT_GT(r.analyzed[size_t(c.index)], 0) << c.name;
        }
    }
}

TEST_F(Scripted, ExtendedAnalysisNamesStructuresAndGivesAgreementByIndex) {
    Make(4);
    // Structure 3 is a BOLUS: not analysed in the extended analysis.
    {
        std::unique_ptr<TCTVolume> ct;
        std::unique_ptr<TDosVolume> d, u;
        bool lct = true, ld = false, lu = false;
        ASSERT_TRUE(LoadProjectVolumes(*ref, ct, d, u, lct, ld, lu, 0, 0));
        std::unique_ptr<TStrucVolume> sv;
        ASSERT_TRUE(LoadStructureVolume(*ref, sv, ct.get()));
        sv->StrList[3].ROIType = "BOLUS";
        sv->StrList[1].ID = "PTV2";
        sv->StrList[0].ID = "PTV";
        sv->SaveToFile();
    }
    RewriteDose(*ext, [](TDosVolume& d) {
        for (int64_t i = 0; i < d.VoxelCount(); ++i) d.dose()[i] *= 1.04;
    });
    ScriptGammaArgs a = Args();
    a.Extended = true;
    a.RefThr = 0.001; // the low doses of the spinal cord count too
    TGammaResults r;
    ScriptGammaOutcome o;
    ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, r, o));
    EXPECT_EQ(r.sNames[0], "PTV");
    EXPECT_EQ(r.sTypes[0], "PTV");
    EXPECT_EQ(r.sNames[1], "PTV2");
    EXPECT_EQ(r.sTypes[1], "ORGAN");
    EXPECT_TRUE(r.sNames[3].empty());
    EXPECT_EQ(r.analyzed[3], 0);
    EXPECT_EQ(r.gTotal, 3);
    EXPECT_EQ(o.AgreementCount, 3);
    // Agreement values by index, each the structure's own.
    for (int s : {0, 1, 2}) {
        EXPECT_GT(o.Agreement[size_t(s)], 0) << s;
        EXPECT_LT(o.Agreement[size_t(s)], 100) << s;
    }
    EXPECT_NE(o.Agreement[0], o.Agreement[1]);
    EXPECT_EQ(o.Agreement[3], 0);
    EXPECT_FALSE(o.ReportWritten);
}

TEST_F(Scripted, ReportGoesThroughTheWriterWithTheAnalysisValues) {
    Make(3);
    ScriptGammaArgs a = Args();
    a.Report = true;
    a.Region = "cord";
    int calls = 0;
    DoseReportData seen;
    std::vector<double> ai;
    bool result = true;
    DoseReportWriter w = [&](DoseReportData& d) {
        ++calls;
        seen = d;
        seen.DVHchart = nullptr;
        for (int s = 0; s < 3; ++s) ai.push_back(d.DVHchart ? d.DVHchart->GetAI(s) : -2);
        return result;
    };
    TGammaResults r;
    ScriptGammaOutcome o;
    ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, r, o, w));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.report_name, (dir / "ref" / "PDP-dose_report.pdf").string());
    EXPECT_EQ(o.ReportFile, seen.report_name);
    EXPECT_TRUE(o.ReportWritten);
    EXPECT_EQ(seen.ProjectId, "PDP");
    EXPECT_EQ(seen.exprojname, ext->Filename);
    EXPECT_EQ(seen.doseunits, "eV/g");
    EXPECT_TRUE(seen.IsVoren);
    EXPECT_EQ(seen.greg, 1);
    EXPECT_EQ(seen.gtotal, r.ganalyzed);
    EXPECT_EQ(seen.gpass, r.gpass);
    EXPECT_EQ(seen.grate, ReportPassRate(r.gpass, r.ganalyzed));
    EXPECT_DOUBLE_EQ(seen.gdos, 3);
    EXPECT_DOUBLE_EQ(seen.gdta, 0.3);
    EXPECT_DOUBLE_EQ(seen.gunc, 0.7);
    EXPECT_DOUBLE_EQ(seen.gthr, 0.1);
    EXPECT_GT(seen.rep_sigma, 0);
    EXPECT_GT(seen.rep_esigma, 0);
    EXPECT_EQ(seen.gResults.analyzed, r.analyzed);
    ASSERT_EQ(ai.size(), 3u);
    for (int s = 0; s < 3; ++s) EXPECT_DOUBLE_EQ(ai[size_t(s)], o.Agreement[size_t(s)]);
    EXPECT_TRUE(Has("The report has been saved in the file: " + seen.report_name));

    // A writer that fails: the analysis reports failure and claims no file.
    ui.ConsoleLog.Clear();
    result = false;
    ScriptGammaArgs b = Args();
    b.Report = true;
    EXPECT_FALSE(ScriptGammaAnalysis(*ref, b, r, o, w));
    EXPECT_FALSE(o.ReportWritten);
    EXPECT_FALSE(Has("The report has been saved in the file: " + seen.report_name));
    // No writer at all: the same, with an error line.
    ui.ConsoleLog.Clear();
    EXPECT_FALSE(ScriptGammaAnalysis(*ref, b, r, o));
    EXPECT_TRUE(Has("Error: The report cannot be saved in the file: " + seen.report_name + " ", koError));
}

TEST_F(Scripted, ExtendedWithoutStructuresWarnsAndStillSucceeds) {
    Make(0);
    for (bool report : {false, true}) {
        ScriptGammaArgs a = Args();
        a.Extended = true;
        a.Report = report;
        a.Region = "ptv";
        TGammaResults r;
        r.gTotal = 7;
        ScriptGammaOutcome o;
        o.AgreementCount = 5;
        int calls = 0;
        ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, r, o, [&](DoseReportData&) { return ++calls > 0; }));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(r.gTotal, 0);
        EXPECT_EQ(o.AgreementCount, 0);
        EXPECT_GT(r.ganalyzed, 0);
        EXPECT_EQ(a.Region, "Whole distribution");
        EXPECT_TRUE(Has("No structures were found in the project. ", koWarning));
        EXPECT_TRUE(Has("No extended analysis was done and the report was not created", koWarning));
    }
}

TEST_F(Scripted, ExternalProjectsThatCannotBeComparedAreRefused) {
    Make();
    const std::string before = vtest::readFile(ref->Filename);
    // Not a project.
    vtest::writeFile(dir / "junk.vpj", "no project here\n");
    // A project without a dose.
    auto nodose = MakeProject(dir / "nodose", "ND", Spec());
    fs::remove(dir / "nodose" / "ND-dose.bin");
    // A project whose grid differs only in the z voxel size.
    auto rz = MakeProject(dir / "rz", "RZ", Spec());
    {
        // The binary dose takes its grid from the CT header: a CT 0.5 cm longer in z.
        std::unique_ptr<TCTVolume> ct;
        std::unique_ptr<TDosVolume> d, u;
        bool lct = true, ld = false, lu = false;
        ASSERT_TRUE(LoadProjectVolumes(*rz, ct, d, u, lct, ld, lu, 0, 0));
        TVolume::Bounds b = ct->GetBounds();
        b.zMax += 0.5;
        TCTVolume ct2(rz->Path, "RZ", b, ct->SizeX, ct->SizeY, ct->SizeZ, lbCT, 0, TCTVolume::Margin::None);
        std::copy(ct->ct(), ct->ct() + ct->VoxelCount(), ct2.ct());
        ct2.SetMaxMin();
        ct2.SaveToFile();
    }
    // A project whose file claims no dose, with one put back beside it.
    vtest::PlanDoseProjectSpec none = Spec();
    none.dose = false;
    auto unclaimed = MakeProject(dir / "unclaimed", "UN", none);
    vtest::WritePlanDoseFiles(dir / "unclaimed", "UN", Spec());
    const std::pair<std::string, std::string> cases[] = {
        {(dir / "junk.vpj").string(), "Error: The file is not a valid VOREN project"},
        {(dir / "missing.vpj").string(), "Error: The file is not a valid VOREN project"},
        {nodose->Filename, "Error: Unable to load a dose distribution in of the external project "},
        {rz->Filename, "Error: The external dose distribution does not match the one in the current project"},
        {unclaimed->Filename, "Error: The segment S3 of the project UN is not calculated: the file " +
                                  (dir / "unclaimed" / "UN-dose.bin").string() + " is not the project's dose"}};
    for (const auto& [file, error] : cases) {
        ui.ConsoleLog.Clear();
        ScriptGammaArgs a = Args();
        a.ExternalFile = file;
        TGammaResults r;
        ScriptGammaOutcome o;
        EXPECT_FALSE(ScriptGammaAnalysis(*ref, a, r, o)) << file;
        EXPECT_TRUE(Has(error, koError)) << file << "\n" << ui.ConsoleLog.Text();
        EXPECT_FALSE(Has("Gamma analysis with parameters:", koUnderLined));
        ExpectProjectsUntouched(before);
    }
    // A project file cut at its end: the last error line (the one the
    // exchange file keeps) names the file and what is wrong; the file stays.
    const std::string whole = vtest::readFile(rz->Filename);
    vtest::writeFile(rz->Filename, whole.substr(0, whole.size() - 40));
    ui.ConsoleLog.Clear();
    ScriptGammaArgs a = Args();
    a.ExternalFile = rz->Filename;
    TGammaResults r;
    ScriptGammaOutcome o;
    EXPECT_FALSE(ScriptGammaAnalysis(*ref, a, r, o));
    EXPECT_TRUE(Has("Error: The file is not a valid VOREN project", koError)) << ui.ConsoleLog.Text();
    const auto& lines = ui.ConsoleLog.Lines;
    const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const auto& l) { return l.Kind == koError; });
    ASSERT_NE(last, lines.rend());
    EXPECT_EQ(last->Text.rfind("Error: The project file is incomplete: " + rz->Filename + ": it ends at line ", 0), 0u)
        << last->Text;
    EXPECT_EQ(vtest::readFile(rz->Filename), whole.substr(0, whole.size() - 40));
    ExpectProjectsUntouched(before);
}

// The project's own dose is read only where its project file claims it as a
// file of this user: otherwise the analysis says why and reads nothing.
TEST_F(Scripted, TheProjectsDoseIsReadOnlyWhereItsFileClaimsIt) {
    vtest::PlanDoseProjectSpec none = Spec();
    none.dose = false;
    ext = MakeProject(dir / "ext", "EXT", Spec());
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    const fs::path folder = dir / "ref";
    const std::vector<Case> cases = {
        {"a dose put back after the project file stopped claiming it",
         [&] {
             ref = MakeProject(folder, "PDP", none);
             vtest::WritePlanDoseFiles(folder, "PDP", Spec());
         },
         "Error: The segment S3 of the project PDP is not calculated: the file " + (folder / "PDP-dose.bin").string() +
             " is not the project's dose"},
        {"no dose claimed and none there", [&] { ref = MakeProject(folder, "PDP", none); },
         "Error: The segment S3 of the project PDP is not calculated: the project has no dose"},
        {"a claimed dose that is a link to another project's",
         [&] {
             ref = MakeProject(folder, "PDP", Spec());
             fs::remove(folder / "PDP-dose.bin");
             fs::create_symlink(dir / "ext" / "EXT-dose.bin", folder / "PDP-dose.bin");
         },
         "Error: The dose file " + (folder / "PDP-dose.bin").string() + " of the project PDP is a link: it is not read"},
    };
    for (const bool plain : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(plain ? "plain" : "extended");
            fs::remove_all(folder);
            c.make();
            const std::string before = vtest::FolderSnapshot(folder);
            ui.ConsoleLog.Clear();
            ScriptGammaArgs a = Args();
            a.FromProject = true;
            a.Extended = !plain;
            TGammaResults r;
            ScriptGammaOutcome o;
            EXPECT_FALSE(ScriptGammaAnalysis(*ref, a, r, o));
            EXPECT_TRUE(Has(c.error, koError)) << ui.ConsoleLog.Text();
            EXPECT_FALSE(Has("Gamma analysis with parameters:", koUnderLined));
            EXPECT_EQ(vtest::FolderSnapshot(folder), before);
        }
}

// A plain run (no extended analysis, no report, no region) reads neither the
// structures nor the CT voxels and works the uncertainty test out from the
// dose file: the same counts as the extended run, which holds them all; the
// same console lines as before up to the analysis. A CT whose voxel file is
// cut still fails the plain run, with the CT load's own error.
TEST_F(Scripted, PlainRunCountsAsTheRunThatHoldsEverything) {
    Make();
    // Uncertainties above the limit in some voxels, so that the test leaves points out.
    RewriteUncertainty(*ref, [](int64_t i) { return i % 5 == 0 ? 0.3 : 0.02; });
    RewriteDose(*ext, [](TDosVolume& d) { parallel_shvox(d, 0, 3); });
    const auto args = [this](double uncLimit, bool extended) {
        ScriptGammaArgs a = Args();
        a.UncLimit = uncLimit;
        a.DTA = 0.1;
        a.DoseCrit = 1;
        a.Extended = extended;
        return a;
    };
    TGammaResults plain, full, open;
    ScriptGammaOutcome o;
    ui.ConsoleLog.Clear();
    ScriptGammaArgs a = args(0.1, false);
    ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, plain, o));
    const auto plainLines = ui.ConsoleLog.Lines;
    a = args(0.1, true);
    ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, full, o));
    EXPECT_GT(full.gTotal, 0); // the structures were there for the extended run
    EXPECT_EQ(plain.gTotal, 0);
    EXPECT_GT(plain.ganalyzed, 0);
    EXPECT_EQ(plain.ganalyzed, full.ganalyzed);
    EXPECT_EQ(plain.gpass, full.gpass);
    EXPECT_EQ(plain.goutside, full.goutside);
    EXPECT_EQ(plain.gbelow, full.gbelow);
    // The test left points out.
    a = args(0, false);
    ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, open, o));
    EXPECT_LT(plain.ganalyzed, open.ganalyzed);
    // The lines of the loads: the project's dose and uncertainty, then the external ones.
    std::vector<std::string> loads;
    for (const auto& l : plainLines)
        if (l.Text.find("Loading") != std::string::npos) loads.push_back(l.Text);
    ASSERT_GE(loads.size(), 2u);
    EXPECT_EQ(loads.front(), "Loading the project dose distribution...");
    EXPECT_NE(std::find(loads.begin(), loads.end(), "Loading the external dose distribution..."), loads.end());

    // The CT's voxel file cut: refused by the plain run as by the full one.
    const fs::path voxels = fs::path(ref->Path) / (ref->Id + ".ctvb");
    fs::resize_file(voxels, fs::file_size(voxels) / 2);
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "plain");
        ui.ConsoleLog.Clear();
        a = args(0.7, extended);
        TGammaResults r;
        EXPECT_FALSE(ScriptGammaAnalysis(*ref, a, r, o));
        EXPECT_TRUE(std::any_of(ui.ConsoleLog.Lines.begin(), ui.ConsoleLog.Lines.end(),
                                [](const auto& l) { return l.Kind == koError; }))
            << ui.ConsoleLog.Text();
    }
}

TEST_F(Scripted, ProjectWithoutDoseGivesFalse) {
    Make();
    fs::remove(dir / "ref" / "PDP-dose.bin");
    ScriptGammaArgs a = Args();
    TGammaResults r;
    ScriptGammaOutcome o;
    EXPECT_FALSE(ScriptGammaAnalysis(*ref, a, r, o));
    EXPECT_FALSE(Has("Loading the external dose distribution..."));
}

TEST_F(Scripted, LoaderWorksInMacroModeOnlyAndHandsOverCopies) {
    Make();
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> d, u;
    bool lct = false, ld = true, lu = true;
    ASSERT_TRUE(LoadProjectVolumes(*ref, ct, d, u, lct, ld, lu, 0, 0));
    std::unique_ptr<TDosVolume> ed, eu;
    ui.SetMacroMode(false);
    EXPECT_FALSE(LoadExternalProjectDose(ext->Filename, *d, ed, eu, 0.7));
    EXPECT_FALSE(ed);
    ui.SetMacroMode(true);
    ASSERT_TRUE(LoadExternalProjectDose(ext->Filename, *d, ed, eu, 0.7));
    ASSERT_TRUE(ed && eu);
    EXPECT_TRUE(SameDoseGrid(*ed, *d));
    EXPECT_EQ(ed->fMax, d->fMax);
}

// The external project is read without a lock; nothing in its folder
// changes, not even what a killed command of its owner left there.
TEST_F(Scripted, TheExternalProjectIsReadWithoutALockAndNothingInItsFolderChanges) {
    Make();
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> d, u;
    bool lct = false, ld = true, lu = true;
    ASSERT_TRUE(LoadProjectVolumes(*ref, ct, d, u, lct, ld, lu, 0, 0));
    fs::create_directories(dir / "ext" / ".ctimport.voren-tmp-Ab12Cd");
    vtest::writeFile(dir / "ext" / ".ctimport.voren-tmp-Ab12Cd" / "EXT.ctvh", "left by a killed import\n");
    const std::string before = vtest::FolderSnapshot(dir / "ext");
    std::unique_ptr<TDosVolume> ed, eu;
    ASSERT_TRUE(LoadExternalProjectDose(ext->Filename, *d, ed, eu, 0.7));
    EXPECT_EQ(vtest::FolderSnapshot(dir / "ext"), before);
}

// The DICOM road: a CT imported from a DICOM series, an RT Dose of the same
// patient, and a project dose that is that dose divided by the calibration
// factor (no calibration file: 1s; 200 MU, 2 fractions: factor 400).
class ImportProject : public vtest::ScratchCTProject {
public:
    explicit ImportProject(fs::path folder) : ScratchCTProject(std::move(folder), "DI", 5) {}
};

struct DicomRoad : Scripted {
    vtest::TempDir program;
    fs::path dcm;
    std::unique_ptr<TProject> di;
    void Build() {
        fs::copy(vtest::fixturesDir() / "geometry" / "programfolder", program.path(), fs::copy_options::recursive);
        ASSERT_TRUE(LoadPathsConfig(program.path().string()));
        const fs::path folder = dir / "di";
        fs::create_directories(folder);
        ImportProject ip(folder);
        TDicomImport imp(ip);
        ASSERT_TRUE(imp.Auto_Process({false, false, false}, vtest::fixturesDir() / "ctseries" / "hfs"));
        TCTVolume ct(folder.string(), "DI");
        ct.LoadFromFile();
        ASSERT_EQ(ct.Error, 0);
        dcm = dir / "rtdose";
        fs::create_directories(dcm);
        fs::copy_file(vtest::fixturesDir() / "rtdose" / "hfs.dcm", dcm / "d.dcm");
        auto imported = ImportRTDoseCommand(ct, dcm);
        ASSERT_TRUE(imported);
        TDosVolume d(folder.string(), "DI", ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, kodRaw);
        TDosVolume u(folder.string(), "DI", ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, kodSTU);
        for (int64_t i = 0; i < ct.VoxelCount(); ++i) {
            d.dose()[i] = imported->dose()[i] / 400;
            u.dose()[i] = 0.01 * d.dose()[i];
        }
        d.SaveBinary(folder / "DI-dose.bin", u);
        ASSERT_EQ(d.Error, 0);
        di = std::make_unique<TProject>("DI", "DICOM road", (folder / "DI.vpj").string(), 1, 2);
        di->Id = "DI";
        di->Path = folder.string();
        di->Patient.Model = pmCT;
        auto& ph = di->Patient.Phantom;
        ph.Xmin = ct.xMin;
        ph.Xmax = ct.xMax;
        ph.Ymin = ct.yMin;
        ph.Ymax = ct.yMax;
        ph.Zmin = ct.zMin;
        ph.Zmax = ct.zMax;
        ph.Nx = ct.SizeX;
        ph.Ny = ct.SizeY;
        ph.Nz = ct.SizeZ;
        di->Linac().ResetFields(1);
        di->Linac().Field(0).weight = 1;
        di->Linac().Field(0).bdose = 200;
        di->Linac().nBeams = 1;
        di->Linac().PlanFractions = 2;
        vtest::ClaimDose(*di);
        ASSERT_TRUE(di->SaveToFile());
        ui.ConsoleLog.Clear();
    }
    ScriptGammaArgs DicomArgs() const {
        ScriptGammaArgs a;
        a.FromProject = false;
        a.DicomFolder = dcm;
        a.RefThr = 0.1;
        a.UncLimit = 0.05;
        a.ExternalIsReference = true;
        return a;
    }
};

TEST_F(DicomRoad, ConvertsToGyAlignsAndMatchesTheImportedDose) {
    Build();
    const std::string before = vtest::readFile(di->Filename);
    for (bool extRef : {true, false}) {
        ui.ConsoleLog.Clear();
        // The first pass without a calibration (the factor of 1s), the second with one.
        const bool calibrated = !extRef;
        if (calibrated) {
            ASSERT_TRUE(SaveDoseCalibration(*di, TDoseCalib{}));
        }
        ScriptGammaArgs a = DicomArgs();
        a.ExternalIsReference = extRef;
        a.Report = true;
        TGammaResults r;
        ScriptGammaOutcome o;
        DoseReportData seen;
        ASSERT_TRUE(ScriptGammaAnalysis(*di, a, r, o, [&](DoseReportData& d) {
            seen = d;
            return true;
        })) << ui.ConsoleLog.Text();
        EXPECT_EQ(a.ExternalFile, (dcm / "d.dcm").string());
        EXPECT_TRUE(Has("Converting the project dose to Gy:", koUnderLined));
        EXPECT_TRUE(Has("  MUs:  200"));
        EXPECT_TRUE(Has("  Fractions: 2"));
        EXPECT_TRUE(Has("  Calibration factor:  400"));
        EXPECT_EQ(Has(kNoDoseCalibration, koWarning), !calibrated);
        EXPECT_TRUE(Has("Applying fine displacements to the external dose:", koUnderLined));
        // A DICOM reference has no uncertainty: the limit is 0.
        EXPECT_TRUE(Has(extRef ? "   Uncertainty limit (2 sigma): 0.0 %" : "   Uncertainty limit (2 sigma): 5.0 %"));
        ASSERT_GT(r.ganalyzed, 100);
        EXPECT_EQ(r.gpass, r.ganalyzed);
        // No structures: the report was not asked for.
        EXPECT_TRUE(Has("No structures were found in the project. ", koWarning));
        EXPECT_TRUE(seen.report_name.empty());
    }
    EXPECT_EQ(&CurrentProject(), &placeholder);
    EXPECT_EQ(vtest::readFile(di->Filename), before);
}

// An RT Dose in RELATIVE units is compared as it stands beside the project's
// dose in Gy: the dose axis of the report's DVH chart they share says
// "Rel.", as the Dose Evaluation window's read-out of such a dose, not "Gy";
// one in Gy keeps it.
TEST_F(DicomRoad, ARelativeRTDoseSharesNoGyAxisInTheReport) {
    Build();
    // One structure over the dose's upper half, for the DVHs.
    TCTVolume ct(di->Path, "DI");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    auto d = ImportRTDoseCommand(ct, dcm);
    ASSERT_TRUE(d);
    d->SetMaxMin();
    TStrucVolume sv(ct, di->Path, "DI");
    for (int32_t k = 0; k < ct.SizeZ; ++k)
        for (int32_t j = 0; j < ct.SizeY; ++j)
            for (int32_t i = 0; i < ct.SizeX; ++i)
                if (d->GetValueAtVoxel(i, j, k) > 0.5 * d->fMax) sv.SetStrucValueAtVoxel(i, j, k, 0, true);
    sv.StrCount = 1;
    sv.StrList[0].ID = sv.StrList[0].Name = sv.StrList[0].ROIType = "PTV";
    sv.StrList[0].IsActive = true;
    sv.SaveToFile();
    ASSERT_EQ(sv.Error, 0);
    std::string bytes = vtest::readFile(dcm / "d.dcm");
    const std::string gy("\x04\x30\x02\x00" "CS\x02\x00" "GY", 10);
    ASSERT_NE(bytes.find(gy), std::string::npos);
    struct Case {
        const char* units;
        std::string axis;
    };
    for (const Case& c : {Case{"GY", "Dose [Gy (Monte Carlo not calibrated)]"}, Case{"RELATIVE", "Dose [Rel.]"}}) {
        SCOPED_TRACE(c.units);
        std::string file = bytes;
        const std::string units = std::string(c.units) + (std::string(c.units).size() % 2 ? " " : "");
        file.replace(file.find(gy), gy.size(),
                     std::string("\x04\x30\x02\x00" "CS", 6) + char(units.size()) + '\0' + units);
        vtest::writeFile(dcm / "d.dcm", file);
        ScriptGammaArgs a = DicomArgs();
        a.Report = true;
        a.Extended = true;
        TGammaResults r;
        ScriptGammaOutcome o;
        std::string title, shown;
        ASSERT_TRUE(ScriptGammaAnalysis(*di, a, r, o, [&](DoseReportData& rd) {
            if (rd.DVHchart) title = rd.DVHchart->Bottom.Title;
            shown = rd.doseunits;
            return true;
        })) << ui.ConsoleLog.Text();
        ASSERT_EQ(o.DoseUnits, c.units);
        EXPECT_EQ(title, c.axis);
        EXPECT_EQ("Dose [" + shown + "]", c.axis);
        EXPECT_GT(o.Agreement[0], 0);
    }
}

// A damaged calibration file gives no Gy: the analysis (and its report)
// stops with the file and the line, before any gamma is computed; so does a
// value that converts but cannot be, and values whose factor under- or
// overflows the doses in Gy.
TEST_F(DicomRoad, ADamagedCalibrationFileStopsTheAnalysis) {
    Build();
    const auto file = [](const std::string& meas, const std::string& cal, const std::string& bsfLine) {
        return "# VOREN DOSE CALIBRATION FILE\r\nD-REF-MEAS=" + meas + "\r\nD-REF-CAL=" + cal + "\r\nMU-REF=100\r\n" +
               bsfLine + "\r\n# End-of-file\r\n";
    };
    const std::string damaged = "Error: The dose calibration file is damaged: " + DoseCalibrationFile(*di).string();
    const std::string range = " [Gy/MU g/eV], outside 1E-150 to 1E150, the factors doses in Gy can be computed with";
    const struct {
        std::string text, error;
    } cases[] = {
        {file("1", "1", "BSG=1"), damaged + ", line 5: the key \"BSG\" is not one of D-REF-MEAS, D-REF-CAL, MU-REF and BSF"},
        {file("1", "1", "BSF=0"), damaged + ", line 5: the value \"0\" of BSF is not above 0"},
        {file("1", "-1", "BSF=1"), damaged + ", line 3: the value \"-1\" of D-REF-CAL is not above 0"},
        {file("1e300", "1e-300", "BSF=1"),
         damaged + ", line 2: the value \"1e300\" of D-REF-MEAS is out of range: the calibration factor BSF x "
                   "D-REF-MEAS / MU-REF / D-REF-CAL is about 1E598" + range},
        // Factors that under- or overflow the doses in Gy: a gamma over zeros, not a calibration.
        {file("1", "1", "BSF=1e-320"), damaged + ", line 5: the value \"1e-320\" of BSF is too small to compute with "
                                                 "(below 2.2E-308)"},
        {file("1", "1e300", "BSF=1"),
         damaged + ", line 3: the value \"1e300\" of D-REF-CAL is out of range: the calibration factor BSF x "
                   "D-REF-MEAS / MU-REF / D-REF-CAL is about 1E-302" + range},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ui.ConsoleLog.Clear();
        vtest::writeFile(DoseCalibrationFile(*di), c.text);
        ScriptGammaArgs a = DicomArgs();
        a.Report = true;
        TGammaResults r;
        ScriptGammaOutcome o;
        bool reported = false;
        EXPECT_FALSE(ScriptGammaAnalysis(*di, a, r, o, [&](DoseReportData&) { return reported = true; }));
        EXPECT_TRUE(Has(c.error, koError)) << ui.ConsoleLog.Text();
        EXPECT_FALSE(Has("Gamma analysis with parameters:", koUnderLined));
        EXPECT_FALSE(reported);
    }
}

TEST_F(DicomRoad, ZeroFractionsOrMissingDoseStopTheAnalysis) {
    Build();
    di->Linac().PlanFractions = 0;
    ScriptGammaArgs a = DicomArgs();
    TGammaResults r;
    ScriptGammaOutcome o;
    EXPECT_FALSE(ScriptGammaAnalysis(*di, a, r, o));
    EXPECT_TRUE(Has("Error: The number of fractions or the plan MUs is zero", koError));
    EXPECT_FALSE(Has("Gamma analysis with parameters:", koUnderLined));
    // No RT Dose in the folder: the import's error and "Script.Error".
    di->Linac().PlanFractions = 2;
    vtest::TempDir empty;
    a.DicomFolder = empty.path();
    CurrentScriptParams().SP_Macomm.clear();
    EXPECT_FALSE(ScriptGammaAnalysis(*di, a, r, o));
    EXPECT_EQ(CurrentScriptParams().SP_Macomm, script::Error);
    EXPECT_TRUE(Has("Error: DICOM-RTDOSE files not found! The folder holds no DICOM files", koError));
}

// CTs of the orientation the release at e667def mirrored, by that release
// (tests/fixtures/oldproject/ffp, the patient's mirror image) and by the one
// at 0f42821 (tests/fixtures/oldproject-0f42821/ffp, proper; both measured
// with numpy in import.txt), in the same files. Their series in the DICOM
// folder tells them apart: the mirror image takes no RT Dose (the analysis
// stops with the refusal and "Script.Error" before the RT Dose is read, and
// nothing in the folder changes), the proper CT takes it without a word.
// Without the series, both take it with the warning that it cannot be told,
// on the console and in the outcome's dose warnings.
TEST_F(Scripted, AnRTDoseIsRefusedOnlyOnACTKnownToBeMirrored) {
    const fs::path frame = vtest::fixturesDir() / "frame" / "ffp";
    const fs::path doseOnly = dir / "rtdose";
    fs::create_directories(doseOnly);
    fs::copy_file(frame / "dose.dcm", doseOnly / "dose.dcm");
    const std::string untold =
        "Warning: The project's CT was imported by an earlier version, and whether it is the patient's "
        "mirror image (image orientation 1\\0\\0\\0\\-1\\0) cannot be told from its files: the RT Dose is "
        "placed on it as on a proper CT. Import the CT again from its DICOM series to tell it (where the new "
        "CT equals this one voxel for voxel, the project keeps its structures, plan and dose; where it "
        "differs, this CT was a mirror image)";
    for (const char* release : {"oldproject", "oldproject-0f42821"})
        for (const bool seriesAtHand : {false, true}) {
            SCOPED_TRACE(std::string(release) + (seriesAtHand ? ", series at hand" : ", no series"));
            const fs::path folder = dir / release / (seriesAtHand ? "with" : "without");
            fs::create_directories(folder);
            for (const auto& e : fs::directory_iterator(vtest::fixturesDir() / release / "ffp"))
                fs::copy_file(e.path(), folder / e.path().filename());
            const bool mirrored =
                vtest::readFile(folder / "import.txt").find("mirrored=yes\n") != std::string::npos;
            TProject old("", "", "", 1, 2);
            ASSERT_TRUE(old.LoadForReading(folder / "old.vpj"));
            vtest::ClaimDose(old);
            old.InvalidDose = 0;
            TCTVolume ct(folder.string(), "old");
            ct.LoadFromFile();
            ASSERT_EQ(ct.Error, 0);
            TDosVolume d(folder.string(), "old", ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, kodRaw);
            TDosVolume u(folder.string(), "old", ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, kodSTU);
            for (int64_t i = 0; i < ct.VoxelCount(); ++i) {
                d.dose()[i] = 0.02;
                u.dose()[i] = 1e-4;
            }
            d.SaveBinary(folder / "old-dose.bin", u);
            ASSERT_EQ(d.Error, 0);
            const std::string before = vtest::FolderSnapshot(folder);
            ui.ConsoleLog.Clear();
            CurrentScriptParams().SP_Macomm.clear();
            ScriptGammaArgs a = Args();
            a.FromProject = false;
            a.DicomFolder = seriesAtHand ? frame : doseOnly;
            a.Report = true;
            TGammaResults r;
            ScriptGammaOutcome o;
            std::optional<std::vector<std::string>> reported;
            const bool ran = ScriptGammaAnalysis(old, a, r, o, [&](DoseReportData& d) {
                reported = d.DoseWarnings;
                return true;
            });
            const bool refused = mirrored && seriesAtHand;
            EXPECT_EQ(ran, !refused) << ui.ConsoleLog.Text();
            EXPECT_EQ(Has(untold, koWarning), !seriesAtHand) << ui.ConsoleLog.Text();
            EXPECT_EQ(o.DoseWarnings.size(), seriesAtHand ? 0u : 1u);
            if (!seriesAtHand && !o.DoseWarnings.empty()) {
                EXPECT_EQ(o.DoseWarnings[0].Kind, "CT_FRAME");
                EXPECT_EQ(o.DoseWarnings[0].Text, untold);
            }
            // The report's page says it too, and says nothing of a CT told proper.
            if (ran) {
                ASSERT_TRUE(reported);
                EXPECT_EQ(*reported, seriesAtHand ? std::vector<std::string>{}
                                                  : std::vector<std::string>{std::string(CTFrameReportWarning)});
            }
            if (refused) {
                EXPECT_TRUE(Has(
                    "Error: The project's CT is the patient's mirror image (the earlier version that "
                    "imported it exchanged right and left; image orientation 1\\0\\0\\0\\-1\\0, as its DICOM "
                    "series in " +
                        frame.string() + " shows): import the CT again before importing an RT Dose onto it",
                    koError))
                    << ui.ConsoleLog.Text();
                EXPECT_EQ(CurrentScriptParams().SP_Macomm, script::Error);
                EXPECT_EQ(ui.ConsoleLog.Text().find("DICOM RTDOSE Import"), std::string::npos)
                    << ui.ConsoleLog.Text();
            } else {
                EXPECT_GT(r.ganalyzed, 0);
            }
            EXPECT_EQ(vtest::FolderSnapshot(folder), before);
        }
}

// The Dose Type of the DICOM dose (tools/make_rtdose_fixtures.py): an
// uncertainty grid ends the analysis with the error naming it and
// "Script.Error"; a biologically weighted dose is compared with the warning
// naming it, and the outcome keeps the type for the report. The dose where
// the project dose is is not moved, and its pass rate as in its file is the
// aligned one.
TEST_F(DicomRoad, DoseTypesAndAnUnmovedDose) {
    Build();
    const struct {
        const char* file;
        bool ok;
        const char* line;
        KindOfOutput kind;
    } cases[] = {
        {"hfs.dcm", true, "Dose type: PHYSICAL", koText},
        {"hfs-effective.dcm", true,
         "Warning: The RT Dose is of dose type EFFECTIVE (a biologically weighted dose), not PHYSICAL: it is compared "
         "as it stands",
         koWarning},
        {"hfs-error.dcm", false, "Error: The RT Dose is of dose type ERROR: an uncertainty grid, not a dose to evaluate",
         koError},
        {"hfs-fraction.dcm", true,
         "Warning: The RT Dose is not a plan dose in Gy (dose summation type FRACTION, dose units GY)", koWarning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ui.ConsoleLog.Clear();
        fs::copy_file(vtest::fixturesDir() / "rtdose" / c.file, dcm / "d.dcm", fs::copy_options::overwrite_existing);
        CurrentScriptParams().SP_Macomm.clear();
        ScriptGammaArgs a = DicomArgs();
        TGammaResults r;
        ScriptGammaOutcome o;
        EXPECT_EQ(ScriptGammaAnalysis(*di, a, r, o), c.ok);
        EXPECT_TRUE(Has(c.line, c.kind)) << ui.ConsoleLog.Text();
        if (!c.ok) {
            EXPECT_EQ(CurrentScriptParams().SP_Macomm, script::Error);
            EXPECT_FALSE(Has("Gamma analysis with parameters:", koUnderLined));
            continue;
        }
        const std::string file = c.file;
        EXPECT_EQ(o.DoseType, file == "hfs-effective.dcm" ? "EFFECTIVE" : "PHYSICAL");
        EXPECT_EQ(o.DoseSummation, file == "hfs-fraction.dcm" ? "FRACTION" : "PLAN");
        // What the console warned of the dose, for the data-exchange file.
        if (file == "hfs.dcm") {
            EXPECT_TRUE(o.DoseWarnings.empty());
        } else {
            ASSERT_EQ(o.DoseWarnings.size(), 1u);
            EXPECT_EQ(o.DoseWarnings[0].Kind, file == "hfs-fraction.dcm" ? "SUMMATION_UNITS" : "DOSE_TYPE");
            EXPECT_EQ(o.DoseWarnings[0].Text, c.line);
        }
        EXPECT_TRUE(o.Aligned);
        EXPECT_FALSE(o.Moved());
        EXPECT_TRUE(Has("  No shift: the external dose is compared where its file puts it"));
        EXPECT_EQ(o.AsInFile.ganalyzed, r.ganalyzed);
        EXPECT_EQ(o.AsInFile.gpass, r.gpass);
    }
}

// A shifted copy against "plastimatch gamma" with the same options (3 %,
// 3 mm, global, 10 % of the reference maximum, voxel centres).
void WriteMha(const TDosVolume& v, const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    out << "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
        << "CompressedData = False\nTransformMatrix = 1 0 0 0 1 0 0 0 1\n"
        << Format("Offset = %.6f %.6f %.6f\n",
                  {(v.xMin + v.resX / 2) * 10, (v.yMin + v.resY / 2) * 10, (v.zMin + v.resZ / 2) * 10})
        << Format("ElementSpacing = %.6f %.6f %.6f\n", {v.resX * 10, v.resY * 10, v.resZ * 10})
        << Format("DimSize = %d %d %d\n", {v.SizeX, v.SizeY, v.SizeZ})
        << "ElementType = MET_FLOAT\nElementDataFile = LOCAL\n";
    std::vector<float> f(size_t(v.VoxelCount()));
    for (size_t n = 0; n < f.size(); ++n) f[n] = float(v.dose()[n]);
    out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size() * sizeof(float)));
}

TEST_F(Scripted, ShiftedCopyAgreesWithPlastimatchGamma) {
    const fs::path plastimatch = "/usr/bin/plastimatch";
    if (!fs::exists(plastimatch)) GTEST_SKIP() << "plastimatch is not installed";
    // A grid finer than the distance criterion.
    vtest::PlanDoseProjectSpec fine = Spec(0);
    fine.nx = 60;
    fine.ny = 40;
    fine.nz = 50;
    fine.res = 0.2;
    ref = MakeProject(dir / "ref", "PDP", fine);
    ext = MakeProject(dir / "ext", "EXT", fine);
    RewriteDose(*ext, [](TDosVolume& d) {
        parallel_shvox(d, 0, 3);
        parallel_shvox(d, 0, 3);
        parallel_shvox(d, 2, -2);
        for (int64_t i = 0; i < d.VoxelCount(); ++i) d.dose()[i] *= 1.03;
    });
    ScriptGammaArgs a = Args();
    a.UncLimit = 1;
    TGammaResults r;
    ScriptGammaOutcome o;
    ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, r, o));
    ASSERT_GT(r.ganalyzed, 5000);
    ASSERT_LT(r.gpass, r.ganalyzed);
    // The doses as the analysis loaded them.
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> d, u, e, eu;
    bool lct = false, ld = true, lu = true;
    ASSERT_TRUE(LoadProjectVolumes(*ref, ct, d, u, lct, ld, lu, ScriptDoseLoadLimit, 0));
    ASSERT_TRUE(LoadExternalProjectDose(ext->Filename, *d, e, eu, ScriptDoseLoadLimit));
    WriteMha(*d, dir / "ref.mha");
    WriteMha(*e, dir / "cmp.mha");
    ChildProcess p;
    ASSERT_TRUE(p.Start({plastimatch,
                         {"gamma", "--interp-search", "--ref-only-threshold", "--analysis-threshold", "0.1", "--dose-tolerance", "0.03",
                          "--dta-tolerance", "3", "--output-text", (dir / "gamma.txt").string(),
                          (dir / "ref.mha").string(), (dir / "cmp.mha").string()},
                         {},
                         {},
                         dir / "log.txt"}));
    vtest::PollUntil([&] { return !p.IsRunning(); }, std::chrono::minutes(5));
    ASSERT_TRUE(fs::exists(dir / "gamma.txt")) << vtest::readFile(dir / "log.txt");
    double rate = -1, analysed = -1;
    std::ifstream in(dir / "gamma.txt");
    for (std::string line; std::getline(in, line);) {
        const std::string value = line.substr(line.find('\t') + 1);
        if (line.rfind("pass_rate(%)", 0) == 0) ParseDouble(value, rate);
        if (line.rfind("number_of_analysis_voxels", 0) == 0) ParseDouble(value, analysed);
    }
    ASSERT_GT(rate, 0) << vtest::readFile(dir / "gamma.txt");
    const double ours = 100.0 * r.gpass / r.ganalyzed;
    std::printf("pass rate: VOREN %.3f %% of %d, plastimatch %.3f %% of %.0f\n", ours, r.ganalyzed, rate, analysed);
    // The engine searches along the 26 directions of a cube shell, plastimatch
    // around each point: never more passing points here, a few per cent fewer.
    EXPECT_LE(ours, rate + 0.5);
    EXPECT_NEAR(ours, rate, 4);
    EXPECT_NEAR(r.ganalyzed, analysed, 0.01 * analysed);
}

} // namespace
