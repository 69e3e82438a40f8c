// The main stand-in engine run as a real process on hand-written inputs:
// exit codes, outputs, seeds, "Command.in" and the engine clock.
#include "engine_common.h"

#include <csignal>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace etest;

namespace {

constexpr int NX = 11, NY = 11, NZ = 12;

DynaOptions smallPlan(const fs::path& geometry) {
    DynaOptions d;
    d.geometryPath = geometry.string();
    d.fields[0].iso[0] = 5.5;
    d.fields[0].iso[1] = 5.5;
    d.fields[0].iso[2] = 3.0;
    d.fields[0].jaws[0] = -3, d.fields[0].jaws[1] = 3, d.fields[0].jaws[2] = -3, d.fields[0].jaws[3] = 3;
    return d;
}

struct Folder {
    fs::path dir;
    DynaOptions dyna;
    LinvexOptions linvex;
};

Folder folder(const vtest::TempDir& tmp, const std::string& name = "Proc1") {
    Folder f;
    f.dir = tmp / name;
    f.dyna = smallPlan(tmp.path());
    return f;
}

void prepare(Folder& f) {
    etest::prepare(f.dir, f.dyna, f.linvex, voxFile(NX, NY, NZ, 1.0));
}

std::string read(const Folder& f, const char* name) {
    return vtest::readFile(f.dir / name);
}

} // namespace

TEST(Engine, DoseRunWritesEveryOutput) {
    vtest::TempDir tmp;
    Folder f = folder(tmp);
    f.linvex.histories = 5000;
    f.linvex.seed1 = 12345;
    f.linvex.seed2 = 67890;
    prepare(f);
    ASSERT_EQ(runEngine(f.dir, fastEnv()), 0) << read(f, "zelEasy.out");
    for (const char* n : {"Geomin.out", "Fort.c99", "Init.out", "voxel-dose.rep"})
        EXPECT_TRUE(fs::exists(f.dir / n)) << n;
    EXPECT_FALSE(fs::exists(f.dir / "voxel-dose.rep.tmp"));
    const std::string out = read(f, "zelEasy.out");
    EXPECT_EQ(valueAfter(out, "No. of histories simulated:"), " 5000");
    // 1000 histories per engine second.
    EXPECT_EQ(valueAfter(out, "Elapsed CPU time (s), excluding init:"), " 5.00");
    EXPECT_EQ(valueAfter(out, "CPU Speed (histories/s):"), " 1000.00");
    int64_t r1, r2;
    referenceSeeds(12345, 67890, 100ull * 5000, r1, r2);
    EXPECT_EQ(valueAfter(out, "Last random seeds:"), " " + std::to_string(r1) + " " + std::to_string(r2));
    // The four keys stand once, at the end.
    EXPECT_EQ(out.find("No. of histories simulated:"), out.rfind("No. of histories simulated:"));
    EXPECT_LT(out.find("Initialization finished"), out.find("No. of histories simulated:"));

    const std::string rep = read(f, "voxel-dose.rep");
    const auto data = dataLines(rep);
    ASSERT_EQ(data.size(), static_cast<size_t>(NX * NY * NZ));
    for (const auto& l : data) {
        ASSERT_EQ(l.size(), 25u) << l; // "1.23456E-005 1.23456E-006"
        EXPECT_EQ(l[7], 'E');
        EXPECT_EQ(l[20], 'E');
    }
    EXPECT_EQ(numberAfter(rep, "#   No. of histories simulated [N]:"), 5000);
    EXPECT_EQ(numberAfter(rep, "#   CPU time [t] (s):"), 5);
    EXPECT_EQ(numberAfter(rep, "#   Speed (histories/s):"), 1000);
    EXPECT_GT(numberAfter(rep, "#   Average uncertainty (above 1/2 max score) in % [uncert]:"), 0);
    EXPECT_GT(numberAfter(rep, "#   Absolute efficiency [t*uncert^2]^-1:"), 0);
    EXPECT_EQ(rep.back(), '\n');
}

