// The files a batch reads, seen from the outside: a damaged companion file
// of the project (calibration, structures, transport table) is refused with
// its file and line and fails the batch that needs it; a macro is read line
// by line within its bound and a NUL in it is refused; a batch refused
// before its start leaves no earlier run's outcome in DEX.xml; a run that
// cannot have its process folders, or would exceed the limit on open files,
// says why before any engine starts.
#include "model/ProjectLock.h"
#include "model/TextFile.h"
#include "support/plandoseproject.h"
#include "support/runtool.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exit = -1;
    std::string out, err;
};

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

class CompanionFiles : public ::testing::Test {
protected:
    // VOREN <args> in the test's folder, its output in a folder apart.
    Outcome Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                rlim_t hardOpenFiles = 0) {
        vtest::VorenOptions o;
        o.cwd = dir.path();
        o.runtimeDir = logs.path();
        o.out = logs / "stdout.txt";
        o.err = logs / "stderr.txt";
        env.try_emplace("VOREN_APPDIR", vtest::ProgramAppDir());
        o.env = std::move(env);
        o.openFilesHardLimit = hardOpenFiles;
        vtest::VorenProcess p(args, o);
        Outcome r;
        r.exit = p.Wait(std::chrono::minutes(3));
        r.out = vtest::readFile(o.out);
        r.err = vtest::readFile(o.err);
        return r;
    }
    // The text of the element `tag` of the Prefix of DEX.xml in `folder` (the test's folder).
    std::string Dex(const std::string& tag, const fs::path& folder = {}) const {
        const fs::path file = (folder.empty() ? dir.path() : folder) / "DEX.xml";
        return vtest::XPathText(file, "string(//Prefix/" + tag + ")", dir.path());
    }
    void Macro(const std::string& name, const std::string& text) const { vtest::writeFile(dir / name, text); }
    // Project p (one field of 100 MU, one fraction) with a CT, structures and a dose.
    void DoseProject() {
        Macro("empty.vma", "");
        ASSERT_EQ(Run({"p.vpj", "empty.vma"}).exit, 0);
        vtest::WritePlanDoseFiles(dir.path(), "p", vtest::PlanDoseProjectSpec{8, 6, 10, 0.5, true, 2, 1});
        vtest::ClaimDoseInProjectFile(dir / "p.vpj");
    }

    vtest::TempDir dir, logs;
};

