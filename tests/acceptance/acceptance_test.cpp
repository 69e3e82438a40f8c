// The main road as the program runs it from the command line: a macro that
// creates a project, imports a DICOM CT with its structures, configures and
// simulates it on the stand-in engines, calibrates the dose and exports two
// planes, then stops. Checked from the outside: exit status, data-exchange
// file, console copy, project file, result files and plane values.
#include "support/planefiles.h"
#include "support/runtool.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "geometry/DoseImport.h"
#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/UiServices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    int exit = -1;
    std::string out, err;
    double seconds = 0;
    std::vector<double> marks; // seconds at which each marker text first showed on the standard output
};

// VOREN <args> in `cwd` under the offscreen platform; at most `limit`.
Outcome RunVoren(const fs::path& cwd, const std::vector<std::string>& args,
                 std::map<std::string, std::string> extra, std::chrono::seconds limit,
                 const std::vector<std::string>& markers = {}) {
    extra.try_emplace("VOREN_APPDIR", vtest::ProgramAppDir());
    const auto start = Clock::now();
    vtest::VorenProcess p(args, {cwd, cwd, cwd / "stdout.txt", cwd / "stderr.txt", extra});
    Outcome r;
    r.marks.assign(markers.size(), -1.0);
    if (p.Pid() <= 0) return r;
    r.exit = p.Wait(limit, [&] {
        if (markers.empty()) return;
        const std::string so = vtest::readFile(cwd / "stdout.txt");
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        for (size_t m = 0; m < markers.size(); ++m)
            if (r.marks[m] < 0 && so.find(markers[m]) != std::string::npos) r.marks[m] = t;
    });
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.out = vtest::readFile(cwd / "stdout.txt");
    r.err = vtest::readFile(cwd / "stderr.txt");
    return r;
}

// A Debian tool's standard output (and error); `exit` its exit status (-1 when it did not end).
std::string Tool(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
                 int* exit = nullptr) {
    const vtest::ToolResult r = vtest::RunTool(program, args, dir);
    if (exit) *exit = r.exitCode;
    return r.started ? r.output : "<" + program + " did not start>";
}

std::string XPath(const fs::path& file, const std::string& expr) {
    std::string t = Tool("/usr/bin/xmllint", {"--xpath", expr, file.string()}, file.parent_path());
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
}

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

using vtest::ExpectPlane;
using vtest::Plane;

// "KEY=value" of a header or project file.
std::string ValueOf(const std::string& text, const std::string& key) {
    for (const std::string& l : vtest::TextLines(text))
        if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
    return {};
}

// The numpy cut of the merged dose report on the CT grid.
Plane Oracle(const fs::path& report, const std::string& header, int axis, double position, bool normalise,
             double factor) {
    const char* axisKey[] = {"xMin", "yMin", "zMin"};
    const char* resKey[] = {"Pixel-Size-X", "Pixel-Size-Y", "Pixel-Size-Z"};
    const double low = std::stod(ValueOf(header, axisKey[axis]));
    const double res = std::stod(ValueOf(header, resKey[axis]));
    const std::string out = Tool(
        "/usr/bin/python3",
        {(fs::path(VOREN_SOURCE_DIR) / "tests" / "shell" / "plane_oracle.py").string(), report.string(),
         ValueOf(header, "SIZEX"), ValueOf(header, "SIZEY"), ValueOf(header, "SIZEZ"), std::to_string(axis),
         voren::FloatToStr((position - low) / res), normalise ? "1" : "0", voren::FloatToStr(factor)},
        report.parent_path());
    return vtest::OraclePlane(out);
}

// The macro of the source tree with its folders filled in.
std::string MacroText(const std::string& name, const fs::path& work, const fs::path& dicom,
                      const fs::path& logs = {}) {
    std::string t = vtest::readFile(fs::path(VOREN_SOURCE_DIR) / "tests" / "acceptance" / name);
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"@WORK@", work.string()},
                                     {"@DICOM@", dicom.string()},
                                     {"@LOGS@", logs.string()}}) {
        for (size_t at = t.find(key); at != std::string::npos; at = t.find(key, at + value.size()))
            t.replace(at, key.size(), value);
    }
    return t;
}

