// "dynaSQ.dat" and "Linvex.in" over their branches, against golden files made
// from the file tables by tools/run_sim_golden.py; the stand-in engines then
// read each file strictly.
#include "sim_support.h"

#include "engines/inputs.h"
#include "model/TextFile.h"
#include "run/EngineInputs.h"
#include "run/SimRunControl.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

using namespace voren;
using namespace simtest;

namespace {

// The tarvex folder written into the golden files.
constexpr const char* GoldenTarvexDir = "/opt/voren/zelLinvex/tarvex";

// One set of golden inputs: the options make the project, then setup changes it in place and fills
// the run's file names, parameters and process count. The name is also the stem of the golden
// files, so renaming a case means renaming "<name>.dynaSQ.dat", "<name>.Linvex.in" and
// "kxr/<name>.fast.dynaSQ.dat".
struct Case {
    const char* name;
    ProjectOptions options;
    std::function<void(TProject&, RunFileNames&, TSimParams&, int32_t&)> setup;
};

// The baseline the cases share. It overwrites the splitting of every segment and the beam's energy
// and radius, so a case calls it before it sets its own values; called later it would undo them.
void CommonLinac(TProject& p, double energyMeV) {
    for (Segments seg : AllSegments) p.SimData.Setup(seg).Splitting = {false, 0, 2, 1};
    TMachine& m = p.Linac();
    m.SimGeoData.TranspMat = 9;
    m.SimGeoData.TransfMat = 21;
    m.SimGeoData.AirMat = 1;
    m.SimGeoData.psfmats = {23, 22, 21};
    m.SimGeoData.RotSplMat = 20;
    m.Beam.Einitial = energyMeV;
    m.Beam.eFWHM = 0.05;
    m.Beam.rFWHM = 0.12;
    m.Beam.Radius = 0.5;
    if (!m.EnergyList.Empty()) {
        m.EnergyList.Select(0);
        m.EnergyList[0].Code = 18;
    }
}

// The cases vary these three numbers only; everything else is fixed, so the golden text does not
// change from run to run.
TSimParams Params(double hist, double time, double refresh) {
    TSimParams sP;
    sP.sHist = hist;
    sP.sTime = time;
    sP.uTime = refresh;
    sP.ssMode = smTimeOrHistories;
    sP.s1 = 11;
    sP.s2 = 22;
    return sP;
}

// Builds the table afresh for each caller. Each block copies its options into the case, and the
// lambdas capture nothing, so a case stays valid after the block's locals are gone.
std::vector<Case> Cases() {
    std::vector<Case> c;
    {
        ProjectOptions o;
        o.s2 = o.s3 = false;
        c.push_back({"s1_only", o, [](TProject& p, RunFileNames& n, TSimParams& sP, int32_t& tProc) {
                         TMachine& m = p.Linac();
                         CommonLinac(p, 6.2);
                         p.SimData.Setup(Segments::s1).Splitting = {true, 4, 2, 30};
                         p.SimData.Setup(Segments::s3).Splitting = {false, 1, 2, 3};
                         TField& f = m.Field(0);
                         f.Jaws.Move(5, 5, 10, 10);
                         f.IsoPos = {0.5, -0.25, 1.5};
                         n = {false, "", "projs1"};
                         sP = Params(12345678, 3600, 30);
                         tProc = 2;
                     }});
    }
    {
        ProjectOptions o;
        o.s1 = false;
        o.patient = pmCT;
        c.push_back({"s2_s3_mlc", o, [](TProject& p, RunFileNames& n, TSimParams& sP, int32_t& tProc) {
                         TMachine& m = p.Linac();
                         CommonLinac(p, 6.0);
                         p.SimData.Setup(Segments::s3).Splitting = {true, 1, 2, 5};
                         p.SimData.Setup(Segments::s3).StopMode = smUncertainty;
                         ASSERT_TRUE(m.AddField());
                         for (int32_t k = 0; k < 2; ++k) {
                             TField& f = m.Field(k);
                             f.ChangeMLC(100);
                             // The loop below writes entries 0 to 25 of both bA and bB, so the
                             // count is checked first.
                             ASSERT_EQ(f.MLC.NLeaves, 26);
                             for (std::size_t i = 0; i < 26; ++i) {
                                 // Field 0 gets a different pair for each leaf, bA from 0.5 to
                                 // 3.625 and bB from -0.25 to 2.25, so swapped or shifted leaves
                                 // can show up in the golden comparison; field 1 gets the same
                                 // pair, 1 and 0, throughout.
                                 f.MLC.bA[i] = k == 0 ? 0.5 + 0.125 * static_cast<double>(i) : 1.0;
                                 f.MLC.bB[i] = k == 0 ? -0.25 + 0.1 * static_cast<double>(i) : 0.0;
                             }
                         }
                         m.Field(0).Jaws.Move(3, 4, 5.5, 6.5);
                         m.Field(0).IsoPos = {0, 0, 1};
                         m.Field(0).Direction = {90, 180, 270};
                         m.Field(0).weight = 0.4;
                         m.Field(0).RSCone.Code = 3;
                         m.Field(0).RSCone.Top = 60.25;
                         m.Field(0).RSCone.Len = 12.5;
                         m.Field(0).RSCone.NomAp = 1.25;
                         m.Field(1).Jaws.Move(0, 0, 0, 0);
                         m.Field(1).IsoPos = {1, 1, 1};
                         m.Field(1).Direction = {0, 30.5, 0};
                         m.Field(1).weight = 0.6;
                         // The flag is true in just the cases that turn s1 off. Here the name
                         // carries a Windows folder, with backslashes also on a system that
                         // separates folders by '/'.
                         n = {true, "D:\\sims\\projs1", ""};
                         // 1e14 histories do not fit 32 bits, so the writers must not pass the
                         // count through an int32_t.
                         sP = Params(1e14, 1e8, 2e7);
                         tProc = 8;
                     }});
    }
    {
        ProjectOptions o;
        o.s1 = o.s2 = false;
        o.sigma = 1.5;
        c.push_back({"psf_source_s3", o, [](TProject& p, RunFileNames& n, TSimParams& sP, int32_t& tProc) {
                         TMachine& m = p.Linac();
                         CommonLinac(p, 15.0);
                         m.Beam.Radius = 0;
                         p.SimData.Setup(Segments::s3).Splitting = {true, 1, 2, 4};
                         p.SimData.Setup(Segments::s3).StopMode = smUncertainty;
                         n = {true, "projs2-f1", ""};
                         sP = Params(250000, 1e8, 60);
                         tProc = 4;
                     }});
    }
    {
        ProjectOptions o;
        o.opMode = 1;
        o.s2 = o.s3 = false;
        c.push_back({"electron", o, [](TProject& p, RunFileNames& n, TSimParams& sP, int32_t& tProc) {
                         TMachine& m = p.Linac();
                         CommonLinac(p, 9.0);
                         m.Beam.Radius = 1.5;
                         // Select takes a place in the list, not a code, so 1010 is looked up
                         // first; a negative index means the list lacks it and must not reach
                         // Select.
                         const int32_t appl = m.eAppList.IndexOfCode(1010);
                         ASSERT_GE(appl, 0);
                         m.eAppList.Select(appl);
                         n = {false, "", "projs1"};
                         sP = Params(5000000, 7200, 120);
                         tProc = 1;
                     }});
    }
    {
        ProjectOptions o;
        o.model = 2;
        o.s3 = false;
        c.push_back({"rotational", o, [](TProject& p, RunFileNames& n, TSimParams& sP, int32_t& tProc) {
                         TMachine& m = p.Linac();
                         CommonLinac(p, 6.0);
                         p.SimData.Setup(Segments::s1).Splitting = {true, 2, 2, 20};
                         p.SimData.Setup(Segments::s2).Splitting = {true, 7, 2, 8};
                         ASSERT_TRUE(m.AddField());
                         ASSERT_TRUE(m.AddField());
                         for (int32_t k = 0; k < 3; ++k) {
                             m.Field(k).beamg = 0;
                             m.Field(k).Direction = {0, 120.0 * k, 0};
                             m.Field(k).weight = 1.0 / 3.0;
                         }
                         m.nBeams = 1;
                         n = {false, "", "projs2-f1"};
                         sP = Params(1000, 1e8, 10);
                         tProc = 1;
                     }});
    }
    {
        ProjectOptions o;
        o.s1 = o.s3 = false;
        c.push_back(
            {"rotational_without_s1", o, [](TProject& p, RunFileNames& n, TSimParams& sP, int32_t& tProc) {
                 CommonLinac(p, 6.0);
                 // s1 is off in this case but its splitting is on, so the golden files pin what
                 // the writers do with the settings of an inactive segment.
                 p.SimData.Setup(Segments::s1).Splitting = {true, 5, 2, 9};
                 p.SimData.Setup(Segments::s2).Splitting = {true, 7, 2, 8};
                 p.SimData.Setup(Segments::s3).Splitting = {false, 1, 2, 2};
                 n = {true, "projs1", "projs2-f1"};
                 sP = Params(2000, 100, 10);
                 tProc = 3;
             }});
    }
    {
        ProjectOptions o;
        // The fast engine has no head for model 9 (KXRHeadOf gives nothing for it), yet both
        // variants of the sequence file are still written and compared for it.
        o.model = 9;
        o.s2 = o.s3 = false;
        c.push_back({"linac9", o, [](TProject& p, RunFileNames& n, TSimParams& sP, int32_t& tProc) {
                         CommonLinac(p, 10.0);
                         n = {false, "", "projs1"};
                         sP = Params(1000, 1e8, 10);
                         tProc = 1;
                     }});
    }
    return c;
}

// Ends every line, the last included, with a single LF, so a golden file must end with one too. An
// empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

fs::path GoldenDir() {
    return vtest::fixturesDir() / "run_sim";
}

} // namespace

