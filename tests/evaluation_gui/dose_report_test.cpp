// The PDF dose report and its DVH chart, checked with the poppler tools:
// texts and their positions, pixels of the rules, rows and swatches, the
// metadata, page breaks, and a failed write that keeps the old file.
#include "evaluation/CurvReportModel.h"
#include "evaluation/ui/CurvReport.h"
#include "evaluation/ui/VorenReport.h"
#include "evaluation/ScriptGamma.h"
#include "model/Project.h"
#include "support/plandoseproject.h"

#include "dose/CTVolume.h"
#include "model/Format.h"
#include "model/UiServices.h"
#include "run/ChildProcess.h"
#include "support/shots.h"
#include "support/testsupport.h"
#include "support/write_failure.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <thread>

using namespace voren;
using namespace voren::evaluation;
namespace fs = std::filesystem;

namespace {

fs::path FindProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::error_code ec;
        const fs::path f = fs::path(dir) / name;
        if (fs::is_regular_file(f, ec)) return f;
    }
    return {};
}

// Standard output of a tool; empty when it cannot be run.
std::string RunTool(const std::string& tool, const std::vector<std::string>& args, const fs::path& scratch) {
    const fs::path prog = FindProgram(tool);
    if (prog.empty()) return {};
    const fs::path out = scratch / (tool + ".out");
    ChildProcess p;
    if (!p.Start({prog, args, {}, {}, out})) return {};
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (p.IsRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return vtest::readFile(out);
}

struct Word {
    double x, y; // canvas units (96 per inch)
    std::string text;
    int page;
    double xMax = 0; // where the word ends
};

// Words of `pdftotext -bbox` in canvas units.
std::vector<Word> Words(const fs::path& pdf, const fs::path& scratch) {
    const std::string html = RunTool("pdftotext", {"-bbox", pdf.string(), (scratch / "words.html").string()}, scratch);
    const std::string text = vtest::readFile(scratch / "words.html");
    std::vector<Word> out;
    int page = 0;
    const std::regex re(R"re(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        if ((*it)[0].str().rfind("<page", 0) == 0) {
            ++page;
            continue;
        }
        out.push_back({std::stod((*it)[1]) * 96 / 72, std::stod((*it)[2]) * 96 / 72, (*it)[4], page,
                       std::stod((*it)[3]) * 96 / 72});
    }
    return out;
}

const Word* Find(const std::vector<Word>& w, const std::string& text, int page = 0, double nearY = -1) {
    for (const auto& x : w)
        if (x.text == text && (page == 0 || x.page == page) && (nearY < 0 || std::fabs(x.y - nearY) <= 2))
            return &x;
    return nullptr;
}

int Pages(const fs::path& pdf, const fs::path& scratch) {
    const std::string info = RunTool("pdfinfo", {pdf.string()}, scratch);
    std::smatch m;
    if (!std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) return -1;
    return std::stoi(m[1]);
}

QImage Page(const fs::path& pdf, int page, const fs::path& scratch) {
    RunTool("pdftoppm", {"-r", "96", "-png", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(),
                     (scratch / "page").string()},
        scratch);
    for (const auto& e : fs::directory_iterator(scratch))
        if (e.path().filename().string().rfind("page-", 0) == 0) {
            QImage img(QString::fromStdString(e.path().string()));
            fs::remove(e.path());
            return img;
        }
    return {};
}

bool Tools() {
    return !FindProgram("pdftotext").empty() && !FindProgram("pdfinfo").empty() && !FindProgram("pdftoppm").empty();
}

// Doses and `n` structures in bands along x: structure s holds voxel column s.
struct Fixture {
    int n;
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, ext;
    std::unique_ptr<TStrucVolume> sv;
    explicit Fixture(int count, double extScale = 1.02) : n(count) {
        const int nx = std::max(count, 2), ny = 6, nz = 6;
        const TVolume::Bounds b{0, double(nx), 0, double(ny), 0, double(nz)};
        ct = std::make_unique<TCTVolume>("", "ct", b, nx, ny, nz, lbCT, 0, TCTVolume::Margin::None);
        dose = std::make_unique<TDosVolume>("", "d", b, nx, ny, nz, kodRaw);
        ext = std::make_unique<TDosVolume>("", "e", b, nx, ny, nz, kodRaw);
        sv = std::make_unique<TStrucVolume>(*ct, "", "s");
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const double d = 1 + 0.1 * i + 0.05 * j + 0.02 * k;
                    dose->SetValueAtVoxel(i, j, k, d);
                    ext->SetValueAtVoxel(i, j, k, d * extScale);
                    if (i < count) sv->SetStrucValueAtVoxel(i, j, k, i, true);
                }
        dose->SetMaxMin();
        ext->SetMaxMin();
        sv->StrCount = count;
        for (int s = 0; s < count; ++s) {
            auto& it = sv->StrList[size_t(s)];
            it.ID = "S" + std::to_string(s + 1);
            it.ROIType = s == 0 ? "PTV" : "ORGAN_AT_RISK";
            it.IsActive = false;
            it.ColorR = 200;
            it.ColorG = uint8_t(40 + s);
            it.ColorB = 30;
        }
    }
    TVorenReport Report(const fs::path& file) {
        TVorenReport r(file.string());
        r.ProjectId = "P1";
        r.exprojname = "/some/where/EXT.vpj";
        r.doseunits = "Gy";
        r.SVol = sv.get();
        r.DosVol = dose.get();
        r.eDosVol = ext.get();
        r.greg = 0;
        r.gdta = 0.3;
        r.gdos = 3;
        r.gunc = 0.02;
        r.gthr = 0.1;
        r.rep_sigma = 2.5;
        r.rep_esigma = 3.0;
        r.gtotal = 1000;
        r.gpass = 975;
        r.grate = 97.5;
        for (int s = 0; s < n; ++s) {
            r.gResults.analyzed[size_t(s)] = 100;
            r.gResults.passed[size_t(s)] = 90 + s % 10;
        }
        return r;
    }
};

