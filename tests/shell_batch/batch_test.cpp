// The program as a process: VOREN project.vpj macro.vma under the offscreen
// platform, with its exit status, data-exchange file, console copy, standard
// output and error, and the files that must not change.
#include "model/Project.h"
#include "model/ProjectLock.h"
#include "model/SeedJumps.h"
#include "model/TextFile.h"
#include "model/TextStream.h"
#include "model/Version.h"
#include "shell/TerminationSignals.h"
#include "support/modpow.h"
#include "support/projectholder.h"
#include "support/runtool.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path ProgramFolder() {
    return vtest::binDir().parent_path() / "programfolder";
}

struct Result {
    int exit = -1;
    std::string out, err;
};

// The environment of a run: no VOREN_APPDIR unless `env` names one.
std::map<std::string, std::string> WithoutAppDir(std::map<std::string, std::string> env) {
    env.try_emplace("VOREN_APPDIR", "<unset>");
    return env;
}

// A started VOREN with its standard output and error in files of `dir`.
class Voren {
public:
    // `user`: run as that user (`dir`, its runtime folder, is then that user's).
    Voren(const fs::path& dir, const std::vector<std::string>& args, std::map<std::string, std::string> env,
          const fs::path& cwd = {}, std::optional<uid_t> user = {})
        : dir_(dir), p_(args, Options(dir, cwd, std::move(env), user)) {}
    pid_t Pid() const { return p_.Pid(); }

    // Waits for the end (at most two minutes; a hung program is killed and fails).
    Result Wait() {
        Result r;
        r.exit = p_.Wait(std::chrono::minutes(2));
        r.out = vtest::readFile(dir_ / "stdout.txt");
        r.err = vtest::readFile(dir_ / "stderr.txt");
        return r;
    }
    bool WaitUntilCatchesTerm() { return WaitUntilCatchesTerm(Pid()); }
    // Waits until process `pid` catches SIGTERM (its handler is installed).
    static bool WaitUntilCatchesTerm(pid_t pid) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream f("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            while (std::getline(f, line)) {
                if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return true;
                if (line.rfind("SigCgt:", 0) == 0) {
                    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                    if (mask & (1ull << (SIGTERM - 1))) return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    static vtest::VorenOptions Options(const fs::path& dir, const fs::path& cwd, std::map<std::string, std::string> env,
                                       std::optional<uid_t> user) {
        vtest::VorenOptions o{cwd.empty() ? dir : cwd, dir, dir / "stdout.txt", dir / "stderr.txt",
                              WithoutAppDir(std::move(env))};
        o.user = user;
        return o;
    }
    fs::path dir_;
    vtest::VorenProcess p_;
};

std::string XPath(const fs::path& file, const std::string& expr) {
    const auto r = vtest::RunTool("/usr/bin/xmllint", {"--xpath", expr, file.string()}, file.parent_path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string t = r.output;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
}

std::string RtfText(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".rtf") {
            const auto r = vtest::RunTool("/usr/bin/unrtf", {"--text", e.path().string()}, dir);
            return r.output;
        }
    }
    return {};
}

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

const char* kFineMacro = "# fine\nset.dicom.repository \\path=/data/ct\nget.env\n";

class BatchTest : public ::testing::Test {
protected:
    void Macro(const std::string& name, const std::string& text) { vtest::writeFile(dir / name, text); }
    Result RunVoren(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
        if (!env.count("VOREN_APPDIR")) env["VOREN_APPDIR"] = ProgramFolder().string() + "/";
        Voren v(dir.path(), args, env);
        return v.Wait();
    }
    vtest::TempDir dir;
};

TEST_F(BatchTest, NewProjectAndAFineMacro) {
    Macro("m.vma", kFineMacro);
    const Result r = RunVoren({"p.vpj", "m.vma"});
    EXPECT_EQ(r.exit, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir / "p.vpj"));
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "4");
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), "None");
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/ProjectName)"), (dir / "p").string());
    EXPECT_TRUE(Contains(RtfText(dir.path()), "DICOM Import path: /data/ct"));
    EXPECT_TRUE(Contains(r.out, "DICOM Import path: /data/ct"));
    EXPECT_TRUE(Contains(r.out, "VOREN Import path: " + dir.path().string()));
    EXPECT_TRUE(Contains(r.err, "Macro END"));
}

// A batch that shows nothing measures no text, so fontconfig never reads its
// configuration and font list (as much work as the rest of such a batch),
// neither while the batch runs nor when the program ends. With FC_DEBUG=1024
// fontconfig names every configuration file it reads on standard output: the
// same program showing its main window does read them.
TEST_F(BatchTest, ABatchNobodySeesNeverLoadsTheFonts) {
    Macro("m.vma", kFineMacro);
    const std::map<std::string, std::string> env = {{"FC_DEBUG", "1024"},
                                                    {"VOREN_APPDIR", ProgramFolder().string() + "/"}};
    for (const char* run : {"a new project", "the project opened"}) {
        SCOPED_TRACE(run);
        const Result r = RunVoren({"p.vpj", "m.vma"}, env);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_TRUE(Contains(r.out, "DICOM Import path: /data/ct")) << r.out;
        EXPECT_FALSE(Contains(r.out, "Loading config file")) << r.out;
    }
    // The main window without a project, ended by a termination signal.
    Voren shown(dir.path(), {}, env);
    ASSERT_TRUE(shown.WaitUntilCatchesTerm());
    ::kill(shown.Pid(), SIGTERM);
    const Result r = shown.Wait();
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "Loading config file")) << r.out;
}

// A controlling program that stopped reading the output: the writes fail,
// and the macro still runs to its end and says so in the exchange file.
TEST_F(BatchTest, OutputIntoAPipeNobodyReadsEndsTheMacroAsUsual) {
    Macro("m.vma", kFineMacro);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    vtest::VorenOptions o{dir.path(), dir.path(), {}, {}, WithoutAppDir({{"VOREN_APPDIR", ProgramFolder().string() + "/"}})};
    o.outFd = fds[1];
    vtest::VorenProcess p({"p.vpj", "m.vma"}, o);
    ::close(fds[1]);
    EXPECT_EQ(p.Wait(std::chrono::minutes(2)), 0);
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "4");
    EXPECT_TRUE(Contains(RtfText(dir.path()), "DICOM Import path: /data/ct"));
}

// trace.out \off leaves the console copy following the run to its end.
TEST_F(BatchTest, TraceOffKeepsTheCopyFollowingTheRun) {
    Macro("m.vma", "trace.out \\off\nlink.psf \\path=missing.IAEAphsp\n");
    Result r = RunVoren({"p.vpj", "m.vma"});
    EXPECT_EQ(r.exit, 1) << r.err;
    const std::string rtf = RtfText(dir.path());
    EXPECT_TRUE(Contains(rtf, "Phase space link")) << rtf;
    EXPECT_TRUE(Contains(rtf, "Error: Unable to load the phase space file: ")) << rtf;
    Macro("m.vma", "trace.out \\off\nget.env\n");
    r = RunVoren({"p.vpj", "m.vma"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Contains(RtfText(dir.path()), "Macro environment variables"));
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), "None");
}

TEST_F(BatchTest, ImportCTIntoANewProject) {
    const fs::path series = vtest::fixturesDir() / "ctseries" / "hfs";
    Macro("ct.vma", "set.dicom.repository \\path=" + series.string() + "\nimport.ct\nget.env\n");
    const Result r = RunVoren({"p.vpj", "ct.vma"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "4");
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), "None");
    EXPECT_TRUE(fs::exists(dir / "p-ixdicom.dta"));
    EXPECT_TRUE(fs::exists(dir / "p.ctvh"));
    EXPECT_TRUE(Contains(r.out, "DICOM-CT import"));
    EXPECT_TRUE(Contains(RtfText(dir.path()), "DICOM-CT import"));
}

size_t Count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
    return n;
}

