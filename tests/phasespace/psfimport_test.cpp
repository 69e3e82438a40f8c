// The phase-space import against the generator's records and the numpy decoder.
#include "model/Format.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "phasespace/PSFImport.h"
#include "run/ChildProcess.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

using namespace voren;
namespace gen = vtest::iaea;
namespace fs = std::filesystem;

namespace {

const fs::path kPython = "/usr/bin/python3";

// Decodes a written pair with the Python script and returns its output as keys and values. ok is
// false both when the interpreter does not start and when the script fails, and the map may then
// be empty or partial, so ok has to be checked first. What the script prints goes to oracle.log,
// which serves as the failure message.
std::map<std::string, std::string> runOracle(const fs::path& stem, const fs::path& dir, bool& ok) {
    const fs::path script = fs::path(VOREN_SOURCE_DIR) / "tests/phasespace/iaea_oracle.py";
    ChildProcessOptions o;
    o.program = kPython;
    o.args = {script.string(), stem.string(), (dir / "oracle.txt").string()};
    o.stdoutFile = dir / "oracle.log";
    ChildProcess p;
    ok = p.Start(o);
    if (!ok) return {};
    while (p.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ok = p.Status().Success();
    std::map<std::string, std::string> m;
    std::istringstream in(vtest::readFile(dir / "oracle.txt"));
    std::string k, v;
    while (in >> k >> v) m[k] = v;
    return m;
}

// A missing key is recorded as a failure and yields NaN, which equals nothing, so the caller's
// comparison fails as well instead of passing by chance. ADD_FAILURE is used because the ASSERT
// macros need a function returning void.
double num(const std::map<std::string, std::string>& m, const std::string& k) {
    const auto it = m.find(k);
    double v = std::nan("");
    if (it == m.end() || !ParseDouble(it->second, v)) ADD_FAILURE() << "no number for " << k;
    return v;
}

// The answer is kept in state, where -1 means not yet asked, so later calls do not start the
// interpreter again. The existence check comes first and spares Start a path that is not there.
bool hasNumpy() {
    static int state = -1;
    if (state < 0) {
        vtest::TempDir d;
        ChildProcessOptions o;
        o.program = kPython;
        o.args = {"-c", "import numpy"};
        o.stdoutFile = d / "out.txt";
        ChildProcess p;
        state = fs::exists(kPython) && p.Start(o);
        if (state) {
            while (p.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            state = p.Status().Success();
        }
    }
    return state == 1;
}

// A layout storing Z, with or without the history-number long.
gen::Layout layoutWithZ(bool incremental) {
    // The extra long of type 1 holds the history increment of a record; without it histIndex() is
    // negative and expectedOutput takes its other branch.
    gen::Layout l;
    if (incremental) l.extraLongTypes = {1};
    return l;
}

// Generated records with every `lowEvery`-th pair put below 10 cm (i % 5 < 2:
// 40 %); the last record is kept high so the last history is whole.
std::vector<gen::Record> makeRecords(const gen::Layout& L, int64_t histories, uint32_t seed, double other = 0.0,
                                     bool low = true) {
    // The same arguments give the same records, which lets a test build a source a second time for
    // comparison. Low records get a Z from 2 to 8. The bound i + 1 < size() also holds for an
    // empty list, where size() - 1 would wrap around.
    gen::GenOptions o;
    o.histories = histories;
    o.seed = seed;
    o.otherTypes = other;
    auto recs = gen::Generate(L, o);
    if (low)
        for (size_t i = 0; i + 1 < recs.size(); ++i)
            if (i % 5 < 2) recs[i].Z = 2.0f + static_cast<float>(i % 7);
    return recs;
}

// declared is the history count written to the header. It may exceed what the records add up to,
// because histories at the end of a file can be empty.
struct Source {
    std::string stem;
    std::vector<gen::Record> recs;
    int64_t declared;
};

// What the output must hold: kept records with the dropped histories carried.
std::vector<gen::Record> expectedOutput(const gen::Layout& L, const std::vector<Source>& sources) {
    const int hi = L.histIndex();
    std::vector<gen::Record> out;
    // Declared outside the loop over the sources, so histories dropped at the end of one file
    // reach the first kept record of the next.
    int64_t carry = 0;
    for (const Source& s : sources) {
        int64_t seen = 0;
        for (gen::Record r : s.recs) {
            // The IAEA format stores the sign of W in the sign of the type, so the kind is its
            // absolute value; 1 to 3 are photons, electrons and positrons. Other kinds are
            // dropped, and a Z of exactly 10 cm is kept.
            const int a = std::abs(static_cast<int>(r.type));
            if (hi >= 0) seen += r.el[hi];
            const bool keep = a >= 1 && a <= 3 && r.Z >= 10.0f;
            if (!keep) {
                if (hi >= 0) carry += r.el[hi];
                continue;
            }
            // Without stored history numbers there is no increment to carry past a dropped record,
            // so each kept one is marked as the start of its own history by a negative energy.
            if (hi < 0) {
                r.E = -std::fabs(r.E);
            } else if (carry != 0) {
                // If a dropped record brought an increment of 1 and the next kept one has 0, that
                // one becomes 1. Its energy must then turn negative, since a negative energy marks
                // the first particle of a history and the two marks have to agree.
                r.el[hi] += static_cast<int32_t>(carry);
                if (r.el[hi] > 0) r.E = -std::fabs(r.E);
                carry = 0;
            }
            out.push_back(r);
        }
        // Histories declared but not seen were empty ones at the end of the file. With 1000
        // declared and 998 seen, 2 are carried on; a header that declares too few adds nothing
        // rather than a negative number. What is left after the last source has no record to go
        // to.
        if (hi >= 0) carry += std::max<int64_t>(0, s.declared - seen);
    }
    return out;
}

// Sources and output have separate folders, so the tests can count the entries of prj to find
// files left behind.
class PsfImportTest : public ::testing::Test {
protected:
    vtest::TempDir dir;
    fs::path src() const { return dir / "src"; }
    fs::path prj() const { return dir / "prj"; }
    void SetUp() override {
        fs::create_directories(src());
        fs::create_directories(prj());
    }
    std::string write(const std::string& stem, const gen::Layout& L, const std::vector<gen::Record>& recs,
                      int64_t declared, gen::HeaderOptions h = {}) {
        h.origHistories = declared;
        gen::WritePair(src(), stem, L, recs, h);
        return (src() / (stem + ".IAEAheader")).string();
    }
};

TEST_F(PsfImportTest, MergedOutputAgreesWithNumpyAndTheCarriedHistories) {
    if (!hasNumpy()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
    for (const bool incremental : {true, false}) {
        SCOPED_TRACE(incremental ? "incremental history numbers" : "no history numbers");
        const gen::Layout L = layoutWithZ(incremental);
        // Neutrons and protons in the second file; its last histories empty.
        std::vector<Source> sources{{"a", makeRecords(L, 1000, 11), 1000}, {"b", makeRecords(L, 2000, 12, 0.05), 2000}};
        std::vector<std::string> files;
        for (const Source& s : sources) files.push_back(write(s.stem, L, s.recs, s.declared));
        PsfImporter imp(files, prj(), "Ps1");
        ASSERT_EQ(imp.Run(nullptr, nullptr), ImportStatus::isSuccess) << imp.ErrorText();

        const auto expected = expectedOutput(L, sources);
        const PsfImportCounts& c = imp.Counts();
        EXPECT_EQ(c.ncopy, static_cast<double>(expected.size()));
        EXPECT_EQ(c.thisto, 3000);
        EXPECT_EQ(c.thhisto, 3000);
        int64_t all = 0;
        for (const Source& s : sources) all += static_cast<int64_t>(s.recs.size());
        EXPECT_EQ(c.discard + c.ncopy, static_cast<double>(all));
        const std::string bytes = vtest::readFile(prj() / "Ps1.IAEAphsp");
        // Compared as a bool so that a mismatch does not print the binary records.
        EXPECT_TRUE(bytes == gen::Encode(L, expected)) << "records differ from the marked or carried copy";

        bool ok = false;
        const auto ref = runOracle(prj() / "Ps1", dir.path(), ok);
        ASSERT_TRUE(ok) << vtest::readFile(dir / "oracle.log");
        const gen::Tally t = gen::Count(expected);
        EXPECT_EQ(num(ref, "records"), static_cast<double>(expected.size()));
        EXPECT_EQ(num(ref, "partial_bytes"), 0);
        EXPECT_EQ(num(ref, "photons"), static_cast<double>(t.count[0]));
        EXPECT_EQ(num(ref, "electrons"), static_cast<double>(t.count[1]));
        EXPECT_EQ(num(ref, "positrons"), static_cast<double>(t.count[2]));
        EXPECT_GE(num(ref, "min_Z"), 10.0);
        if (!incremental) {
            EXPECT_EQ(num(ref, "positive_E"), 0);
        }
        if (incremental) {
            // Every history of the sources is in the output; only the trailing
            // empty ones of the last file have no record to carry them.
            const int64_t tail = sources.back().declared - gen::Histories(L, sources.back().recs);
            EXPECT_EQ(num(ref, "histories"), 3000.0 - static_cast<double>(tail));
        }

        auto out = TIAEAPhaseSpace::Create(prj(), "Ps1");
        ASSERT_GE(out->Error, 0) << out->ErrorMessage();
        EXPECT_TRUE(out->SizeMatches());
        // In this format the checksum is the size of the record file in bytes.
        EXPECT_EQ(out->headerInfo.checksum, static_cast<double>(bytes.size()));
        EXPECT_EQ(out->headerInfo.orig_histories, 3000);
        EXPECT_EQ(out->headerInfo.tot_particles, static_cast<double>(expected.size()));
        EXPECT_EQ(out->Particles.Photons, t.count[0]);
        EXPECT_EQ(out->Particles.Electrons, t.count[1]);
        EXPECT_EQ(out->Particles.Positrons, t.count[2]);
        if (incremental) {
            // CurParticle keeps the last record after the loop ends, and the reader's history
            // counter starts at 1, hence the minus 1.
            while (out->GetNextParticle()) {
            }
            EXPECT_EQ(out->CurParticle.nHist - 1, 3000 - (sources.back().declared - gen::Histories(L, sources.back().recs)));
        }
        // The second pass starts from an empty project folder, so no file of the first can pass
        // for its output.
        fs::remove_all(prj());
        fs::create_directories(prj());
    }
}

TEST_F(PsfImportTest, WholeHistoriesReadBackWhenTheirFirstParticleIsDropped) {
    // Three histories; the first particle of the second is below 10 cm.
    const gen::Layout L = layoutWithZ(true);
    std::vector<gen::Record> recs;
    // Sixty histories of three particles make 180 records. Each odd one loses its first particle,
    // so 30 are discarded and 150 kept. The lost increment moves to the second particle, which is
    // why 60 history starts are still read back.
    for (int h = 0; h < 60; ++h)
        for (int k = 0; k < 3; ++k) {
            gen::Record r;
            r.type = 2;
            r.E = k == 0 ? -1.0f : 1.0f;
            r.Z = (h % 2 == 1 && k == 0) ? 5.0f : 50.0f;
            r.el[0] = k == 0 ? 1 : 0;
            recs.push_back(r);
        }
    const std::string f = write("h", L, recs, 60);
    PsfImporter imp({f}, prj(), "Ps1");
    ASSERT_EQ(imp.Run(nullptr, nullptr), ImportStatus::isSuccess) << imp.ErrorText();
    auto out = TIAEAPhaseSpace::Create(prj(), "Ps1");
    int64_t particles = 0, news = 0;
    while (out->GetNextParticle()) {
        ++particles;
        news += out->CurParticle.newShower;
    }
    EXPECT_EQ(particles, 150);
    EXPECT_EQ(news, 60);
    EXPECT_EQ(out->CurParticle.nHist - 1, 60); // the reader counts from 1
    EXPECT_EQ(imp.Counts().discard, 30);
    // avez is a sum over the kept particles, here 7500, and not yet a mean; ImportViewOf divides
    // it by ncopy.
    EXPECT_EQ(imp.Counts().avez, 150 * 50.0);
}

TEST_F(PsfImportTest, MaximaFromTheParticlesWhenAHeaderHasNone) {
    const gen::Layout L = layoutWithZ(true);
    const auto a = makeRecords(L, 500, 3, 0.0, false);
    // The header of a gives no maxima, so they have to come from its particles, while the header
    // of b claims 20 for photons and 0.5 for the others. For each kind the larger of header and
    // particles is expected.
    gen::HeaderOptions noStats; // the statistics key without a line per kind
    noStats.statOrder = {};
    gen::HeaderOptions high;
    high.maxE = std::array<double, 3>{20.0, 0.5, 0.5}; // photons, electrons, positrons
    const std::string fa = write("a", L, a, 500, noStats);
    const std::string fb = write("b", L, makeRecords(L, 500, 4, 0.0, false), 500, high);
    // Electrons and positrons: the header of b says 0.5, its particles and a's say more.
    PsfImporter imp({fb, fa}, prj(), "Ps1"); // the header with statistics first
    ASSERT_EQ(imp.Run(nullptr, nullptr), ImportStatus::isSuccess) << imp.ErrorText();
    auto both = a;
    const auto bRecs = makeRecords(L, 500, 4, 0.0, false);
    both.insert(both.end(), bRecs.begin(), bRecs.end());
    const gen::Tally t = gen::Count(both);
    EXPECT_EQ(imp.Counts().meph, 20.0);
    EXPECT_FLOAT_EQ(imp.Counts().meel, std::max(0.5, t.maxE[1]));
    EXPECT_FLOAT_EQ(imp.Counts().mepos, std::max(0.5, t.maxE[2]));
    auto out = TIAEAPhaseSpace::Create(prj(), "Ps1");
    // GetMaxEnergy fills electrons first, then photons and positrons, unlike the arrays above,
    // which start with photons.
    double el, ph, po;
    ASSERT_TRUE(out->GetMaxEnergy(el, ph, po));
    EXPECT_EQ(ph, 20.0);
    EXPECT_NEAR(el, std::max(0.5, t.maxE[1]), 1e-3); // written with three decimals
}

TEST_F(PsfImportTest, RefusalsLeaveTheOldPairAlone) {
    const gen::Layout L = layoutWithZ(true);
    const auto good = makeRecords(L, 300, 5, 0.0, false);
    const std::string fgood = write("good", L, good, 300);
    // The project's earlier s1 pair.
    gen::WritePair(prj(), "Ps1", L, makeRecords(L, 200, 6, 0.0, false), {});
    const std::string oldHeader = vtest::readFile(prj() / "Ps1.IAEAheader");
    const std::string oldPhsp = vtest::readFile(prj() / "Ps1.IAEAphsp");

    gen::HeaderOptions badLen;
    badLen.recordLength = L.recordLength() + 4;
    const std::string fbadLen = write("badlen", L, good, 300, badLen);
    // These two layouts differ in their constant Z. One output header can state a single constant,
    // so files with different ones cannot be merged and the second is refused.
    gen::Layout otherZ = gen::Layout::Linac(80.0);
    gen::Layout linac = gen::Layout::Linac(100.0);
    gen::Layout moreLongs = layoutWithZ(true);
    moreLongs.extraLongTypes = {1, 2};
    const std::string flinac = write("linac", linac, makeRecords(linac, 300, 7, 0.0, false), 300);
    const std::string fz80 = write("z80", otherZ, makeRecords(otherZ, 300, 7, 0.0, false), 300);
    const std::string fmore = write("more", moreLongs, makeRecords(moreLongs, 300, 8, 0.0, false), 300);
    // Of 150 records 60 are put at 5 cm, so at most 90 can be kept, under the limit of 100.
    auto few = makeRecords(L, 200, 9, 0.0, false);
    few.resize(150);
    for (size_t i = 0; i < 60; ++i) few[i].Z = 5.0f;
    const std::string ffew = write("few", L, few, 200);
    gen::HeaderOptions wrongSum;
    wrongSum.checksum = 12.0;
    const std::string fshort = write("short", L, good, 300, wrongSum);
    fs::create_directories(src() / "txt");
    vtest::writeFile(src() / "notes.txt", "x");

    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string message; // start of the error text
    };
    // The order of files matters in the layout cases: the first one sets the layout and the error
    // names the second. The own s1 case offers the importer the pair it is about to replace as a
    // source.
    const std::vector<Case> cases{
        {"record length", {fgood, fbadLen},
         "Error: the calculated record length does not match the one declared in the header !"},
        {"missing header", {(src() / "none.IAEAheader").string()},
         " Error: Unable to open the Phase Space file. Missing file."},
        {"other Z constant", {flinac, fz80}, "Error: The file " + fz80 + " does not have the record layout"},
        {"other extras", {fgood, fmore}, "Error: The file " + fmore + " does not have the record layout"},
        {"stored against constant Z", {fgood, flinac}, "Error: The file " + flinac + " does not have the record layout"},
        {"fewer than 100", {ffew}, "Error: not enough particles were imported (< 100)"},
        {"not a header", {(src() / "notes.txt").string()}, "Error: The file " + (src() / "notes.txt").string() +
                                                             " is not an IAEA phase space header"},
        {"own s1", {(prj() / "Ps1.IAEAheader").string()}, "Error: The file "},
        {"size against header", {fshort}, "Error: The phase space file "},
        {"no file", {}, "Error: not enough particles were imported (< 100)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsfImporter imp(c.files, prj(), "Ps1");
        EXPECT_EQ(imp.Run(nullptr, nullptr), ImportStatus::isError);
        // rfind with position 0 matches at the start of the text alone, so the message may go on
        // with details not listed in the case.
        EXPECT_EQ(imp.ErrorText().rfind(c.message, 0), 0u) << imp.ErrorText();
        EXPECT_EQ(vtest::readFile(prj() / "Ps1.IAEAheader"), oldHeader);
        EXPECT_EQ(vtest::readFile(prj() / "Ps1.IAEAphsp"), oldPhsp);
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(prj())) ++n;
        // The old header and record file are the two entries; a temporary file would be a third.
        EXPECT_EQ(n, 2u) << "a staged file was left behind";
    }
}

TEST_F(PsfImportTest, FailedHeaderSaveKeepsNothingNew) {
    const gen::Layout L = layoutWithZ(true);
    const std::string f = write("a", L, makeRecords(L, 300, 5, 0.0, false), 300);
    // A folder under the header's name makes saving the header fail. The new record file must then
    // not appear either, since records without a header cannot be decoded.
    fs::create_directories(prj() / "Ps1.IAEAheader"); // its name taken by a folder
    PsfImporter imp({f}, prj(), "Ps1");
    EXPECT_EQ(imp.Run(nullptr, nullptr), ImportStatus::isError);
    EXPECT_EQ(imp.ErrorText(), "Error: unexpected error saving the integrated PSF header");
    EXPECT_TRUE(fs::is_directory(prj() / "Ps1.IAEAheader"));
    EXPECT_FALSE(fs::exists(prj() / "Ps1.IAEAphsp"));
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(prj())) ++n;
    EXPECT_EQ(n, 1u);
}

TEST_F(PsfImportTest, CancelStopsAndKeepsTheOldPair) {
    const gen::Layout L = layoutWithZ(true);
    const std::string f = write("a", L, makeRecords(L, 20000, 5), 20000);
    gen::WritePair(prj(), "Ps1", L, makeRecords(L, 200, 6, 0.0, false), {});
    const std::string oldPhsp = vtest::readFile(prj() / "Ps1.IAEAphsp");
    std::atomic<bool> cancel{false};
    int reports = 0;
    PsfImporter imp({f, f}, prj(), "Ps1");
    // Cancelling from inside the report ties the stop to the counts and not to timing. The same
    // source is listed twice, so work is still left when the flag is raised after the first copy.
    const auto report = [&](const PsfImportCounts& c) {
        ++reports;
        if (c.ncopy > 0) cancel = true; // after the first file
    };
    EXPECT_EQ(imp.Run(report, &cancel), ImportStatus::isAborted);
    EXPECT_GE(reports, 2);
    EXPECT_EQ(vtest::readFile(prj() / "Ps1.IAEAphsp"), oldPhsp);
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(prj())) ++n;
    EXPECT_EQ(n, 2u);
}

TEST(PsfImportView, NumbersAndStates) {
    PsfImportCounts c;
    // Without an open file there is no history count to show, and with nothing copied there is no
    // mean Z, so both are blank rather than 0 or the result of 0 / 0.
    PsfImportView v = ImportViewOf(c, ImportStatus::isProcessing, "");
    EXPECT_EQ(v.Status, "Processing");
    EXPECT_EQ(v.Current[1], "0");
    EXPECT_EQ(v.AverageZ, "");
    EXPECT_EQ(v.Histories, "");
    EXPECT_EQ(v.Discarded, "0");
    EXPECT_FALSE(v.OkEnabled);
    EXPECT_TRUE(v.CancelEnabled);

    c.IAEAName = "linac";
    c.fileOpen = true;
    c.histo = 1000;
    c.epp = 400;
    c.records = 400;
    c.read = 100;
    c.copied = 60;
    c.elec = 10;
    c.phot = 45;
    c.posi = 5;
    c.ihiston = 151;
    c.ncopy = 260;
    c.telec = 40;
    c.tphot = 200;
    c.tposi = 20;
    c.thhisto = 1151;
    c.discard = 44;
    // A sum, as the importer keeps it, so the view has to show 99.50. The Z limits are rounded to
    // two decimals, which turns 100.996 into 101.00.
    c.avez = 260 * 99.5;
    c.minz = 10.004;
    c.maxz = 100.996;
    c.tcopy = 800;
    struct Row {
        ImportStatus s;
        std::string emsg, status;
        bool ok;
    };
    // After the loop v still holds the view of the last row, the error, so the numbers checked
    // below are those shown after a failure.
    for (const Row& r : {Row{ImportStatus::isProcessing, "", "Processing", false},
                         Row{ImportStatus::isAborted, "", "Canceling...", false},
                         Row{ImportStatus::isSuccess, "", "Imported successfully!", true},
                         Row{ImportStatus::isError, "Error: x", "Error! Error: x", false}}) {
        v = ImportViewOf(c, r.s, r.emsg);
        EXPECT_EQ(v.Status, r.status);
        EXPECT_EQ(v.OkEnabled, r.ok);
    }
    EXPECT_EQ(v.FileName, "linac");
    EXPECT_EQ(v.Histories, "1000");
    EXPECT_EQ(v.Particles, "400");
    // The order is histories, particles, electrons, photons, positrons.
    EXPECT_EQ(v.Current, (std::array<std::string, 5>{"151", "60", "10", "45", "5"}));
    EXPECT_EQ(v.Total, (std::array<std::string, 5>{"1151", "260", "40", "200", "20"}));
    EXPECT_EQ(v.AverageZ, "99.50");
    EXPECT_EQ(v.ZRange, "10.00, 101.00");
    EXPECT_EQ(v.Discarded, "44");
    // 100 of 400 records read is 25 %. The total is 260 copied of 800, which is 32.5 % and shown
    // as 32.
    EXPECT_EQ(v.CurrentProgress, 25);
    EXPECT_EQ(v.TotalProgress, 32);
}

TEST_F(PsfImportTest, ModelSetsTheSegmentsOnlyOnSuccess) {
    const gen::Layout L = layoutWithZ(true);
    const std::string a = write("a", L, makeRecords(L, 1000, 1), 1000);
    const std::string b = write("b", L, makeRecords(L, 2000, 2), 2000);
    TProject p("P", "Import", (prj() / "P.vpj").string(), 7, 2);
    p.Path = prj().string();
    for (auto& s : p.SimData.SimSetups) s.nHistories = 7;
    {
        // The first file is good and the second is missing; the histories of the good one must not
        // reach the project, so the setups keep their 7.
        TPSFImportModel m(p, {a, (src() / "none.IAEAheader").string()});
        m.Run();
        EXPECT_EQ(m.EndImport(), ImportStatus::isError);
        EXPECT_EQ(m.View().Status.rfind("Error! ", 0), 0u);
        for (const auto& s : p.SimData.SimSetups) EXPECT_EQ(s.nHistories, 7);
    }
    TPSFImportModel m(p, {a, b});
    EXPECT_EQ(m.View().Status, "Processing");
    m.Run();
    EXPECT_TRUE(m.Finished());
    EXPECT_EQ(m.EndImport(), ImportStatus::isSuccess);
    EXPECT_EQ(m.View().Status, "Imported successfully!");
    EXPECT_EQ(m.View().Total[0], "3000");
    EXPECT_TRUE(m.View().OkEnabled);
    // Each setup gets the declared histories of both files, 1000 + 2000, not the number of
    // particles kept.
    for (const auto& s : p.SimData.SimSetups) EXPECT_EQ(s.nHistories, 3000);
    EXPECT_TRUE(fs::exists(prj() / "Ps1.IAEAheader"));
    EXPECT_TRUE(fs::exists(prj() / "Ps1.IAEAphsp"));
}

TEST_F(PsfImportTest, PropertiesOfAFileByNameOrInTheProjectFolder) {
    const gen::Layout L = layoutWithZ(false);
    gen::WritePair(prj(), "Ps1", L, makeRecords(L, 300, 5, 0.0, false), {});
    // A bare name is looked up in the given folder, while a full path to the header does not
    // depend on it: with /nowhere as the folder the text is the same.
    const auto bare = PhaseSpaceProperties("Ps1", prj().string());
    ASSERT_GT(bare.size(), 10u);
    EXPECT_EQ(bare.front(), "# Phase space filename: Ps1");
    const auto full = PhaseSpaceProperties((prj() / "Ps1.IAEAheader").string(), "/nowhere");
    EXPECT_EQ(full, bare);
    // A failure comes back as a single line of text in place of the table, so a caller can show
    // either in the same way.
    EXPECT_EQ(PhaseSpaceProperties("missing", prj().string()),
              std::vector<std::string>{"Error: Unable to load the phase space file"});
}

} // namespace