struct Report : ::testing::Test {
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
    fs::path scratch;
    void SetUp() override {
        if (!Tools()) GTEST_SKIP() << "poppler-utils are not installed";
        scratch = dir / "scratch";
        fs::create_directories(scratch);
    }
};

struct Placed {
    const char* word;
    double x, y;
};

TEST_F(Report, TextsSitAtTheirPlaces) {
    Fixture f(3);
    f.sv->StrList[2].ROIType = "BOLUS";
    const fs::path file = dir / "P1-dose_report.pdf";
    TVorenReport r = f.Report(file);
    r.gLoc = true;
    ASSERT_TRUE(r.WriteReport());
    const auto w = Words(file, scratch);
    const Placed placed[] = {
        {"Dose", 50, 60},          {"Created", 460, 70},     {"Reference", 60, 130},   {"*Average", 460, 130},
        {"External", 60, 152},     {"*Computed", 460, 174},  {"and", 460, 186},        {"limit", 460, 198},
        {"Results", 60, 218},      {"DTA", 80, 267},         {"Region:", 460, 245},    {"Points", 460, 267},
        {"%", 460, 311},           {"Dose-Volume", 60, 333}, {"PA", 325, 360},         {"GPR", 390, 360},
        {"Difference", 560, 360},  {"Structure", 80, 382},   {"D95%", 460, 382},       {"D50%", 530, 382},
        {"D5%", 610, 382},         {"D0%", 690, 382},        {"S1", 80, 409},          {"S2", 80, 426},
        {"report", 460, 1005},
    };
    for (const auto& p : placed) {
        const Word* x = Find(w, p.word, 1, p.y);
        std::string near;
        for (const auto& o : w)
            if (std::fabs(o.y - p.y) < 10) near += o.text + "@" + std::to_string(o.x) + "," + std::to_string(o.y) + " ";
        ASSERT_TRUE(x) << p.word << ": " << near;
        EXPECT_NEAR(x->x, p.x, 2) << p.word;
        EXPECT_NEAR(x->y, p.y, 2) << p.word;
    }
    const std::string all = vtest::readFile(scratch / "words.html");
    EXPECT_NE(all.find(">(Local)<"), std::string::npos);
    EXPECT_NE(all.find(">P1<"), std::string::npos);
    EXPECT_NE(all.find(">EXT.vpj<"), std::string::npos);
    EXPECT_NE(all.find(">1.25<"), std::string::npos); // rep_sigma / 2
    EXPECT_NE(all.find(">97.50<"), std::string::npos);
    EXPECT_NE(all.find(">(PTV)<"), std::string::npos);
    EXPECT_EQ(all.find(">S3<"), std::string::npos); // a BOLUS has no row
    // The GPR of S1 (90 %) and S2 (91 %) in their rows.
    const Word* g1 = Find(w, "90.00", 1, 409);
    ASSERT_TRUE(g1);
    EXPECT_NEAR(g1->x, 390, 2);
    ASSERT_TRUE(Find(w, "91.00", 1, 426));
    // External 2 % higher everywhere: D95 difference near -2 (the external
    // curve keeps every other point), and the three other levels beside it.
    for (double x : {460.0, 530.0, 610.0, 690.0}) {
        bool found = false;
        for (const auto& o : w)
            if (o.page == 1 && std::fabs(o.y - 409) <= 2 && std::fabs(o.x - x) <= 2)
                found = std::fabs(std::stod(o.text) + 2) < 1.5;
        EXPECT_TRUE(found) << x;
    }
    EXPECT_TRUE(Find(w, "Reference", 1) && Find(w, "External", 1));
    // The marks of step 8 stay in the caller's volume.
    EXPECT_TRUE(f.sv->StrList[1].IsActive);
    EXPECT_FALSE(f.sv->StrList[2].IsActive);
}