// Projects the release before the one-frame change wrote
// (tests/fixtures/oldproject): opening one says once what is off. A CT that
// release made the patient's mirror image (feet-first prone as scanners write
// it) cannot be told from a proper one by its files; structures and a plan
// from the folder of its series, which tells, are refused; imported again,
// with its structures and plan, it takes them and nothing is said any more.
// A head-first project is told that its structures and isocentre sit half a
// voxel off.
TEST_F(BatchTest, ProjectsOfAnEarlierVersionSayWhatIsOffOnceAndTakeNoImportsOntoAMirroredCT) {
    const fs::path ffp = vtest::fixturesDir() / "frame" / "ffp";
    for (const auto& e : fs::directory_iterator(vtest::fixturesDir() / "oldproject" / "ffp"))
        fs::copy_file(e.path(), dir / e.path().filename());
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("old", 0) == 0) before[e.path().filename()] = vtest::readFile(e.path());
    const std::string notice = "Warning: The CT of this project was imported by an earlier version, and "
                               "whether it is the patient's mirror image cannot be told: of the earlier "
                               "versions some imported CTs of its image orientation (1\\0\\0\\0\\-1\\0) with "
                               "right and left exchanged and others as they are, and their files are the "
                               "same either way; its DICOM series is not at hand to compare. Importing the "
                               "CT again from its DICOM series tells it and is harmless";
    for (const char* what : {"structures", "plan"}) {
        SCOPED_TRACE(what);
        Macro("m.vma", "set.dicom.repository \\path=" + ffp.string() + "\nimport." + what + "\n");
        const Result r = RunVoren({"old.vpj", "m.vma"});
        EXPECT_EQ(r.exit, 1) << r.out << r.err;
        EXPECT_EQ(Count(r.err + r.out, notice), 1u) << r.err;
        const std::string refusal =
            "Error: The project's CT is the patient's mirror image (the earlier version that imported it "
            "exchanged right and left; image orientation 1\\0\\0\\0\\-1\\0, as its DICOM series in " +
            ffp.string() + " shows): import the CT again before importing " +
            std::string(what == std::string("plan") ? "a plan" : "structures") + " onto it";
        EXPECT_TRUE(Contains(r.out, refusal)) << r.out;
        EXPECT_TRUE(Contains(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), refusal));
        for (const auto& [name, bytes] : before) EXPECT_EQ(vtest::readFile(dir / name), bytes) << name;
    }
    Macro("m.vma", "set.dicom.repository \\path=" + ffp.string() + "\nimport.ct\nimport.structures\nimport.plan\n");
    Result r = RunVoren({"old.vpj", "m.vma"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "DICOM-RTPLAN import...OK!")) << r.out;
    Macro("m.vma", "get.env\n");
    r = RunVoren({"old.vpj", "m.vma"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_FALSE(Contains(r.err + r.out, "earlier version")) << r.err;

    vtest::TempDir hfs;
    for (const auto& e : fs::directory_iterator(vtest::fixturesDir() / "oldproject" / "hfs"))
        fs::copy_file(e.path(), hfs / e.path().filename());
    vtest::writeFile(hfs / "m.vma", "get.env\n");
    Voren v(hfs.path(), {"old.vpj", "m.vma"}, {{"VOREN_APPDIR", ProgramFolder().string() + "/"}});
    r = v.Wait();
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Count(r.err + r.out,
                    "Warning: The structures and plan isocentres of this project were imported by an earlier "
                    "version: they sit half a voxel off the CT voxels that hold them when it was one before the "
                    "last (its files cannot tell). Import the CT again, with its structures and plan, to place them "
                    "on its voxels."),
              1u)
        << r.err;
}

// An Elekta Agility-style plan (devices ASYMY and MLCX only) through the
// program: the project file holds its X jaws open and its Y jaws, the console
// and its copy the warning; a beam whose first control point lacks the Y pair
// it has ends the run with the refusal and leaves the project as it was.
TEST_F(BatchTest, PlanWithoutXJawsImportsThemOpen) {
    const fs::path series = vtest::fixturesDir() / "ctseries" / "hfs";
    const fs::path plans = dir / "plans";
    fs::create_directories(plans);
    fs::copy_file(vtest::fixturesDir() / "rtplan" / "agility.dcm", plans / "plan.dcm");
    // An Elekta project (the macros make Varian ones only), its material table the default.
    voren::TProject elekta("p", "p", "p.vpj", 2, 2);
    voren::TStreamedList project;
    elekta.Textify(project);
    ASSERT_TRUE(voren::SaveTextLines(dir / "p.vpj", project.Strings, voren::LineEnd::CRLF));
    const std::string importPlan =
        "set.dicom.repository \\path=" + plans.string() + "\nimport.plan \\mlc=1\n";
    Macro("m.vma", "set.dicom.repository \\path=" + series.string() + "\nimport.ct\n" + importPlan);
    Result r = RunVoren({"p.vpj", "m.vma"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    const std::string warning =
        "Warning: Beam 1 has no X jaws in the plan. They are set open at \u00B120.0 cm";
    EXPECT_TRUE(Contains(r.out, warning)) << r.out;
    EXPECT_TRUE(Contains(r.out, "DICOM-RTPLAN import...OK!")) << r.out;
    const std::string rtf = RtfText(dir.path());
    EXPECT_TRUE(Contains(rtf, "has no X jaws in the plan. They are set open at")) << rtf;
    const std::string saved = vtest::readFile(dir / "p.vpj");
    const char* y1[] = {"6.00", "4.50", "4.50"};
    const char* y2[] = {"4.00", "2.50", "2.50"};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const std::string key = "F(" + std::to_string(f + 1) + ")JAW"; // numbered from 1
        EXPECT_TRUE(Contains(saved, key + "x1=20.00")) << saved;
        EXPECT_TRUE(Contains(saved, key + "x2=20.00"));
        EXPECT_TRUE(Contains(saved, key + "y1=" + y1[f]));
        EXPECT_TRUE(Contains(saved, key + "y2=" + y2[f]));
    }
    fs::remove(plans / "plan.dcm");
    fs::copy_file(vtest::fixturesDir() / "rtplan" / "nojaws_y.dcm", plans / "plan.dcm");
    Macro("m.vma", importPlan);
    r = RunVoren({"p.vpj", "m.vma"});
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    const std::string refused = "Error: The plan has no jaw positions. The plan will be not imported";
    EXPECT_TRUE(Contains(r.out, refused)) << r.out;
    EXPECT_TRUE(Contains(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), refused));
    EXPECT_EQ(vtest::readFile(dir / "p.vpj"), saved);
}

// The program's OpenMP runtime waits with sleeping threads (spin count 0)
// when the user has chosen no wait policy, and keeps the user's choice
// otherwise: the runtime reads it once, when the program loads it.
TEST_F(BatchTest, OpenMPWaitPolicy) {
    Macro("m.vma", "get.env\n");
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        const char* spin;
    };
    const Case cases[] = {
        {"no choice", {{"OMP_WAIT_POLICY", "<unset>"}, {"GOMP_SPINCOUNT", "<unset>"}}, "GOMP_SPINCOUNT = '0'"},
        {"active", {{"OMP_WAIT_POLICY", "ACTIVE"}, {"GOMP_SPINCOUNT", "<unset>"}}, "GOMP_SPINCOUNT = '30000000000'"},
        {"spin count", {{"OMP_WAIT_POLICY", "<unset>"}, {"GOMP_SPINCOUNT", "1234"}}, "GOMP_SPINCOUNT = '1234'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto env = c.env;
        env["OMP_DISPLAY_ENV"] = "VERBOSE";
        const Result r = RunVoren({"p.vpj", "m.vma"}, env);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_TRUE(Contains(r.err, c.spin)) << r.err.substr(0, 3000);
    }
}