// A run refused before its start (exit 3) never leaves the earlier run's
// success in the project folder's DEX.xml: it says -1 with the refusal.
TEST_F(CompanionFiles, ARunRefusedAtItsStartLeavesNoEarlierSuccess) {
    Macro("m.vma", "get.env\n");
    ASSERT_EQ(Run({"p.vpj", "m.vma"}).exit, 0);
    ASSERT_EQ(Dex("Status"), "4");
    const std::string project = vtest::readFile(dir / "p.vpj");
    struct Case {
        const char* name;
        std::string macro, project, message;
    } cases[] = {
        {"a macro line too long", "get.env\nxyz " + std::string(70000, 'a') + "\n", project,
         "Line 2 of the macro m.vma is longer than 65536 characters"},
        {"a damaged project file", "get.env\n", project.substr(0, project.size() - 5),
         "Error: The project file is incomplete: " + (dir / "p.vpj").string()},
        {"a missing macro", "", project, "Macro missing.vma not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each after a run that succeeded.
        vtest::writeFile(dir / "p.vpj", project);
        Macro("m.vma", "get.env\n");
        ASSERT_EQ(Run({"p.vpj", "m.vma"}).exit, 0);
        ASSERT_EQ(Dex("Status"), "4");
        Macro("m.vma", c.macro);
        vtest::writeFile(dir / "p.vpj", c.project);
        const Outcome r = Run({"p.vpj", c.macro.empty() ? "missing.vma" : "m.vma"});
        EXPECT_EQ(r.exit, 3) << r.err.substr(0, 2000);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err.substr(0, 2000);
        EXPECT_EQ(Dex("Status"), "-1");
        EXPECT_TRUE(Contains(Dex("ErrorMsg"), c.message)) << Dex("ErrorMsg");
        EXPECT_EQ(vtest::readFile(dir / "p.vpj"), c.project);
        EXPECT_FALSE(Contains(r.out, "Environment")) << "nothing ran";
    }
}

// A damaged calibration file gives no dose in Gy: the step that asks for
// one fails with the file and the line (console, DEX.xml, exit 1); a missing
// one gives "Gy (not calibrated)" as before.
TEST_F(CompanionFiles, ADamagedCalibrationFailsTheStepThatAsksForGy) {
    DoseProject();
    const fs::path cal = dir / "p.cal";
    const std::string head = "# VOREN DOSE CALIBRATION FILE\r\n# Do not modify this file manually!\r\n# \r\n"
                             "D-REF-MEAS=0.8000\r\nD-REF-CAL=0.0040\r\nMU-REF=100\r\n";
    const std::string end = "# End-of-file\r\n";
    struct Case {
        const char* name;
        std::string file; // "" none
        int exit;
        std::string units; // of the plane file
        std::string error; // after "<file>, line "
    } cases[] = {
        {"whole", head + "BSF=1.0500\r\n" + end, 0, "Gy", ""},
        {"missing", "", 0, "Gy (not calibrated)", ""},
        {"misspelt key", head + "BSG=1.0500\r\n" + end, 1, "",
         "7: the key \"BSG\" is not one of D-REF-MEAS, D-REF-CAL, MU-REF and BSF"},
        {"a letter for a digit", head + "BSF=1.O5\r\n" + end, 1, "", "7: the value \"1.O5\" of BSF is not a number"},
        {"an empty value", head + "BSF=\r\n" + end, 1, "", "7: the value \"\" of BSF is not a number"},
        {"no end line", head + "BSF=1.0500\r\n", 1, "", "7: the file ends without the line \"# End-of-file\""},
    };
    Macro("m.vma", "save.dose.plane \\dir=2 \\plane=0 \\format=dat \\Gy\n");
    const fs::path plane = dir / "coronal-dose-plane-(0).dat";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(cal);
        fs::remove(plane);
        if (!c.file.empty()) vtest::writeFile(cal, c.file);
        const Outcome r = Run({"p.vpj", "m.vma"});
        EXPECT_EQ(r.exit, c.exit) << r.out;
        if (c.exit == 0) {
            EXPECT_EQ(Dex("Status"), "4");
            EXPECT_TRUE(Contains(vtest::readFile(plane), "# Dose units are " + c.units + "\r\n"));
            continue;
        }
        const std::string error = "Error: The dose calibration file is damaged: " + cal.string() + ", line " + c.error;
        EXPECT_TRUE(Contains(r.out, error)) << r.out;
        EXPECT_EQ(Dex("Status"), "-1");
        EXPECT_TRUE(Contains(Dex("ErrorMsg"), error)) << Dex("ErrorMsg");
        EXPECT_FALSE(fs::exists(plane));
        EXPECT_EQ(vtest::readFile(cal), c.file);
    }
}

