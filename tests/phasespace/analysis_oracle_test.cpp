// The analysis with the window's layout against an independent numpy
// reference grouping by (history, bin): every bin's value and two-sigma
// uncertainty, the ring statistics and the energy spectrum's text table.
#include "model/Format.h"
#include "phasespace/AnalysisLayout.h"
#include "run/ChildProcess.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>

using namespace voren;
using namespace voren::phasespace;
namespace gen = vtest::iaea;
namespace fs = std::filesystem;

namespace {

const fs::path kPython = "/usr/bin/python3";
// The path starts from a source directory fixed at build time, so the script is found whatever the
// working directory of the test run.
const fs::path kScript = fs::path(VOREN_SOURCE_DIR) / "tests/phasespace/analysis_oracle.py";

// Runs Python to its end and sends its standard output to a file, which a failing test can then
// quote. If the child can't be started, a default-constructed status comes back.
ExitStatus runToEnd(const std::vector<std::string>& args, const fs::path& out) {
    ChildProcessOptions o;
    o.program = kPython;
    o.args = args;
    o.stdoutFile = out;
    ChildProcess p;
    if (!p.Start(o)) return {};
    while (p.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return p.Status();
}

// The static holds -1 until the first call, then 0 or 1 for the rest of the process, so numpy is
// imported at most once and the directory of later calls is ignored. The existence check comes
// first, so a missing interpreter is never started.
bool numpyAvailable(const fs::path& dir) {
    static int state = -1;
    if (state < 0) state = fs::exists(kPython) && runToEnd({"-c", "import numpy"}, dir / "numpy.txt").Success();
    return state == 1;
}

// "<prefix>_<e>_<t>_<i>" keys of the bins.
bool binKey(const std::string& key, const char* prefix, int& e, int& t, long& i) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (key.rfind(prefix, 0) != 0) return false;
    std::vector<std::string> f;
    // With the prefix "d1_", the key "d1_0_2_17" leaves "0_2_17" and splits into "0", "2" and
    // "17".
    std::istringstream in(key.substr(std::char_traits<char>::length(prefix)));
    for (std::string x; std::getline(in, x, '_');) f.push_back(x);
    int32_t a = 0, b = 0;
    int64_t c = 0;
    if (f.size() != 3 || !ParseInt(f[0], a) || !ParseInt(f[1], b) || !ParseInt64(f[2], c)) return false;
    // The outputs are written only after all three parts have parsed, so a rejected key leaves
    // them untouched for the next prefix tried.
    e = a, t = b, i = static_cast<long>(c);
    return true;
}

// The tolerance is relative to the larger magnitude: two zeros agree, but zero against 1e-30
// doesn't. A NaN on either side makes the comparison false and so counts as a mismatch.
bool close(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::fmax(std::fabs(a), std::fabs(b)); }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// "stat<r>_<Field>_<k>" of a statistics object.
double statField(const TSingleStats& p, const std::string& f, int k) {
    if (f == "Particles") return p.Particles[k];
    if (f == "tWeight") return p.tWeight[k];
    if (f == "MinEnergy") return p.MinEnergy[k];
    if (f == "MaxEnergy") return p.MaxEnergy[k];
    if (f == "MinWt") return p.MinWt[k];
    if (f == "MaxWt") return p.MaxWt[k];
    if (f == "MinZ") return p.MinZ[k];
    if (f == "MaxZ") return p.MaxZ[k];
    if (f == "MeanWt") return p.MeanWt[k];
    if (f == "MeanEnergy") return p.MeanEnergy[k];
    if (f == "SigMeanE") return p.SigMeanE[k];
    ADD_FAILURE() << "unknown field " << f;
    // The NaN also fails the comparison in the caller, so an unknown field can't pass as a match.
    return std::nan("");
}

} // namespace