TEST(Engine, ReportKeysLieWithinTheTailsTheProgramReads) {
    vtest::TempDir tmp;
    Folder f = folder(tmp);
    f.linvex.histories = 123456789;
    f.linvex.timeLimit = 99999;
    prepare(f);
    ASSERT_EQ(runEngine(f.dir, fastEnv({{"STANDIN_SPEED", "1e9"}})), 0) << read(f, "zelEasy.out");
    const std::string rep = read(f, "voxel-dose.rep");
    struct Key {
        const char* key;
        size_t window;
    };
    for (const Key& k : {Key{"#   No. of histories simulated [N]:", 370}, Key{"#   CPU time [t] (s):", 442},
                         Key{"#   Speed (histories/s):", 442},
                         Key{"#   Average uncertainty (above 1/2 max score) in % [uncert]:", 442},
                         Key{"#   Absolute efficiency [t*uncert^2]^-1:", 500}}) {
        const std::string tail = rep.substr(rep.size() - k.window);
        // The key line, whole, and its value line both lie in the tail.
        const size_t at = tail.find(std::string("\n") + k.key + "\n");
        ASSERT_NE(at, std::string::npos) << k.key;
        EXPECT_NE(tail.find('\n', at + 1 + std::string(k.key).size() + 1), std::string::npos) << k.key;
    }
}

TEST(Engine, LastSeedsMatchAStepByStepGenerator) {
    vtest::TempDir tmp;
    Folder f = folder(tmp);
    f.linvex.histories = 37;
    f.linvex.seed1 = 2147483562;
    f.linvex.seed2 = 1;
    prepare(f);
    ASSERT_EQ(runEngine(f.dir, fastEnv()), 0);
    // 100 draws per history, one step at a time.
    int64_t s1 = f.linvex.seed1, s2 = f.linvex.seed2;
    for (int i = 0; i < 37 * 100; ++i) {
        s1 = (s1 * 40014) % 2147483563;
        s2 = (s2 * 40692) % 2147483399;
    }
    EXPECT_EQ(valueAfter(read(f, "zelEasy.out"), "Last random seeds:"),
              " " + std::to_string(s1) + " " + std::to_string(s2));
}

TEST(Engine, RefusesBrokenInputWithExitCode2) {
    vtest::TempDir tmp;
    Folder base = folder(tmp, "Base");
    prepare(base);
    const std::string linvex = read(base, "Linvex.in");
    auto cutAt = [&](const std::string& marker) { return linvex.substr(0, linvex.find(marker)); };
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = linvex;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> edit;
    };
    auto input = [](const std::string& text) {
        return [text](const fs::path& d) { vtest::writeFile(d / "Linvex.in", text); };
    };
    const std::vector<Case> cases = {
        {"empty input", input("")},
        {"cut inside the material section", input(cutAt(" 0  (SET MAT=0"))},
        {"cut before the last section", input(cutAt("[SECTION RUSSIAN ROULETTE"))},
        {"last end line missing", input(cutAt("[END OF VRRR SECTION]"))},
        {"end line of the config missing", input(replace("[END OF CONFIG SECTION]\r\n", ""))},
        {"sections out of order",
         input(replace("[SECTION TALLY SPATIAL DOSE DISTRIB", "[SECTION TALLY SPATIAL DOSE DISTRIBX"))},
        {"one seed", input(replace("1 1\r\n", "1\r\n"))},
        {"seed zero", input(replace("1 1\r\n", "0 1\r\n"))},
        {"status neither ON nor OFF", input(replace("[SECTION TALLY VOXEL DOSE v.2009-06-15]\r\nON",
                                                    "[SECTION TALLY VOXEL DOSE v.2009-06-15]\r\nYES"))},
        {"materials out of order", input(replace(" 2   Water.mat", " 3   Water.mat"))},
        {"missing material file", [](const fs::path& d) { fs::remove(d / "Bone.mat"); }},
        {"missing voxel file", [](const fs::path& d) { fs::remove(d / "proj.vox"); }},
        {"missing dynamic sequence", [](const fs::path& d) { fs::remove(d / "DynSQ.in"); }},
        {"half a dynamic sequence",
         [](const fs::path& d) {
             std::string s = vtest::readFile(d / "DynSQ.in");
             vtest::writeFile(d / "DynSQ.in", s.substr(0, s.size() / 2));
         }},
        {"one voxel line too few",
         [](const fs::path& d) {
             std::string s = vtest::readFile(d / "proj.vox");
             s.resize(s.size() - std::string("2 1.0000E+000\r\n").size());
             vtest::writeFile(d / "proj.vox", s);
         }},
        {"one voxel line too many",
         [](const fs::path& d) {
             vtest::writeFile(d / "proj.vox", vtest::readFile(d / "proj.vox") + "2 1.0000E+000\r\n");
         }},
        {"voxel material not in the list",
         [](const fs::path& d) {
             std::string s = vtest::readFile(d / "proj.vox");
             s.replace(s.rfind("2 1.0000E+000"), 13, "4 1.0000E+000");
             vtest::writeFile(d / "proj.vox", s);
         }},
        {"source phase space missing", input([&] {
             std::string t = replace("v.2013-01-02]\r\nON", "v.2013-01-02]\r\nOFF");
             return t.replace(t.find("OFF\r\n1        PSF FORMAT"), 3, "ON");
         }())},
    };
    int k = 0;
    for (const auto& c : cases) {
        const fs::path dir = tmp / ("Proc" + std::to_string(++k));
        fs::copy(base.dir, dir, fs::copy_options::recursive);
        c.edit(dir);
        EXPECT_EQ(runEngine(dir, fastEnv()), 2) << c.name << "\n" << vtest::readFile(dir / "zelEasy.out");
        EXPECT_NE(vtest::readFile(dir / "zelEasy.out").find("Error"), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(dir / "Init.out")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "voxel-dose.rep")) << c.name;
    }
}