// A DICOM dose: its Dose Type under the external file, and beside the gamma
// results the alignment's shift and the pass rate of the dose where its file
// puts it; the structure table moves down by one line to make room.
TEST_F(Report, DicomDoseShowsItsTypeTheAlignmentAndThePassRateAsInItsFile) {
    Fixture f(2);
    for (const bool moved : {true, false}) {
        SCOPED_TRACE(moved);
        const fs::path file = dir / (moved ? "moved.pdf" : "still.pdf");
        TVorenReport r = f.Report(file);
        r.IsVoren = false;
        r.exprojname = "/data/dose.dcm";
        // The longest a Dose Type with a summation type and units not those of a plan dose in Gy is.
        r.exdosetype = "EFFECTIVE; summation FRACTION, units RELATIVE";
        // A CT without an orientation record lies head first supine: its z runs towards the patient's back.
        SetReportAlignment(r, {0, 0, -2.25}, TransformData{}.Orientation, moved, [] {
            TGammaResults g;
            g.ganalyzed = 1000;
            g.gpass = 632;
            return g;
        }());
        ASSERT_TRUE(r.WriteReport());
        const auto w = Words(file, scratch);
        const std::string all = vtest::readFile(scratch / "words.html");
        ASSERT_TRUE(Find(w, "type:", 1, 174)) << all;
        EXPECT_NE(all.find(">EFFECTIVE;<"), std::string::npos);
        EXPECT_NE(all.find(">RELATIVE<"), std::string::npos);
        // The line ends before the note in the right column.
        for (const Word& x : w)
            if (x.page == 1 && std::fabs(x.y - 174) <= 2 && x.x < 450) {
                EXPECT_LT(x.xMax, 455) << x.text;
            }
        const Word* shift = Find(w, "Alignment", 1, 333);
        ASSERT_TRUE(shift);
        EXPECT_NEAR(shift->x, 80, 2);
        ASSERT_TRUE(Find(w, "file", 1, 333));
        EXPECT_NE(all.find(moved ? ">63.20<" : ">same<"), std::string::npos);
        EXPECT_TRUE(Find(w, "97.50", 1, 311)); // the aligned rate where it was
        // The shift below, in the patient's terms and then along the volume's axes.
        std::string text = RunTool("pdftotext", {"-raw", file.string(), "-"}, scratch);
        std::replace(text.begin(), text.end(), '\n', ' ');
        EXPECT_EQ(text.find("Alignment shift: none") != std::string::npos, !moved) << text;
        EXPECT_EQ(text.find("2.25 mm anterior (along the volume's axes x 0.00 mm, y 0.00 mm, z -2.25 mm)") !=
                      std::string::npos,
                  moved)
            << text;
        if (moved) {
            const Word* towards = Find(w, "2.25", 1, 355);
            ASSERT_TRUE(towards) << all;
            EXPECT_NEAR(towards->x, 100, 2);
        }
        for (const Word& x : w)
            if (x.page == 1 && x.y < 400) {
                EXPECT_LT(x.xMax, 760) << x.text;
            }
        const double below = moved ? 44 : 22;
        EXPECT_TRUE(Find(w, "Dose-Volume", 1, 333 + below));
        EXPECT_TRUE(Find(w, "Structure", 1, 382 + below));
        EXPECT_TRUE(Find(w, "S1", 1, 409 + below));
    }
}

// A gamma that analysed no point has no pass rate: the report says so
// instead of a rate of 0, for the dose compared and for the DICOM dose where
// its file puts it, within the page's frame.
TEST_F(Report, NoPointAnalysedIsNoPassRate) {
    Fixture f(2);
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved);
        const fs::path file = dir / (moved ? "moved.pdf" : "none.pdf");
        TVorenReport r = f.Report(file);
        if (moved) {
            // The aligned dose has points, the dose where its file puts it none.
            r.IsVoren = false;
            SetReportAlignment(r, {0, 0, -2.25}, TransformData{}.Orientation, true, TGammaResults{});
        } else {
            r.gtotal = r.gpass = 0;
            r.grate = ReportPassRate(0, 0);
        }
        ASSERT_TRUE(r.WriteReport());
        std::string text = RunTool("pdftotext", {"-raw", file.string(), "-"}, scratch);
        std::replace(text.begin(), text.end(), '\n', ' ');
        const std::string none = std::string(" : ") + NoPassRateText;
        EXPECT_EQ(text.find("% Points passing" + none) != std::string::npos, !moved) << text;
        EXPECT_EQ(text.find("% Points passing, dose as in its file" + none) != std::string::npos, moved)
            << text;
        EXPECT_EQ(text.find(" : 0.00"), std::string::npos) << text;
        for (const Word& x : Words(file, scratch))
            if (x.page == 1 && x.y < 400) {
                EXPECT_LT(x.xMax, 760) << x.text << " at " << x.y;
            }
    }
}

