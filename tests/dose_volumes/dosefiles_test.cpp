#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/DoseReport.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Columns 10 and 11 of the two fixture reports (voxels in file order).
const double kDose0[] = {1.25, 2.0, 0.4, 0.0};
const double kUnc0[] = {0.05, 0.1, 0.08, 0.0};
const double kDose1[] = {0.75, 3.0, 1.6, 0.2};
const double kUnc1[] = {0.03, 0.06, 0.02, 0.4};

// The phantom grid of the fixture: 2 x 2 x 1 voxels of 1 cm.
std::unique_ptr<TDosVolume> PhantomDose(const fs::path& dir, KindOfData kod,
                                        const std::string& id = "field") {
    auto v =
        std::make_unique<TDosVolume>(dir.string(), id, TVolume::Bounds{-1, 1, -1, 1, 0, 1}, 2, 2, 1, kod);
    v->LoadInfo.Model = 0;
    return v;
}

void CopyFixture(const fs::path& dir, const std::string& name, const std::string& as) {
    fs::copy_file(vtest::fixturesDir() / "dose_reports" / name, dir / as);
}

TEST(DoseFiles, OneFieldGivesItsColumns) {
    vtest::TempDir dir;
    CopyFixture(dir.path(), "field-dose.f0", "field-dose.f0");
    const double w[] = {0.7};
    for (KindOfData kod : {kodRaw, kodSTU}) {
        auto v = PhantomDose(dir.path(), kod);
        v->IntegrateBins(w, 1);
        ASSERT_EQ(v->Error, 0);
        EXPECT_TRUE(v->Process.Stoped);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(v->dose()[i], kod == kodRaw ? kDose0[i] : kUnc0[i], 1e-14) << i;
    }
    EXPECT_EQ(TDosVolume::ReadHistories(dir / "field-dose.f0"), 1000);
}

TEST(DoseFiles, TwoFieldsAreHistoryWeighted) {
    vtest::TempDir dir;
    CopyFixture(dir.path(), "field-dose.f0", "field-dose.f0");
    CopyFixture(dir.path(), "field-dose.f1", "field-dose.f1");
    auto d = PhantomDose(dir.path(), kodRaw);
    auto u = PhantomDose(dir.path(), kodSTU);
    d->LoadInfo.FieldWeights = {1.0, 1.0};
    u->LoadInfo.FieldWeights = {1.0, 1.0};
    // "-dose.f0" of a phantom project: the per-field reports.
    d->LoadFromFile();
    u->LoadFromFile();
    ASSERT_EQ(d->Error, 0);
    ASSERT_EQ(u->Error, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(d->dose()[i], (1000 * kDose0[i] + 3000 * kDose1[i]) / 4000, 1e-14) << i;
        EXPECT_NEAR(u->dose()[i], std::hypot(1000 * kUnc0[i], 3000 * kUnc1[i]) / 4000, 1e-14) << i;
    }
    EXPECT_EQ(d->fMax, d->dose()[1]); // extremes computed

    DoseNormFactors norm;
    double N = 0;
    const double w[] = {1.0, 3.0};
    ASSERT_TRUE(d->CalcDoseNormFactors(w, 2, norm, N));
    EXPECT_EQ(N, 4000);
    EXPECT_DOUBLE_EQ(norm[0], 2 * 1000 * 1.0 / 4);
    EXPECT_DOUBLE_EQ(norm[1], 2 * 3000 * 3.0 / 4);

    // All weights 0: W counts as 1 and the dose is 0.
    const double zero[] = {0.0, 0.0};
    d->IntegrateBins(zero, 2);
    ASSERT_EQ(d->Error, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d->dose()[i], 0.0);
}

// A tally report of the 2 x 2 x 1 grid with the given data lines and trailer.
std::string Report(const std::vector<std::string>& data, const std::string& trailer) {
    std::string s = "# [SECTION REPORT VOXEL DOSE]\n# header\n";
    for (const auto& l : data) s += l + "\n";
    return s + trailer;
}
const char* kLine = "0 1 2 3 4 5 6 7 8 1.5 0.25";

