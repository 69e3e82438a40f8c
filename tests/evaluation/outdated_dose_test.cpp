// A dose that no longer fits its plan or geometry, read by the windows: the
// ways a dose becomes outdated (the CT segmentation's "Ok", a plan imported,
// a plan rebuilt from machine logs, a project file of an earlier release that
// says so) against the windows' models that read it (Plan and Dose, Dose
// Evaluation with its report and its external project, the dose curve
// comparison with its report, the profile test, the DICOM export).
// Each still shows and writes the dose, and says that it is outdated; of a
// valid dose nothing is said.
#include "dose/CTVolume.h"
#include "doseeval_fakes.h"
#include "evaluation/CurveComparison.h"
#include "evaluation/DoseEvalModel.h"
#include "evaluation/GammaPageModel.h"
#include "geometry/DicomEncoder.h"
#include "geometry/DicomHelpers.h"
#include "geometry/ProjectCTImport.h"
#include "geometry/Segmentation.h"
#include "model/Messages.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "phasespace/PTestModel.h"
#include "setup/DynaDecModel.h"
#include "setup/PlanImportModel.h"
#include "support/dlglogs.h"
#include "support/plandoseproject.h"
#include "support/testsupport.h"
#include "views/PlanDoseModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace voren;
using namespace voren::evaluation;

namespace {

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

class OutdatedDoseWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // The program folder with the material database that a segmentation takes.
        ASSERT_TRUE(LoadPathsConfig((vtest::fixturesDir() / "geometry" / "programfolder").string()));
        // The project of the Plan and Dose tests, with a plan the machine
        // logs of the fixtures were recorded for (three beams of 60 leaves).
        auto p = vtest::MakePlanDoseProject(dir.path());
        p->ReCreateLinac(6, 2);
        vtest::SetDlgLogPlan(p->Linac());
        vtest::ClaimDose(*p);
        ASSERT_TRUE(p->SaveToFile());
        ASSERT_TRUE(dicom::WriteDefaultDICOMInternalData(dir / "PDP"));
        vpj = p->Filename;
    }
    std::unique_ptr<TProject> Read() {
        auto p = std::make_unique<TProject>("", "", "", 1, 2);
        EXPECT_TRUE(p->LoadFromFile(vpj));
        p->Filename = vpj.string();
        return p;
    }
    std::unique_ptr<TCTVolume> CT() {
        auto ct = std::make_unique<TCTVolume>(dir.path().string(), "PDP");
        ct->LoadFromFile();
        EXPECT_EQ(ct->Error, 0);
        return ct;
    }
    std::vector<std::string> Said(MessageKind kind) const {
        std::vector<std::string> out;
        for (const auto& m : ui.Messages)
            if (m.Kind == kind) out.push_back(m.Text);
        return out;
    }

    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
    fs::path vpj;
};