TEST_F(BatchTest, ExistingProjectIsOpenedAndLeftAsItWas) {
    Macro("m.vma", kFineMacro);
    ASSERT_EQ(RunVoren({"p.vpj", "m.vma"}).exit, 0);
    const std::string before = vtest::readFile(dir / "p.vpj");
    fs::remove(dir / "DEX.xml");
    const Result r = RunVoren({(dir / "p.vpj").string(), (dir / "m.vma").string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(vtest::readFile(dir / "p.vpj"), before);
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "4");
}

TEST_F(BatchTest, OutcomesOfMacros) {
    struct Case {
        const char* name;
        std::string macro;
        int exit;
        std::string status;
        std::string message;   // part of the DEX message
        std::string notInOut;  // what must not have run
    };
    const Case cases[] = {
        {"unknown word", "get.env\nfrobnicate \\x=1\nset.dicom.repository \\path=/never\n", 1, "-1",
         "Unrecognized command: frobnicate \\x=1", "/never"},
        {"a command that fails", "import.structures\nset.dicom.repository \\path=/never\n", 1, "-1",
         "Error: DICOM-RTSTRUCT files not found! The folder holds ", "/never"},
        {"stop", "set.dicom.repository \\path=/one\nstop\nset.dicom.repository \\path=/never\n", 0, "4", "None",
         "/never"},
        {"empty", "", 0, "4", "None", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir d;
        vtest::writeFile(d / "m.vma", c.macro);
        Voren v(d.path(), {"p.vpj", "m.vma"}, {{"VOREN_APPDIR", ProgramFolder().string()}});
        const Result r = v.Wait();
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_EQ(XPath(d / "DEX.xml", "string(//Prefix/Status)"), c.status);
        EXPECT_TRUE(Contains(XPath(d / "DEX.xml", "string(//Prefix/ErrorMsg)"), c.message));
        if (!c.notInOut.empty()) { EXPECT_FALSE(Contains(r.out, c.notInOut)); }
    }
}

// A long macro line is shown bounded: DEX.xml stays small and valid XML; a
// macro with a line longer than any command (10 MB) is not run at all.
TEST_F(BatchTest, ALongMacroLineIsShownBoundedAndAnOverlongOneRefused) {
    Macro("m.vma", "get.env\nxyz " + std::string(60000, 'a') + "\nset.dicom.repository \\path=/never\n");
    Result r = RunVoren({"p.vpj", "m.vma"});
    EXPECT_EQ(r.exit, 1) << r.err.substr(0, 2000);
    const auto lint = vtest::RunTool("/usr/bin/xmllint", {"--noout", (dir / "DEX.xml").string()}, dir.path());
    EXPECT_EQ(lint.exitCode, 0) << lint.output.substr(0, 2000);
    const std::string message = XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)");
    EXPECT_EQ(message.rfind("Macro aborted unexpectedly: Unrecognized command: xyz aaaa", 0), 0u) << message.substr(0, 200);
    EXPECT_LT(message.size(), 1200u);
    EXPECT_TRUE(Contains(message, " ... (60004 bytes in all)"));
    EXPECT_LT(fs::file_size(dir / "DEX.xml"), 4096u);
    EXPECT_LT(r.err.size(), 8192u) << "the echo of the line is bounded";
    EXPECT_FALSE(Contains(r.out, "/never"));

    vtest::TempDir d;
    vtest::writeFile(d / "m.vma", "get.env\nxyz " + std::string(std::size_t{10} << 20, 'a') + "\n");
    Voren v(d.path(), {"p.vpj", "m.vma"}, {{"VOREN_APPDIR", ProgramFolder().string()}});
    r = v.Wait();
    EXPECT_EQ(r.exit, 3) << r.err.substr(0, 2000);
    EXPECT_TRUE(Contains(r.err, "Line 2 of the macro m.vma is longer than 65536 characters")) << r.err.substr(0, 2000);
    EXPECT_LT(r.err.size(), 8192u);
    // Nothing ran; the data-exchange file says why.
    EXPECT_EQ(XPath(d / "DEX.xml", "string(//Prefix/Status)"), "-1");
    EXPECT_EQ(XPath(d / "DEX.xml", "string(//Prefix/ErrorMsg)"), "Line 2 of the macro m.vma is longer than 65536 characters");
    EXPECT_FALSE(fs::exists(d / "p.vpj"));
}

TEST_F(BatchTest, CannotStart) {
    vtest::TempDir empty;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string project; // content of p.vpj before the run ("" none)
        std::string stderrPart;
        bool dex; // a data-exchange file says -1 (its folder exists and the configuration was read)
    };
    const std::string appdir = ProgramFolder().string();
    vtest::writeFile(dir / "afile", "not a folder");
    const Case cases[] = {
        {"no configuration", {"p.vpj", "m.vma"}, {{"VOREN_APPDIR", empty.path().string()}}, "",
         "Missing configuration file: " + (empty / "VOREN.cfg").string(), false},
        {"macro missing", {"p.vpj", "missing.vma"}, {{"VOREN_APPDIR", appdir}}, "", "missing.vma not found", true},
        {"corrupt project", {"p.vpj", "m.vma"}, {{"VOREN_APPDIR", appdir}}, "garbage\r\nmore\r\n",
         "Error: The project file is incomplete: " + (dir / "p.vpj").string() + ": it ends at line 2", true},
        {"uncreatable project", {(dir / "afile" / "p.vpj").string(), "m.vma"}, {{"VOREN_APPDIR", appdir}}, "",
         "can be neither opened nor created", false},
    };
    Macro("m.vma", kFineMacro);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "p.vpj");
        fs::remove(dir / "DEX.xml");
        if (!c.project.empty()) vtest::writeFile(dir / "p.vpj", c.project);
        Voren v(dir.path(), c.args, c.env);
        const Result r = v.Wait();
        EXPECT_EQ(r.exit, 3) << r.err;
        EXPECT_TRUE(Contains(r.err, c.stderrPart)) << r.err;
        EXPECT_FALSE(Contains(r.err, "already exists")) << r.err;
        EXPECT_EQ(fs::exists(dir / "DEX.xml"), c.dex);
        if (c.dex) {
            EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "-1");
            EXPECT_TRUE(Contains(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), c.stderrPart));
        }
        if (!c.project.empty()) { EXPECT_EQ(vtest::readFile(dir / "p.vpj"), c.project); }
        else EXPECT_FALSE(fs::exists(dir / "p.vpj"));
    }
}

// A project file cut at its end or with a changed key, or a cut material
// table, is refused at the start with the file and the line: nothing runs,
// nothing is created over it, both files stay byte for byte, and the
// data-exchange file says why.
TEST_F(BatchTest, ACutOrDamagedProjectIsRefusedAndLeftAsItWas) {
    // A macro that would change the project and save it.
    Macro("m.vma", "config.simu \\seg=s1 \\histories=5000\nget.env\n");
    Macro("make.vma", kFineMacro);
    ASSERT_EQ(RunVoren({"p.vpj", "make.vma"}).exit, 0);
    fs::remove(dir / "DEX.xml");
    const fs::path vpj = dir / "p.vpj", spt = dir / "p.spt";
    const std::string project = vtest::readFile(vpj), table = vtest::readFile(spt);
    ASSERT_TRUE(project.ends_with("\r\nVORENPRJend\r\n"));
    ASSERT_TRUE(table.ends_with("# end of table\r\n"));
    std::string changedKey = project;
    const size_t key = changedKey.find("SEGMENT(1)EABS0=");
    ASSERT_NE(key, std::string::npos);
    changedKey[key + 13] = 'D';
    const std::string keyLine = std::to_string(std::count(project.begin(), project.begin() + key, '\n') + 1);
    struct Case {
        const char* name;
        std::string project, table, message;
    } cases[] = {
        {"cut in the last line", project.substr(0, project.size() - 5), table,
         "Error: The project file is incomplete: " + vpj.string() + ": it ends at line "},
        {"cut in the optional lines of segment 4", project.substr(0, project.size() - 100), table,
         "Error: The project file is incomplete: " + vpj.string() + ": it ends at line "},
        {"cut in half", project.substr(0, project.size() / 2), table,
         "Error: The project file is incomplete: " + vpj.string()},
        {"a changed key", changedKey, table,
         "Error: The project file is damaged: " + vpj.string() + ", line " + keyLine +
             ": \"SEGMENT(2)active\" expected, found \"SEGMENT(1)EABD0\""},
        {"a cut material table", project, table.substr(0, table.size() / 2),
         "Error: The material table is incomplete: " + spt.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::writeFile(vpj, c.project);
        vtest::writeFile(spt, c.table);
        const Result r = RunVoren({"p.vpj", "m.vma"});
        EXPECT_EQ(r.exit, 3) << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(Contains(r.err, "already exists")) << r.err;
        EXPECT_FALSE(Contains(r.out, "Simulation configuration")) << r.out;
        EXPECT_EQ(vtest::readFile(vpj), c.project);
        EXPECT_EQ(vtest::readFile(spt), c.table);
        EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "-1");
        EXPECT_TRUE(Contains(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), c.message));
    }
    // The whole files run the macro, which saves the change.
    vtest::writeFile(vpj, project);
    vtest::writeFile(spt, table);
    const Result r = RunVoren({"p.vpj", "m.vma"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(vtest::readFile(vpj), "SEGMENT(1)histories=5000\r\n"));
}

TEST_F(BatchTest, ApplicationFolderWithAndWithoutTrailingSlash) {
    Macro("m.vma", "get.env\n");
    for (const std::string& appdir : {ProgramFolder().string(), ProgramFolder().string() + "/"}) {
        SCOPED_TRACE(appdir);
        fs::remove(dir / "DEX.xml");
        EXPECT_EQ(RunVoren({"p.vpj", "m.vma"}, {{"VOREN_APPDIR", appdir}}).exit, 0);
        EXPECT_TRUE(fs::exists(dir / "DEX.xml"));
    }
}

TEST_F(BatchTest, TerminationMidRunAborts) {
    std::string macro;
    for (int i = 0; i < 300000; ++i) macro += "# line\n";
    macro += "set.dicom.repository \\path=/never\n";
    Macro("m.vma", macro);
    Voren v(dir.path(), {"p.vpj", "m.vma"}, {{"VOREN_APPDIR", ProgramFolder().string()}});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(dir / "DEX.xml") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(fs::exists(dir / "DEX.xml"));
    kill(v.Pid(), SIGTERM);
    const Result r = v.Wait();
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "-2");
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), "Macro manually aborted");
    EXPECT_TRUE(Contains(r.err, "Macro manually ABORTED!"));
    EXPECT_FALSE(Contains(r.out, "/never"));
}

// A project of `dir` with s1 active whose runs simulate `histories` histories.
void SmallProject(const fs::path& dir, const std::string& histories) {
    vtest::writeFile(dir / "empty.vma", "");
    Voren v(dir, {"p.vpj", "empty.vma"}, {{"VOREN_APPDIR", ProgramFolder().string()}});
    ASSERT_EQ(v.Wait().exit, 0);
    std::string text = vtest::readFile(dir / "p.vpj");
    const std::string from = "histories=1000000000";
    const std::string to = "histories=" + histories;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    ASSERT_NE(text.find("SEGMENT(1)active=1"), std::string::npos);
    vtest::writeFile(dir / "p.vpj", text);
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".rtf") fs::remove(e.path());
}