TEST(DoseFiles, ReportErrors) {
    struct Case {
        const char* what;
        std::string report;
        KindOfData kod;
        int32_t error;
    };
    const std::string trailer = DoseReportTrailer(500);
    const std::string farTrailer = DoseReportTrailer(500) + "#" + std::string(400, '-') + "\n";
    const Case cases[] = {
        {"fine", Report({kLine, kLine, kLine, kLine}, trailer), kodRaw, 0},
        {"key too far from the end", Report({kLine, kLine, kLine, kLine}, farTrailer), kodRaw, 10},
        {"no history count",
         Report({kLine, kLine, kLine, kLine}, "# end\n#\n" + std::string(100, '#') + "\n"), kodRaw, 10},
        {"zero histories", Report({kLine, kLine, kLine, kLine}, DoseReportTrailer(0)), kodRaw, 10},
        {"ten columns: dose loads", Report({kLine, kLine, kLine, "0 1 2 3 4 5 6 7 8 1.5"}, trailer), kodRaw,
         0},
        {"ten columns: no uncertainty", Report({kLine, kLine, kLine, "0 1 2 3 4 5 6 7 8 1.5"}, trailer),
         kodSTU, 21},
        {"nine columns", Report({kLine, "0 1 2 3 4 5 6 7 8", kLine, kLine}, trailer), kodRaw, 20},
        {"not a number", Report({kLine, kLine, "0 1 2 3 4 5 6 7 8 1,5 0.2", kLine}, trailer), kodRaw, 21},
        {"fewer data lines than voxels", Report({kLine, kLine, kLine}, trailer), kodRaw, 21},
        {"last data line ends the file", Report({kLine, kLine, kLine, kLine}, ""), kodRaw, 10},
    };
    for (const Case& c : cases) {
        vtest::TempDir dir;
        vtest::writeFile(dir / "field-dose.f0", c.report);
        auto v = PhantomDose(dir.path(), c.kod);
        const double w[] = {1.0};
        v->IntegrateBins(w, 1);
        EXPECT_EQ(v->Error, c.error) << c.what;
    }
    // A report that ends right after its last data line, read where no history count is needed.
    vtest::TempDir dir;
    vtest::writeFile(dir / "field-dose.dat", Report({kLine, kLine, kLine, kLine}, ""));
    auto v = PhantomDose(dir.path(), kodRaw);
    v->LoadFromPhantom();
    EXPECT_EQ(v->Error, 11);
    vtest::writeFile(dir / "field-dose.dat", Report({kLine, kLine, kLine, kLine}, "\n"));
    v = PhantomDose(dir.path(), kodRaw);
    v->LoadFromPhantom();
    EXPECT_EQ(v->Error, 0);
    EXPECT_EQ(v->dose()[3], 1.5);
    EXPECT_EQ(fs::path(v->FileName), dir / "field-dose.dat");
}

// A CT project folder: header of a 3 x 2 x 2 grid and its CT-model report.
struct CTProject {
    vtest::TempDir dir;
    std::vector<double> dose, unc;
    CTProject() {
        TCTVolume ct(dir.path().string(), "CT1", {-1.5, 1.5, 0, 4, -2, 0}, 3, 2, 2, lbCT, 1000,
                     TCTVolume::Margin::None);
        ct.SaveToFile();
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> dist(0, 3);
        for (int i = 0; i < 12; ++i) {
            dose.push_back(dist(rng));
            unc.push_back(dist(rng) * 0.01);
        }
        std::string error;
        EXPECT_TRUE(
            WriteCTDoseReport(dir / "CT1-dose.f0", {3, 2, 2, -1.5, 0, -2, 1, 2, 1}, dose, unc, 1000, &error))
            << error;
    }
    std::unique_ptr<TDosVolume> Volume(KindOfData kod) {
        // Created on a placeholder grid: the loader takes the grid of the header.
        auto v = std::make_unique<TDosVolume>(dir.path().string(), "CT1", TVolume::Bounds{0, 1, 0, 1, 0, 1},
                                              5, 5, 5, kod);
        v->LoadInfo.Model = 1;
        return v;
    }
};

double ReadBack(const std::string& fmt, double v) {
    double out = 0;
    EXPECT_TRUE(ParseDouble(Format(fmt, {v}), out));
    return out;
}

