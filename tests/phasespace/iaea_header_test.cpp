#include "model/Format.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace voren;
namespace gen = vtest::iaea;
namespace fs = std::filesystem;

namespace {

struct Pair {
    gen::Layout layout;
    std::vector<gen::Record> recs;
    std::string header;
};

Pair standardPair(gen::Layout L = gen::Layout::Linac(), int64_t histories = 300) {
    Pair p;
    p.layout = L;
    gen::GenOptions o;
    o.histories = histories;
    p.recs = gen::Generate(L, o);
    gen::HeaderOptions h;
    h.origHistories = histories;
    p.header = gen::MakeHeader(L, p.recs, h);
    return p;
}

void writePair(const vtest::TempDir& dir, const Pair& p, const std::string& name = "ps") {
    gen::WriteFile(dir / (name + ".IAEAheader"), p.header);
    gen::WriteFile(dir / (name + ".IAEAphsp"), gen::Encode(p.layout, p.recs));
}

} // namespace

TEST(IAEAHeader, StandardLinacFileOpens) {
    vtest::TempDir dir;
    const Pair p = standardPair();
    writePair(dir, p);
    auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
    ASSERT_EQ(ps->Error, 0) << ps->ErrorMessage();
    const gen::Tally t = gen::Count(p.recs);
    EXPECT_EQ(ps->Access, TIAEAPhaseSpace::ReadAccess);
    EXPECT_EQ(ps->SrcParticles, 300);
    EXPECT_EQ(ps->Particles.Photons, t.count[0]);
    EXPECT_EQ(ps->Particles.Electrons, t.count[1]);
    EXPECT_EQ(ps->Particles.Positrons, t.count[2]);
    EXPECT_EQ(ps->Particles.tepp, t.all);
    EXPECT_DOUBLE_EQ(ps->showperpart, 300.0 / static_cast<double>(t.all));
    double maxE = 0;
    ASSERT_TRUE(ParseDouble(gen::Fixed(*std::max_element(t.maxE.begin(), t.maxE.end()), 4), maxE));
    EXPECT_FLOAT_EQ(ps->MaxEnergy, static_cast<float>(maxE));
    EXPECT_EQ(ps->nCtnVars, 1);
    EXPECT_TRUE(ps->CtnLog[2]);
    EXPECT_FLOAT_EQ(ps->CtnList[2], 100.0f);
    EXPECT_EQ(ps->sizeOfParticle, 29);
    EXPECT_TRUE(ps->okRecFlg);
    EXPECT_TRUE(ps->dnStored);
    EXPECT_EQ(ps->nExInt, 1);
    EXPECT_EQ(ps->ExVarInt[0], 1);
    EXPECT_TRUE(ps->SizeMatches()) << ps->SizeWarning();
    EXPECT_EQ(ps->CurParticle.nHist, 1);
    EXPECT_EQ(ps->HeaderFileName(), dir / "ps.IAEAheader");
    EXPECT_EQ(ps->PhspFileName(), dir / "ps.IAEAphsp");
}

TEST(IAEAHeader, NamesWithoutFolder) {
    auto ps = TIAEAPhaseSpace::Create("", "no-such-stem");
    EXPECT_EQ(ps->HeaderFileName(), fs::path("no-such-stem.IAEAheader"));
    EXPECT_EQ(ps->PhspFileName(), fs::path("no-such-stem.IAEAphsp"));
    EXPECT_EQ(ps->Error, psf::ErrOpen);
    EXPECT_FALSE(ps->GetNextParticle());
}

// One header variant: how the text is changed and what opening it gives.
struct Variant {
    const char* name;
    std::function<std::string(const std::string&)> edit;
    int32_t error;
    const char* messagePart; // expected in ErrorMessage(), or nullptr
    bool keyError;           // a "Key phrase:" text is recorded
};