TEST(Engine, FindsNamedFilesWithoutRegardToLetterCase) {
    vtest::TempDir tmp;
    Folder f = folder(tmp);
    f.linvex.histories = 10;
    f.linvex.dynSeqName = "dynSQ.in"; // tarvex writes "DynSQ.in"
    f.linvex.voxName = "PROJ.VOX";
    prepare(f);
    fs::rename(f.dir / "PROJ.VOX", f.dir / "proj.vox");
    EXPECT_EQ(runEngine(f.dir, fastEnv()), 0) << read(f, "zelEasy.out");
}

TEST(Engine, WriteErrorEndsWithExitCode3) {
    vtest::TempDir tmp;
    Folder f = folder(tmp);
    f.linvex.histories = 100;
    prepare(f);
    // A folder in the way of the report's temporary file.
    fs::create_directories(f.dir / "voxel-dose.rep.tmp" / "x");
    EXPECT_EQ(runEngine(f.dir, fastEnv()), 3) << read(f, "zelEasy.out");
}

TEST(Engine, ReportsFollowTheEngineClock) {
    vtest::TempDir tmp;
    Folder f = folder(tmp);
    f.linvex.histories = 1e9;
    f.linvex.timeLimit = 10;
    f.linvex.refresh = 3;
    prepare(f);
    ASSERT_EQ(runEngine(f.dir, fastEnv({{"STANDIN_SPEED", "100"}})), 0);
    const std::string out = read(f, "zelEasy.out");
    size_t pos = 0;
    for (const char* l :
         {"Report at engine time 3.00 s: 300 histories", "Report at engine time 6.00 s: 600 histories",
          "Report at engine time 9.00 s: 900 histories", "Report at engine time 10.00 s: 1000 histories"}) {
        size_t at = out.find(l, pos);
        ASSERT_NE(at, std::string::npos) << l << "\n" << out;
        pos = at + 1;
    }
    EXPECT_EQ(valueAfter(out, "No. of histories simulated:"), " 1000");
    EXPECT_EQ(valueAfter(out, "Elapsed CPU time (s), excluding init:"), " 10.00");
}

TEST(Engine, CommandFileChangesTheRun) {
    struct Case {
        const char* name;
        std::string command;
        int64_t histories;
        const char* time;
    };
    // Linvex: 1000 histories, no time limit to speak of; 100 histories per engine second.
    const std::vector<Case> cases = {
        {"lower history target", " 1     # Histories\n 400\n", 400, " 4.00"},
        {"time limit", " 2     # Time \n 3\n", 300, " 3.00"},
        {"stop", " 1     # more histories:\n 0\n", 0, " 0.00"},
        {"half-written pair ignored", " 1     # Histories\n", 1000, " 10.00"},
        {"value that is no number ignored", " 1     # Histories\n four\n", 1000, " 10.00"},
        {"change of all three",
         " 1     # Histories\n 700\n 2     # Time \n 5\n 3     # Refresh time for report\n 2\n", 500,
         " 5.00"},
    };
    vtest::TempDir tmp;
    int k = 0;
    for (const auto& c : cases) {
        Folder f = folder(tmp, "Proc" + std::to_string(++k));
        f.linvex.histories = 1000;
        prepare(f);
        vtest::writeFile(f.dir / "Command.in", c.command);
        ASSERT_EQ(runEngine(f.dir, fastEnv({{"STANDIN_SPEED", "100"}})), 0) << c.name;
        const std::string out = read(f, "zelEasy.out");
        EXPECT_EQ(valueAfter(out, "No. of histories simulated:"), " " + std::to_string(c.histories))
            << c.name;
        EXPECT_EQ(valueAfter(out, "Elapsed CPU time (s), excluding init:"), c.time) << c.name;
        EXPECT_EQ(numberAfter(read(f, "voxel-dose.rep"), "#   No. of histories simulated [N]:"), c.histories)
            << c.name;
        EXPECT_TRUE(fs::exists(f.dir / "Command.in")) << c.name;
    }
}