TEST(DoseFiles, CTReportOnTheHeaderGrid) {
    CTProject p;
    for (KindOfData kod : {kodRaw, kodSTU}) {
        auto v = p.Volume(kod);
        v->LoadFromFile();
        ASSERT_EQ(v->Error, 0);
        EXPECT_EQ(v->SizeX, 3);
        EXPECT_EQ(v->SizeY, 2);
        EXPECT_EQ(v->SizeZ, 2);
        EXPECT_EQ(v->BytesPerVox, lbDose);
        EXPECT_EQ(v->SizeInBytes, 12 * 8);
        EXPECT_DOUBLE_EQ(v->resY, 2);
        EXPECT_EQ(v->jOrg, 0);
        EXPECT_EQ(v->kOrg, 2);
        EXPECT_EQ(v->CurZ, 2);
        EXPECT_EQ(v->svSizeX, 3);
        EXPECT_TRUE(v->Process.Stoped);
        EXPECT_EQ(fs::path(v->FileName), p.dir / "CT1-dose.f0");
        for (int i = 0; i < 12; ++i) {
            const double want = kod == kodRaw ? ReadBack("%3.6e", p.dose[i]) : ReadBack("%2.3e", p.unc[i]);
            EXPECT_EQ(v->dose()[i], want) << i;
        }
    }
}

TEST(DoseFiles, CTReportErrors) {
    {
        CTProject p;
        std::string text = vtest::readFile(p.dir / "CT1-dose.f0");
        const size_t at = text.find('\n', text.find("+-2sigma")) + 1;
        const size_t end = text.find(' ', at);
        text.erase(end, text.find('\n', at) - end); // first data line: one column
        vtest::writeFile(p.dir / "CT1-dose.f0", text);
        auto v = p.Volume(kodRaw);
        v->LoadFromVoxels();
        EXPECT_EQ(v->Error, 220);
    }
    {
        CTProject p;
        fs::remove(p.dir / "CT1-dose.f0");
        auto v = p.Volume(kodRaw);
        v->LoadFromFile(); // CT model without any dose file
        EXPECT_EQ(v->Error, 2);
        EXPECT_TRUE(v->Process.Stoped);
    }
    {
        CTProject p;
        fs::remove(p.dir / "CT1.ctvh");
        auto v = p.Volume(kodRaw);
        v->LoadFromVoxels();
        EXPECT_EQ(v->Error, 2);
    }
    {
        // A header with xMin = xMax: Error 100 after the voxels were read.
        CTProject p;
        std::vector<std::string> lines;
        ASSERT_TRUE(ReadTextLines(p.dir / "CT1.ctvh", lines));
        for (auto& l : lines)
            if (l.rfind("xMax=", 0) == 0) l = "xMax=-1.500";
        ASSERT_TRUE(SaveTextLines(p.dir / "CT1.ctvh", lines, LineEnd::CRLF));
        auto v = p.Volume(kodRaw);
        v->LoadFromVoxels();
        EXPECT_EQ(v->Error, 100);
        EXPECT_EQ(v->dose()[11], ReadBack("%3.6e", p.dose[11]));
    }
}

// Every way a report can be cut or damaged is told in words (never
// " Error: Unknown"): a report cut inside a data line or after one, one that
// lacks a data line, a line of one column.
TEST(DoseFiles, ACutOrDamagedReportIsToldWhatIsWrong) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&, size_t)> change; // (report, start of the data)
        int32_t error;
        const char* text;
    };
    const Case cases[] = {
        {"cut inside the sixth data line",
         [](const std::string& t, size_t at) {
             size_t p = at;
             for (int i = 0; i < 5; ++i) p = t.find('\n', p) + 1;
             return t.substr(0, p + 7);
         },
         11, " Error: Dose file is incomplete"},
        {"cut after the fifth data line",
         [](const std::string& t, size_t at) {
             size_t p = at;
             for (int i = 0; i < 5; ++i) p = t.find('\n', p) + 1;
             return t.substr(0, p);
         },
         11, " Error: Dose file is incomplete"},
        {"a data line fewer, the tail kept",
         [](const std::string& t, size_t at) {
             std::string c = t;
             c.erase(at, c.find('\n', at) + 1 - at);
             return c;
         },
         21, " Error: Dose file is corrupted"},
        {"one column",
         [](const std::string& t, size_t at) {
             std::string c = t;
             const size_t end = c.find(' ', at);
             c.erase(end, c.find('\n', at) - end);
             return c;
         },
         220, " Error: Wrong number of columns in dose file"},
    };
    for (const Case& c : cases) {
        CTProject p;
        const std::string text = vtest::readFile(p.dir / "CT1-dose.f0");
        const size_t at = text.find('\n', text.find("+-2sigma")) + 1;
        vtest::writeFile(p.dir / "CT1-dose.f0", c.change(text, at));
        auto v = p.Volume(kodRaw);
        v->LoadFromVoxels();
        EXPECT_EQ(v->Error, c.error) << c.what;
        EXPECT_EQ(VolumeErrorText(v->Error), c.text) << c.what;
    }
}