TEST_F(Report, D50ColumnIsTheDifferenceAtHalfTheVolume) {
    // The external dose departs more from the reference the higher the dose,
    // so the four levels of S1 differ by several percent from each other.
    Fixture f(2);
    for (int k = 0; k < 6; ++k)
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 2; ++i) {
                const double d = f.dose->GetValueAtVoxel(i, j, k);
                f.ext->SetValueAtVoxel(i, j, k, d * (1 + 2 * (d - 1)));
            }
    f.ext->SetMaxMin();
    CurvReportModel chart;
    chart.StVol = f.sv.get();
    chart.DosVol = f.dose.get();
    chart.eDosVol = f.ext.get();
    chart.DoseUnits = "Gy";
    f.sv->StrList[0].IsActive = f.sv->StrList[1].IsActive = true;
    chart.ForceUpdate();
    const auto difference = [&](double volume) {
        double ref = 0, ext = 0;
        EXPECT_TRUE(chart.getDoseFromVol(volume, 0, ref, ext) && ref > 0) << volume;
        return (ref - ext) * 100 / ref;
    };
    const double d50 = difference(50);
    for (double other : {95.0, 5.0, 0.0}) ASSERT_GT(std::fabs(difference(other) - d50), 2) << other;
    const fs::path file = dir / "d50.pdf";
    TVorenReport r = f.Report(file);
    r.DVHchart = &chart;
    ASSERT_TRUE(r.WriteReport());
    const auto w = Words(file, scratch);
    std::string cell;
    for (const auto& x : w)
        if (x.page == 1 && std::fabs(x.y - 409) <= 2 && std::fabs(x.x - 530) <= 2) cell = x.text;
    EXPECT_EQ(cell, Format("%3.2f", {d50}));
}