// Damaged structure files (the descriptor or its contours) are not "no
// structures": the gamma analysis that would use them fails with the file
// and, for the text file, the line; the transport table's damage is named
// as such, not taken for a missing geometry.
TEST_F(CompanionFiles, DamagedStructureOrTransportFilesFailTheStepWithTheirPlace) {
    DoseProject();
    // The external project of the gamma: the same dose beside it.
    Macro("empty.vma", "");
    ASSERT_EQ(Run({"q.vpj", "empty.vma"}).exit, 0);
    vtest::WritePlanDoseFiles(dir.path(), "q", vtest::PlanDoseProjectSpec{8, 6, 10, 0.5, true, 2, 1});
    vtest::ClaimDoseInProjectFile(dir / "q.vpj");
    const fs::path sth = dir / "p.sth", con = dir / "p.con", dspt = dir / "p.dspt";
    std::vector<std::string> lines;
    {
        const std::string text = vtest::readFile(sth);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t e = text.find("\r\n", at);
            lines.push_back(text.substr(at, e - at));
            at = e == std::string::npos ? text.size() : e + 2;
        }
    }
    // Folder, name, 3 sizes, 6 bounds, 3 voxel sizes, mask bytes, the count;
    // then per structure ID, name, type, HU and colour.
    ASSERT_GT(lines.size(), 21u);
    ASSERT_EQ(lines[15], "2");
    // The first structure gets one contour of three vertices (three doubles each).
    lines.insert(lines.begin() + 21, {"contour data", "1", "3"});
    std::string contours;
    for (double v : {1.0, 0.0, 1.0, 2.0, 0.0, 1.0, 2.0, 0.0, 2.0})
        contours.append(reinterpret_cast<const char*>(&v), sizeof v);
    std::string descriptor, badHU;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        descriptor += lines[i] + "\r\n";
        badHU += (i == 19 ? std::string("1O0") : lines[i]) + "\r\n";
    }
    const std::string badRule = descriptor + "# Frame-Rule=2x\r\n";
    const std::string table = "MAT# FILE(max_20_char___) EABS(e-)     EABS(ph)  EABS(e+)     C1    C2    WCC          "
                              "WCR      DSMAX DESCRIPTION\r\n"
                              " 1   water.mat            1.0000E+005   5.000e4   1.0000E+004   0.1   0.1   "
                              "1.0000E+005   4.000e4  0.5   WATER\r\n";
    struct Case {
        const char* name;
        std::string macro, file, content, error;
    } cases[] = {
        {"contours cut", "gamma \\voren \\extended\n", con.string(), contours.substr(0, contours.size() - 24),
         "Error: The structure contour file is damaged: " + con.string() + ": it holds " +
             std::to_string(contours.size() - 24) + " bytes, the structure file " + sth.string() + " counts "},
        {"a letter in a number of the structure file", "gamma \\voren \\extended\n", sth.string(), badHU,
         "Error: The structure file is damaged: " + sth.string() + ", line 20: \"1O0\" is not a number"},
        {"a frame rule line of the structure file that holds no rule", "gamma \\voren \\extended\n", sth.string(),
         badRule,
         "Error: The structure file is damaged: " + sth.string() + ", line " + std::to_string(lines.size() + 1) +
             ": the value \"2x\" of Frame-Rule is not a frame rule"},
        {"a transport table cut", "simulate\n", dspt.string(), table,
         "Error: The simulation parameters file is damaged: " + dspt.string() +
             ", line 2: the file ends without the end row \"0\""},
        {"a transport row without its numbers", "simulate\n", dspt.string(),
         table.substr(0, table.find("1.0000E+005")) + "\r\n 0   (SET MAT=0 TO END LIST)\r\n",
         "Error: The simulation parameters file is damaged: " + dspt.string() +
             ", line 2: a material row is a number, a file name and eight numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::writeFile(sth, descriptor);
        vtest::writeFile(con, contours);
        Macro("m.vma", c.macro);
        if (c.file == con.string() || c.file == sth.string()) {
            // The whole files pass.
            const Outcome whole = Run({"p.vpj", "m.vma"});
            EXPECT_EQ(whole.exit, 0) << whole.out;
        }
        vtest::writeFile(c.file, c.content);
        const Outcome r = Run({"p.vpj", "m.vma"});
        EXPECT_EQ(r.exit, 1) << r.out;
        EXPECT_TRUE(Contains(r.out, c.error)) << r.out;
        EXPECT_FALSE(Contains(r.out, "has not been generated")) << r.out;
        EXPECT_EQ(Dex("Status"), "-1");
        EXPECT_TRUE(Contains(Dex("ErrorMsg"), c.error)) << Dex("ErrorMsg");
        EXPECT_EQ(vtest::readFile(c.file), c.content);
        EXPECT_FALSE(fs::exists(dir / "Proc1"));
    }
}