TEST(DoseFiles, MacroProgressAndAbort) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ui.SetMacroMode(true);
    CTProject p;
    auto v = p.Volume(kodSTU);
    v->LoadFromVoxels();
    ASSERT_EQ(v->Error, 0);
    const std::string console = ui.ConsoleLog.Text();
    EXPECT_NE(console.find("Loading unc   "), std::string::npos) << console;
    EXPECT_NE(console.find("100 %"), std::string::npos) << console;
    EXPECT_FALSE(ProgressLineOpen());

    ui.SetMacroAbortRequested(true);
    auto w = p.Volume(kodRaw);
    EXPECT_THROW(w->LoadFromVoxels(), MacroAborted);
    EXPECT_FALSE(ProgressLineOpen());
}

TEST(DoseFiles, BinaryRoundTrip) {
    CTProject p;
    auto d = p.Volume(kodRaw);
    d->LoadFromFile();
    auto u = p.Volume(kodSTU);
    u->LoadFromFile();
    ASSERT_EQ(d->Error + u->Error, 0);
    d->SaveBinary(p.dir / "CT1-dose.bin", *u);
    ASSERT_EQ(d->Error, 0);
    // Planes of (dose, 2 sigma) pairs, x fastest, no header.
    const std::string bytes = vtest::readFile(p.dir / "CT1-dose.bin");
    ASSERT_EQ(bytes.size(), 12u * 16);
    for (int i = 0; i < 12; ++i) {
        double pair[2];
        std::memcpy(pair, bytes.data() + 16 * i, 16);
        EXPECT_EQ(pair[0], d->dose()[i]);
        EXPECT_EQ(pair[1], u->dose()[i]);
    }
    fs::remove(p.dir / "CT1-dose.f0");
    for (KindOfData kod : {kodRaw, kodSTU}) {
        auto r = p.Volume(kod);
        r->LoadInfo.Model = 0; // "-dose.bin" is found before the phantom report
        r->LoadFromFile();
        ASSERT_EQ(r->Error, 0);
        EXPECT_EQ(r->SizeX, 3);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(r->dose()[i], (kod == kodRaw ? d : u)->dose()[i]);
    }
    // Both at once.
    TDosVolume both(p.dir.path().string(), "CT1", d->GetBounds(), 3, 2, 2, kodRawAndSTU);
    TDosVolume unc(p.dir.path().string(), "CT1", d->GetBounds(), 3, 2, 2, kodSTU);
    both.ReadBinary(p.dir / "CT1-dose.bin", &unc);
    ASSERT_EQ(both.Error, 0);
    EXPECT_EQ(both.dose()[5], d->dose()[5]);
    EXPECT_EQ(unc.dose()[5], u->dose()[5]);
    both.ReadBinary(p.dir / "CT1-dose.bin", nullptr);
    EXPECT_EQ(both.Error, 104);
    // Counts from the caller (a coarse engine grid): the file must match them.
    auto coarse = p.Volume(kodRaw);
    coarse->LoadFromBinaryFile(2, 2, 2, false);
    EXPECT_EQ(coarse->Error, 104);
    coarse->LoadFromBinaryFile(3, 4, 1, false);
    EXPECT_EQ(coarse->Error, 0);
    EXPECT_DOUBLE_EQ(coarse->resY, 1.0);
}