TEST_F(BatchTest, SimulateOnTheStandInsAndLinkTheirPhaseSpace) {
    SmallProject(dir.path(), "20000");
    Macro("m.vma", "simulate\nlink.psf \\path=ps1.IAEAphsp\nget.env\n");
    const Result r = RunVoren({"p.vpj", "m.vma"}, {{"STANDIN_TIME_SCALE", "0.01"}});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "4");
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), "None");
    EXPECT_TRUE(fs::exists(dir / "ps1.IAEAphsp"));
    EXPECT_FALSE(fs::exists(dir / "Proc1"));
    const std::string rtf = RtfText(dir.path());
    EXPECT_TRUE(Contains(rtf, "zelEasy/ZELVORAN simulation...OK")) << rtf;
    EXPECT_TRUE(Contains(rtf, " The PSF " + (dir / "ps1").string() + " has been linked to the project"));
    EXPECT_TRUE(Contains(r.out, "DICOM Import path"));
    // The link saved the project at once: s1 simulated, no segment active,
    // the phase space's histories everywhere and its absolute path.
    const std::string vpj = vtest::readFile(dir / "p.vpj");
    for (const char* line : {"SEGMENT(1)active=0", "SEGMENT(1)simulated=1", "SEGMENT(1)calculated=1",
                             "SEGMENT(4)active=0", "SEGMENT(1)histories=20000", "SEGMENT(4)histories=20000"})
        EXPECT_TRUE(Contains(vpj, line)) << line;
    EXPECT_TRUE(Contains(vpj, "BEAMPSF=" + (dir / "ps1.IAEAphsp").string()));
}

TEST_F(BatchTest, TerminationDuringSimulateAborts) {
    SmallProject(dir.path(), "1000000000");
    Macro("m.vma", "simulate\nset.dicom.repository \\path=/never\n");
    Voren v(dir.path(), {"p.vpj", "m.vma"}, {{"VOREN_APPDIR", ProgramFolder().string()}});
    // The engine has started once its process folder holds its output.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(dir / "Proc1" / "zelEasy.out") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(dir / "Proc1" / "zelEasy.out"));
    kill(v.Pid(), SIGTERM);
    const Result r = v.Wait();
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "-2");
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), "Macro manually aborted");
    EXPECT_TRUE(Contains(r.err, "Macro manually ABORTED!"));
    EXPECT_FALSE(Contains(r.out, "/never"));
    // No engine outlives the program.
    std::string ps;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string cmd = vtest::readFile(e.path() / "cmdline");
        if (Contains(cmd, (dir / "Proc1").string())) ps += cmd + "\n";
    }
    EXPECT_TRUE(ps.empty()) << ps;
}

TEST_F(BatchTest, AnS2S3RunFromAPhaseSpaceLinkedWithItsExtension) {
    SmallProject(dir.path(), "20000");
    Macro("m.vma", "simulate\nlink.psf \\path=ps1.IAEAphsp\n"
                   "config.simu \\seg=s2s3 \\histories=2e4 \\cpus=2 \\refresh=30\nsimulate\n");
    const Result r = RunVoren({"p.vpj", "m.vma"}, {{"STANDIN_TIME_SCALE", "0.01"}});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "4");
    EXPECT_FALSE(Contains(r.out, "source phase space not found")) << r.out;
    EXPECT_TRUE(fs::exists(dir / "p-dose.f0")) << r.out;
    const std::string dose = vtest::readFile(dir / "p-dose.f0");
    EXPECT_TRUE(Contains(dose, "# The dose was integrated from 2 parallel simulation processes.")) << dose;
    EXPECT_FALSE(fs::exists(dir / "Proc1"));
}

TEST_F(BatchTest, AHaltedRunNamesTheProcessAndItsCause) {
    SmallProject(dir.path(), "20000");
    Macro("m.vma", "config.simu \\seg=s1 \\histories=2e5 \\cpus=3 \\refresh=30\nsimulate\n");
    const Result r = RunVoren({"p.vpj", "m.vma"}, {{"STANDIN_TIME_SCALE", "0.01"},
                                                   {"STANDIN_FAULT", "crash_before_init"},
                                                   {"STANDIN_FAULT_PROC", "Proc2"}});
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    const std::string reason =
        "process 2 (Proc2): zelEasy execution error: the engine ended with signal 6 (Aborted) before its initialisation";
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "-1");
    const std::string message = XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)");
    EXPECT_TRUE(Contains(message, "Simulation halted. Error found (see log file): " + reason)) << message;
    const std::string line = "Error: Simulation halted. Error found (see log file): " + reason;
    ASSERT_TRUE(Contains(r.out, line)) << r.out;
    EXPECT_EQ(r.out.find("Simulation halted", r.out.find(line) + line.size()), std::string::npos) << r.out;
    EXPECT_TRUE(Contains(vtest::readFile(dir / "ps1.log"), "> Simulation halted: " + reason));
}

// The engines (and anything else) working in a process folder of `dir`, as "pid folder" lines.
std::string ProgramsInProcessFolders(const fs::path& dir) {
    std::string found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::error_code ec;
        const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec);
        if (ec || cwd.parent_path() != fs::canonical(dir) || cwd.filename().string().rfind("Proc", 0) != 0) continue;
        found += e.path().filename().string() + " " + cwd.string() + "\n";
    }
    return found;
}

// A macro that runs four engines for a long time, and the wait until all four have started.
void StartFourEngines(const fs::path& dir) {
    vtest::writeFile(dir / "long.vma", "config.simu \\seg=s1 \\histories=1e9 \\cpus=4 \\refresh=30\nsimulate\n"
                                       "set.dicom.repository \\path=/never\n");
}

bool EnginesStarted(const fs::path& dir, int count) {
    for (int k = 1; k <= count; ++k)
        if (!fs::exists(dir / ("Proc" + std::to_string(k)) / "zelEasy.out")) return false;
    return true;
}

TEST_F(BatchTest, TerminationSignalsEndEveryEngineAndTheRun) {
    enum class Path { Normal, Emergency, Either };
    struct Case {
        const char* name;
        std::vector<int> signals;
        bool duringCleanUp; // the next signal only once the first has begun the clean-up
        Path path;          // the clean-up that ends the program
    };
    const Case cases[] = {
        {"SIGHUP", {SIGHUP}, false, Path::Normal},
        {"two SIGTERMs, the second during the clean-up", {SIGTERM, SIGTERM}, true, Path::Emergency},
        // The second may come while the first is still pending, and be one with it.
        {"two SIGINTs at once", {SIGINT, SIGINT}, false, Path::Either},
        {"three signals at once", {SIGTERM, SIGINT, SIGHUP}, false, Path::Emergency},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir run;
        SmallProject(run.path(), "1000000000");
        StartFourEngines(run.path());
        std::map<std::string, std::string> env{{"VOREN_APPDIR", ProgramFolder().string()}};
        const fs::path held = run / "held";
        if (c.duringCleanUp) {
            // The clean-up the first signal begins is held at its first removal
            // in a process folder (the file-call shim), so that the next signal
            // comes while it runs however busy the machine is.
            env["LD_PRELOAD"] = (vtest::binDir().parent_path() / "testlib" / "libvtest_fileops.so").string();
            env["VOREN_FILEOPS_DIR"] = run.path().string();
            env["VOREN_FILEOPS_HOLD"] = "VOREN unlinkat /Proc1/";
            env["VOREN_FILEOPS_HELD"] = held.string();
        }
        Voren v(run.path(), {"p.vpj", "long.vma"}, env);
        ASSERT_TRUE(vtest::PollUntil([&] { return EnginesStarted(run.path(), 4); })) << vtest::readFile(run / "stdout.txt");
        ASSERT_FALSE(ProgramsInProcessFolders(run.path()).empty());
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            kill(v.Pid(), c.signals[i]);
            // The first signal aborts the macro, which halts the run.
            if (c.duringCleanUp && i == 0) {
                ASSERT_TRUE(vtest::PollUntil([&] { return fs::exists(held); })) << vtest::readFile(run / "stdout.txt");
                EXPECT_TRUE(Contains(vtest::readFile(run / "ps1.log"), "Abort command received!"));
            }
        }
        const Result r = v.Wait();
        EXPECT_EQ(r.exit, 2) << r.err;
        if (c.path != Path::Either) {
            EXPECT_EQ(Contains(r.err, std::string(voren::shell::EmergencyExitNote)), c.path == Path::Emergency)
                << r.err;
        }
        // The normal clean-up says how the macro ended.
        if (c.path == Path::Normal) {
            EXPECT_TRUE(Contains(r.err, "Macro manually ABORTED!")) << r.err;
        }
        EXPECT_EQ(XPath(run / "DEX.xml", "string(//Prefix/Status)"), "-2");
        EXPECT_EQ(XPath(run / "DEX.xml", "string(//Prefix/ErrorMsg)"), "Macro manually aborted");
        EXPECT_FALSE(Contains(r.out, "/never"));
        // No engine outlives the program, and no process folder is left.
        EXPECT_EQ(ProgramsInProcessFolders(run.path()), "");
        for (int k = 1; k <= 4; ++k) EXPECT_FALSE(fs::exists(run / ("Proc" + std::to_string(k)))) << k;
    }
}

