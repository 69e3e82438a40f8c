// tarvex run as a real process on hand-written "dynaSQ.dat" files.
#include "inputs.h"
#include "process.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace fs = std::filesystem;
using namespace etest;

namespace {

fs::path tarvexExe() {
    return vtest::binDir() / "tarvex";
}

struct TarvexRun {
    int code;
    std::string out;
};

TarvexRun runTarvex(const fs::path& dir, const std::string& input,
                    const std::map<std::string, std::string>& env = {}) {
    fs::create_directories(dir);
    vtest::writeFile(dir / "dynaSQ.dat", input);
    int code = runToEnd(tarvexExe(), dir, dir / "dynaSQ.dat", dir / "tarvex.OUT", env, 30);
    return {code, vtest::readFile(dir / "tarvex.OUT")};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    std::string cur;
    for (char c : line + " ") {
        if (c == ' ') {
            if (!cur.empty()) w.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return w;
}

DynaOptions photonPlan(const fs::path& geometryFolder) {
    DynaOptions o;
    o.geometryPath = geometryFolder.string();
    Field a;
    a.weight = 1.0;
    a.jaws[0] = -5, a.jaws[1] = 4, a.jaws[2] = -3, a.jaws[3] = 6;
    a.iso[0] = 5, a.iso[1] = 6, a.iso[2] = 7;
    a.rot[0] = 350, a.rot[1] = 270, a.rot[2] = 360;
    a.mlcCode = 2;
    a.leaves = 3;
    a.bankB = {-1.5, -2.5, -3.5};
    a.bankA = {1.25, 2.25, 3.25};
    Field b = a;
    b.weight = 3.0;
    b.mlcCode = 0;
    b.leaves = 60;
    o.fields = {a, b};
    return o;
}

} // namespace

TEST(Tarvex, WritesTheControlPointsOfAPhotonPlan) {
    vtest::TempDir tmp;
    auto r = runTarvex(tmp / "Proc1", dynaSQ(photonPlan(tmp.path())));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Control points read: 2"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(tmp / "Proc1/ZELdyn.geo"));
    const auto lines = linesOf(vtest::readFile(tmp / "Proc1/DynSQ.in"));
    std::vector<std::vector<std::string>> cps, banks;
    for (const auto& l : lines) {
        auto w = words(l);
        if (w.empty()) continue;
        if (w[0] == "CP") cps.push_back(w);
        if (w[0] == "B" || w[0] == "A") banks.push_back(w);
    }
    ASSERT_EQ(cps.size(), 2u);
    ASSERT_EQ(banks.size(), 4u);
    // index, weight, cumulative normalised weight, jaws, isocentre, rotations, MLC code, leaves.
    const std::vector<std::string> first = {
        "CP",     "1",      "1.00000000", "0.25000000", "-5.0000",  "4.0000", "-3.0000", "6.0000", "5.0000",
        "6.0000", "7.0000", "350.0000",   "270.0000",   "360.0000", "2",      "3",       "0"};
    EXPECT_EQ(cps[0], first);
    EXPECT_EQ(cps[1][2], "3.00000000");
    EXPECT_EQ(cps[1][3], "1.00000000");
    EXPECT_EQ(cps[1][14], "0");
    EXPECT_EQ(cps[1][15], "60");
    EXPECT_EQ(banks[0], (std::vector<std::string>{"B", "-1.50000000", "-2.50000000", "-3.50000000"}));
    EXPECT_EQ(banks[1], (std::vector<std::string>{"A", "1.25000000", "2.25000000", "3.25000000"}));
    // A field with MLC code 0 has no bank values.
    EXPECT_EQ(banks[2], (std::vector<std::string>{"B"}));
    EXPECT_EQ(banks[3], (std::vector<std::string>{"A"}));
}

TEST(Tarvex, ReadsAnElectronPlanWithLfLineEnds) {
    vtest::TempDir tmp;
    DynaOptions o;
    o.geometryPath = tmp.path().string();
    o.electrons = true;
    o.fields[0].applicator = 3;
    std::string text = dynaSQ(o);
    std::string lf;
    for (char c : text)
        if (c != '\r') lf += c;
    auto r = runTarvex(tmp / "Proc1", lf);
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string dyn = vtest::readFile(tmp / "Proc1/DynSQ.in");
    EXPECT_NE(dyn.find("OPERATION_MODE 0"), std::string::npos);
    for (const auto& l : linesOf(dyn))
        if (l.rfind("CP ", 0) == 0) {
            EXPECT_EQ(words(l).back(), "3") << l;
        }
}

TEST(Tarvex, RefusesMalformedInputWithExitCode2) {
    vtest::TempDir tmp;
    const DynaOptions good = photonPlan(tmp.path());
    const std::string base = dynaSQ(good);
    auto lines = [&] {
        std::vector<std::string> v;
        std::string cur;
        for (char c : base) {
            if (c == '\n') {
                v.push_back(cur + "\n");
                cur.clear();
            } else {
                cur += c;
            }
        }
        return v;
    }();
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (auto& x : v) s += x;
        return s;
    };
    auto find = [&](const std::string& key) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(key, 0) == 0) return i;
        return lines.size();
    };
    struct Case {
        const char* name;
        std::function<std::string()> make;
    };
    const std::vector<Case> cases = {
        {"empty input", [] { return std::string(); }},
        {"three comment lines",
         [&] {
             auto v = lines;
             v.erase(v.begin());
             return join(v);
         }},
        {"missing Linac model key",
         [&] {
             auto v = lines;
             v.erase(v.begin() + static_cast<long>(find("Linac model")));
             return join(v);
         }},
        {"keys out of order",
         [&] {
             auto v = lines;
             size_t a = find("Linac model"), b = find("Operation mode");
             std::swap(v[a], v[b]);
             std::swap(v[a + 1], v[b + 1]);
             return join(v);
         }},
        {"geometry path is no folder",
         [&] {
             DynaOptions o = good;
             o.geometryPath = (tmp / "nowhere").string();
             return dynaSQ(o);
         }},
        {"operation mode 2",
         [&] {
             auto v = lines;
             v[find("Operation mode") + 1] = "2\r\n";
             return join(v);
         }},
        {"phantom with two numbers",
         [&] {
             auto v = lines;
             v[find("Phantom dimensions") + 1] = "1.00 2.00\r\n";
             return join(v);
         }},
        {"energy not a number",
         [&] {
             auto v = lines;
             v[find("Nominal energy") + 1] = "six\r\n";
             return join(v);
         }},
        {"field numbered 2 first",
         [&] {
             auto v = lines;
             v[find("Field #") + 1] = "2\r\n";
             return join(v);
         }},
        {"more fields announced than written",
         [&] {
             auto v = lines;
             v[find("Number of fields") + 1] = "3\r\n";
             return join(v);
         }},
        {"bank with one value too few",
         [&] {
             auto v = lines;
             v[find("MLC Bank B") + 1] = "-1.5 -2.5\r\n";
             return join(v);
         }},
        {"bank A line missing",
         [&] {
             auto v = lines;
             v.erase(v.begin() + static_cast<long>(find("MLC Bank A")) + 1);
             return join(v);
         }},
        {"jaws with a comma decimal",
         [&] {
             auto v = lines;
             v[find("Jaws") + 1] = "-5,00 4.00 -3.00 6.00\r\n";
             return join(v);
         }},
        {"applicator line in photon mode",
         [&] {
             auto v = lines;
             size_t m = find("MLC (code,leaves)");
             v[m] = "Electron Applicator (code):\r\n";
             return join(v);
         }},
        {"too many leaves",
         [&] {
             DynaOptions o = good;
             o.fields[1].leaves = 121;
             return dynaSQ(o);
         }},
        {"negative weight",
         [&] {
             DynaOptions o = good;
             o.fields[0].weight = -1;
             return dynaSQ(o);
         }},
        {"text after the last field", [&] { return base + "Field #:\r\n3\r\n"; }},
    };
    int k = 0;
    for (const auto& c : cases) {
        const fs::path dir = tmp / ("Proc" + std::to_string(++k));
        auto r = runTarvex(dir, c.make());
        EXPECT_EQ(r.code, 2) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("Error"), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(dir / "DynSQ.in")) << c.name;
    }
}

