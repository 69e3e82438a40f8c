// A dose that no longer fits its plan or geometry, read by the batch steps
// that use it: the ways a project file comes to claim such a dose (the CT
// segmentation's "Ok", which marks it and saves; a file an earlier release
// left marked) against every step that reads it (the plane export in eV/g and
// in Gy, the gamma analysis against an RT Dose and against another project,
// with its DVH agreement and its PDF report). Each step still runs and ends
// as it would (exit status 0, DEX status 4), and says so: on the console, in
// a "VEX_DOSE_WARNING" table of DEX.xml and on the report's page; of a valid
// dose nothing is said.
#include "dose/CTVolume.h"
#include "geometry/ProjectCTImport.h"
#include "geometry/Segmentation.h"
#include "model/Format.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "support/rtdoseproject.h"
#include "support/runtool.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

using Outcome = vtest::BatchOutcome;

size_t Count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
    return n;
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

// The CT segmentation dialog's "Ok" on project `id` in `dir`: new geometry
// files, the dose marked outdated, the project saved.
void SegmentationOk(const fs::path& dir, const std::string& id) {
    voren::HeadlessUiServices ui;
    voren::ScopedUiServices scope(ui);
    ASSERT_TRUE(voren::LoadPathsConfig(vtest::ProgramAppDir()));
    voren::TProject p("", "", "", 1, 2);
    ASSERT_TRUE(p.LoadFromFile(dir / (id + ".vpj")));
    p.Filename = (dir / (id + ".vpj")).string();
    voren::TCTVolume ct(dir.string(), id);
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    voren::ProjectSegmentation project(p);
    voren::TSegmentation dialog;
    ASSERT_TRUE(dialog.Open(ct, project.Geometry()));
    ASSERT_TRUE(dialog.SaveAsZelVoxLocal(project, ct));
}

class OutdatedDose : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::MakeRTDoseProject(dir.path(), logs.path(), made);
        fs::create_directories(ext);
        vtest::MakeRTDoseProject(ext, logs.path(), other, "q");
    }
    Outcome Run(const std::string& macro) {
        vtest::writeFile(dir / "m.vma", macro);
        return vtest::RunBatch({"p.vpj", "m.vma"}, dir.path(), logs.path());
    }
    std::string XPath(const std::string& expr) const { return vtest::XPathText(dir / "DEX.xml", expr, dir.path()); }
    std::string Pdf(const fs::path& pdf) const {
        return vtest::RunTool("/usr/bin/pdftotext", {"-layout", pdf.string(), "-"}, dir.path()).output;
    }

    vtest::TempDir dir, logs;
    fs::path ext = dir / "ext";
    vtest::RTDoseProject made, other;
};