TEST_F(BatchTest, KilledProgramTakesItsEnginesAlongAndTheNextRunRemovesItsFolders) {
    SmallProject(dir.path(), "1000000000");
    StartFourEngines(dir.path());
    {
        Voren v(dir.path(), {"p.vpj", "long.vma"}, {{"VOREN_APPDIR", ProgramFolder().string()}});
        ASSERT_TRUE(vtest::PollUntil([&] { return EnginesStarted(dir.path(), 4); })) << vtest::readFile(dir / "stdout.txt");
        kill(v.Pid(), SIGKILL);
        EXPECT_EQ(v.Wait().exit, 1000 + SIGKILL);
    }
    // The engines die with it; nothing could be written: the exchange file still says "running".
    EXPECT_TRUE(vtest::PollUntil([&] { return ProgramsInProcessFolders(dir.path()).empty(); }))
        << ProgramsInProcessFolders(dir.path());
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "3");
    for (int k = 1; k <= 4; ++k) EXPECT_TRUE(fs::exists(dir / ("Proc" + std::to_string(k)))) << k;

    // A run with fewer processes removes every folder of the killed run.
    Macro("short.vma", "config.simu \\seg=s1 \\histories=2e4 \\cpus=2 \\refresh=30\nsimulate\n");
    const Result r = RunVoren({"p.vpj", "short.vma"}, {{"STANDIN_TIME_SCALE", "0.01"}});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "4");
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), "None");
    const std::string line = "process folders left by an interrupted run were removed: Proc1, Proc2, Proc3, Proc4";
    EXPECT_TRUE(Contains(r.out, line)) << r.out;
    EXPECT_TRUE(Contains(vtest::readFile(dir / "ps1.log"), line));
    for (int k = 1; k <= 4; ++k) EXPECT_FALSE(fs::exists(dir / ("Proc" + std::to_string(k)))) << k;
    EXPECT_EQ(ProgramsInProcessFolders(dir.path()), "");
}

// The console copies in a folder (files "<macro>-output-<start tag>.rtf").
std::set<std::string> ConsoleCopies(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".rtf" && name[0] != '.' && Contains(name, "-output-")) out.insert(name);
    }
    return out;
}

// One owner per project: while one batch simulates a project, a second
// VOREN on it is refused, naming the owner, whether it would run it or save
// it (exit 1, nothing of the project touched); whatever it runs, it leaves
// the owner's data-exchange file and console copies alone, also those of a
// macro of the same name. The first run completes and merges all its
// processes.
TEST_F(BatchTest, WhileABatchRunsAProjectASecondVorenIsRefusedToRunOrSaveIt) {
    SmallProject(dir.path(), "1000000000");
    Macro("long.vma", "config.simu \\seg=s1 \\histories=1e9 \\cpus=2 \\refresh=30\nsimulate\n");
    const fs::path first = dir / "first";
    fs::create_directories(first);
    Voren owner(first, {(dir / "p.vpj").string(), (dir / "long.vma").string()},
                {{"VOREN_APPDIR", ProgramFolder().string()}, {"STANDIN_TIME_SCALE", "0.01"}}, dir.path());
    ASSERT_TRUE(vtest::PollUntil([&] { return EnginesStarted(dir.path(), 2); })) << vtest::readFile(first / "stdout.txt");
    const std::string project = vtest::readFile(dir / "p.vpj");
    const std::string holder = "VOREN process " + std::to_string(owner.Pid()) + " on host " + voren::HostName();
    // What the owner's controlling program reads: its data-exchange file, its
    // console copy and one of an earlier run of the same macro.
    ASSERT_TRUE(vtest::PollUntil([&] { return !ConsoleCopies(dir.path()).empty(); }));
    vtest::writeFile(dir / "long-output-Jan01-2024@000000.rtf", "{\\rtf1 an earlier run}");
    const std::string dex = vtest::readFile(dir / "DEX.xml");
    ASSERT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "3");
    const std::set<std::string> copies = ConsoleCopies(dir.path());
    ASSERT_EQ(copies.size(), 2u);
    // The second VOREN's macros have the owner's macro name.
    const fs::path again = dir / "again";
    fs::create_directories(again);

    struct Case {
        const char* name;
        const char* macro;
        int exit;
        std::string refusal;
    };
    const Case cases[] = {
        {"simulate", "simulate\n", 1,
         "Error: The project " + (dir / "p.vpj").string() + " cannot be simulated here: in use by " + holder},
        {"config.field", "config.field \\field=1 \\jaws=4,4,5,5 \\mlc=0\n", 1,
         "Error: Cannot save the project: " + (dir / "p.vpj").string() + " (in use by " + holder + ")"},
        {"phantom", "phantom \\dim=4,4 \\bin=1,1,1 \\mats=water \\thicks=2\n", 1,
         "Error: Cannot save the project: " + (dir / "p.vpj").string() + " (in use by " + holder + ")"},
        {"calibrate", "calibrate \\calculated=2e-16\n", 1,
         "Error: Unable to save the dose calibration table: in use by " + holder},
        {"a macro that only reads", "get.env\n", 0,
         "Warning: The project " + (dir / "p.vpj").string() + " (in use by " + holder +
             ") is open for viewing only: this run writes no data-exchange file and no console copy into its folder"},
    };
    const auto files = [&] {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.is_regular_file() && e.path().extension() != ".rtf" && e.path().extension() != ".txt" &&
                e.path().filename().string()[0] != '.')
                out[e.path().filename().string()] = vtest::readFile(e.path());
        return out;
    };
    const auto before = files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::writeFile(again / "long.vma", c.macro);
        const Result r = RunVoren({"p.vpj", (again / "long.vma").string()}, {{"STANDIN_TIME_SCALE", "0.01"}});
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, c.refusal)) << r.out;
        EXPECT_FALSE(Contains(r.out, "saved")) << r.out;
        EXPECT_TRUE(Contains(r.err, "is open for viewing only")) << r.err;
        EXPECT_EQ(vtest::readFile(dir / "p.vpj"), project);
        EXPECT_TRUE(files() == before);
        EXPECT_FALSE(fs::exists(dir / "p.cal"));
        // The owner's files say what they said.
        EXPECT_EQ(vtest::readFile(dir / "DEX.xml"), dex);
        EXPECT_EQ(ConsoleCopies(dir.path()), copies);
        EXPECT_EQ(vtest::readFile(dir / "long-output-Jan01-2024@000000.rtf"), "{\\rtf1 an earlier run}");
        // The first run's engines go on in their folders.
        EXPECT_TRUE(EnginesStarted(dir.path(), 2));
        EXPECT_NE(ProgramsInProcessFolders(dir.path()), "");
    }

    // The first run, told to stop once both engines have reported histories,
    // merges both processes.
    ASSERT_TRUE(vtest::PollUntil([&] {
        return fs::exists(dir / "Proc1" / "psf-tally.rep") && fs::exists(dir / "Proc2" / "psf-tally.rep");
    }));
    for (const char* proc : {"Proc1", "Proc2"}) vtest::writeFile(dir / proc / "Command.in", "1\n0\n");
    const Result r = owner.Wait();
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "4");
    EXPECT_TRUE(Contains(r.out, "zelEasy/ZELVORAN simulation...OK")) << r.out;
    EXPECT_FALSE(Contains(r.out, "left out")) << r.out;
    EXPECT_TRUE(fs::exists(dir / "ps1.IAEAphsp"));
    EXPECT_TRUE(Contains(vtest::readFile(dir / "p.vpj"), "SEGMENT(1)simulated=1"));
    EXPECT_FALSE(fs::exists(dir / "Proc1"));
    EXPECT_FALSE(fs::exists(dir / "Proc2"));
    EXPECT_FALSE(fs::exists(dir / "p.vpj.lock"));
}

constexpr uid_t kNobody = 65534;

std::string HolderText(pid_t pid) {
    return "VOREN process " + std::to_string(pid) + " on host " + voren::HostName();
}

// A folder `name` of `dir` for the output of a VOREN run as `user`, which is
// also its runtime and home folder.
fs::path UserFolder(const fs::path& dir, const std::string& name, uid_t user) {
    const fs::path f = dir / name;
    fs::create_directories(f);
    EXPECT_EQ(::chown(f.c_str(), user, user), 0);
    fs::permissions(f, fs::perms::owner_all);
    return f;
}

// Everything in `dir` made `user`'s: a project folder another user works in.
void GiveTo(const fs::path& dir, uid_t user) {
    EXPECT_EQ(::chown(dir.c_str(), user, user), 0);
    for (const auto& e : fs::recursive_directory_iterator(dir)) EXPECT_EQ(::lchown(e.path().c_str(), user, user), 0);
}

// The number of a process that has ended.
pid_t EndedProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Once both engines have reported histories, the run is told to stop.
void StopTwoEngines(const fs::path& dir) {
    ASSERT_TRUE(vtest::PollUntil([&] {
        return fs::exists(dir / "Proc1" / "psf-tally.rep") && fs::exists(dir / "Proc2" / "psf-tally.rep");
    }));
    for (const char* proc : {"Proc1", "Proc2"}) vtest::writeFile(dir / proc / "Command.in", "1\n0\n");
}