// A CT header whose orientation or frame-rule key was changed by a byte is
// damaged, not an earlier version's header: the gamma analysis that places
// its doses on the CT fails with the file and the line.
TEST_F(CompanionFiles, ACTHeaderWithADamagedOrientationKeyFailsTheStep) {
    DoseProject();
    Macro("empty.vma", "");
    ASSERT_EQ(Run({"q.vpj", "empty.vma"}).exit, 0);
    vtest::WritePlanDoseFiles(dir.path(), "q", vtest::PlanDoseProjectSpec{8, 6, 10, 0.5, true, 2, 1});
    vtest::ClaimDoseInProjectFile(dir / "q.vpj");
    const fs::path ctvh = dir / "p.ctvh";
    const std::string good = vtest::readFile(ctvh);
    Macro("m.vma", "gamma \\voren \\extended\n");
    const Outcome whole = Run({"p.vpj", "m.vma"});
    ASSERT_EQ(whole.exit, 0) << whole.out;
    std::vector<std::string> lines;
    ASSERT_TRUE(voren::ReadTextLines(ctvh, lines));
    const auto lineOf = [&](const std::string& key) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(key, 0) == 0) return std::to_string(i + 1);
        return std::string("none");
    };
    const std::string orLine = lineOf("Transform-or-(0)="), zxLine = lineOf("Transform-zx=");
    struct Case {
        const char* name;
        std::string from, to, error; // after "<file>, line "
    } cases[] = {
        {"a digit of an orientation key", "Transform-or-(0)=", "Transform-or-(8)=",
         orLine + ": the line \"Transform-or-(8)= 1.00000\" is no line of a volume header (a damaged key line)"},
        {"a frame-rule key", "Transform-zx=", "Frame-Rulf=2\r\nTransform-zx=",
         zxLine + ": the line \"Frame-Rulf=2\" is no line of a volume header (a damaged key line)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = good;
        ASSERT_NE(text.find(c.from), std::string::npos);
        text.replace(text.find(c.from), c.from.size(), c.to);
        vtest::writeFile(ctvh, text);
        const Outcome r = Run({"p.vpj", "m.vma"});
        const std::string error = "Error: The volume header is damaged: " + ctvh.string() + ", line " + c.error;
        EXPECT_EQ(r.exit, 1) << r.out;
        EXPECT_TRUE(Contains(r.out, error)) << r.out;
        EXPECT_EQ(Dex("Status"), "-1");
        EXPECT_TRUE(Contains(Dex("ErrorMsg"), error)) << Dex("ErrorMsg");
        EXPECT_EQ(vtest::readFile(ctvh), text);
    }
}

// A line holding a NUL is refused as the macro is read: before, a NUL before
// the command word was dropped and the command ran.
TEST_F(CompanionFiles, AMacroLineHoldingANulIsRefused) {
    using namespace std::string_literals;
    for (const std::string& line : {"\0set.dicom.repository \\path=/never"s, "set.dicom.\0repository \\path=/never"s}) {
        SCOPED_TRACE(line.find('\0'));
        Macro("m.vma", "get.env\n" + line + "\n");
        const Outcome r = Run({"p.vpj", "m.vma"});
        EXPECT_EQ(r.exit, 3) << r.err;
        EXPECT_TRUE(Contains(r.err, "Line 2 of the macro m.vma holds a NUL character")) << r.err;
        EXPECT_FALSE(Contains(r.out, "/never"));
        EXPECT_EQ(Dex("Status"), "-1");
    }
}

// A macro is read line by line: a line over the bound is refused once its
// first 65537 characters are read, the rest of it is never read (here a
// pipe that would go on for 256 MB).
TEST_F(CompanionFiles, AnOverlongMacroLineIsRefusedWithoutReadingIt) {
    const fs::path fifo = dir / "m.vma";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    std::atomic<int64_t> written{0};
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        const std::string head = "get.env\nxyz ";
        if (::write(fd, head.data(), head.size()) > 0) written += static_cast<int64_t>(head.size());
        const std::string block(64 * 1024, 'a');
        while (written < (int64_t{256} << 20)) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break; // the reader has gone
            written += n;
        }
        ::close(fd);
    });
    const Outcome r = Run({"p.vpj", "m.vma"});
    writer.join();
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(r.exit, 3) << r.err.substr(0, 2000);
    EXPECT_TRUE(Contains(r.err, "Line 2 of the macro m.vma is longer than 65536 characters")) << r.err.substr(0, 2000);
    EXPECT_LT(written.load(), int64_t{16} << 20) << "the program read the line past its bound";
}