TEST(IAEAHeader, VariantsAndBrokenHeaders) {
    using gen::RemoveKey;
    using gen::ReplaceValue;
    // The key's block moved to the end of the header with only `lines` value lines.
    const auto truncateAfter = [](const std::string& h, const std::string& key, int lines) {
        const size_t b = h.find(key + "\n");
        const size_t e = h.find("\n\n", b) + 2;
        std::string block = h.substr(b, e - b);
        size_t pos = key.size() + 1;
        for (int i = 0; i < lines; ++i) pos = block.find('\n', pos) + 1;
        return h.substr(0, b) + h.substr(e) + block.substr(0, pos);
    };
    const std::vector<Variant> variants = {
        {"standard", [](const std::string& h) { return h; }, 0, nullptr, false},
        {"file type 1", [](const std::string& h) { return ReplaceValue(h, "$FILE_TYPE:", "1"); }, -501,
         "File type 1", false},
        {"no constants key",
         [](const std::string& h) { return RemoveKey(RemoveKey(h, "$RECORD_CONSTANT:"), ""); }, -501,
         "Key phrase:$RECORD_CONSTANT:   vals: ", true},
        {"no photons count", [](const std::string& h) { return RemoveKey(h, "$PHOTONS:"); }, 0, nullptr,
         false},
        {"key with trailing blank",
         [](const std::string& h) {
             std::string s = h;
             s.replace(s.find("$CHECKSUM:\n"), 11, "$CHECKSUM: \n");
             return s;
         },
         -501, "Key phrase:$CHECKSUM:", true},
        {"checksum no number", [](const std::string& h) { return ReplaceValue(h, "$CHECKSUM:", "abc 12"); },
         -501, "Key phrase:$CHECKSUM:   vals: abc 12", true},
        {"record length with blanks and tab",
         [](const std::string& h) { return ReplaceValue(h, "$RECORD_LENGTH:", "  29 \t"); }, 0, nullptr,
         false},
        {"record length no integer",
         [](const std::string& h) { return ReplaceValue(h, "$RECORD_LENGTH:", "29.5"); }, -501, "vals: 29.5",
         true},
        {"byte order 4321", [](const std::string& h) { return ReplaceValue(h, "$BYTE_ORDER:", "4321"); },
         -501, "Byte order 4321", false},
        {"eleven extra longs",
         [](const std::string& h) {
             std::string s = h;
             s.replace(s.find("    1     // Extra longs stored ?"), 33, "   11     // Extra longs stored ?");
             return s;
         },
         -501, "extra longs", true},
        {"negative extra floats",
         [](const std::string& h) {
             std::string s = h;
             s.replace(s.find("    0     // Extra floats stored ?"), 34,
                       "   -1     // Extra floats stored ?");
             return s;
         },
         -501, "extra floats", true},
        {"stored flag 2",
         [](const std::string& h) {
             std::string s = h;
             s.replace(s.find("    1     // X is stored ?"), 26, "    2     // X is stored ?");
             return s;
         },
         -501, "stored flag 2", true},
        {"header ends inside the record contents",
         [&](const std::string& h) { return truncateAfter(h, "$RECORD_CONTENTS:", 5); }, -501,
         "Key phrase:$RECORD_CONTENTS:   vals: (the header ends here)", true},
        {"header ends inside the constants",
         [&](const std::string& h) { return truncateAfter(h, "$RECORD_CONSTANT:", 1); }, -501,
         "Key phrase:$RECORD_CONSTANT:   vals: (the header ends here)", true},
        {"key on the last line", [&](const std::string& h) { return truncateAfter(h, "$FILE_TYPE:", 0); },
         -501, "Key phrase:$FILE_TYPE:", true},
        {"statistics sixth word no number",
         [](const std::string& h) {
             std::string s = h;
             const size_t k = s.find("PHOTONS\n");
             const size_t b = s.rfind("   ", s.rfind("   ", k - 1) - 1);
             s.replace(b, s.find("   PHOTONS") - b, "   x.yz");
             return s;
         },
         -501, "Key phrase:$STATISTICAL_INFORMATION_PARTICLES:", true},
        {"no statistics",
         [](const std::string& h) { return h.substr(0, h.find("$STATISTICAL_INFORMATION_PARTICLES:")); },
         -501, "Key phrase:$STATISTICAL_INFORMATION_PARTICLES:", true},
        {"no histories", [](const std::string& h) { return ReplaceValue(h, "$ORIG_HISTORIES:", "0"); }, -101,
         "wrong. \rThe phase space is empty.", false},
        {"negative photons", [](const std::string& h) { return ReplaceValue(h, "$PHOTONS:", "-3"); }, -501,
         "Key phrase:$PHOTONS:", true},
        {"no particles key", [](const std::string& h) { return RemoveKey(h, "$PARTICLES:"); }, -501,
         "Key phrase:$PARTICLES:   vals: ", true},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        vtest::TempDir dir;
        gen::Layout L = gen::Layout::Linac(); // Z and Weight constant
        L.stored[6] = 0;
        L.constants[6] = 1.0;
        Pair p = standardPair(L);
        p.header = v.edit(p.header);
        writePair(dir, p);
        auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
        EXPECT_EQ(ps->Error, v.error) << ps->ErrorMessage();
        if (v.messagePart) {
            EXPECT_NE(ps->ErrorMessage().find(v.messagePart), std::string::npos) << ps->ErrorMessage();
        }
        EXPECT_EQ(!ps->KeyError().empty(), v.keyError) << ps->KeyError();
        if (v.error != 0) {
            EXPECT_EQ(ps->pCache(), nullptr);
            EXPECT_FALSE(ps->GetNextParticle());
        }
    }
}