TEST(DoseFiles, BinaryOfAnotherGridIsRefused) {
    CTProject p;
    std::vector<double> raw(2 * 13, 1.0); // one voxel more than the grid
    ASSERT_TRUE(WriteBufferToFile(p.dir / "CT1-dose.bin", raw.data(), raw.size() * 8));
    fs::remove(p.dir / "CT1-dose.f0");
    auto v = p.Volume(kodRaw);
    v->LoadFromFile();
    EXPECT_EQ(v->Error, 104);
    ASSERT_TRUE(WriteBufferToFile(p.dir / "CT1-dose.bin", raw.data(), 24 * 8 - 8));
    v = p.Volume(kodRaw);
    v->LoadFromFile();
    EXPECT_EQ(v->Error, 104);
}

TEST(DoseFiles, LoadOrderPrefersTheCTReport) {
    CTProject p;
    std::vector<double> raw(24, 9.0);
    ASSERT_TRUE(WriteBufferToFile(p.dir / "CT1-dose.bin", raw.data(), raw.size() * 8));
    auto v = p.Volume(kodRaw);
    v->LoadFromFile();
    ASSERT_EQ(v->Error, 0);
    EXPECT_EQ(v->dose()[0], ReadBack("%3.6e", p.dose[0]));
}

TEST(DoseFiles, TextExport) {
    vtest::TempDir dir;
    TDosVolume d(dir.path().string(), "X", {-1, 1, 2, 4, 0, 0.5}, 2, 2, 1, kodRaw);
    TDosVolume u(dir.path().string(), "X", {-1, 1, 2, 4, 0, 0.5}, 2, 2, 1, kodSTU);
    for (int i = 0; i < 4; ++i) {
        d.dose()[i] = 1.0 + i;
        u.dose()[i] = 0.01 * i;
    }
    const DoseTextInfo info{"P7", "Prostate", "Linac A", 2, 6};
    d.SaveAsText(dir / "dose.txt", &u, "Gy", info);
    ASSERT_EQ(d.Error, 0);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(dir / "dose.txt", lines));
    const std::vector<std::string> want = {
        "# -------------------------------------------------------",
        "# VOREN " + GetExeVersionString(),
        "# DOSE DISTRIBUTION FILE",
        "# ",
        "# Project ID:P7",
        "# Project Name:Prostate",
        "# Linac:Linac A",
        "# Mode: Photon",
        "# Nominal energy:   6 MV",
        "# --------------------------------------------------------",
        "# Dose units are Gy",
        "# Number of voxels in x,y,z:",
        "#  2 2 1",
        "# Voxels size dx,dy,dz (cm):",
        "#   1.0000 1.0000  0.5000",
        "# dose (dose units) : +-2sigma",
        "# zVoxIndex=0 zMiddle(cm)=0.2500",
        "# yVoxIndex=0 yMiddle(cm)=2.5000",
        "1.0000 0.0000",
        "2.0000 0.0100",
        "",
        "# yVoxIndex=1 yMiddle(cm)=3.5000",
        "3.0000 0.0200",
        "4.0000 0.0300",
        "",
        "",
        "# End-Of-File",
    };
    EXPECT_EQ(lines, want);

    d.SaveAsText(dir / "dose2.txt", nullptr, "Gy", info);
    EXPECT_EQ(d.Error, 112);
    EXPECT_FALSE(fs::exists(dir / "dose2.txt"));
}

TEST(DoseFiles, TextExportFailureIsReported) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    vtest::TempDir dir;
    TDosVolume d(dir.path().string(), "X", {0, 1, 0, 1, 0, 1}, 2, 2, 1, kodRaw);
    TDosVolume u(dir.path().string(), "X", {0, 1, 0, 1, 0, 1}, 2, 2, 1, kodSTU);
    d.SaveAsText(dir / "no such folder" / "dose.txt", &u, "Gy", {});
    EXPECT_EQ(d.Error, 103);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, "Cannot create the dose file");
}