// A simulatable project W (a water phantom, s1 to s3) in dir/repo/W.
class SimulatedProject : public CompanionFiles {
protected:
    void SetUp() override {
        fs::create_directories(dir / "repo");
        Macro("make.vma", "set.voren.repository \\path=" + (dir / "repo").string() +
                              "\nnew.project \\id=W \\linac=6 \\mode=2\nconfig.linac \\linac=7 \\mode=2\n");
        ASSERT_EQ(Run({"p.vpj", "make.vma"}).exit, 0);
        ASSERT_TRUE(fs::exists(W() / "W.vpj"));
    }
    fs::path W() const { return dir / "repo" / "W"; }
    std::string DexOfW(const std::string& tag) const { return Dex(tag, W()); }
    std::map<std::string, std::string> Fast() const { return {{"STANDIN_TIME_SCALE", "0.01"}}; }
};

// With a hard limit of 64 open files a run of 64 processes cannot merge its
// results: it is refused before its first engine, naming the limit and what
// it needs; a run of two processes goes on under the same limit.
TEST_F(SimulatedProject, ARunBeyondTheLimitOnOpenFilesIsRefusedBeforeItStarts) {
    Macro("run.vma", "config.simu \\seg=s1s2s3 \\histories=6400 \\cpus=64\nsimulate\n");
    Outcome r = Run({(W() / "W.vpj").string(), "run.vma"}, Fast(), 64);
    EXPECT_EQ(r.exit, 1) << r.out;
    const std::string error = "Error: A run of 64 processes needs ";
    EXPECT_TRUE(Contains(r.out, error)) << r.out;
    EXPECT_TRUE(Contains(r.out, "but the limit on open files is 64")) << r.out;
    EXPECT_TRUE(Contains(DexOfW("ErrorMsg"), error)) << DexOfW("ErrorMsg");
    EXPECT_FALSE(fs::exists(W() / "Proc1"));
    EXPECT_FALSE(Contains(r.out, "Simulation ended")) << r.out;

    Macro("run.vma", "config.simu \\seg=s1s2s3 \\histories=2000 \\cpus=2\nsimulate\n");
    r = Run({(W() / "W.vpj").string(), "run.vma"}, Fast(), 64);
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_TRUE(Contains(vtest::readFile(W() / "W-dose.f0"), "from 2 parallel simulation processes")) << r.out;
}

// A process folder kept by a VOREN of another boot refuses the run with one
// line that names the folder and why (console and DEX.xml).
TEST_F(SimulatedProject, AProcessFolderOfAnotherBootIsNamedWithWhy) {
    fs::create_directories(W() / "Proc2");
    vtest::writeFile(W() / "Proc2" / "VOREN.owner",
                     "voren 12345 999 00000000-0000-0000-0000-000000000000\nhost " + voren::HostName() + "\n");
    Macro("run.vma", "config.simu \\seg=s1s2s3 \\histories=2000 \\cpus=2\nsimulate\n");
    const Outcome r = Run({(W() / "W.vpj").string(), "run.vma"}, Fast());
    EXPECT_EQ(r.exit, 1) << r.out;
    const std::string line = "Error: Unable to create simulation folders: The process folder " + (W() / "Proc2").string() +
                             " belongs to a run (VOREN process 12345 on host " + voren::HostName() +
                             ") that cannot be checked from here";
    EXPECT_TRUE(Contains(r.out, line)) << r.out;
    EXPECT_TRUE(Contains(DexOfW("ErrorMsg"), line)) << DexOfW("ErrorMsg");
    EXPECT_TRUE(fs::exists(W() / "Proc2" / "VOREN.owner"));
    EXPECT_FALSE(fs::exists(W() / "Proc1"));
}

} // namespace