const char* kLongRun = "config.simu \\seg=s1 \\histories=1e9 \\cpus=2 \\refresh=30\nsimulate\n";
const char* kFieldChange = "config.field \\field=1 \\jaws=4,4,5,5 \\mlc=0\n";

// A lock file that is a link is refused: the project is open for viewing
// only, nothing is saved, and the file the link names is neither written nor
// removed.
TEST_F(BatchTest, ALockFileThatIsALinkIsRefusedAndWhatItNamesIsLeftAlone) {
    const fs::path project = dir / "proj";
    fs::create_directories(project);
    SmallProject(project, "20000");
    const std::string precious = "measured output factors\n";
    vtest::writeFile(dir / "precious.txt", precious);
    const fs::path lock = project / "p.vpj.lock";
    fs::create_symlink("../precious.txt", lock);
    const std::string before = vtest::readFile(project / "p.vpj");
    vtest::writeFile(project / "m.vma", kFieldChange);
    Voren v(project, {"p.vpj", "m.vma"}, {{"VOREN_APPDIR", ProgramFolder().string()}});
    const Result r = v.Wait();
    const std::string refusal = "the lock file " + (fs::canonical(project) / "p.vpj.lock").string() +
                                " is a symbolic link; VOREN neither follows nor removes it: remove it and open the "
                                "project again to save or run it";
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "Error: Cannot save the project: " + (project / "p.vpj").string() + " (" + refusal + ")"))
        << r.out;
    EXPECT_TRUE(Contains(r.err, "is open for viewing only")) << r.err;
    EXPECT_EQ(vtest::readFile(dir / "precious.txt"), precious);
    EXPECT_TRUE(fs::is_symlink(lock));
    EXPECT_EQ(fs::read_symlink(lock), "../precious.txt");
    EXPECT_EQ(vtest::readFile(project / "p.vpj"), before);
}

// The lock file a killed VOREN of one user left is taken over by the VOREN
// of another user that opens the project; while that one runs it, the first
// user's next VOREN is refused and names it; the run ends as usual.
TEST_F(BatchTest, AStaleLockFileOfAnotherUserIsTakenOverAndItsNewOwnerRefusesTheOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a VOREN as another user";
    SmallProject(dir.path(), "1000000000");
    Macro("long.vma", kLongRun);
    GiveTo(dir.path(), kNobody);
    // This user's, readable and not writable for the other.
    const fs::path lock = dir / "p.vpj.lock";
    vtest::writeFile(lock, "VOREN project owner\nhost " + voren::HostName() + "\npid " +
                               std::to_string(EndedProcess()) + "\n");
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    const fs::path out = UserFolder(dir.path(), "other", kNobody);
    Voren other(out, {(dir / "p.vpj").string(), (dir / "long.vma").string()},
                {{"VOREN_APPDIR", ProgramFolder().string()}, {"STANDIN_TIME_SCALE", "0.01"}, {"HOME", out.string()}},
                dir.path(), kNobody);
    ASSERT_TRUE(vtest::PollUntil([&] { return EnginesStarted(dir.path(), 2); }))
        << vtest::readFile(out / "stdout.txt") << vtest::readFile(out / "stderr.txt");
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_TRUE(Contains(vtest::readFile(lock), "pid " + std::to_string(other.Pid()) + "\n"));

    // This user's VOREN, told to replace the CT with a water phantom.
    const std::string project = vtest::readFile(dir / "p.vpj");
    const fs::path again = dir / "again";
    fs::create_directories(again);
    vtest::writeFile(again / "m.vma", "phantom \\dim=4,4 \\bin=1,1,1 \\mats=water \\thicks=2\n");
    const Result r = RunVoren({"p.vpj", (again / "m.vma").string()});
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "Error: Cannot save the project: " + (dir / "p.vpj").string() + " (in use by " +
                                    HolderText(other.Pid()) + ")"))
        << r.out;
    EXPECT_EQ(vtest::readFile(dir / "p.vpj"), project);

    StopTwoEngines(dir.path());
    const Result o = other.Wait();
    EXPECT_EQ(o.exit, 0) << o.out << o.err;
    EXPECT_TRUE(Contains(o.out, "zelEasy/ZELVORAN simulation...OK")) << o.out;
    EXPECT_TRUE(Contains(vtest::readFile(dir / "p.vpj"), "SEGMENT(1)simulated=1"));
    EXPECT_FALSE(fs::exists(lock));
}

// Where no lock can be had (here a lock file of another user that this one
// may not even read), a batch says so and neither saves nor runs the project,
// unless VOREN_UNLOCKED=1 lets it go on; its console then says so.
TEST_F(BatchTest, WithoutALockABatchRefusesToSaveOrRunUnlessToldAndThenSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a VOREN as another user";
    SmallProject(dir.path(), "20000");
    Macro("save.vma", kFieldChange);
    Macro("run.vma", "simulate\n");
    GiveTo(dir.path(), kNobody);
    const fs::path lock = dir / "p.vpj.lock";
    vtest::writeFile(lock, "VOREN project owner\nhost elsewhere\npid 1\n");
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
    const std::string lockText = vtest::readFile(lock);
    const fs::path file = dir / "p.vpj";
    const std::string detail =
        "the lock file " + (fs::canonical(dir.path()) / "p.vpj.lock").string() + " cannot be opened: Permission denied";
    const std::string refusal =
        "no lock can be held on it (" + detail + "); VOREN_UNLOCKED=1 lets a batch run and save it without a lock";
    const std::string warning = "Warning: No lock can be held on the project " +
                                (fs::canonical(dir.path()) / "p.vpj").string() + " (" + detail +
                                "): another VOREN could run or save it at the same time; it is run and saved here "
                                "without a lock";
    struct Case {
        const char* name;
        const char* macro;
        const char* unlocked;
        int exit;
        std::string line;
        bool saved;
    };
    const Case cases[] = {
        {"a save", "save.vma", "<unset>", 1, "Error: Cannot save the project: " + file.string() + " (" + refusal + ")",
         false},
        {"a run", "run.vma", "<unset>", 1,
         "Error: The project " + file.string() + " cannot be simulated here: " + refusal, false},
        {"a save told to go on", "save.vma", "1", 0, warning, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = vtest::readFile(file);
        const fs::path out = UserFolder(dir.path(), "run" + std::to_string(++n), kNobody);
        Voren v(out, {file.string(), (dir / c.macro).string()},
                {{"VOREN_APPDIR", ProgramFolder().string()},
                 {"STANDIN_TIME_SCALE", "0.01"},
                 {"HOME", out.string()},
                 {"VOREN_UNLOCKED", c.unlocked}},
                dir.path(), kNobody);
        const Result r = v.Wait();
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, c.line)) << r.out;
        EXPECT_EQ(vtest::readFile(file) != before, c.saved);
        if (c.saved) { EXPECT_TRUE(Contains(r.err, warning)) << r.err; }
        // Its controlling program learns it from the data-exchange file.
        EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), c.saved ? "4" : "-1");
        EXPECT_EQ(vtest::readFile(lock), lockText);
        EXPECT_FALSE(fs::exists(dir / "Proc1"));
    }
}

// The names and contents of the files of the project folder `dir` itself
// (not its folders), but for those every run writes anew and the lock file.
std::map<std::string, std::string> ProjectFolderFiles(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name == "DEX.xml" || name == "p.vpj.lock" || e.path().extension() == ".rtf")
            continue;
        out[name] = vtest::readFile(e.path());
    }
    return out;
}

