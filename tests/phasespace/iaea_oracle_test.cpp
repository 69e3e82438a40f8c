// Our reader against an independent decoder: numpy with a structured dtype
// built from the header (Debian's /usr/bin/python3).
#include "model/Format.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "run/ChildProcess.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

using namespace voren;
namespace gen = vtest::iaea;
namespace fs = std::filesystem;

namespace {

const fs::path kPython = "/usr/bin/python3";

// Runs a program to its end; its exit status.
ExitStatus runToEnd(const fs::path& program, const std::vector<std::string>& args, const fs::path& out) {
    ChildProcessOptions o;
    o.program = program;
    o.args = args;
    o.stdoutFile = out;
    ChildProcess p;
    if (!p.Start(o)) return {};
    while (p.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return p.Status();
}

bool numpyAvailable(const fs::path& dir) {
    static int state = -1;
    if (state < 0)
        state = fs::exists(kPython) &&
                runToEnd(kPython, {"-c", "import numpy"}, dir / "numpy-check.txt").Success();
    return state == 1;
}

std::map<std::string, std::string> readResults(const fs::path& f) {
    std::map<std::string, std::string> m;
    std::istringstream in(vtest::readFile(f));
    std::string k, v;
    while (in >> k >> v) m[k] = v;
    return m;
}

double num(const std::map<std::string, std::string>& m, const std::string& k) {
    const auto it = m.find(k);
    double v = std::nan("");
    if (it == m.end() || !ParseDouble(it->second, v)) ADD_FAILURE() << "no number for " << k;
    return v;
}

} // namespace

TEST(IAEAOracle, NumpyDecoderAgrees) {
    vtest::TempDir dir;
    if (!numpyAvailable(dir.path())) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
    const fs::path script = fs::path(VOREN_SOURCE_DIR) / "tests/phasespace/iaea_oracle.py";

    struct Case {
        const char* name;
        gen::Layout layout;
        double otherTypes;
        size_t cut; // bytes cut from the end of the particle file
    };
    std::vector<Case> cases;
    cases.push_back({"linac", gen::Layout::Linac(), 0.0, 0});
    cases.push_back({"all stored, no extras", gen::Layout{}, 0.0, 0});
    {
        gen::Layout l;
        l.stored = {0, 1, 0, 0, 1, 0, 0};
        l.constants = {-1.25, 0, 79.8, 0.125, 0, 1, 0.75};
        cases.push_back({"many constants, no history numbers", l, 0.0, 0});
    }
    {
        gen::Layout l;
        l.extraFloatTypes = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0};
        l.extraLongTypes = {2, 0, 3, 0, 0, 0, 1, 0, 0, 0};
        cases.push_back({"ten and ten extras", l, 0.0, 0});
    }
    cases.push_back({"neutrons and protons", gen::Layout::Linac(), 0.05, 0});
    cases.push_back({"truncated last record", gen::Layout::Linac(), 0.0, 7});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gen::GenOptions o;
        o.histories = 20000;
        o.seed = 4242;
        o.otherTypes = c.otherTypes;
        const auto recs = gen::Generate(c.layout, o);
        gen::HeaderOptions h;
        h.origHistories = o.histories;
        gen::WriteFile(dir / "ps.IAEAheader", gen::MakeHeader(c.layout, recs, h));
        const std::string bytes = gen::Encode(c.layout, recs);
        gen::WriteFile(dir / "ps.IAEAphsp", bytes.substr(0, bytes.size() - c.cut));

        const fs::path out = dir / "oracle.txt";
        const ExitStatus st =
            runToEnd(kPython, {script.string(), (dir / "ps").string(), out.string()}, dir / "oracle.log");
        ASSERT_TRUE(st.Success()) << st.Text() << "\n" << vtest::readFile(dir / "oracle.log");
        const auto ref = readResults(out);

        auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
        ASSERT_EQ(ps->Error, 0) << ps->ErrorMessage();
        int64_t valid = 0, counts[3] = {0, 0, 0}, histories = 0;
        double maxE[3] = {0, 0, 0};
        double sums[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::vector<double> efSum(10, 0.0);
        std::vector<int64_t> elSum(10, 0);
        std::vector<TParticle> kept;
        for (;;) {
            if (!ps->GetNextParticle()) {
                if (ps->Error == psf::ErrType) continue; // its history goes to the next particle
                break;
            }
            const TParticle& p = ps->CurParticle;
            ++valid;
            ++counts[p.kPar];
            maxE[p.kPar] = std::max(maxE[p.kPar], static_cast<double>(p.E));
            histories += p.histInc;
            const float f[8] = {p.E, p.X, p.Y, p.Z, p.U, p.V, p.W, p.Wt};
            for (int k = 0; k < 8; ++k) sums[k] += f[k];
            for (int k = 0; k < ps->nExFlt; ++k) efSum[k] += p.Ef[k];
            for (int k = 0; k < ps->nExInt; ++k) elSum[k] += p.Ei[k];
            kept.push_back(p);
        }
        EXPECT_EQ(ps->Error, psf::ErrIO);
        EXPECT_EQ(valid, static_cast<int64_t>(num(ref, "valid")));
        EXPECT_EQ(counts[1], static_cast<int64_t>(num(ref, "photons")));
        EXPECT_EQ(counts[0], static_cast<int64_t>(num(ref, "electrons")));
        EXPECT_EQ(counts[2], static_cast<int64_t>(num(ref, "positrons")));
        EXPECT_EQ(maxE[1], num(ref, "maxE_photons"));
        EXPECT_EQ(maxE[0], num(ref, "maxE_electrons"));
        EXPECT_EQ(maxE[2], num(ref, "maxE_positrons"));
        EXPECT_EQ(ps->SizeMatches(), num(ref, "partial_bytes") == 0);
        if (ps->dnStored) {
            // Skipped neutrons and protons hand their increments on, so nothing is lost
            // unless they come last.
            EXPECT_NEAR(static_cast<double>(histories), num(ref, "histories"), c.otherTypes > 0 ? 3 : 0);
        } else {
            int64_t marks = 0;
            for (const TParticle& p : kept) marks += p.newShower;
            EXPECT_EQ(marks, static_cast<int64_t>(num(ref, "new_marks")));
            EXPECT_NEAR(static_cast<double>(histories), static_cast<double>(o.histories),
                        1.0 + ps->showperpart * o.maxPerHistory);
        }
        static const char* names[8] = {"E", "X", "Y", "Z", "U", "V", "W", "Wt"};
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(sums[k], num(ref, std::string("sum_") + names[k]), 1e-9 * (1 + std::fabs(sums[k])))
                << names[k];
        for (int k = 0; k < ps->nExFlt; ++k)
            EXPECT_NEAR(efSum[k], num(ref, "sum_ef" + std::to_string(k)), 1e-9 * (1 + std::fabs(efSum[k])));
        if (ps->dnStored) {
            for (int k = 0; k < ps->nExInt; ++k)
                EXPECT_EQ(elSum[k], static_cast<int64_t>(num(ref, "sum_el" + std::to_string(k))));
        }
        // A few records field by field, exactly.
        ASSERT_GE(kept.size(), 6u);
        const size_t picks[6] = {0, 1, 2, kept.size() - 3, kept.size() - 2, kept.size() - 1};
        for (int j = 0; j < 6; ++j) {
            const TParticle& p = kept[picks[j]];
            const float f[8] = {p.E, p.X, p.Y, p.Z, p.U, p.V, p.W, p.Wt};
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(static_cast<double>(f[k]), num(ref, "rec" + std::to_string(j) + "_" + names[k]))
                    << j << " " << names[k];
        }
    }
}