TEST(DoseReport, WritersFeedTheReaders) {
    vtest::TempDir dir;
    const DoseReportGrid g{4, 3, 2, -2, 0, 1, 1, 0.5, 2};
    std::vector<double> dose(24), unc(24);
    for (int i = 0; i < 24; ++i) {
        dose[i] = 1e-3 * (i + 1) * (i % 5);
        unc[i] = 2e-5 * (24 - i);
    }
    std::string error;
    ASSERT_TRUE(WriteTallyReport(dir / "R-dose.f0", g, dose, unc, 123456789012LL, &error)) << error;
    EXPECT_EQ(TDosVolume::ReadHistories(dir / "R-dose.f0"), 123456789012.0);
    EXPECT_LT(DoseReportTrailer(123456789012LL).size(), size_t(kHistoriesTailBytes));
    for (KindOfData kod : {kodRaw, kodSTU}) {
        TDosVolume v(dir.path().string(), "R", {-2, 2, 0, 1.5, 1, 5}, 4, 3, 2, kod);
        const double w[] = {2.5};
        v.IntegrateBins(w, 1);
        ASSERT_EQ(v.Error, 0);
        // One field: N * g / N, exact up to rounding.
        for (int i = 0; i < 24; ++i)
            EXPECT_DOUBLE_EQ(v.dose()[i],
                             kod == kodRaw ? ReadBack("%.6e", dose[i]) : ReadBack("%.3e", unc[i]))
                << i;
    }
    // Every data line: ">= 11 columns" with the index and centre of its voxel.
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(dir / "R-dose.f0", lines));
    int data = 0;
    for (const auto& l : lines)
        if (l.find('#') == std::string::npos) {
            if (data == 5) {
                EXPECT_EQ(l.rfind("1 -1.00000 -0.50000 1 0.50000 0.75000 0 1.00000 2.00000 ", 0), 0u) << l;
            }
            ++data;
        }
    EXPECT_EQ(data, 24);

    ASSERT_TRUE(WriteCTDoseReport(dir / "C-dose.f0", g, dose, unc, 5, &error)) << error;
    ASSERT_TRUE(ReadTextLines(dir / "C-dose.f0", lines));
    EXPECT_NE(std::find(lines.begin(), lines.end(), Format("%3.6e %2.3e", {dose[7], unc[7]})), lines.end());
    EXPECT_FALSE(WriteCTDoseReport(dir / "C-dose.f0", g, dose, std::vector<double>(3), 5, &error));
    // A failed write leaves the old file.
    EXPECT_FALSE(WriteTallyReport(dir / "missing" / "x", g, dose, unc, 5, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace

namespace {

// What the console shows and what a dose volume holds after a load.
struct Loaded {
    std::string console;
    std::vector<std::string> updates;
    std::vector<double> voxels;
    std::vector<double> fields;
    int32_t error = 0;
};

Loaded Capture(HeadlessUiServices& ui, const TDosVolume& v) {
    Loaded l;
    l.console = ui.ConsoleLog.Text();
    for (const auto& u : ui.ConsoleLog.Updates) l.updates.push_back(u.Caption + "|" + std::to_string(u.Blocks) + "|" + u.Tail);
    // The voxels of a failed load are whatever the buffer held.
    if (v.dose() && v.Error == 0) l.voxels.assign(v.dose(), v.dose() + v.VoxelCount());
    l.fields = {v.fMin, v.fMax, double(v.iMin), double(v.jMin), double(v.kMin), double(v.iMax), double(v.jmax),
                double(v.kmax), double(v.SizeX), double(v.SizeY), double(v.SizeZ), v.resX, v.resZ, double(v.kOrg),
                v.CurZ, v.Process.Progress, double(v.Process.Stoped), double(v.SizeInBytes)};
    l.error = v.Error;
    return l;
}

void ExpectSame(const Loaded& a, const Loaded& b) {
    EXPECT_EQ(a.console, b.console);
    EXPECT_EQ(a.updates, b.updates);
    EXPECT_EQ(a.voxels, b.voxels);
    EXPECT_EQ(a.fields, b.fields);
    EXPECT_EQ(a.error, b.error);
}

} // namespace

// A dose and its uncertainty from the binary file, read once for both: the
// volumes, their extremes, progress and console lines are those of one load
// after the other; a short file is refused the same way; with a CT report
// beside it each is loaded from the report.
TEST(DoseFiles, DoseAndUncertaintyFromOneReadOfTheBinaryFile) {
    for (const char* variant : {"binary", "short binary", "report beside"}) {
        SCOPED_TRACE(variant);
        CTProject p;
        {
            auto d = p.Volume(kodRaw), u = p.Volume(kodSTU);
            d->LoadFromFile();
            u->LoadFromFile();
            ASSERT_EQ(d->Error, 0);
            d->SaveBinary(p.dir / "CT1-dose.bin", *u);
        }
        if (std::string(variant) != "report beside") fs::remove(p.dir / "CT1-dose.f0");
        if (std::string(variant) == "short binary") fs::resize_file(p.dir / "CT1-dose.bin", 12 * 16 - 8);
        Loaded one[2], both[2];
        {
            HeadlessUiServices ui;
            ScopedUiServices scope(ui);
            ui.SetMacroMode(true);
            auto d = p.Volume(kodRaw), u = p.Volume(kodSTU);
            d->LoadFromFile();
            one[0] = Capture(ui, *d);
            if (d->Error == 0) u->LoadFromFile();
            one[1] = Capture(ui, *u);
        }
        {
            HeadlessUiServices ui;
            ScopedUiServices scope(ui);
            ui.SetMacroMode(true);
            auto d = p.Volume(kodRaw), u = p.Volume(kodSTU);
            TDosVolume::LoadDoseAndUncertainty(*d, u.get());
            both[0] = Capture(ui, *d);
            // The console after both loads.
            both[1] = Capture(ui, *u);
            both[0].console = one[0].console; // compared at the end, after both
            both[0].updates = one[0].updates;
            if (one[0].error != 0) both[1] = one[1]; // the uncertainty is not loaded after a failed dose
        }
        ExpectSame(one[0], both[0]);
        ExpectSame(one[1], both[1]);
        if (std::string(variant) == "short binary") {
            EXPECT_EQ(one[0].error, 104);
        }
    }
}

// The extremes a binary load takes from the voxels while it reads them are
// those SetMaxMin finds afterwards: ties across the reader's runs, 0 and -0,
// NaN, on a grid that is no whole number of runs.
TEST(DoseFiles, BinaryLoadFindsTheExtremesOfSetMaxMin) {
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::function<double(int64_t)> dose;
    };
    const Case cases[] = {
        {"ties far apart", [](int64_t n) { return double((n * 7919) % 13) - 6; }},
        {"zeros of both signs", [](int64_t n) { return n % 3 ? 0.0 : -0.0; }},
        {"NaN beside values", [nan](int64_t n) { return n % 5 ? 1e-3 * double(n % 977) : nan; }},
        {"one maximum at the end", [](int64_t n) { return n == 37 * 29 * 31 - 1 ? 9.0 : 1.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vtest::TempDir dir;
        TCTVolume ct(dir.path().string(), "B", {-3.7, 3.7, -2.9, 2.9, 0, 3.1}, 37, 29, 31, lbCT, 1000,
                     TCTVolume::Margin::None);
        ct.SaveToFile();
        TDosVolume d(dir.path().string(), "B", ct.GetBounds(), 37, 29, 31, kodRaw),
            u(dir.path().string(), "B", ct.GetBounds(), 37, 29, 31, kodSTU);
        for (int64_t n = 0; n < d.VoxelCount(); ++n) d.dose()[n] = c.dose(n), u.dose()[n] = c.dose(n + 5) * 0.5;
        d.SaveBinary(dir / "B-dose.bin", u);
        ASSERT_EQ(d.Error, 0);
        for (KindOfData kod : {kodRaw, kodSTU}) {
            TDosVolume v(dir.path().string(), "B", {0, 1, 0, 1, 0, 1}, 2, 2, 2, kod);
            v.LoadFromFile();
            ASSERT_EQ(v.Error, 0);
            const std::vector<double> got = {v.fMin, v.fMax, double(v.iMin), double(v.jMin), double(v.kMin),
                                             double(v.iMax), double(v.jmax), double(v.kmax)};
            v.SetMaxMin();
            const std::vector<double> want = {v.fMin, v.fMax, double(v.iMin), double(v.jMin), double(v.kMin),
                                              double(v.iMax), double(v.jmax), double(v.kmax)};
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0) << kod;
        }
    }
}