// The lock file removed while a batch runs the project: at the end of its
// run the batch takes the lock again and saves (also when the project file
// was only touched, its bytes the same), unless another VOREN holds the
// project now or has saved it meanwhile; then the run's save is refused,
// naming the holder, before any result comes into the project folder: the
// results stay in the kept process folders, and the other's change stays.
TEST_F(BatchTest, ALockFileRemovedDuringARunIsTakenAgainOrTheRunsSaveRefused) {
    enum class Meanwhile { Nobody, Touched, AnotherHoldsIt, AnotherSaved };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
    };
    const Case cases[] = {
        {"nobody came", Meanwhile::Nobody},
        {"the project file was touched, its bytes the same", Meanwhile::Touched},
        {"another VOREN holds it", Meanwhile::AnotherHoldsIt},
        {"another VOREN saved it and ended", Meanwhile::AnotherSaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir run;
        SmallProject(run.path(), "1000000000");
        vtest::writeFile(run / "long.vma", kLongRun);
        vtest::writeFile(run / "field.vma", kFieldChange);
        const fs::path file = run / "p.vpj", lock = run / "p.vpj.lock";
        const fs::path first = run / "first";
        fs::create_directories(first);
        Voren owner(first, {file.string(), (run / "long.vma").string()},
                    {{"VOREN_APPDIR", ProgramFolder().string()}, {"STANDIN_TIME_SCALE", "0.01"}}, run.path());
        ASSERT_TRUE(vtest::PollUntil([&] { return EnginesStarted(run.path(), 2); }))
            << vtest::readFile(first / "stdout.txt");
        // The owner is stopped while its lock file is gone and the other acts,
        // so that it cannot take the lock again first (it would at its next
        // check, which may come at any moment on a busy machine).
        ASSERT_EQ(::kill(owner.Pid(), SIGSTOP), 0);
        ASSERT_TRUE(fs::remove(lock));
        std::optional<vtest::ProjectHolder> holder;
        if (c.meanwhile == Meanwhile::AnotherHoldsIt) {
            holder.emplace(file);
            ASSERT_TRUE(holder->Held());
        }
        if (c.meanwhile == Meanwhile::AnotherSaved) {
            const fs::path second = run / "second";
            fs::create_directories(second);
            Voren v(second, {file.string(), (run / "field.vma").string()}, {{"VOREN_APPDIR", ProgramFolder().string()}},
                    run.path());
            const Result r = v.Wait();
            ASSERT_EQ(r.exit, 0) << r.out << r.err;
            ASSERT_FALSE(fs::exists(lock));
        }
        if (c.meanwhile == Meanwhile::Touched) {
            vtest::writeFile(file, vtest::readFile(file));
            fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1));
        }
        const std::string project = vtest::readFile(file);
        const auto files = ProjectFolderFiles(run.path());
        ASSERT_EQ(::kill(owner.Pid(), SIGCONT), 0);
        StopTwoEngines(run.path());
        const Result r = owner.Wait();
        const bool refused = c.meanwhile == Meanwhile::AnotherHoldsIt || c.meanwhile == Meanwhile::AnotherSaved;
        switch (c.meanwhile) {
        case Meanwhile::Nobody:
        case Meanwhile::Touched:
            EXPECT_EQ(r.exit, 0) << r.out << r.err;
            EXPECT_TRUE(Contains(vtest::readFile(file), "SEGMENT(1)simulated=1"));
            EXPECT_TRUE(fs::exists(run / "ps1.IAEAphsp"));
            break;
        case Meanwhile::AnotherHoldsIt:
            EXPECT_EQ(r.exit, 1) << r.out << r.err;
            EXPECT_TRUE(Contains(r.out, "Error: Cannot save the project: " + file.string() + " (in use by " +
                                            HolderText(holder->Pid()) + ")"))
                << r.out;
            EXPECT_EQ(vtest::readFile(file), project);
            EXPECT_TRUE(Contains(vtest::readFile(lock), "pid " + std::to_string(holder->Pid()) + "\n"));
            break;
        case Meanwhile::AnotherSaved:
            EXPECT_EQ(r.exit, 1) << r.out << r.err;
            EXPECT_TRUE(Contains(r.out, "Error: Cannot save the project: " + file.string() + " (its lock file " +
                                            (fs::canonical(run.path()) / "p.vpj.lock").string() +
                                            " was removed while this VOREN held the project, and the project file "
                                            "has changed since (another program may have saved it); open it again "
                                            "to save or run it)"))
                << r.out;
            EXPECT_EQ(vtest::readFile(file), project);
            break;
        }
        if (refused) {
            // No result, no log of the run came into the project folder;
            // the processes' results wait in their folders.
            EXPECT_TRUE(Contains(r.out, "The results of the run were not merged: they stay in the process folders "
                                        "until the next simulation of the project."))
                << r.out;
            EXPECT_EQ(ProjectFolderFiles(run.path()), files);
            for (const char* proc : {"Proc1", "Proc2"}) {
                EXPECT_TRUE(fs::exists(run / proc / "psf-tally.rep")) << proc;
                EXPECT_TRUE(fs::exists(run / proc / "VOREN.kept")) << proc;
            }
        } else {
            EXPECT_FALSE(fs::exists(run / "Proc1"));
        }
        holder.reset();
        EXPECT_FALSE(fs::exists(lock));
    }
}

TEST_F(BatchTest, WithoutParametersTheConfigurationComesFromTheCurrentFolder) {
    struct Case {
        fs::path cwd;
        int exit;
    };
    vtest::TempDir empty;
    for (const Case& c : {Case{ProgramFolder(), 0}, Case{empty.path(), 3}}) {
        SCOPED_TRACE(c.cwd.string());
        Voren v(dir.path(), {}, {{"VOREN_APPDIR", "<unset>"}}, c.cwd);
        ASSERT_TRUE(v.WaitUntilCatchesTerm());
        kill(v.Pid(), SIGTERM);
        const Result r = v.Wait();
        EXPECT_EQ(r.exit, c.exit) << r.err;
        if (c.exit == 3) { EXPECT_TRUE(Contains(r.err, "Missing configuration file: VOREN.cfg")); }
    }
}

} // namespace

namespace {

class ConfigBatchTest : public BatchTest {};

TEST_F(ConfigBatchTest, MacroCreatesAndConfiguresAProjectFromAnEmptyFolder) {
    const fs::path repo = dir / "repo";
    fs::create_directories(repo);
    Macro("cfg.vma", "set.voren.repository \\path=" + repo.string() +
                         "\nnew.project \\id=Box1 \\linac=6 \\mode=2\nconfig.linac \\linac=7 \\mode=1\n");
    const Result r = RunVoren({"p.vpj", "cfg.vma"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "4");
    const fs::path file = repo / "Box1" / "Box1.vpj";
    ASSERT_TRUE(fs::exists(file)) << r.out;
    const std::string text = vtest::readFile(file);
    EXPECT_TRUE(Contains(text, "PROJECTid=Box1\n") || Contains(text, "PROJECTid=Box1\r\n"));
    EXPECT_TRUE(Contains(text, "PROJECTpath=" + (repo / "Box1").string()));
    EXPECT_TRUE(Contains(text, "LINACid=7"));
    EXPECT_TRUE(Contains(text, "LINACmode=1"));
    EXPECT_TRUE(Contains(r.out, "The new project was created and saved"));
    EXPECT_TRUE(Contains(r.out, "The project was saved"));
}

TEST_F(ConfigBatchTest, RefusedIdEndsTheRunWithItsLineAndCreatesNothing) {
    const fs::path repo = dir / "repo";
    fs::create_directories(repo);
    Macro("bad.vma", "set.voren.repository \\path=" + repo.string() + "\nnew.project \\id=../Esc\n");
    const Result r = RunVoren({"p.vpj", "bad.vma"});
    EXPECT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "-1");
    EXPECT_TRUE(Contains(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), "Error: The project Id ../Esc is not valid"));
    EXPECT_TRUE(fs::is_empty(repo));
    EXPECT_FALSE(fs::exists(dir / "Esc"));
}

} // namespace

namespace {

// The blocks of a STANDIN_INPUT_LOG file: per engine its folder and input lines.
struct EngineRun {
    std::string folder;
    std::vector<std::string> lines;
};

std::vector<EngineRun> EngineRuns(const fs::path& log) {
    std::vector<EngineRun> runs;
    std::istringstream in(vtest::readFile(log));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("== ", 0) == 0) {
            runs.push_back({line.substr(3), {}});
        } else if (!runs.empty()) {
            runs.back().lines.push_back(line);
        }
    }
    return runs;
}

// The line after `title` (+ `skip` lines) in an engine input; empty when absent.
std::string After(const std::vector<std::string>& lines, const std::string& title, std::size_t skip = 0) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == title && i + 1 + skip < lines.size()) return lines[i + 1 + skip];
    return {};
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