TEST_F(OutdatedDose, EveryBatchStepSaysSoAndStillRuns) {
    const fs::path vpj = dir / "p.vpj";
    const std::string asMade = vtest::readFile(vpj);
    ASSERT_NE(asMade.find("INVD=0\r\n"), std::string::npos);
    ASSERT_NE(asMade.find("SEGMENT(4)calculated=1\r\n"), std::string::npos);
    struct Way {
        const char* name;
        std::function<void()> make; // from the project as made
        bool outdated;
    } ways[] = {
        {"a valid dose", [] {}, false},
        {"the CT segmentation's Ok", [&] { SegmentationOk(dir.path(), "p"); }, true},
        {"INVD=1 in an earlier release's file",
         [&] {
             std::string t = asMade;
             Replace(t, "INVD=0\r\n", "INVD=1\r\n");
             vtest::writeFile(vpj, t);
         },
         true},
    };
    const std::string plane = voren::Format("save.dose.plane \\dir=2 \\plane=%.2f \\format=dat", {made.plane});
    const fs::path planeFile = dir / (voren::Format("coronal-dose-plane-(%d)", {voren::Trunc(made.plane * 100)}) + ".dat");
    const fs::path report = dir / "p-dose_report.pdf";
    const std::string dicom = "set.dicom.repository \\path=" + made.rtdose.string() + "\n";
    const std::string voren = "set.voren.repository \\path=" + ext.string() + "\n";
    struct Step {
        const char* name;
        std::string macro;
        fs::path file; // what it writes; empty: DEX.xml's gamma table
    } steps[] = {
        {"plane in eV/g", plane + "\n", planeFile},
        {"plane in Gy", plane + " \\Gy\n", planeFile},
        {"gamma against an RT Dose", dicom + "gamma \\threshold=10\n", {}},
        {"gamma against an RT Dose with its DVHs and report", dicom + "gamma \\threshold=10 \\report\n", report},
        {"gamma against another project", voren + "gamma \\voren \\threshold=10\n", {}},
        {"gamma against another project with its DVHs and report", voren + "gamma \\voren \\threshold=10 \\report\n",
         report},
    };
    const std::string warning = voren::OutdatedDoseWarning();
    ASSERT_EQ(warning, "Warning: The dose was calculated before the geometry/plan changed: run S3 again");
    for (const Way& w : ways) {
        vtest::writeFile(vpj, asMade);
        w.make();
        if (w.outdated) {
            const std::string marked = vtest::readFile(vpj);
            EXPECT_NE(marked.find("INVD=1\r\n"), std::string::npos) << w.name;
            EXPECT_NE(marked.find("SEGMENT(4)calculated=1\r\n"), std::string::npos) << w.name;
        }
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(w.name) + ", " + s.name);
            fs::remove(planeFile);
            fs::remove(report);
            const Outcome r = Run(s.macro);
            EXPECT_EQ(r.exit, 0) << r.out;
            EXPECT_EQ(XPath("string(//Prefix/Status)"), "4");
            if (s.file.empty()) EXPECT_EQ(XPath("count(//Table[data_type='VEX_GAMMA'])"), "1");
            else EXPECT_TRUE(fs::exists(s.file)) << r.out;
            const std::string table = "//Table[data_type='VEX_DOSE_WARNING'][region_type='OUTDATED']";
            EXPECT_EQ(Count(r.out, warning), w.outdated ? 1u : 0u) << r.out;
            EXPECT_EQ(Count(r.out, "run S3 again"), w.outdated ? 1u : 0u) << r.out;
            EXPECT_EQ(XPath("count(" + table + ")"), w.outdated ? "1" : "0") << vtest::readFile(dir / "DEX.xml");
            if (w.outdated) {
                EXPECT_EQ(XPath("string(" + table + "/region_id)"), vpj.string());
                EXPECT_EQ(XPath("string(" + table + "/dose_mode)"), warning);
            }
            if (s.file == report) {
                const std::string text = Pdf(report);
                EXPECT_EQ(Count(text, "run S3 again"), w.outdated ? 1u : 0u) << text;
            }
            // The file it read says what it said.
            EXPECT_EQ(vtest::readFile(vpj).find("INVD=1\r\n") != std::string::npos, w.outdated);
        }
    }
}

// Against another project whose own dose is outdated: that dose is the one
// named, with its project file.
TEST_F(OutdatedDose, AnotherProjectsOutdatedDoseIsNamed) {
    SegmentationOk(ext, "q");
    const fs::path qpj = ext / "q.vpj";
    const fs::path report = dir / "p-dose_report.pdf";
    const Outcome r = Run("set.voren.repository \\path=" + ext.string() + "\ngamma \\voren \\threshold=10 \\report\n");
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(XPath("string(//Prefix/Status)"), "4");
    const std::string warning = voren::OutdatedDoseWarning("the external project " + qpj.string());
    EXPECT_EQ(Count(r.out, warning), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "run S3 again"), 1u) << r.out;
    const std::string table = "//Table[data_type='VEX_DOSE_WARNING'][region_type='OUTDATED']";
    EXPECT_EQ(XPath("count(" + table + ")"), "1");
    EXPECT_EQ(XPath("string(" + table + "/region_id)"), qpj.string());
    EXPECT_EQ(XPath("string(" + table + "/dose_mode)"), warning);
    const std::string text = Pdf(report);
    EXPECT_EQ(Count(text, "Warning: The dose of the external project q.vpj was calculated before the geometry/plan"),
              1u)
        << text;
}

} // namespace