TEST(AnalysisOracle, SelfCheckOnAnalyticInputs) {
    vtest::TempDir dir;
    if (!numpyAvailable(dir.path())) GTEST_SKIP() << "no numpy";
    const ExitStatus st = runToEnd({kScript.string(), "selfcheck"}, dir.path() / "self.txt");
    EXPECT_TRUE(st.Success()) << st.Text() << vtest::readFile(dir.path() / "self.txt");
}

TEST(AnalysisOracle, WindowLayoutAgreesWithNumpy) {
    struct Case {
        const char* name;
        // Each pair is used twice, as a "key=value" argument for the script and as a field of the
        // set-up. A new key needs a branch in the chain below, or only the script will see it.
        std::vector<std::pair<std::string, double>> setup;
    };
    const std::vector<Case> cases = {
        {"one ring", {{"E2", 6.0}, {"Bin", 0.5}}},
        {"two rings, angle filter, narrow energy",
         {{"E1", 0.5}, {"E2", 5.5}, {"EBin", 0.1}, {"ABin", 2.0}, {"Bin", 0.4}, {"R2", 6.0}, {"RBin", 3.0},
          {"FiltAngle", 1}, {"Phi1", 20.0}, {"Phi2", 340.0}, {"Theta2", 100.0}}},
    };
    vtest::TempDir dir;
    if (!numpyAvailable(dir.path())) GTEST_SKIP() << "no numpy";
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    // The fixed seed and the single file pair give both cases the same particles. The share of
    // other types is there so that the skipped-record count has something to count.
    o.histories = 20000;
    o.seed = 77;
    o.otherTypes = 0.03;
    o.maxEnergy = 6.0;
    gen::WritePair(dir.path(), "ps", L, gen::Generate(L, o));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = TAnalysis::Create(dir.path(), "ps");
        ASSERT_GE(a->PSF->Error, 0);
        TSetUp& s = a->iSetup;
        // Both sides must bin over the same energy range, so it comes from the case and not from
        // the automatic setting.
        s.AutoEnergy = false;
        std::vector<std::string> args = {kScript.string(), (dir.path() / "ps").string(),
                                         (dir.path() / "oracle.txt").string()};
        for (const auto& [k, v] : c.setup) {
            args.push_back(k + "=" + FloatToStr(v));
            if (k == "E1") s.E1 = v;
            else if (k == "E2") s.E2 = v;
            else if (k == "EBin") s.EBin = v;
            else if (k == "ABin") s.ABin = v;
            else if (k == "Bin") s.Bin = v;
            else if (k == "R2") s.R2 = v;
            else if (k == "RBin") s.RBin = v;
            else if (k == "FiltAngle") s.FiltAngle = v != 0;
            else if (k == "Phi1") s.Phi1 = v;
            else if (k == "Phi2") s.Phi2 = v;
            else if (k == "Theta2") s.Theta2 = v;
        }
        // The distributions are built from the set-up, so this follows the assignments above and
        // precedes the analysis that fills them.
        const int32_t rdn = BuildDistributions(*a);
        a->DoAnalyze();
        ASSERT_FALSE(a->Process.Aborted);
        const ExitStatus st = runToEnd(args, dir.path() / "oracle.log");
        ASSERT_TRUE(st.Success()) << st.Text() << vtest::readFile(dir.path() / "oracle.log");

        std::istringstream in(vtest::readFile(dir.path() / "oracle.txt"));
        std::string key, text;
        // Only value keys raise bins1 and cells; the uncertainty keys are compared but not
        // counted.
        int64_t bins1 = 0, cells = 0, stats = 0, bad = 0;
        while (in >> key >> text) {
            double ref = 0;
            ASSERT_TRUE(ParseDouble(text, ref)) << key << " " << text;
            double got = std::nan("");
            int e = 0, t = 0;
            long i = 0;
            if (binKey(key, "d1_", e, t, i)) {
                // Each group e holds three neighbouring entries, one per particle type t: e = 1
                // and t = 2 give index 5.
                got = a->Prob1D[static_cast<size_t>(3 * e + t)]->GetValueAt(i), ++bins1;
            } else if (binKey(key, "u1_", e, t, i)) {
                got = a->Prob1D[static_cast<size_t>(3 * e + t)]->GetSTUValueAt(i);
            } else if (binKey(key, "d2_", e, t, i)) {
                const auto& m = *a->Prob2D[static_cast<size_t>(3 * e + t)];
                // The script numbers cells row by row. With MaxCountX = 50, cell 120 is column 20
                // of row 2.
                got = m.GetValueAt(i % m.MaxCountX, i / m.MaxCountX), ++cells;
            } else if (binKey(key, "u2_", e, t, i)) {
                const auto& m = *a->Prob2D[static_cast<size_t>(3 * e + t)];
                got = m.GetSTUValueAt(i % m.MaxCountX, i / m.MaxCountX);
            } else if (key.rfind("stat", 0) == 0) {
                // The first and last underscores bound the field name: "stat1_MeanEnergy_3" gives
                // ring index 1, field MeanEnergy and k = 3.
                const auto u1 = key.find('_'), u2 = key.rfind('_');
                const int r = std::stoi(key.substr(4, u1 - 4));
                ASSERT_LT(r, a->nStats());
                got = statField(a->Statistics[static_cast<size_t>(r)]->Stats.Prim, key.substr(u1 + 1, u2 - u1 - 1),
                                std::stoi(key.substr(u2 + 1)));
                ++stats;
            } else if (key == "N") {
                got = a->nShower;
            } else if (key == "skipped") {
                got = static_cast<double>(a->SkippedRecords);
            } else {
                ADD_FAILURE() << "unknown key " << key;
                continue;
            }
            // Every mismatch raises the counter, but only the first ten are printed; the check
            // after the loop reports the full number.
            if (!close(got, ref) && ++bad <= 10) ADD_FAILURE() << key << ": " << got << " against " << ref;
        }
        EXPECT_EQ(bad, 0);
        // The loop compares only the keys the script wrote. These totals make the test fail if the
        // script left out bins or cells.
        int64_t want1 = 0, want2 = 0;
        for (const auto& d : a->Prob1D) want1 += d->MaxCount;
        for (const auto& m : a->Prob2D) want2 += m->CellCount();
        EXPECT_EQ(bins1, want1);
        EXPECT_EQ(cells, want2);
        // Nine fields have one entry for each of three types, and the two mean-energy fields have
        // a fourth for all types together: 27 + 8 = 35 per ring.
        EXPECT_EQ(stats, int64_t{a->nStats()} * (3 * 9 + 4 * 2));
        EXPECT_EQ(rdn, 2 * a->nStats());
        // These two guard against an empty agreement, where nothing was skipped or the first
        // spectrum held only zeros on both sides.
        EXPECT_GT(a->SkippedRecords, 0);
        EXPECT_GT(a->Prob1D[0]->dMax, 0.0);

        // Ring 1's energy spectra as text, line by line.
        for (int t = 0; t < 3; ++t) {
            std::vector<std::string> L1;
            a->Prob1D[static_cast<size_t>(t)]->Textify(L1);
            const auto ref = lines(vtest::readFile(dir.path() / ("oracle.txt.table" + std::to_string(t))));
            // Must hold before the subtraction below, which is unsigned and would wrap if the
            // reference were longer.
            ASSERT_GE(L1.size(), ref.size());
            ASSERT_EQ(static_cast<int64_t>(ref.size()), a->Prob1D[static_cast<size_t>(t)]->MaxCount);
            // The reference holds just the bin rows, so it is lined up with the end of the text.
            // With 130 lines against 120 rows, the first 10 are passed over.
            const size_t off = L1.size() - ref.size();
            for (size_t j = 0; j < ref.size(); ++j) EXPECT_EQ(L1[off + j], ref[j]) << "type " << t << " line " << j;
        }
    }
}
