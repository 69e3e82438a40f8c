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
#include <set>
#include <sstream>
#include <sys/resource.h>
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
    Voren(const fs::path& dir, const std::vector<std::string>& args, std::map<std::string, std::string> env,
          const fs::path& cwd = {})
        : dir_(dir),
          p_(args, {cwd.empty() ? dir : cwd, dir, dir / "stdout.txt", dir / "stderr.txt", WithoutAppDir(std::move(env))}) {}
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
    EXPECT_FALSE(fs::exists(d / "DEX.xml"));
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
    };
    const std::string appdir = ProgramFolder().string();
    vtest::writeFile(dir / "afile", "not a folder");
    const Case cases[] = {
        {"no configuration", {"p.vpj", "m.vma"}, {{"VOREN_APPDIR", empty.path().string()}}, "",
         "Missing configuration file: " + (empty / "VOREN.cfg").string()},
        {"macro missing", {"p.vpj", "missing.vma"}, {{"VOREN_APPDIR", appdir}}, "", "missing.vma not found"},
        {"corrupt project", {"p.vpj", "m.vma"}, {{"VOREN_APPDIR", appdir}}, "garbage\r\nmore\r\n",
         "Error: The project file is incomplete: " + (dir / "p.vpj").string() + ": it ends at line 2"},
        {"uncreatable project", {(dir / "afile" / "p.vpj").string(), "m.vma"}, {{"VOREN_APPDIR", appdir}}, "",
         "can be neither opened nor created"},
    };
    Macro("m.vma", kFineMacro);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "p.vpj");
        if (!c.project.empty()) vtest::writeFile(dir / "p.vpj", c.project);
        Voren v(dir.path(), c.args, c.env);
        const Result r = v.Wait();
        EXPECT_EQ(r.exit, 3) << r.err;
        EXPECT_TRUE(Contains(r.err, c.stderrPart)) << r.err;
        EXPECT_FALSE(Contains(r.err, "already exists")) << r.err;
        EXPECT_FALSE(fs::exists(dir / "DEX.xml"));
        if (!c.project.empty()) { EXPECT_EQ(vtest::readFile(dir / "p.vpj"), c.project); }
        else EXPECT_FALSE(fs::exists(dir / "p.vpj"));
    }
}

// A project file cut at its end or with a changed key, or a cut material
// table, is refused at the start with the file and the line: nothing runs,
// nothing is created over it, both files stay byte for byte.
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
        EXPECT_FALSE(fs::exists(dir / "DEX.xml"));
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
        Voren v(run.path(), {"p.vpj", "long.vma"}, {{"VOREN_APPDIR", ProgramFolder().string()}});
        ASSERT_TRUE(vtest::PollUntil([&] { return EnginesStarted(run.path(), 4); })) << vtest::readFile(run / "stdout.txt");
        ASSERT_FALSE(ProgramsInProcessFolders(run.path()).empty());
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            kill(v.Pid(), c.signals[i]);
            // The first signal aborts the macro, which halts the run.
            if (c.duringCleanUp && i == 0) {
                ASSERT_TRUE(vtest::PollUntil(
                    [&] { return Contains(vtest::readFile(run / "ps1.log"), "Abort command received!"); }))
                    << vtest::readFile(run / "stdout.txt");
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
    // \seeds jumped the new project's seeds (1, 1) once.
    EXPECT_EQ(seed1, std::to_string(*voren::JumpSeed1(1, 1)));
    EXPECT_EQ(seed2, std::to_string(*voren::JumpSeed2(1, 1)));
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
    for (const char* part : {"project-file", "macro-file", "--version", "VOREN_BATCH_EXIT"})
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
        if (word.rfind("STANDIN_", 0) != 0 && word != "VOREN_APPDIR" && word != "VOREN_BATCH_EXIT") continue;
        ++named;
        EXPECT_TRUE(Contains(help.out, word)) << word;
    }
    EXPECT_GE(named, 7) << "the README names the program's variables";
}

} // namespace