TEST(Engine, RefreshRequestMovesTheNextReport) {
    vtest::TempDir tmp;
    Folder f = folder(tmp);
    f.linvex.histories = 1e9;
    f.linvex.timeLimit = 7;
    f.linvex.refresh = 100;
    prepare(f);
    vtest::writeFile(f.dir / "Command.in", " 3\n 2\n");
    ASSERT_EQ(runEngine(f.dir, fastEnv({{"STANDIN_SPEED", "10"}})), 0);
    const std::string out = read(f, "zelEasy.out");
    for (const char* l :
         {"Report at engine time 2.00 s: 20 histories", "Report at engine time 4.00 s: 40 histories",
          "Report at engine time 6.00 s: 60 histories", "Report at engine time 7.00 s: 70 histories"})
        EXPECT_NE(out.find(l), std::string::npos) << l << "\n" << out;
}

TEST(Engine, StopInFlightEndsTheRunWithConsistentResults) {
    vtest::TempDir tmp;
    Folder f = folder(tmp);
    f.linvex.histories = 1e12;
    f.linvex.refresh = 1;
    f.linvex.seed1 = 777;
    f.linvex.seed2 = 888;
    prepare(f);
    Process p;
    ASSERT_TRUE(p.start(engineExe(), f.dir, f.dir / "Linvex.in", f.dir / "zelEasy.out",
                        fastEnv({{"STANDIN_TIME_SCALE", "0.01"}, {"STANDIN_SPEED", "50"}})));
    ASSERT_TRUE(waitFor([&] { return fs::exists(f.dir / "voxel-dose.rep"); }, 60));
    EXPECT_FALSE(p.finished());
    vtest::writeFile(f.dir / "Command.in", " 1     # more histories:\n 0\n");
    ASSERT_TRUE(p.wait(60));
    EXPECT_EQ(p.exitCode(), 0);
    const std::string out = read(f, "zelEasy.out");
    const std::string n = valueAfter(out, "No. of histories simulated:");
    ASSERT_FALSE(n.empty()) << out;
    const int64_t hist = std::stoll(n);
    EXPECT_GT(hist, 0);
    EXPECT_EQ(numberAfter(read(f, "voxel-dose.rep"), "#   No. of histories simulated [N]:"), hist);
    int64_t r1, r2;
    referenceSeeds(777, 888, 100ull * static_cast<uint64_t>(hist), r1, r2);
    EXPECT_EQ(valueAfter(out, "Last random seeds:"), " " + std::to_string(r1) + " " + std::to_string(r2));
}

TEST(Engine, SigtermEndsAtOnceWithoutFinalOutput) {
    vtest::TempDir tmp;
    Folder f = folder(tmp);
    f.linvex.histories = 1e12;
    prepare(f);
    Process p;
    ASSERT_TRUE(p.start(engineExe(), f.dir, f.dir / "Linvex.in", f.dir / "zelEasy.out",
                        fastEnv({{"STANDIN_TIME_SCALE", "1"}})));
    ASSERT_TRUE(waitFor([&] { return fs::exists(f.dir / "Init.out"); }, 60));
    p.terminate(SIGTERM);
    ASSERT_TRUE(p.wait(60));
    EXPECT_EQ(p.signal(), SIGTERM);
    EXPECT_EQ(read(f, "zelEasy.out").find("No. of histories simulated:"), std::string::npos);
    EXPECT_FALSE(fs::exists(f.dir / "voxel-dose.rep"));
}