// The standard output's text after the first line that holds `title`.
std::string After(const std::string& out, const std::string& title) {
    const size_t at = out.find(title);
    return at == std::string::npos ? std::string() : out.substr(at);
}

const std::map<std::string, std::string> kFastEngines = {{"STANDIN_TIME_SCALE", "0.01"}};

class MainRoad : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work);
        fs::create_directories(dicom);
        for (const auto& e : fs::directory_iterator(vtest::fixturesDir() / "roaddicom"))
            fs::copy_file(e.path(), dicom / e.path().filename());
    }
    Outcome Run(const std::string& macro, const std::string& text, const std::vector<std::string>& markers = {}) {
        vtest::writeFile(work / macro, text);
        return RunVoren(work, {(work / "start.vpj").string(), (work / macro).string()}, kFastEngines,
                        std::chrono::seconds(170), markers);
    }
    std::string Rtf() {
        for (const auto& e : fs::directory_iterator(work))
            if (e.path().extension() == ".rtf") return Tool("/usr/bin/unrtf", {"--text", e.path().string()}, work);
        return {};
    }

    vtest::TempDir dir;
    fs::path work = dir / "work";
    fs::path dicom = dir / "dicom";
    fs::path road = work / "road";
};

TEST_F(MainRoad, FromDicomToCalibratedDosePlanes) {
    const Outcome r = Run("main_road.vma", MacroText("main_road.vma", work, dicom),
                          {"zelEasy/ZELVORAN simulation ", "zelEasy/ZELVORAN simulation...OK"});
    std::printf("[ bench    ] main road macro: %.1f s; its simulate step about %.1f s\n", r.seconds,
                r.marks[1] - r.marks[0]);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;

    // The data-exchange file of a clean run that ended at "stop".
    const fs::path dex = work / "DEX.xml";
    ASSERT_TRUE(fs::exists(dex));
    int lint = -1;
    const std::string lintOut = Tool("/usr/bin/xmllint", {"--noout", dex.string()}, work, &lint);
    EXPECT_EQ(lint, 0) << lintOut;
    EXPECT_EQ(XPath(dex, "string(//Prefix/Status)"), "4");
    EXPECT_EQ(XPath(dex, "string(//Prefix/ErrorMsg)"), "None");

    // The console copy ends with get.env's last line; the line after "stop" never ran.
    const std::string rtf = Rtf();
    std::string lastLine;
    for (const std::string& l : vtest::TextLines(rtf)) {
        // Each console line begins with its number (every tenth) and a point.
        size_t b = l.find_first_not_of("0123456789 ");
        if (b != std::string::npos && l[b] == '.') ++b;
        std::string body = b == std::string::npos ? std::string() : l.substr(b);
        body.erase(0, body.find_first_not_of(' '));
        while (!body.empty() && body.back() == ' ') body.pop_back();
        if (!body.empty()) lastLine = body;
    }
    EXPECT_EQ(lastLine, "VOREN Import path: " + work.string()) << rtf;
    EXPECT_FALSE(Contains(rtf, "this line must never run"));
    EXPECT_FALSE(Contains(r.out + r.err, "Unrecognized command"));

    // The project as the run left it: s1 to s3 simulated, the phantom dose calculated.
    const std::string vpj = vtest::readFile(road / "road.vpj");
    ASSERT_FALSE(vpj.empty()) << r.out;
    for (const char* line : {"SEGMENT(1)simulated=1", "SEGMENT(2)simulated=1", "SEGMENT(4)simulated=1",
                             "SEGMENT(4)calculated=1", "LINACid=6"})
        EXPECT_TRUE(Contains(vpj, line)) << line << "\n" << vpj;
    for (const char* file : {"road-dose.f0", "road.ctvh", "road.ctvb"})
        EXPECT_TRUE(fs::exists(road / file)) << file;
    for (const char* ext : {".sth", ".con", ".stb"}) {
        bool found = false;
        for (const auto& e : fs::directory_iterator(road)) found = found || e.path().extension() == ext;
        EXPECT_TRUE(found) << "no " << ext << " structure file in " << road;
    }

    // The calibration: measured 1 Gy, 100 MU, 2e-16 eV/g and the estimated factor (10 x 10 cm, 6 MV).
    const std::string cal = vtest::readFile(road / "road.cal");
    EXPECT_EQ(ValueOf(cal, "D-REF-MEAS"), "1.0000");
    EXPECT_EQ(ValueOf(cal, "MU-REF"), "100");
    EXPECT_EQ(std::stod(ValueOf(cal, "D-REF-CAL")), 2e-16) << cal;
    EXPECT_EQ(ValueOf(cal, "BSF"), "1.0000");
    EXPECT_TRUE(Contains(r.out, "   a field size of 10.00x10.00 cm² ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "New dose calibration factor: 50000000000000.0000 [Gy/MU g/eV]"));

    // The axial plane through 0, normalised to 100 at its maximum.
    const std::string header = vtest::readFile(road / "road.ctvh");
    const fs::path axial = road / "axial-dose-plane-(0).opg";
    ASSERT_TRUE(fs::exists(axial)) << r.out;
    EXPECT_TRUE(Contains(vtest::readFile(axial), "Data Unit:          1/10%"));
    ExpectPlane(vtest::ReadOpgPlane(axial), Oracle(road / "road-dose.f0", header, 1, 0.0, true, 1.0), 5e-4, 0);

    // The coronal plane in Gy: the eV/g plane times the printed factor.
    const std::string gy = After(r.out, "Converting the project dose to Gy:");
    const std::string factorLine = After(gy, "  Calibration factor: ");
    ASSERT_FALSE(factorLine.empty()) << r.out;
    const double factor = std::stod(factorLine.substr(std::string("  Calibration factor: ").size()));
    EXPECT_GT(factor, 0);
    const fs::path coronal = road / "coronal-dose-plane-(0).dat";
    ASSERT_TRUE(fs::exists(coronal)) << r.out;
    EXPECT_TRUE(Contains(vtest::readFile(coronal), "# Dose units are Gy"));
    ExpectPlane(vtest::ReadDatPlane(coronal), Oracle(road / "road-dose.f0", header, 2, 0.0, false, factor), 5e-5, 1e-6);

    // The gamma analysis against the DICOM dose: the region's table, then per
    // analysed structure its gamma and agreement tables, with the settings as written.
    EXPECT_EQ(XPath(dex, "string(//Prefix/exProjectName)"), (dicom / "dose.dcm").string());
    const int tables = std::stoi(XPath(dex, "count(//Table)"));
    ASSERT_GE(tables, 3) << vtest::readFile(dex);
    EXPECT_EQ(tables % 2, 1);
    const int structures = (tables - 1) / 2;
    for (int t = 1; t <= tables; ++t) {
        SCOPED_TRACE(t);
        const std::string at = "string(//Table[" + std::to_string(t) + "]/";
        const bool pa = t > 1 + structures;
        EXPECT_EQ(XPath(dex, at + "data_type)"), pa ? "VEX_PA" : "VEX_GAMMA");
        EXPECT_EQ(XPath(dex, at + "dose_mode)"), "DM_GLOBAL");
        if (!pa) {
            const char* settings[] = {"3.000", "0.300", "10.000", "70.000", "0.000"};
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ(XPath(dex, at + "setting-" + std::to_string(k) + ")"), settings[k]);
            EXPECT_GT(std::stod(XPath(dex, at + "result-0)")), 0); // points analysed
        }
    }
    EXPECT_EQ(XPath(dex, "string(//Table[1]/region_id)"), "Body");
    EXPECT_EQ(XPath(dex, "string(//Table[2]/region_id)"), "Body");
    EXPECT_EQ(XPath(dex, "string(//Table[" + std::to_string(2 + structures) + "]/region_id)"), "Body");
    EXPECT_TRUE(Contains(r.out, "Points analized: ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "PA[%]  GPR[%]  Structure"));

    // The PDF report.
    const fs::path pdf = road / "road-dose_report.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.out;
    EXPECT_TRUE(Contains(Tool("/usr/bin/pdfinfo", {pdf.string()}, work), "VOREN system"));
    const std::string text = Tool("/usr/bin/pdftotext", {pdf.string(), "-"}, work);
    EXPECT_TRUE(Contains(text, "Dose evaluation report")) << text;
    EXPECT_TRUE(Contains(text, "Body")) << text;
}

// "\voren" where the only project file is the project's own: nothing to compare with.
TEST_F(MainRoad, GammaWithoutAnotherProjectFails) {
    const std::string macro = "set.voren.repository \\path=" + work.string() +
                              "\nnew.project \\id=solo\nset.voren.repository \\path=" + (work / "solo").string() +
                              "\ngamma \\voren\nget.env\n";
    const Outcome r = Run("solo.vma", macro);
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_EQ(XPath(work / "DEX.xml", "string(//Prefix/Status)"), "-1");
    EXPECT_TRUE(Contains(XPath(work / "DEX.xml", "string(//Prefix/ErrorMsg)"), "Error: External project file not found"));
    EXPECT_TRUE(Contains(r.out, "Searching the external project file in: " + (work / "solo").string())) << r.out;
    EXPECT_FALSE(Contains(r.out, "    solo.vpj"));
    EXPECT_FALSE(Contains(r.out, "Macro environment variables"));
}

// The macro of the Quick Start Guide, as the guide prints it, on the DICOM
// folder of the tests: it runs to its end and its gamma pass rate is the one
// the guide gives (a calibration of the wrong magnitude gives 0.00).
TEST_F(MainRoad, TheQuickStartMacroEndsWithThePassRateTheGuideGives) {
    const std::string guide = vtest::readFile(fs::path(VOREN_SOURCE_DIR) / "docs" / "quickstart.md");
    const size_t call = guide.find("    VOREN start.vpj road.vma\n");
    ASSERT_NE(call, std::string::npos);
    std::string macro;
    std::istringstream lines(guide.substr(guide.find('\n', call) + 1));
    for (std::string l; std::getline(lines, l);) {
        if (l.empty() && macro.empty()) continue;
        if (l.rfind("    ", 0) != 0) break;
        macro += l.substr(4) + "\n";
    }
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"/home/me/projects", work.string()},
                                     {"/home/me/dicom", dicom.string()}}) {
        ASSERT_NE(macro.find(key), std::string::npos) << macro;
        for (size_t at = macro.find(key); at != std::string::npos; at = macro.find(key, at + value.size()))
            macro.replace(at, key.size(), value);
    }
    const std::smatch promised = [&] {
        std::smatch m;
        std::regex_search(guide, m, std::regex(R"re("Gamma pass rate \[%\]: ([0-9.]+)")re"));
        return m;
    }();
    ASSERT_FALSE(promised.empty()) << "the guide gives no pass rate";
    const Outcome r = Run("road.vma", macro);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    std::smatch got;
    ASSERT_TRUE(std::regex_search(r.out, got, std::regex(R"(Gamma pass rate \[%\]: ([0-9.]+))"))) << r.out;
    EXPECT_EQ(got[1].str(), promised[1].str()) << r.out;
    EXPECT_GT(std::stod(got[1].str()), 1.0);
    // The second figure, of the dose where its file puts it, is the one the guide gives too.
    const std::regex asInFile(R"(Gamma pass rate of the dose where its file puts it \[%\]: ([0-9.]+))");
    std::smatch second, printed;
    ASSERT_TRUE(std::regex_search(guide, second, asInFile)) << "the guide does not give the second pass rate";
    ASSERT_TRUE(std::regex_search(r.out, printed, asInFile)) << r.out;
    EXPECT_EQ(printed[1].str(), second[1].str()) << r.out;
    EXPECT_TRUE(fs::exists(road / "road-dose_report.pdf"));
}

// A plan imported onto a CT, rebuilt from the logs of its delivery: the
// control points the console reports are the fields of the saved project.
TEST_F(MainRoad, PlanAndDeliveryLogs) {
    const fs::path ct = dir / "ct", logs = dir / "logs";
    fs::create_directories(ct);
    fs::create_directories(logs);
    for (const auto& e : fs::directory_iterator(vtest::fixturesDir() / "ctseries" / "hfs"))
        fs::copy_file(e.path(), ct / e.path().filename());
    fs::copy_file(vtest::fixturesDir() / "rtplan" / "static_mlc60.dcm", ct / "plan.dcm");
    for (const auto& e : fs::directory_iterator(vtest::fixturesDir() / "machinelogs" / "dlg" / "split"))
        if (e.path().extension() == ".dlg") fs::copy_file(e.path(), logs / e.path().filename());
    const Outcome r = Run("plan_road.vma", MacroText("plan_road.vma", work, ct, logs));
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(XPath(work / "DEX.xml", "string(//Prefix/Status)"), "4");
    EXPECT_TRUE(Contains(r.out, "The number of control points was increased 2 times")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Plan reconstruction from dynalog/trajectory files...OK"));
    EXPECT_TRUE(Contains(r.out, "Millennium 120 MLC"));
    // "Reconstructing: <n> control points": the last count the console printed.
    const std::string key = "Reconstructing: ";
    const size_t at = r.out.rfind(key);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream after(r.out.substr(at + key.size()));
    int printed = -1;
    after >> printed;
    const std::string count = std::to_string(printed);
    const std::string vpj = vtest::readFile(work / "plan" / "plan.vpj");
    EXPECT_EQ(ValueOf(vpj, "NFIELDS"), count) << r.out;
    EXPECT_GT(printed, 0);
}

// A DICOM dose truly misplaced by 2 mm (tools/make_gamma_shift_fixtures.py):
// the alignment moves it back before the comparison and says so, naming the
// shift in mm; beside the aligned pass rate the console and DEX.xml give the
// pass rate of the dose where its file puts it, which fails as numpy's gamma
// does. The dose where the plan puts it is not moved, and both rates agree.
TEST_F(MainRoad, GammaOnADoseMovedTwoMillimetresShowsTheShiftAndTheUnalignedPassRate) {
    const fs::path fixture = vtest::fixturesDir() / "gammashift";
    // The project: its CT from the series, then its dose (eV/g) = the plan's
    // dose in Gy over the Gy factor of the project (no calibration file).
    Outcome r = Run("make.vma", "set.voren.repository \\path=" + work.string() +
                                    "\nnew.project \\id=shift\nset.dicom.repository \\path=" +
                                    (fixture / "ct").string() + "\nimport.ct\n");
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const fs::path folder = work / "shift";
    {
        voren::HeadlessUiServices ui;
        voren::ScopedUiServices scope(ui);
        voren::TProject p("", "", "", 1, 2);
        ASSERT_TRUE(p.LoadFromFile(folder / "shift.vpj"));
        const double factor = p.Linac().PlanFractions * voren::TotalMUs(p.Linac());
        ASSERT_GT(factor, 0);
        voren::TCTVolume ct(folder.string(), "shift");
        ct.LoadFromFile();
        ASSERT_EQ(ct.Error, 0);
        voren::TDoseImport imp;
        imp.CTVol = &ct;
        imp.DCMFileName = fixture / "plan" / "dose.dcm";
        ASSERT_TRUE(imp.DecodeDoseFile());
        voren::TDosVolume d(folder.string(), "shift", ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, voren::kodRaw);
        voren::TDosVolume u(folder.string(), "shift", ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, voren::kodSTU);
        for (int64_t i = 0; i < ct.VoxelCount(); ++i) {
            d.dose()[i] = imp.exDosVol->dose()[i] / factor;
            u.dose()[i] = 0.005 * d.dose()[i];
        }
        d.SaveBinary(folder / "shift-dose.bin", u);
        ASSERT_EQ(d.Error, 0);
        // The project's dose, as the run that made it leaves the project file.
        p.ChangeStatus(voren::Segments::s3, voren::StatusCalculated, false);
        ASSERT_TRUE(p.SaveToFile());
    }
    // The numpy gamma of the moved dose where its file puts it.
    double numpyRate = -1;
    for (const std::string& l : vtest::TextLines(vtest::readFile(fixture / "expected.txt")))
        if (l.rfind("moved_pass_rate ", 0) == 0) numpyRate = std::stod(l.substr(16));
    ASSERT_GT(numpyRate, 0);

    const std::string gamma = "gamma \\deltadose=1 \\dta=0.1 \\threshold=10\n";
    vtest::writeFile(work / "gamma.vma", "set.dicom.repository \\path=" + (fixture / "moved").string() + "\n" +
                                             gamma + "set.dicom.repository \\path=" + (fixture / "plan").string() +
                                             "\n" + gamma);
    r = RunVoren(work, {(folder / "shift.vpj").string(), (work / "gamma.vma").string()}, kFastEngines,
                 std::chrono::seconds(170));
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const fs::path dex = folder / "DEX.xml";
    EXPECT_EQ(XPath(dex, "string(//Prefix/Status)"), "4") << r.out;
    // The two gamma tables, the first followed by the table of its alignment's shift.
    ASSERT_EQ(XPath(dex, "count(//Table)"), "3") << vtest::readFile(dex);
    ASSERT_EQ(XPath(dex, "string(//Table[2]/data_type)"), "VEX_ALIGNMENT") << vtest::readFile(dex);
    const auto result = [&](int t, int k) {
        return std::stod(XPath(dex, "string((//Table[data_type='VEX_GAMMA'])[" + std::to_string(t) + "]/result-" +
                                        std::to_string(k) + ")"));
    };

    // The moved dose: the warning names the shift back in mm, in the
    // patient's terms (towards the front: the dose was moved towards the
    // back) and along z (the image columns run along the patient's y), the
    // nearest quarter voxel (3 mm voxels) to the 2 mm it was moved.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex(R"(Warning: The alignment moved the external dose by (\S+) mm anterior )"
                                             R"(\(along the volume's axes x (\S+) mm, y (\S+) mm, z (\S+) mm\))")))
        << r.out;
    EXPECT_EQ(std::stod(m[1].str()), -std::stod(m[4].str()));
    EXPECT_EQ(std::stod(m[2].str()), 0.0);
    EXPECT_EQ(std::stod(m[3].str()), 0.0);
    EXPECT_NEAR(std::stod(m[4].str()), -2.0, 0.375);
    const double aligned = result(1, 2), asInFile = result(1, 3);
    EXPECT_GE(aligned, 99.0) << r.out;
    EXPECT_LT(asInFile, 90.0) << r.out;
    // A cube-shell search finds no more passing points than numpy's finer one.
    EXPECT_LE(asInFile, numpyRate + 1.0);
    EXPECT_GE(asInFile, numpyRate - 5.0);
    EXPECT_NEAR(result(1, 4), 2.0, 0.375); // the shift's length, mm
    // DEX.xml names it too: as the console, and along DICOM's patient axes (towards the front).
    EXPECT_EQ(XPath(dex, "string(//Table[2]/dose_mode)"),
              m[1].str() + " mm anterior (along the volume's axes x " + m[2].str() + " mm, y " + m[3].str() +
                  " mm, z " + m[4].str() + " mm)");
    EXPECT_EQ(std::stod(XPath(dex, "string(//Table[2]/result-1)")), -result(1, 4));
    EXPECT_TRUE(Contains(r.out, voren::Format("Gamma pass rate [%%]: %2.2f", {aligned})));
    // The move named as the warning names it: in the patient's terms, then along the volume's axes.
    EXPECT_TRUE(
        Contains(r.out, voren::Format("Gamma pass rate of the dose where its file puts it [%%]: %2.2f (the "
                                      "alignment moved it by %s mm anterior (along the volume's axes x %s "
                                      "mm, y %s mm, z %s mm))",
                                      {asInFile, m[1].str(), m[2].str(), m[3].str(), m[4].str()})))
        << r.out;
    // The dose where the plan puts it: no shift, the two rates the same.
    EXPECT_EQ(result(2, 2), result(2, 3));
    EXPECT_GE(result(2, 2), 99.9);
    EXPECT_EQ(result(2, 4), 0.0);
    EXPECT_TRUE(Contains(r.out, "  No shift: the external dose is compared where its file puts it"));
    EXPECT_TRUE(Contains(r.out, voren::Format("Gamma pass rate of the dose where its file puts it [%%]: %2.2f (the same: "
                                       "no alignment shift)",
                                       {result(2, 2)})))
        << r.out;
}

} // namespace