TEST_F(ConfigBatchTest, MacroGoesFromAnEmptyFolderToASimulatedDose) {
    const fs::path repo = dir / "repo";
    fs::create_directories(repo);
    const fs::path inputs = dir / "inputs.log";
    Macro("run.vma", "set.voren.repository \\path=" + repo.string() +
                         "\n"
                         "new.project \\id=Water1 \\linac=6 \\mode=2\n"
                         "config.linac \\linac=7 \\mode=2\n"
                         "config.beam \\nominal=1 \\focal=0.1 \\div=0.5\n"
                         "config.field \\field=1 \\jaws=4,4,5,5 \\mlc=0\n"
                         "add.field\n"
                         "config.field \\field=2 \\rotations=90,0,0\n"
                         "config.simu \\seg=s1s2s3 \\histories=1e5 \\cpus=4 \\seeds\n"
                         "config.vr \\roulette \\split=3 \\eabs=0.2\n"
                         "simulate\n");
    const Result r = RunVoren({"p.vpj", "run.vma"}, {{"STANDIN_TIME_SCALE", "0.01"},
                                                     {"STANDIN_INPUT_LOG", inputs.string()}});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/Status)"), "4");
    EXPECT_EQ(XPath(dir / "DEX.xml", "string(//Prefix/ErrorMsg)"), "None");

    // The project as the commands configured it, simulated (s1, s2 and s3 in one run).
    const fs::path folder = repo / "Water1";
    const std::string vpj = vtest::readFile(folder / "Water1.vpj");
    ASSERT_FALSE(vpj.empty()) << r.out;
    for (const char* line :
         {"LINACid=7", "PROCS=4", "SEGMENT(1)simulated=1", "SEGMENT(2)simulated=1", "SEGMENT(4)simulated=1",
          "SEGMENT(4)calculated=1", "SEGMENT(1)histories=100000", "SEGMENT(4)histories=100000",
          "SEGMENT(1)stopmode=2", "SEGMENT(1)splittingmodel=4", "SEGMENT(4)splittingtimes=3",
          "SEGMENT(1)EABS0=0.200", "SEGMENT(4)EABS0=0.000"})
        EXPECT_TRUE(Contains(vpj, line)) << line << "\n" << vpj;
    std::string seed1, seed2;
    {
        std::istringstream in(vpj);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("SEGMENT(1)seed1=", 0) == 0) seed1 = line.substr(16);
            if (line.rfind("SEGMENT(1)seed2=", 0) == 0) seed2 = line.substr(16);
        }
    }
    // \seeds moved the new project's seeds (1, 1) past every stream of a run: 240 blocks.
    const vtest::u128 steps = vtest::PowerOfTen(15) * 240;
    EXPECT_EQ(seed1, std::to_string(vtest::JumpReference(voren::kSeed1Multiplier, voren::kSeed1Modulus, steps, 1)));
    EXPECT_EQ(seed2, std::to_string(vtest::JumpReference(voren::kSeed2Multiplier, voren::kSeed2Modulus, steps, 1)));
    EXPECT_TRUE(Contains(vpj, "SEGMENT(4)seed1=" + seed1));
    // The dose merged from the four processes.
    const std::string dose = vtest::readFile(folder / "Water1-dose.f0");
    EXPECT_TRUE(Contains(dose, "# The dose was integrated from 4 parallel simulation processes.")) << r.out;
    EXPECT_TRUE(Contains(dose, "#   No. of histories simulated [N]:\n#            100000\n"));
    EXPECT_FALSE(fs::exists(folder / "Proc1"));
    EXPECT_TRUE(Contains(r.out, "Simulation configuration...OK!"));
    EXPECT_TRUE(Contains(r.out, "Variance reduction configuration...OK!"));

    // What the engines were given: the configured histories shared out, the
    // configured seeds, the roulette above the jaws and the phantom splitting.
    const std::vector<EngineRun> runs = EngineRuns(inputs);
    ASSERT_FALSE(runs.empty()) << r.out;
    double histories = 0;
    std::set<std::string> seeds;
    for (const EngineRun& run : runs) {
        SCOPED_TRACE(run.folder);
        histories += std::stod(Trim(After(run.lines, "[SECTION CONFIG v.2012-06-02]")));
        seeds.insert(Trim(After(run.lines, "[SECTION CONFIG v.2012-06-02]", 3)));
        EXPECT_EQ(Trim(After(run.lines, "[SECTION SPLITTING-ROULETTE v.2011-06-17]")), "ON");
        EXPECT_EQ(Trim(After(run.lines, "[SECTION INTERACTION FORCING v.2009-06-15]")), "OFF");
        EXPECT_EQ(Trim(After(run.lines, "[SECTION SPLITTING v.2009-06-15]")), "OFF");
        EXPECT_EQ(Trim(After(run.lines, "[SECTION SPLITTING v.2009-06-15]", 4)), "3        SPLITTING FACTOR");
    }
    EXPECT_EQ(runs.size(), 4u);
    EXPECT_EQ(histories, 1e5);
    // The first process starts from the configured seeds, the others elsewhere.
    EXPECT_EQ(seeds.size(), runs.size());
    EXPECT_TRUE(seeds.count(seed1 + " " + seed2)) << seed1 << " " << seed2;
}

TEST_F(BatchTest, ASearchPathCannotSwapTheProgramLibrary) {
    // Another libvoren_program.so and libOstrellib64.so first on the search path.
    const fs::path fake = vtest::binDir().parent_path() / "fakeprogram";
    ASSERT_TRUE(fs::exists(fake / "libvoren_program.so"));
    Macro("m.vma", kFineMacro);
    const Result r = RunVoren({"p.vpj", "m.vma"}, {{"LD_LIBRARY_PATH", fake.string()}});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_FALSE(Contains(r.err, "fake program library")) << r.err;
    EXPECT_FALSE(Contains(r.err, "fake seed library")) << r.err;
    EXPECT_TRUE(Contains(r.out, "DICOM Import path")) << r.out;
    EXPECT_TRUE(fs::exists(dir / "DEX.xml"));
}

TEST_F(BatchTest, TheDescriptorLimitIsRaisedToTheHardOne) {
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 128) GTEST_SKIP() << "hard limit " << own.rlim_max;
    // Started with a soft limit of 128, too few for a merge of 240 processes.
    vtest::VorenOptions o{ProgramFolder(), dir.path(), dir / "stdout.txt", dir / "stderr.txt",
                          WithoutAppDir({})};
    o.openFilesLimit = 128;
    vtest::VorenProcess p({}, o);
    ASSERT_GT(p.Pid(), 0);
    auto limits = [&] {
        std::ifstream f("/proc/" + std::to_string(p.Pid()) + "/limits");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("Max open files", 0) == 0) return line;
        return std::string();
    };
    const std::string hard = own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max);
    auto raised = [&] {
        std::istringstream words(limits().substr(std::string("Max open files").size()));
        std::string soft, max;
        words >> soft >> max;
        return soft == hard && max == hard;
    };
    // Raised before the signal handlers are installed.
    ASSERT_TRUE(Voren::WaitUntilCatchesTerm(p.Pid()));
    EXPECT_TRUE(raised()) << limits();
    kill(p.Pid(), SIGTERM);
    EXPECT_EQ(p.Wait(std::chrono::minutes(2)), 0) << vtest::readFile(dir / "stderr.txt");
}

} // namespace

namespace {

// The command line's options are answered without a display, a configuration
// or a project: the platform named here has no display to connect to, so the
// program would end on a signal if it started its windows.
TEST_F(BatchTest, OptionsArePrintedOrRefusedWithoutStartingTheProgram) {
    const std::map<std::string, std::string> headless = {
        {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", "<unset>"}, {"WAYLAND_DISPLAY", "<unset>"}, {"VOREN_APPDIR", "<unset>"}};
    const std::string usage = "Usage: VOREN [project-file [macro-file]]";
    struct Case {
        std::vector<std::string> args;
        int exit;
        bool usageOut, usageErr;
        std::string out, err;
    };
    const Case cases[] = {
        {{"--help"}, 0, true, false, "", ""},
        {{"-h"}, 0, true, false, "", ""},
        {{"p.vpj", "--help"}, 0, true, false, "", ""},
        {{"--version"}, 0, false, false, std::string("VOREN ") + voren::ProgramVersion(), ""},
        // Not 2: a caller must tell a bad option from a stopped macro.
        {{"-x"}, 64, false, true, "", "VOREN: unknown option -x"},
        {{"--help-me", "m.vma"}, 64, false, true, "", "VOREN: unknown option --help-me"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Result r = RunVoren(c.args, headless);
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        EXPECT_EQ(Contains(r.out, usage), c.usageOut) << r.out;
        EXPECT_EQ(Contains(r.err, usage), c.usageErr) << r.err;
        if (!c.out.empty()) { EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out; }
        if (!c.err.empty()) { EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err; }
        // Nothing was created for an option taken as a project.
        EXPECT_FALSE(fs::exists(dir / "--help.vpj"));
        EXPECT_FALSE(fs::exists(dir / "-x.vpj"));
    }
    // The usage names the parameters and every variable of the program and its
    // stand-in engines that the README names.
    const Result help = RunVoren({"--help"}, headless);
    for (const char* part : {"project-file", "macro-file", "--version", "VOREN_BATCH_EXIT", "VOREN_UNLOCKED"})
        EXPECT_TRUE(Contains(help.out, part)) << part;
    // Every exit status is listed, in the usage and in the manual's table.
    const std::string manual = vtest::readFile(fs::path(VOREN_SOURCE_DIR) / "docs" / "usermanual.md");
    for (const char* status : {"0", "1", "2", "3", "64"}) {
        std::string line = std::string("\n  ") + status;
        line.resize(7, ' ');
        EXPECT_TRUE(Contains(help.out, line)) << status << "\n" << help.out;
        EXPECT_TRUE(Contains(manual, std::string("\n| ") + status + " | ")) << status;
    }
    EXPECT_TRUE(Contains(help.out, "\n  64  an unknown option")) << help.out;
    const std::string readme = vtest::readFile(fs::path(VOREN_SOURCE_DIR) / "README.md");
    int named = 0;
    for (size_t at = readme.find('`'); at != std::string::npos; at = readme.find('`', at + 1)) {
        const size_t end = readme.find('`', at + 1);
        if (end == std::string::npos) break;
        std::string word = readme.substr(at + 1, end - at - 1);
        word = word.substr(0, word.find('='));
        at = end;
        if (word.rfind("STANDIN_", 0) != 0 && word != "VOREN_APPDIR" && word != "VOREN_BATCH_EXIT" &&
            word != "VOREN_UNLOCKED")
            continue;
        ++named;
        EXPECT_TRUE(Contains(help.out, word)) << word;
    }
    EXPECT_GE(named, 7) << "the README names the program's variables";
}

} // namespace