TEST(EngineInputsGolden, BothFilesOverTheirBranches) {
    ProgramPaths paths = InstalledPaths();
    // The sequence file names this folder, and the installed one can differ between machines; a
    // fixed path keeps the text equal to the golden files.
    paths.TarvexDir = GoldenTarvexDir;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        vtest::TempDir tmp;
        auto project = MakeProject(tmp / "project", c.options);
        RunFileNames names;
        TSimParams sP;
        int32_t tProc = 1;
        c.setup(*project, names, sP, tProc);
        const TVolume::Bounds ct{-2, 2, -2, 2, 0, 3};
        int fields = 0;
        // The callback is to be called once for each field, which the count checks: the rotational
        // case, with two fields added, expects three calls.
        const auto dyna = DynamicSequenceLines(*project, paths, "1.2.3.4", ct, [&] { ++fields; });
        EXPECT_EQ(fields, project->Linac().nFields());
        EXPECT_EQ(Joined(dyna), vtest::readFile(GoldenDir() / (std::string(c.name) + ".dynaSQ.dat")));
        // The fast engine's variant of the same file.
        int cpTotal = 0;
        const auto fast = DynamicSequenceLines(*project, paths, "1.2.3.4", ct, [&] { ++cpTotal; }, true);
        EXPECT_EQ(cpTotal, project->Linac().nFields());
        EXPECT_EQ(Joined(fast),
                  vtest::readFile(GoldenDir() / "kxr" / (std::string(c.name) + ".fast.dynaSQ.dat")));
        std::vector<std::string> linvex;
        std::string why;
        ASSERT_TRUE(EngineInputLines(*project, names, sP, tProc, linvex, &why)) << why;
        EXPECT_EQ(Joined(linvex), vtest::readFile(GoldenDir() / (std::string(c.name) + ".Linvex.in")));
    }
}