TEST_F(Report, MetadataNameTheSystem) {
    Fixture f(2);
    const fs::path file = dir / "m.pdf";
    TVorenReport r = f.Report(file);
    ASSERT_TRUE(r.WriteReport());
    const std::string info = RunTool("pdfinfo", {file.string()}, scratch);
    EXPECT_NE(info.find("Creator:         VOREN system"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       612 x 792 pts (letter)"), std::string::npos) << info;
    const std::string meta = RunTool("pdfinfo", {"-meta", file.string()}, scratch);
    EXPECT_NE(meta.find("<dc:creator><rdf:Seq><rdf:li>VOREN system</rdf:li>"), std::string::npos) << meta;
}

TEST_F(Report, PixelsOfRulesRowsAndSwatches) {
    Fixture f(3);
    const fs::path file = dir / "px.pdf";
    TVorenReport r = f.Report(file);
    ASSERT_TRUE(r.WriteReport());
    const QImage img = Page(file, 1, scratch);
    ASSERT_EQ(img.width(), 816);
    ASSERT_EQ(img.height(), 1056);
    EXPECT_EQ(img.pixelColor(400, 50), QColor(166, 202, 240));  // title rule
    EXPECT_EQ(img.pixelColor(400, 100), QColor(166, 202, 240)); // second rule
    EXPECT_EQ(img.pixelColor(250, 411), QColor(248, 248, 248)); // zebra row 1
    EXPECT_EQ(img.pixelColor(250, 428), QColor(255, 255, 255)); // row 2 white
    EXPECT_EQ(img.pixelColor(250, 445), QColor(248, 248, 248)); // row 3
    EXPECT_EQ(img.pixelColor(60, 418), QColor(200, 40, 30));    // swatch of S1
    EXPECT_EQ(img.pixelColor(60, 435), QColor(200, 41, 30));    // swatch of S2
}

// A structure set whose ROIs have no listed type: the empty table says which
// ROI types it takes; a listed one shows its row and no such note.
TEST_F(Report, UntypedROIsLeaveTheTableEmptyAndTheReportSaysWhy) {
    for (const char* type : {"", "CONTROL", "PTV"}) {
        SCOPED_TRACE(type);
        Fixture f(2);
        for (int s = 0; s < 2; ++s) f.sv->StrList[size_t(s)].ROIType = type;
        const fs::path file = dir / (std::string("types") + type + ".pdf");
        TVorenReport r = f.Report(file);
        ASSERT_TRUE(r.WriteReport());
        const auto w = Words(file, scratch);
        const bool listed = std::string(type) == "PTV";
        EXPECT_EQ(Find(w, "S1", 1, 409) != nullptr, listed);
        EXPECT_EQ(Find(w, "AVOIDANCE", 1, 409) != nullptr, !listed);
    }
}

TEST_F(Report, WholeVolumeWithoutStructuresAndEmptyCells) {
    {
        Fixture f(2);
        const fs::path file = dir / "none.pdf";
        TVorenReport r = f.Report(file);
        r.SVol = nullptr;
        r.rep_sigma = 0;
        ASSERT_TRUE(r.WriteReport());
        const auto w = Words(file, scratch);
        const std::string all = vtest::readFile(scratch / "words.html");
        EXPECT_NE(all.find(">Whole<"), std::string::npos);
        EXPECT_NE(all.find(">(Global)<"), std::string::npos);
        EXPECT_FALSE(Find(w, "*Average", 1, 130)); // no reference uncertainty
        EXPECT_TRUE(Find(w, "*Average", 1, 152));
        EXPECT_FALSE(Find(w, "S1"));
        EXPECT_EQ(Pages(file, scratch), 1);
    }
    {
        // No gamma counts: no GPR cell.
        Fixture f(2, 3.0);
        const fs::path file = dir / "cells.pdf";
        TVorenReport r = f.Report(file);
        r.gResults = TGammaResults{};
        ASSERT_TRUE(r.WriteReport());
        const auto w = Words(file, scratch);
        ASSERT_TRUE(Find(w, "S1", 1, 409));
        for (const auto& x : w)
            if (x.page == 1 && std::fabs(x.y - 409) <= 2) {
                EXPECT_FALSE(x.x > 380 && x.x < 440) << x.text << " " << x.x;
            }
        // The PA of doses three times apart: a third.
        bool pa = false;
        for (const auto& x : w)
            if (x.page == 1 && std::fabs(x.y - 409) <= 2 && std::fabs(x.x - 320) <= 2)
                pa = std::fabs(std::stod(x.text) - 33.3) < 1;
        EXPECT_TRUE(pa);
        // D95 of the external dose three times the reference's: about -200 %.
        bool d95 = false;
        for (const auto& x : w)
            if (x.page == 1 && std::fabs(x.y - 409) <= 2 && std::fabs(x.x - 460) <= 2)
                d95 = std::fabs(std::stod(x.text) + 200) < 5;
        EXPECT_TRUE(d95);
    }
    {
        // Crossing DVHs: two thirds of S2's external dose near 0, a third three
        // times higher: the agreement index is negative and its cell stays empty.
        Fixture f(2);
        for (int k = 0; k < 6; ++k)
            for (int j = 0; j < 6; ++j)
                f.ext->SetValueAtVoxel(1, j, k, j < 4 ? 1e-4 : 3 * f.dose->GetValueAtVoxel(1, j, k));
        f.ext->SetMaxMin();
        const fs::path file = dir / "negative.pdf";
        TVorenReport r = f.Report(file);
        CurvReportModel chart;
        chart.StVol = f.sv.get();
        chart.DosVol = f.dose.get();
        chart.eDosVol = f.ext.get();
        chart.DoseUnits = "Gy";
        f.sv->StrList[0].IsActive = f.sv->StrList[1].IsActive = true;
        chart.ForceUpdate();
        ASSERT_LT(chart.GetAI(1), 0);
        r.DVHchart = &chart;
        ASSERT_TRUE(r.WriteReport());
        const auto w = Words(file, scratch);
        ASSERT_TRUE(Find(w, "S2", 1, 426));
        for (const auto& x : w)
            if (x.page == 1 && std::fabs(x.y - 426) <= 2) {
                EXPECT_FALSE(x.x > 300 && x.x < 380) << x.text << " " << x.x;
            }
        EXPECT_TRUE(Find(w, "91.00", 1, 426)); // the GPR cell is there
    }
}

// A chart without curves would be empty axes from 0 to 1: the report says in
// its place why there are no dose-volume histograms.
TEST_F(Report, WithoutStructuresTheChartsPlaceSaysWhy) {
    struct Case {
        const char* name;
        bool structures;
        const char* type; // of both structures
        const char* note; // nullptr: the chart
    };
    for (const Case& c : {Case{"none", false, "PTV", NoStructuresNote},
                          Case{"empty", true, "PTV", NoStructuresNote},
                          Case{"untyped", true, "CONTROL", NoListedStructureNote},
                          Case{"chart", true, "PTV", nullptr}}) {
        SCOPED_TRACE(c.name);
        Fixture f(2);
        for (int s = 0; s < 2; ++s) f.sv->StrList[size_t(s)].ROIType = c.type;
        if (std::string(c.name) == "empty") f.sv->StrCount = 0;
        const fs::path file = dir / (std::string(c.name) + ".pdf");
        TVorenReport r = f.Report(file);
        if (!c.structures) r.SVol = nullptr;
        ASSERT_TRUE(r.WriteReport());
        std::string text = RunTool("pdftotext", {"-raw", file.string(), "-"}, scratch);
        std::replace(text.begin(), text.end(), '\n', ' ');
        for (const char* note : {NoStructuresNote, NoListedStructureNote})
            EXPECT_EQ(text.find(note) != std::string::npos, c.note == note) << note << "\n" << text;
        // The chart's legend ("Reference", beside "Reference project ID") only with the chart.
        int references = 0;
        for (size_t at = text.find("Reference"); at != std::string::npos; at = text.find("Reference", at + 1))
            ++references;
        EXPECT_EQ(references, c.note ? 1 : 2) << text;
        EXPECT_EQ(Pages(file, scratch), 1);
    }
}

TEST_F(Report, FortyStructuresBreakAfterThirtyOneRows) {
    Fixture f(40);
    const fs::path file = dir / "forty.pdf";
    TVorenReport r = f.Report(file);
    ASSERT_TRUE(r.WriteReport());
    EXPECT_EQ(Pages(file, scratch), 2);
    const auto w = Words(file, scratch);
    ASSERT_TRUE(Find(w, "S31", 1, 409 + 30 * 17));
    // A moved DICOM dose takes two lines more above the table: its 31st row still ends above the footer.
    {
        TVorenReport d = f.Report(dir / "forty-dicom.pdf");
        d.IsVoren = false;
        SetReportAlignment(d, {0, 0, -2.25}, TransformData{}.Orientation, true, TGammaResults{});
        ASSERT_TRUE(d.WriteReport());
        const auto dw = Words(dir / "forty-dicom.pdf", scratch);
        const Word* last = Find(dw, "S31", 1, 409 + 44 + 30 * 17);
        ASSERT_TRUE(last);
        EXPECT_LT(last->y + 17, 1000);
        EXPECT_TRUE(Find(dw, "S32", 2, 100));
    }
    const Word* s32 = Find(w, "S32", 2);
    ASSERT_TRUE(s32);
    EXPECT_NEAR(s32->y, 100, 2);
    EXPECT_TRUE(Find(w, "report", 1, 1005) && Find(w, "report", 2, 1005));
    const QImage p2 = Page(file, 2, scratch);
    EXPECT_EQ(p2.pixelColor(250, 102), QColor(248, 248, 248)); // shading starts again
}

TEST_F(Report, ChartMovesToANewPageWhenItDoesNotFit) {
    for (const auto& [count, pages] : {std::pair{5, 1}, std::pair{25, 2}}) {
        Fixture f(count);
        const fs::path file = dir / ("c" + std::to_string(count) + ".pdf");
        TVorenReport r = f.Report(file);
        ASSERT_TRUE(r.WriteReport());
        EXPECT_EQ(Pages(file, scratch), pages) << count;
        const auto w = Words(file, scratch);
        const double y = pages == 2 ? 100 : 409 + 5 * 17 + 49;
        const Word* legend = Find(w, "Reference", pages, y);
        ASSERT_TRUE(legend) << count;
        EXPECT_NEAR(legend->x, 310, 2);
        const Word* ext = Find(w, "External", pages, y);
        ASSERT_TRUE(ext) << count;
        EXPECT_NEAR(ext->x, 510, 2);
    }
}

// A report that cannot be saved says why (the system's own words), never a
// guess; in macro mode as error lines, which the data-exchange file carries.
TEST_F(Report, UnwritableTargetKeepsTheOldFileAndSaysWhy) {
    Fixture f(2);
    // A folder that is a file.
    vtest::writeFile(dir / "plain", "x");
    const fs::path bad = dir / "plain" / "r.pdf";
    TVorenReport r1 = f.Report(bad);
    EXPECT_FALSE(r1.WriteReport());
    ASSERT_FALSE(ui.Messages.empty());
    EXPECT_EQ(ui.Messages.back().Kind, MessageKind::Error);
    EXPECT_EQ(ui.Messages.back().Text, "Error: The report cannot be saved in the file: " + bad.string() +
                                           " \nCannot create file " + bad.string() + ": Not a directory");
    // A full disk while writing: the old report stays, no stray file, and the
    // message names the cause.
    const fs::path file = dir / "keep" / "r.pdf";
    fs::create_directories(file.parent_path());
    vtest::writeFile(file, "old report");
    const int rc = vtest::WithFileSizeLimit(4000, [&] {
        TVorenReport r = f.Report(file);
        if (r.WriteReport()) return 1;
        if (ui.Messages.empty()) return 2;
        return ui.Messages.back().Text == "Error: The report cannot be saved in the file: " + file.string() +
                                              " \nCannot write file " + file.string() + ": File too large"
                   ? 0
                   : 3;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(vtest::readFile(file) == "old report");
    EXPECT_EQ(vtest::Snapshot(file.parent_path()).size(), 1u);
    // In macro mode the two lines go to the console as error lines.
    ui.SetMacroMode(true);
    TVorenReport again = f.Report(bad);
    EXPECT_FALSE(again.WriteReport());
    ASSERT_GE(ui.ConsoleLog.Lines.size(), 2u);
    const auto& lines = ui.ConsoleLog.Lines;
    EXPECT_EQ(lines[lines.size() - 2].Text, "Error: The report cannot be saved in the file: " + bad.string() + " ");
    EXPECT_EQ(lines.back().Text, "Cannot create file " + bad.string() + ": Not a directory");
    EXPECT_EQ(lines[lines.size() - 2].Kind, koError);
    EXPECT_EQ(lines.back().Kind, koError);
}

TEST(ReportChart, BitmapWhiteWithAxesGridAndCurves) {
    Fixture f(2, 1.2);
    CurvReportModel c;
    c.StVol = f.sv.get();
    f.sv->StrList[0].IsActive = f.sv->StrList[1].IsActive = true;
    c.DosVol = f.dose.get();
    c.eDosVol = f.ext.get();
    c.DoseUnits = "Gy";
    c.ForceUpdate();
    const QImage img = TCurvReport::ChartToBitmap(c);
    ASSERT_EQ(img.size(), QSize(600, 300));
    EXPECT_EQ(img.pixelColor(1, 1), QColor(Qt::white));
    int black = 0, silver = 0, curve = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            const QColor q = img.pixelColor(x, y);
            if (q == QColor(Qt::black)) ++black;
            if (q == QColor(192, 192, 192)) ++silver;
            if (q == QColor(200, 40, 30) || q == QColor(190, 38, 29)) ++curve;
        }
    EXPECT_GT(black, 1500);
    EXPECT_GT(silver, 300);
    EXPECT_GT(curve, 100);
    EXPECT_EQ(TCurvReport::AxisLabel(1234.5, 2).toStdString(), "1,234.5");
    EXPECT_EQ(TCurvReport::AxisLabel(100, 2).toStdString(), "100");
    EXPECT_EQ(TCurvReport::AxisLabel(0.125, 1).toStdString(), "0.1");
}

// The dose axis reads at every scale: doses per history in eV/g (about
// 1e-15) get a power of ten after the title and distinct labels, doses of
// 1e5 Gy labels that keep apart.
TEST(ReportChart, DoseAxisLabelsAreDistinctAndApartAtEveryScale) {
    struct Row {
        double scale;
        const char* units;
        const char* suffix;
    };
    for (const Row& r : {Row{2e-15, "eV/g", " x10^-15"}, Row{1, "Gy", ""}, Row{1e5, "Gy", ""}, Row{3e6, "Gy", " x10^6"}}) {
        SCOPED_TRACE(r.scale);
        Fixture f(2, 1.2);
        for (TDosVolume* v : {f.dose.get(), f.ext.get()}) {
            for (int k = 0; k < v->SizeZ; ++k)
                for (int j = 0; j < v->SizeY; ++j)
                    for (int i = 0; i < v->SizeX; ++i) v->SetValueAtVoxel(i, j, k, v->GetValueAtVoxel(i, j, k) * r.scale);
            v->SetMaxMin();
        }
        CurvReportModel c;
        c.StVol = f.sv.get();
        f.sv->StrList[0].IsActive = f.sv->StrList[1].IsActive = true;
        c.DosVol = f.dose.get();
        c.eDosVol = f.ext.get();
        c.DoseUnits = r.units;
        c.ForceUpdate();
        TCurvReport::ChartToBitmap(c);
        const ReportChartLayout l = TCurvReport::Layout(c);
        EXPECT_EQ(l.BottomTitle.toStdString(), std::string("Dose [") + r.units + "]" + r.suffix);
        for (const std::vector<ReportAxisLabel>* axis : {&l.Bottom, &l.Top}) {
            ASSERT_GE(axis->size(), 3u);
            std::set<QString> texts;
            for (size_t i = 0; i < axis->size(); ++i) {
                const ReportAxisLabel& a = (*axis)[i];
                EXPECT_TRUE(texts.insert(a.Text).second) << a.Text.toStdString();
                EXPECT_GE(a.Box.left(), 0);
                EXPECT_LE(a.Box.right(), CurvReportModel::ChartWidth);
                if (i > 0) {
                    EXPECT_LE((*axis)[i - 1].Box.right(), a.Box.left()) << a.Text.toStdString();
                }
            }
        }
    }
}

} // namespace

namespace {

// The report's first page as a picture (rendered with pdftoppm).
TEST_F(Report, ShotDoseReport) {
    Fixture f(6);
    f.sv->StrList[2].ROIType = "EXTERNAL";
    const fs::path file = dir / "P1-dose_report.pdf";
    TVorenReport r = f.Report(file);
    ASSERT_TRUE(r.WriteReport());
    const QImage page = Page(file, 1, scratch);
    ASSERT_FALSE(page.isNull());
    fs::path out = vtest::ShotsDir();
    if (const char* s = std::getenv("VOREN_SCREENSHOTS"); s && *s) out = s;
    fs::create_directories(out);
    EXPECT_TRUE(page.save(QString::fromStdString((out / "dose-report.png").string())));
    // A project without structures.
    r = f.Report(dir / "P1-nostructures.pdf");
    r.SVol = nullptr;
    ASSERT_TRUE(r.WriteReport());
    const QImage none = Page(dir / "P1-nostructures.pdf", 1, scratch);
    ASSERT_FALSE(none.isNull());
    EXPECT_TRUE(none.save(QString::fromStdString((out / "dose-report-no-structures.png").string())));
    // A DICOM dose the alignment moved: the shift in the patient's terms below the pass rates.
    r = f.Report(dir / "P1-dicom.pdf");
    r.IsVoren = false;
    r.exprojname = "/data/dose.dcm";
    r.exdosetype = "PHYSICAL";
    TGammaResults asInFile;
    asInFile.ganalyzed = 1000;
    asInFile.gpass = 632;
    SetReportAlignment(r, {1.5, 0, -2.25}, TransformData{}.Orientation, true, asInFile);
    ASSERT_TRUE(r.WriteReport());
    const QImage dicom = Page(dir / "P1-dicom.pdf", 1, scratch);
    ASSERT_FALSE(dicom.isNull());
    EXPECT_TRUE(dicom.save(QString::fromStdString((out / "dose-report-dicom-moved.png").string())));
    // The same with the warnings the page carries above everything else.
    r.report_name = (dir / "P1-warnings.pdf").string();
    r.DoseWarnings = {OutdatedDoseWarning(), std::string(CTFrameReportWarning)};
    ASSERT_TRUE(r.WriteReport());
    const QImage warned = Page(dir / "P1-warnings.pdf", 1, scratch);
    ASSERT_FALSE(warned.isNull());
    EXPECT_TRUE(warned.save(QString::fromStdString((out / "dose-report-warnings.png").string())));
}

// The scripted analysis with the window layer's writer: the PDF named after
// the project, with its structures, pass rate and chart.
std::unique_ptr<TProject> SavedProject(const fs::path& dir, const std::string& id) {
    vtest::PlanDoseProjectSpec s;
    s.nx = 24;
    s.ny = 16;
    s.nz = 20;
    s.structures = 3;
    vtest::WritePlanDoseFiles(dir, id, s);
    auto p = std::make_unique<TProject>(id, "Report " + id, (dir / (id + ".vpj")).string(), 1, 2);
    p->Id = id;
    p->Path = dir.string();
    p->Patient.Model = pmCT;
    auto& ph = p->Patient.Phantom;
    ph.Xmin = -6;
    ph.Xmax = 6;
    ph.Ymin = -4;
    ph.Ymax = 4;
    ph.Zmin = -5;
    ph.Zmax = 5;
    ph.Nx = 24;
    ph.Ny = 16;
    ph.Nz = 20;
    p->Linac().ResetFields(1);
    p->Linac().Field(0).weight = 1;
    vtest::ClaimDose(*p);
    EXPECT_TRUE(p->SaveToFile());
    return p;
}

TEST_F(Report, ScriptedAnalysisWritesTheReportNamedAfterTheProject) {
    ui.SetMacroMode(true);
    auto ref = SavedProject(dir / "ref", "PDP");
    auto ext = SavedProject(dir / "ext", "EXT");
    ScriptGammaArgs a;
    a.ExternalFile = ext->Filename;
    a.RefThr = 0.1;
    a.UncLimit = 0.7;
    a.Report = true;
    a.Local = true;
    TGammaResults r;
    ScriptGammaOutcome o;
    ASSERT_TRUE(ScriptGammaAnalysis(*ref, a, r, o, VorenReportWriter())) << ui.ConsoleLog.Text();
    const fs::path pdf = dir / "ref" / "PDP-dose_report.pdf";
    ASSERT_TRUE(o.ReportWritten);
    ASSERT_TRUE(fs::exists(pdf));
    const auto w = Words(pdf, scratch);
    const std::string all = vtest::readFile(scratch / "words.html");
    EXPECT_NE(all.find(">PDP<"), std::string::npos);
    EXPECT_NE(all.find(">EXT.vpj<"), std::string::npos);
    EXPECT_NE(all.find(">(Local)<"), std::string::npos);
    EXPECT_NE(all.find(">100.00<"), std::string::npos); // identical doses
    // Rows for the PTV (ID "1") and the organs.
    EXPECT_TRUE(Find(w, "1", 1, 409));
    EXPECT_EQ(Pages(pdf, scratch), 1);
}

} // namespace
