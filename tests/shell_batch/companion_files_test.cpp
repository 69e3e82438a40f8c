// The files a batch reads beside its project and macro, seen from the
// outside: a damaged companion file (calibration, contours, transport table)
// is refused with its file and line and fails the batch that needs it; a
// batch refused before its start leaves no earlier run's outcome in DEX.xml.
#include "support/plandoseproject.h"
#include "support/runtool.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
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
    // The text of the element `tag` of the Prefix of the folder's DEX.xml.
    std::string Dex(const std::string& tag) const {
        const auto r = vtest::RunTool("/usr/bin/xmllint", {"--xpath", "string(//Prefix/" + tag + ")", (dir / "DEX.xml").string()},
                                      dir.path());
        std::string t = r.exitCode == 0 ? r.output : "<none>";
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        return t;
    }
    void Macro(const std::string& name, const std::string& text) const { vtest::writeFile(dir / name, text); }
    // Project p (one field of 100 MU, one fraction) with a CT, structures and a dose.
    void DoseProject() {
        Macro("empty.vma", "");
        ASSERT_EQ(Run({"p.vpj", "empty.vma"}).exit, 0);
        vtest::WritePlanDoseFiles(dir.path(), "p", vtest::PlanDoseProjectSpec{8, 6, 10, 0.5, true, 2, 1});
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

} // namespace