// The stand-ins read the golden files strictly: tarvex makes its geometry
// from each "dynaSQ.dat" and the engine accepts each "Linvex.in".
TEST(EngineInputsGolden, StandInsAcceptTheGoldenFiles) {
    const ProgramPaths paths = InstalledPaths();
    // Set before the first child starts, because a process takes its environment over at its
    // start; values left in the caller's shell then have no say.
    ScopedEnv env({{"STANDIN_TIME_SCALE", "0"}, {"STANDIN_FAULT", ""}, {"STANDIN_FAULT_PROC", ""}});
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        vtest::TempDir tmp;
        const fs::path dir = tmp / "Proc1";
        fs::create_directories(dir);
        std::string dyna = vtest::readFile(GoldenDir() / (std::string(c.name) + ".dynaSQ.dat"));
        // The golden text names a folder that need not exist here, so its first mention is
        // replaced by the installed one. Were the folder not found in the text, replace would get
        // npos and throw std::out_of_range, which fails the test.
        dyna.replace(dyna.find(GoldenTarvexDir), std::string(GoldenTarvexDir).size(), paths.TarvexDir);
        vtest::writeFile(dir / "dynaSQ.dat", dyna);
        fs::copy_file(vtest::fixturesDir() / "run_sim" / (std::string(c.name) + ".Linvex.in"),
                      dir / "Linvex.in");
        // Runs a program until it ends, or until `done` holds (then it is stopped).
        auto run = [&](const std::string& program, const char* in, const char* out,
                       const std::function<bool()>& done) {
            ChildProcessOptions o;
            o.program = program;
            o.workDir = dir;
            o.stdinFile = dir / in;
            o.stdoutFile = dir / out;
            ChildProcess p;
            EXPECT_TRUE(p.Start(o));
            // 6000 waits of 10 ms bound the run at about 60 seconds.
            for (int i = 0; i < 6000 && p.IsRunning() && !done(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Read before Terminate, since afterwards a stopped child could not be told from one
            // that ended by itself. A child stopped here gives an empty result, one that ended
            // gives its exit status.
            const bool running = p.IsRunning();
            p.Terminate();
            return running ? std::optional<ExitStatus>() : std::optional<ExitStatus>(p.Status());
        };
        // The condition never holds, so tarvex has to end by itself; a run stopped after the time
        // limit gives an empty t and fails the next check.
        const auto t = run(paths.TarvexDir + "/tarvex", "dynaSQ.dat", "tarvex.OUT", [] { return false; });
        ASSERT_TRUE(t && t->Success()) << vtest::readFile(dir / "tarvex.OUT");
        // Every file the engine input names.
        for (const auto& d : {paths.TarvexDir + "/Elekta-e/Material",
                              paths.TarvexDir + "/Varian-e/Varian2100/photon/Material",
                              paths.TarvexDir + "/Varian-e/Varian2100/electron/Material",
                              paths.ZelLinvexPath + paths.CTMaterialsPath})
            for (const auto& e : fs::directory_iterator(d))
                fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::skip_existing);
        vtest::writeFile(dir / "proj.vox", etest::voxFile(4, 4, 3, 1.0));
        // The engine has read its whole input and every file it names once it writes "Init.out".
        const auto e = run(paths.ZelLinvexPath + paths.ZelEasyPath + "/zelEasy_VOREN_dyna", "Linvex.in",
                           "zelEasy.out", [&] { return fs::exists(dir / "Init.out"); });
        const std::string out = vtest::readFile(dir / "zelEasy.out");
        // These three cases name a source that is not put into the folder, so the error that it is
        // missing is the expected end. The other cases must have written "Init.out" and either
        // still run when stopped (e is empty) or have ended with success.
        if (std::string(c.name).find("psf_source") != std::string::npos ||
            c.name == std::string("s2_s3_mlc") || c.name == std::string("rotational_without_s1"))
            // Read whole; only the source phase space is missing here.
            EXPECT_NE(out.find("Error: source phase space not found"), std::string::npos) << out;
        else
            EXPECT_TRUE(fs::exists(dir / "Init.out") && (!e || e->Success())) << out;
    }
}