TEST_F(OutdatedDoseWindows, EveryWindowSaysSoAndStillShowsIt) {
    const std::string asSaved = vtest::readFile(vpj);
    struct Way {
        const char* name;
        std::function<void(TProject&)> make; // on the project as read
        bool outdated;
        bool fileSaysSo; // its project file marks it (not only the project open)
    } ways[] = {
        {"a valid dose", [](TProject&) {}, false, false},
        {"the CT segmentation's Ok",
         [this](TProject& p) {
             auto ct = CT();
             ProjectSegmentation project(p);
             TSegmentation dialog;
             ASSERT_TRUE(dialog.Open(*ct, project.Geometry())) << (ui.Messages.empty() ? "" : ui.Messages.back().Text);
             ASSERT_TRUE(dialog.SaveAsZelVoxLocal(project, *ct));
         },
         true, true},
        {"a plan imported",
         [this](TProject& p) {
             auto ct = CT();
             PlanImportModel m(p);
             m.PlanFileName = (vtest::fixturesDir() / "rtplan" / "static_fields.dcm").string();
             m.CTVol = ct.get();
             ASSERT_TRUE(m.DecodePlan());
             ASSERT_TRUE(m.DoImport(300));
         },
         true, false},
        {"a plan rebuilt from machine logs",
         [](TProject& p) {
             DynaDecModel m(p);
             ASSERT_TRUE(m.Start(vtest::DlgLogFiles()));
             ASSERT_TRUE(m.SetUniform(true));
             ASSERT_TRUE(m.SetSamplingTime("150"));
             ASSERT_EQ(m.CreatePlan(), DynaDecModel::CreateResult::Rebuilt);
         },
         true, false},
        {"INVD=1 in an earlier release's file",
         [&](TProject& p) {
             std::string t = asSaved;
             t.replace(t.find("INVD=0\r\n"), 8, "INVD=1\r\n");
             vtest::writeFile(vpj, t);
             ASSERT_TRUE(p.LoadFromFile(vpj));
         },
         true, true},
    };
    const std::string warning = OutdatedDoseWarning();
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        const bool outdated = w.outdated;
        vtest::writeFile(vpj, asSaved);
        auto p = Read();
        w.make(*p);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(p->DoseIsOutdated(), outdated);
        ui.Messages.clear();

        // Plan and Dose: the slices' note (SliceView), the exports' messages.
        views::PlanDoseHost host;
        host.Project = [&] { return p.get(); };
        views::PlanDoseModel plan(views::PlanDosePanels{}, host);
        ASSERT_TRUE(plan.LoadVolumes(*p));
        plan.SetupPanels();
        plan.InitControls();
        ASSERT_TRUE(plan.flgDose && plan.IsOn());
        EXPECT_EQ(plan.DoseOutdatedWarning(), outdated ? warning : "");
        ASSERT_TRUE(plan.ExportDoseText((dir / "dose.txt").string()));
        EXPECT_EQ(Said(MessageKind::Warning), outdated ? std::vector<std::string>{warning} : std::vector<std::string>{});

        // Dose Evaluation: the side bar, the report's page; the project's own
        // file loaded as the external project says what the file says.
        dosetest::FakeSlice ax, sg, co;
        dosetest::FakeCurves cv;
        DoseEvalModel eval{{&ax, &sg, &co}, &cv, DoseViewsHost{}, DoseEvalHost{}};
        ASSERT_TRUE(eval.RefreshAnalysis(*p));
        EXPECT_EQ(eval.lbOutdated, outdated ? warning : "");
        ASSERT_TRUE(eval.LoadExternalProject(vpj));
        const std::string ext = OutdatedDoseWarning("the external project PDP");
        std::vector<std::string> both;
        if (outdated) both.push_back(warning);
        if (w.fileSaysSo) both.push_back(ext);
        EXPECT_EQ(eval.OutdatedWarnings(), both);
        EXPECT_EQ(GammaPageModel(eval).ReportData(dir.path().string(), "PDP").DoseWarnings, both);
        for (const std::string& line : both) EXPECT_TRUE(Contains(eval.lbOutdated, line)) << eval.lbOutdated;
        if (both.empty()) {
            EXPECT_EQ(eval.lbOutdated, "");
        }

        // The dose curve comparison (its window and its report) and the
        // profile test of the phase-space page: their calculated curves.
        CurveComparison comparison(VolumeInfoOf(*p));
        EXPECT_EQ(comparison.OutdatedWarning(), outdated ? warning : "");
        const std::vector<std::string> lines = comparison.ReportLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "# " + warning), outdated ? 1 : 0);
        phasespace::PTestModel profile;
        ASSERT_TRUE(profile.LoadDose(*p));
        EXPECT_EQ(profile.Get().Outdated, outdated ? warning : "");

        // The DICOM export: written, and its message says so.
        std::string message;
        fs::remove(ProjectRTDoseFile(dir.path(), "PDP"));
        ASSERT_TRUE(ExportProjectRTDose(*p, false, message)) << message;
        EXPECT_TRUE(fs::exists(ProjectRTDoseFile(dir.path(), "PDP")));
        EXPECT_EQ(Contains(message, warning), outdated) << message;
        EXPECT_TRUE(message.starts_with(RTDoseExportedText(ProjectRTDoseFile(dir.path(), "PDP"), false))) << message;
    }
}

} // namespace