TEST(Tarvex, FaultKnobs) {
    vtest::TempDir tmp;
    const std::string input = dynaSQ(photonPlan(tmp.path()));
    {
        auto r = runTarvex(tmp / "Proc1", input, {{"STANDIN_FAULT", "tarvex_no_dynsq"}});
        EXPECT_EQ(r.code, 0);
        EXPECT_FALSE(fs::exists(tmp / "Proc1/DynSQ.in"));
    }
    {
        const fs::path dir = tmp / "Proc2";
        fs::create_directories(dir);
        vtest::writeFile(dir / "dynaSQ.dat", input);
        Process p;
        ASSERT_TRUE(p.start(tarvexExe(), dir, dir / "dynaSQ.dat", dir / "tarvex.OUT",
                            {{"STANDIN_FAULT", "tarvex_partial_dynsq_crash"}}));
        ASSERT_TRUE(p.wait(30));
        EXPECT_EQ(p.signal(), SIGABRT);
        const std::string partial = vtest::readFile(dir / "DynSQ.in");
        EXPECT_FALSE(partial.empty());
        EXPECT_EQ(partial.find("END"), std::string::npos);
    }
    {
        const fs::path dir = tmp / "Proc3";
        fs::create_directories(dir);
        vtest::writeFile(dir / "dynaSQ.dat", input);
        Process p;
        ASSERT_TRUE(p.start(tarvexExe(), dir, dir / "dynaSQ.dat", dir / "tarvex.OUT",
                            {{"STANDIN_FAULT", "tarvex_hang"}}));
        EXPECT_FALSE(p.wait(0.5));
        p.terminate(SIGTERM);
        ASSERT_TRUE(p.wait(60));
        EXPECT_EQ(p.signal(), SIGTERM);
        EXPECT_FALSE(fs::exists(dir / "DynSQ.in"));
    }
    {
        // A fault bound to another process folder does not apply here.
        auto r = runTarvex(tmp / "Proc4", input,
                           {{"STANDIN_FAULT", "tarvex_no_dynsq"}, {"STANDIN_FAULT_PROC", "Proc5"}});
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(fs::exists(tmp / "Proc4/DynSQ.in"));
        auto r5 = runTarvex(tmp / "Proc5", input,
                            {{"STANDIN_FAULT", "tarvex_no_dynsq"}, {"STANDIN_FAULT_PROC", "Proc5"}});
        EXPECT_EQ(r5.code, 0);
        EXPECT_FALSE(fs::exists(tmp / "Proc5/DynSQ.in"));
    }
}

TEST(Tarvex, ReportsItsOpenDescriptors) {
    vtest::TempDir tmp;
    auto r = runTarvex(tmp / "Proc1", dynaSQ(photonPlan(tmp.path())), {{"STANDIN_REPORT_FDS", "1"}});
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Open descriptors: 0 1 2\n"), std::string::npos) << r.out;
}