TEST(IAEAHeader, LineEndsCaseAndOrder) {
    struct Case {
        const char* name;
        std::string eol;
        bool lower;
        std::vector<int> order;
    };
    const std::vector<Case> cases = {{"CRLF", "\r\n", false, {0, 1, 2}},
                                     {"CR", "\r", false, {0, 1, 2}},
                                     {"lower-case keys", "\n", true, {0, 1, 2}},
                                     {"reversed statistics lines", "\n", false, {2, 1, 0}},
                                     {"no positron line", "\n", false, {1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        const gen::Layout L = gen::Layout::Linac();
        gen::GenOptions o;
        o.histories = 200;
        const auto recs = gen::Generate(L, o);
        gen::HeaderOptions h;
        h.origHistories = 200;
        h.eol = c.eol;
        h.lowerCaseKeys = c.lower;
        h.statOrder = c.order;
        h.maxE = std::array<double, 3>{6.25, 5.5, 4.75}; // photons, electrons, positrons
        gen::WritePair(dir.path(), "ps", L, recs, h);
        auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
        ASSERT_EQ(ps->Error, 0) << ps->ErrorMessage();
        EXPECT_DOUBLE_EQ(ps->headerInfo.maxe[0], 5.5);
        EXPECT_DOUBLE_EQ(ps->headerInfo.maxe[1], 6.25);
        const bool hasPositrons = c.order.size() == 3;
        EXPECT_DOUBLE_EQ(ps->headerInfo.maxe[2], hasPositrons ? 4.75 : 0.0);
        EXPECT_FLOAT_EQ(ps->MaxEnergy, 6.25f);
        EXPECT_EQ(ps->sizeOfParticle, 29);
    }
}

TEST(IAEAHeader, RecordSizes) {
    struct Case {
        const char* name;
        std::array<int, 7> stored;
        int floats, longs;
        int size, constants;
    };
    const std::vector<Case> cases = {
        {"all stored", {1, 1, 1, 1, 1, 1, 1}, 0, 0, 29, 0},
        {"Z constant, one long", {1, 1, 0, 1, 1, 1, 1}, 0, 1, 29, 1},
        {"W flagged constant", {1, 1, 1, 1, 1, 0, 1}, 0, 0, 29, 0},
        {"limited: Z constant", {1, 1, 0, 1, 1, 1, 1}, 0, 0, 25, 1},
        {"all constant", {0, 0, 0, 0, 0, 0, 0}, 0, 0, 5, 6},
        {"ten and ten extras", {1, 1, 1, 1, 1, 1, 1}, 10, 10, 109, 0},
        {"weight constant, three floats", {1, 1, 1, 1, 1, 1, 0}, 3, 0, 37, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::Layout L;
        L.stored = c.stored;
        L.constants = {1, 2, 3, 0.6, 0, 0.8, 1};
        L.extraFloatTypes.assign(static_cast<size_t>(c.floats), 0);
        L.extraLongTypes.assign(static_cast<size_t>(c.longs), 2);
        ASSERT_EQ(L.recordLength(), c.size);
        const Pair p = standardPair(L, 50);
        writePair(dir, p);
        auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
        ASSERT_EQ(ps->Error, 0) << ps->ErrorMessage();
        EXPECT_EQ(ps->sizeOfParticle, c.size);
        EXPECT_EQ(ps->nCtnVars, c.constants);
        EXPECT_TRUE(ps->okRecFlg);
        EXPECT_FALSE(ps->dnStored);
        EXPECT_EQ(ps->Layout().size, c.size);
    }
}

TEST(IAEAHeader, DeclaredRecordLengthMismatchOpensWithFlagDown) {
    vtest::TempDir dir;
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    const auto recs = gen::Generate(L, o);
    gen::HeaderOptions h;
    h.recordLength = 33;
    gen::WritePair(dir.path(), "ps", L, recs, h);
    auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
    EXPECT_EQ(ps->Error, 0);
    EXPECT_FALSE(ps->okRecFlg);
    EXPECT_EQ(ps->sizeOfParticle, 29);
}

TEST(IAEAHeader, ParticleCountsFallBackWhenPerKindCountsAreAbsent) {
    vtest::TempDir dir;
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    o.histories = 500;
    const auto recs = gen::Generate(L, o);
    const int64_t n = static_cast<int64_t>(recs.size());
    struct Case {
        const char* name;
        std::optional<int64_t> particles;
        int64_t tepp;
        bool sizeOk;
    };
    for (const Case& c :
         {Case{"total given", std::nullopt, n, true}, Case{"total zero", int64_t{0}, n, false}}) {
        SCOPED_TRACE(c.name);
        gen::HeaderOptions h;
        h.origHistories = 500;
        h.writeCount = {false, false, false};
        h.particles = c.particles;
        gen::WritePair(dir.path(), "ps", L, recs, h);
        auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
        ASSERT_EQ(ps->Error, 0) << ps->ErrorMessage();
        EXPECT_EQ(ps->Particles.Photons + ps->Particles.Electrons + ps->Particles.Positrons, 0);
        EXPECT_EQ(ps->Particles.tepp, c.tepp);
        EXPECT_DOUBLE_EQ(ps->showperpart, 500.0 / static_cast<double>(n));
        EXPECT_EQ(ps->SizeMatches(), c.sizeOk) << ps->SizeWarning();
    }
}

TEST(IAEAHeader, SizeChecksAtOpen) {
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    const auto recs = gen::Generate(L, o);
    const std::string bytes = gen::Encode(L, recs);
    struct Case {
        const char* name;
        size_t cut;                     // bytes cut from the particle file
        std::optional<double> checksum; // header checksum
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"whole", 0, std::nullopt, nullptr},
        {"one record missing", 29, std::nullopt, "records, the header says"},
        {"partial record", 10, std::nullopt, "partial record"},
        {"checksum wrong", 0, 1.0, "checksum says 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::HeaderOptions h;
        h.checksum = c.checksum;
        gen::WriteFile(dir / "ps.IAEAheader", gen::MakeHeader(L, recs, h));
        gen::WriteFile(dir / "ps.IAEAphsp", bytes.substr(0, bytes.size() - c.cut));
        auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
        EXPECT_EQ(ps->Error, 0) << ps->ErrorMessage();
        EXPECT_EQ(ps->SizeMatches(), c.warning == nullptr);
        if (c.warning) {
            EXPECT_NE(ps->SizeWarning().find(c.warning), std::string::npos) << ps->SizeWarning();
        }
    }
}

TEST(IAEAHeader, MissingFiles) {
    vtest::TempDir dir;
    writePair(dir, standardPair());
    fs::remove(dir / "ps.IAEAphsp");
    auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
    EXPECT_EQ(ps->Error, psf::ErrMemory);
    EXPECT_NE(ps->ErrorMessage().find("particle file is missing"), std::string::npos) << ps->ErrorMessage();
    EXPECT_EQ(ps->pCache(), nullptr);
    EXPECT_FALSE(ps->GetNextParticle());
    EXPECT_EQ(ps->Error, psf::ErrMemory);

    auto none = TIAEAPhaseSpace::Create(dir.path(), "other");
    EXPECT_EQ(none->Error, psf::ErrOpen);
    EXPECT_EQ(none->ErrorMessage(), " Error: Unable to open the Phase Space file. Missing file.");
}

TEST(IAEAHeader, SetKeyValueWritesTwelveWideIntegers) {
    vtest::TempDir dir;
    writePair(dir, standardPair());
    auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
    ASSERT_EQ(ps->Error, 0);
    const int a = ps->FindKey("$ORIG_HISTORIES:");
    ASSERT_GE(a, 0);
    EXPECT_TRUE(ps->SetNHistories(1000000));
    EXPECT_EQ(ps->header()[a + 1], "     1000000");
    EXPECT_TRUE(ps->SetNHistories(12345678901234.0));
    EXPECT_EQ(ps->header()[a + 1], "12345678901234");
    EXPECT_FALSE(ps->SetKeyValue("$NO_SUCH_KEY:", 5));
    const auto before = ps->header();
    ps->SetEPP(1, 2, 3);
    EXPECT_EQ(ps->header()[ps->FindKey("$ELECTRONS:") + 1], "           1");
    EXPECT_EQ(ps->header()[ps->FindKey("$PHOTONS:") + 1], "           2");
    EXPECT_EQ(ps->header()[ps->FindKey("$POSITRONS:") + 1], "           3");
    EXPECT_EQ(ps->header().size(), before.size());
}

TEST(IAEAHeader, SetMaxEnergyRewritesTheLineOfEachKindByName) {
    for (const std::vector<int>& order : {std::vector<int>{0, 1, 2}, {2, 0, 1}, {1, 0}}) {
        SCOPED_TRACE(order.size() * 10 + order[0]);
        vtest::TempDir dir;
        const gen::Layout L = gen::Layout::Linac();
        gen::GenOptions o;
        const auto recs = gen::Generate(L, o);
        gen::HeaderOptions h;
        h.statOrder = order;
        gen::WritePair(dir.path(), "ps", L, recs, h);
        auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
        ASSERT_EQ(ps->Error, 0) << ps->ErrorMessage();
        const auto before = ps->header();
        EXPECT_TRUE(ps->SetMaxEnergy(5.6, 6.0, 5.5));
        double el = 0, ph = 0, po = 0;
        EXPECT_TRUE(ps->GetMaxEnergy(el, ph, po));
        EXPECT_DOUBLE_EQ(el, 5.6);
        EXPECT_DOUBLE_EQ(ph, 6.0);
        EXPECT_DOUBLE_EQ(po, order.size() == 3 ? 5.5 : 0.0);
        const int a = ps->FindKey("$STATISTICAL_INFORMATION_PARTICLES:");
        static const char* expect[3] = {"6.000", "5.600", "5.500"};
        static const char* kind[3] = {"PHOTONS", "ELECTRONS", "POSITRONS"};
        for (size_t j = 0; j < order.size(); ++j) {
            const std::string& line = ps->header()[a + 2 + j];
            EXPECT_EQ(line.rfind("          ", 0), 0u) << line;
            EXPECT_NE(line[10], ' ') << line;
            EXPECT_NE(line.find(std::string("     ") + expect[order[j]] + "     " + kind[order[j]]),
                      std::string::npos)
                << line;
        }
        // Lines other than the particle lines are untouched.
        for (size_t i = 0; i < before.size(); ++i)
            if (i < static_cast<size_t>(a + 2) || i >= a + 2 + order.size()) {
                EXPECT_EQ(ps->header()[i], before[i]) << i;
            }
    }
}

TEST(IAEAHeader, TextifyLines) {
    vtest::TempDir dir;
    gen::Layout L;
    L.stored = {1, 1, 0, 1, 1, 0, 0};
    L.constants = {0, 0, 79.8, 0, 0, 1, 0.5};
    L.extraFloatTypes = {1, 7};
    L.extraLongTypes = {2, 3, 0};
    writePair(dir, standardPair(L, 100));
    auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
    ASSERT_EQ(ps->Error, 0) << ps->ErrorMessage();
    std::vector<std::string> lines{"first"};
    ps->Textify(lines, false);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "# Phase space filename: ps", "# "}));
    lines.clear();
    ps->Textify(lines, true);
    const std::vector<std::string> expectIn = {
        "# Total number of histories simulated : 100",
        "# Number of constant variables in the header: 2",
        "#  - Variable Z is in header as Z := 79.800",
        "#  - Variable W is in header as W := 1.000",
        "#  - Variable Weight is in header as Weight = 0.500",
        "# Number of extra floating variables stored: 2",
        "#  - XLAST (EGS) variable stored",
        "#  - User defined variable stored",
        "# Number of extra integer variables stored: 3",
        "#  - LATCH (EGS) stored",
        "#  - ILB(5) (ZELVORAN) stored",
        "# Warning: incremental shower number not present in the PSF.",
        "#  - Total       : " + std::to_string(ps->Particles.tepp),
    };
    for (const auto& e : expectIn) EXPECT_NE(std::find(lines.begin(), lines.end(), e), lines.end()) << e;
    EXPECT_EQ(lines.back(), "# uncertainties will be underestimated.");
}