TEST(Engine, WaitingEngineUsesAlmostNoCpu) {
    vtest::TempDir tmp;
    Folder f = folder(tmp);
    f.linvex.histories = 1e12;
    f.linvex.refresh = 1;
    prepare(f);
    Process p;
    ASSERT_TRUE(p.start(engineExe(), f.dir, f.dir / "Linvex.in", f.dir / "zelEasy.out",
                        fastEnv({{"STANDIN_TIME_SCALE", "0.05"}})));
    ASSERT_TRUE(waitFor([&] { return fs::exists(f.dir / "voxel-dose.rep"); }, 60));
    // Let it run through twenty engine seconds.
    waitFor([] { return false; }, 1.0);
    std::ifstream stat("/proc/" + std::to_string(p.pid()) + "/stat");
    std::string s;
    std::getline(stat, s);
    p.terminate(SIGKILL);
    p.wait(60);
    // Fields 14 and 15 (after the command in parentheses): user and system ticks.
    const size_t close = s.rfind(')');
    ASSERT_NE(close, std::string::npos);
    std::vector<std::string> w;
    std::string cur;
    for (char c : s.substr(close + 2) + " ") {
        if (c == ' ') {
            w.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    ASSERT_GT(w.size(), 13u);
    const long ticks = std::stol(w[11]) + std::stol(w[12]);
    EXPECT_LT(ticks, 30) << "CPU ticks used while waiting";
}

TEST(Engine, SeedsAfterAHugeHistoryCount) {
    vtest::TempDir tmp;
    Folder f = folder(tmp);
    // 100 draws per history overflow 64 bits here; the reference takes the steps
    // as two jumps whose sum is the whole count.
    f.linvex.histories = 2e17;
    f.linvex.seed1 = 5;
    f.linvex.seed2 = 6;
    prepare(f);
    ASSERT_EQ(runEngine(f.dir, fastEnv({{"STANDIN_SPEED", "1e17"}})), 0) << read(f, "zelEasy.out");
    const std::string out = read(f, "zelEasy.out");
    ASSERT_EQ(valueAfter(out, "No. of histories simulated:"), " 200000000000000000");
    int64_t a1, a2, r1, r2;
    referenceSeeds(5, 6, 100ull * 100000000000000000ull, a1, a2); // half the histories
    referenceSeeds(a1, a2, 100ull * 100000000000000000ull, r1, r2);
    EXPECT_EQ(valueAfter(out, "Last random seeds:"), " " + std::to_string(r1) + " " + std::to_string(r2));
}

TEST(Engine, WritesOnlyInItsOwnFolder) {
    vtest::TempDir tmp;
    {
        // A phase-space tally named with a folder is refused before anything is written.
        Folder f = folder(tmp, "Proc1");
        f.linvex.dose = false;
        f.linvex.tallyStem = "../escaped";
        prepare(f);
        EXPECT_EQ(runEngine(f.dir, fastEnv()), 2) << read(f, "zelEasy.out");
        EXPECT_FALSE(fs::exists(tmp / "escaped.IAEAphsp"));
        EXPECT_FALSE(fs::exists(f.dir / "Init.out"));
    }
    {
        // The name line of a tally that is off does not matter.
        Folder f = folder(tmp, "Proc2");
        f.linvex.histories = 10;
        f.linvex.tallyStem = "C:/elsewhere/psf";
        prepare(f);
        EXPECT_EQ(runEngine(f.dir, fastEnv()), 0) << read(f, "zelEasy.out");
    }
}

TEST(Engine, CoordinatesBeforeTheDoseWhenAsked) {
    vtest::TempDir tmp;
    std::string reports[2];
    for (int withCoordinates = 0; withCoordinates < 2; ++withCoordinates) {
        Folder f = folder(tmp, "Proc" + std::to_string(withCoordinates + 1));
        f.linvex.histories = 500;
        f.linvex.printCoordinates = withCoordinates == 1;
        prepare(f);
        ASSERT_EQ(runEngine(f.dir, fastEnv()), 0) << read(f, "zelEasy.out");
        reports[withCoordinates] = read(f, "voxel-dose.rep");
    }
    const auto plain = dataLines(reports[0]), coords = dataLines(reports[1]);
    ASSERT_EQ(plain.size(), coords.size());
    // Voxel 1 + 11 * (2 + 11 * 3): x 1, y 2, z 3 of 1 cm voxels; columns 10 and 11 are the dose.
    const size_t v = 1 + NX * (2 + NY * 3);
    EXPECT_EQ(coords[v], "1 1.00000 1.50000 2 2.00000 2.50000 3 3.00000 3.50000 " + plain[v]);
    for (size_t i = 0; i < plain.size(); ++i) {
        const std::string& c = coords[i];
        ASSERT_EQ(c.substr(c.size() - plain[i].size()), plain[i]) << i;
    }
    EXPECT_EQ(headerLines(reports[0]), headerLines(reports[1]));
}