TEST(EngineInputs, TheSourceIsNamedWithoutFolderAndExtension) {
    // The name the split gives the parts in the process folders.
    const std::pair<const char*, const char*> cases[] = {
        {"ps1", "ps1"},
        {"ps1.IAEAphsp", "ps1"},
        {"/data/runs/ps1.IAEAphsp", "ps1"},
        {"C:\\runs\\ps1.IAEAheader", "ps1"},
        {"/data/v2.0/ps1", "ps1"},
    };
    // Both '/' and '\' end a folder. The folder has to go before the extension: cutting
    // "/data/v2.0/ps1" at its last dot first would leave "v2" instead of "ps1".
    for (const auto& [name, stem] : cases) EXPECT_EQ(StemWithoutFolder(name), stem) << name;
}

// The transport table Id.dspt is read to its end row: a file cut before it
// (rows lost) is refused by both of its readers, naming the file and the
// line; rows after the end row are not materials.
TEST(EngineInputs, ACutTransportTableIsRefused) {
    vtest::TempDir dir;
    auto project = MakeProject(dir.path());
    const fs::path dspt = dir / "proj.dspt";
    const std::string whole = vtest::readFile(dspt);
    ASSERT_TRUE(whole.ends_with("\r\n 0   (SET MAT=0 TO END LIST)\r\n"));
    std::vector<std::string> lines;
    std::string why;
    ASSERT_TRUE(EngineMaterialLines(*project, lines, &why)) << why;
    // Used only as linac + 2, the line count of the whole table, which a table with its end row
    // must give again.
    const size_t linac = lines.size() - 2;
    std::vector<std::string> names;
    ASSERT_TRUE(ReadParameterTableNames(dspt, names));
    EXPECT_EQ(names, VoxelMaterials);
    // The end row begins where its line does: "0" and a blank.
    const size_t endRow = whole.size() - std::string(" 0   (SET MAT=0 TO END LIST)\r\n").size();
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " bytes");
        vtest::writeFile(dspt, whole.substr(0, n));
        // A cut keeps n bytes, and endRow is the offset of the row's leading blank. With n =
        // endRow + 1 only that blank is left of the row and the table is refused; with n = endRow
        // + 2 it ends in " 0" and is accepted, though the rest of the row is gone.
        const bool ended = n >= endRow + 2;
        // Filled on purpose: a refused read has to leave the list empty, not with old names.
        names = {"left over"};
        EXPECT_EQ(ReadParameterTableNames(dspt, names), ended);
        EXPECT_EQ(EngineMaterialLines(*project, lines, &why), ended) << why;
        if (ended) {
            EXPECT_EQ(names, VoxelMaterials);
            EXPECT_EQ(lines.size(), linac + 2);
        } else {
            EXPECT_TRUE(names.empty());
            std::vector<std::string> cut;
            ASSERT_TRUE(ReadTextLines(dspt, cut));
            const std::string expected = "Error: The simulation parameters file is damaged: " + dspt.string() + ", line " +
                                         std::to_string(std::max<size_t>(1, cut.size())) +
                                         ": the file ends without the end row \"0\"";
            EXPECT_EQ(why, expected);
            std::string tableWhy;
            // The second reader must refuse with the very same text as EngineMaterialLines.
            EXPECT_FALSE(ReadParameterTableNames(dspt, names, &tableWhy));
            EXPECT_EQ(tableWhy, expected);
        }
    }
    // A row numbered 3 after the end row must change neither the names nor the line count.
    vtest::writeFile(dspt, whole + " 3   Lung.mat  1E5 5E4 1E5 0.1 0.1 1E5 4E4 0.5 LUNG\r\n");
    ASSERT_TRUE(ReadParameterTableNames(dspt, names));
    EXPECT_EQ(names, VoxelMaterials);
    ASSERT_TRUE(EngineMaterialLines(*project, lines, &why));
    EXPECT_EQ(lines.size(), linac + 2);
}
