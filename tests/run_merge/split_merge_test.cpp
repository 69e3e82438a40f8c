// Splitting a source phase space into process parts and merging tally phase
// spaces back, checked by our reader and by an independent numpy reader.
#include "merge_support.h"
#include "model/SimData.h"
#include "model/StagedFile.h"
#include "model/StagedMove.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "run/SimMergeDetail.h"
#include "support/iaea_generator.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace voren;
namespace gen = vtest::iaea;
namespace fs = std::filesystem;
using mtest::Hidden;
using mtest::RecordingFeedback;

namespace {

// A full disk under the merged phase space: every staging folder a merge
// makes holds a link to /dev/full under the particle file's name from the
// moment it is made, for as long as the object lives.
class FullDiskUnderTheMerge {
public:
    FullDiskUnderTheMerge() {
        StagingTesting::SetNamedHook([](const fs::path& made) {
            if (IsStagingFolderName(made.filename().string(), StagingKind::Run))
                fs::create_symlink("/dev/full", made / "tally.IAEAphsp");
        });
    }
    ~FullDiskUnderTheMerge() { StagingTesting::SetNamedHook({}); }
    FullDiskUnderTheMerge(const FullDiskUnderTheMerge&) = delete;
    FullDiskUnderTheMerge& operator=(const FullDiskUnderTheMerge&) = delete;
};

struct Source {
    std::string bytes;
    int64_t histories = 0; // of the header
    int64_t records = 0;
    gen::Layout layout;
};

Source MakeSource(const fs::path& dir, const std::string& name, const gen::Layout& L,
                  const gen::GenOptions& o, gen::HeaderOptions h = {}) {
    Source s;
    s.layout = L;
    const auto recs = gen::Generate(L, o);
    h.origHistories = o.histories;
    s.bytes = gen::Encode(L, recs);
    s.histories = o.histories;
    s.records = static_cast<int64_t>(recs.size());
    gen::WriteFile(dir / (name + ".IAEAheader"), gen::MakeHeader(L, recs, h));
    gen::WriteFile(dir / (name + ".IAEAphsp"), s.bytes);
    return s;
}

std::vector<fs::path> MakeProcFolders(const fs::path& project, int n) {
    std::vector<fs::path> v;
    for (int k = 1; k <= n; ++k) {
        v.push_back(project / ("Proc" + std::to_string(k)));
        fs::create_directories(v.back());
    }
    return v;
}

TPsfSplitRequest Request(const fs::path& project, const std::vector<fs::path>& folders, double historeq) {
    TPsfSplitRequest r;
    r.caption = Format("Partitioning PSF for %d CPUs.", {static_cast<int64_t>(folders.size())});
    r.oPath = project;
    r.oName = "src";
    r.dPath = folders;
    r.dName.assign(folders.size(), "src");
    r.partitions = static_cast<int32_t>(folders.size());
    r.historeq = historeq;
    return r;
}

// What a part holds, read through our reader.
struct PartInfo {
    int64_t records = 0, headerHist = 0, incSum = 0;
    int64_t kinds[3] = {0, 0, 0};
    bool startsHistory = false;
};

PartInfo ReadPart(const fs::path& folder, const std::string& name) {
    PartInfo p;
    auto ps = TIAEAPhaseSpace::Create(folder, name);
    EXPECT_EQ(ps->Error, 0) << folder << ": " << ps->ErrorMessage();
    if (ps->Error < 0) return p;
    EXPECT_TRUE(ps->SizeMatches()) << ps->SizeWarning();
    p.headerHist = ps->SrcParticles;
    bool first = true;
    for (;;) {
        if (!ps->GetNextParticle()) {
            if (ps->Error == psf::ErrType) {
                ++p.records;
                first = false;
                continue;
            }
            break;
        }
        ++p.records;
        ++p.kinds[ps->CurParticle.kPar];
        if (first) p.startsHistory = ps->CurParticle.newShower;
        first = false;
        p.incSum += ps->CurParticle.histInc;
    }
    EXPECT_EQ(static_cast<double>(p.records), ps->headerInfo.tot_particles);
    EXPECT_EQ(static_cast<double>(p.kinds[0]), ps->headerInfo.tot_electrons);
    EXPECT_EQ(static_cast<double>(p.kinds[1]), ps->headerInfo.tot_photons);
    EXPECT_EQ(static_cast<double>(p.kinds[2]), ps->headerInfo.tot_positrons);
    return p;
}

std::string Phsp(const fs::path& folder, const std::string& name) {
    return vtest::readFile(folder / (name + ".IAEAphsp"));
}

// Places each part as the process's tally phase space "tally".
void PartsAsTallies(const std::vector<fs::path>& folders) {
    for (const fs::path& f : folders)
        for (const char* ext : {".IAEAheader", ".IAEAphsp"})
            fs::copy_file(f / (std::string("src") + ext), f / (std::string("tally") + ext),
                          fs::copy_options::overwrite_existing);
}

TMergeRequest PsfMerge(const fs::path& project, const std::vector<fs::path>& folders,
                       const std::vector<int64_t>& hist) {
    TMergeRequest r;
    r.ProjectFolder = project;
    r.Id = "P1";
    r.DoseTally = false;
    r.TallyPSFName = "tally";
    r.LogName = "P1s2.log";
    for (size_t i = 0; i < folders.size(); ++i) {
        TMergeProcess p;
        p.Proc = static_cast<int32_t>(i + 1);
        p.Folder = folders[i];
        p.Completed = true;
        p.lastHist = hist[i];
        p.sumHist = static_cast<double>(hist[i]);
        r.Processes.push_back(p);
    }
    return r;
}

// The page cache's counts of a file's pages (cachestat, Linux 6.5 and later):
// false when the system has no such call.
bool DirtyPages(const fs::path& f, uint64_t& dirty, uint64_t& writeback) {
    struct Range {
        uint64_t off, len;
    } range{0, 0};
    struct Stat {
        uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
    } st{};
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const long rc = ::syscall(451 /* cachestat */, fd, &range, &st, 0);
    ::close(fd);
    dirty = st.dirty, writeback = st.writeback;
    return rc == 0;
}

} // namespace

// WriteBehind starts the disk writes of what was written, from a thread of its
// own, up to the latest end it was given: the thread takes each end up, and
// the file's pages become clean (pages of this machine's other work may be
// written back by its own syncs meanwhile: then that alone is seen). A file it
// cannot open takes no hint and does no harm.
TEST(SplitMerge, WriteBehindStartsTheDiskWritesOfWhatIsWritten) {
    vtest::TempDir dir;
    const fs::path f = dir / "written.bin";
    const std::string bytes(size_t{8} << 20, 'x');
    {
        const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    {
        runmerge::WriteBehind behind(f);
        behind.Upto(int64_t{4} << 20);
        ASSERT_TRUE(vtest::PollUntil([&] { return behind.Started() == int64_t{4} << 20; }));
        behind.Upto(int64_t{2} << 20); // an earlier end changes nothing
        behind.Upto(static_cast<int64_t>(bytes.size()));
        ASSERT_TRUE(vtest::PollUntil([&] { return behind.Started() == static_cast<int64_t>(bytes.size()); }));
        uint64_t dirty = 0, writeback = 0;
        if (DirtyPages(f, dirty, writeback)) {
            EXPECT_TRUE(vtest::PollUntil([&] { return DirtyPages(f, dirty, writeback) && dirty + writeback == 0; }))
                << dirty << " pages still dirty, " << writeback << " being written";
        }
    }
    runmerge::WriteBehind none(dir / "missing" / "file.bin");
    none.Upto(100);
    EXPECT_EQ(none.Started(), 0);
}

TEST(SplitMerge, SplitThenMergeGivesBackTheRecordsAndHistories) {
    struct Case {
        const char* name;
        gen::Layout layout;
        int64_t histories;
        double otherTypes;
        int parts;
    };
    gen::Layout plain; // every variable stored, no history numbers
    const Case cases[] = {
        {"linac layout, 4 parts", gen::Layout::Linac(), 20000, 0.0, 4},
        {"no history numbers, 3 parts", plain, 9001, 0.0, 3},
        {"neutrons and protons among the records, 5 parts", gen::Layout::Linac(), 15000, 0.05, 5},
        {"one part", gen::Layout::Linac(), 3000, 0.0, 1},
        {"uneven histories, 2 parts", gen::Layout::Linac(), 10001, 0.0, 2},
        {"few histories, 7 parts", gen::Layout::Linac(), 300, 0.0, 7},
        {"240 parts", gen::Layout::Linac(), 24000, 0.0, 240},
        {"a source of several read blocks, 3 parts", gen::Layout::Linac(), 150000, 0.0, 3},
    };
    bool numpyChecked = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = c.histories;
        o.seed = 7 + static_cast<uint32_t>(c.parts);
        o.otherTypes = c.otherTypes;
        const Source src = MakeSource(dir.path(), "src", c.layout, o);
        const bool dnStored = c.layout.histIndex() >= 0;
        const auto folders = MakeProcFolders(dir.path(), c.parts);

        RecordingFeedback fb;
        std::vector<double> pi;
        std::string error;
        ASSERT_TRUE(SplitPhaseSpace(Request(dir.path(), folders, -1), fb, pi, error)) << error;
        ASSERT_EQ(pi.size(), static_cast<size_t>(c.parts));

        std::string joined;
        std::vector<int64_t> hist;
        int64_t histSum = 0;
        for (int i = 0; i < c.parts; ++i) {
            SCOPED_TRACE(i);
            const PartInfo p = ReadPart(folders[i], "src");
            joined += Phsp(folders[i], "src");
            if (dnStored) {
                if (i + 1 < c.parts) {
                    EXPECT_EQ(p.headerHist, p.incSum);
                }
                EXPECT_EQ(pi[i], static_cast<double>(p.headerHist) + 1); // r = 1: one more
            } else {
                EXPECT_EQ(static_cast<double>(p.headerHist),
                          HistoriesForProcess(src.histories, c.parts, i + 1));
            }
            if (i > 0 && p.records > 0) {
                EXPECT_TRUE(p.startsHistory) << "a part begins inside a history";
            }
            hist.push_back(p.headerHist);
            histSum += p.headerHist;
        }
        EXPECT_TRUE(joined == src.bytes) << "the parts are not the source's records in order";
        EXPECT_EQ(histSum, src.histories);

        // The processes' tallies merged back.
        PartsAsTallies(folders);
        RecordingFeedback mfb;
        const TMergeOutcome out = IntegrateResults(PsfMerge(dir.path(), folders, hist), mfb);
        ASSERT_TRUE(out.Ok) << out.Message;
        EXPECT_TRUE(Phsp(dir.path(), "tally") == src.bytes);
        auto merged = TIAEAPhaseSpace::Create(dir.path(), "tally");
        ASSERT_EQ(merged->Error, 0) << merged->ErrorMessage();
        EXPECT_TRUE(merged->SizeMatches()) << merged->SizeWarning();
        EXPECT_EQ(merged->SrcParticles, histSum);
        EXPECT_EQ(merged->headerInfo.tot_particles, static_cast<double>(src.records));
        EXPECT_FALSE(fs::exists(dir / "tally.part.IAEAphsp"));
        EXPECT_FALSE(fs::exists(dir / "tally.part.IAEAheader"));

        // The independent reader.
        if (!mtest::NumpyAvailable(dir.path())) continue;
        numpyChecked = true;
        std::vector<std::string> args{mtest::Script("psf_oracle.py").string(), (dir / "split.txt").string(),
                                      (dir / "src").string()};
        for (const fs::path& f : folders) args.push_back((f / "src").string());
        ExitStatus st = mtest::RunToEnd(mtest::kPython, args, dir / "oracle.log");
        ASSERT_TRUE(st.Success()) << vtest::readFile(dir / "oracle.log");
        auto ref = mtest::ReadResults(dir / "split.txt");
        EXPECT_EQ(ref["concat_equal"], 1);
        double refHist = 0;
        for (int i = 1; i <= c.parts; ++i) {
            const std::string k = std::to_string(i) + "_";
            SCOPED_TRACE(k);
            EXPECT_EQ(ref[k + "partial"], 0);
            EXPECT_EQ(ref[k + "checksum"], ref[k + "bytes"]);
            EXPECT_EQ(ref[k + "hdr_particles"], ref[k + "records"]);
            for (const char* kind : {"photons", "electrons", "positrons"})
                EXPECT_EQ(ref[k + "hdr_" + kind], ref[k + kind]) << kind;
            if (dnStored && i < c.parts) {
                EXPECT_EQ(ref[k + "hdr_histories"], ref[k + "incsum"]);
            }
            if (i > 1 && ref[k + "records"] > 0) {
                EXPECT_EQ(ref[k + "starts_history"], 1);
            }
            refHist += ref[k + "hdr_histories"];
        }
        EXPECT_EQ(refHist, ref["0_hdr_histories"]);
        args = {mtest::Script("psf_oracle.py").string(), (dir / "merged.txt").string(),
                (dir / "tally").string()};
        for (const fs::path& f : folders) args.push_back((f / "tally").string());
        st = mtest::RunToEnd(mtest::kPython, args, dir / "oracle.log");
        ASSERT_TRUE(st.Success()) << vtest::readFile(dir / "oracle.log");
        ref = mtest::ReadResults(dir / "merged.txt");
        EXPECT_EQ(ref["concat_equal"], 1);
        EXPECT_EQ(ref["0_checksum"], ref["0_bytes"]);
        EXPECT_EQ(ref["0_hdr_particles"], ref["0_records"]);
        EXPECT_EQ(ref["0_hdr_histories"], static_cast<double>(histSum));
        if (dnStored) {
            EXPECT_LE(ref["0_incsum"], ref["0_hdr_histories"]);
        }
        for (const char* kind : {"photons", "electrons", "positrons"})
            EXPECT_EQ(ref[std::string("0_hdr_") + kind], ref[std::string("0_") + kind]) << kind;
    }
    if (!numpyChecked)
        GTEST_SKIP() << "/usr/bin/python3 with numpy is not available: the independent check did not run";
}

TEST(SplitMerge, HistoryTargetsOfTheParts) {
    // r = requested / source histories; parts with stored history numbers get
    // r x their histories, others the integer share; r >= 1 adds one.
    struct Case {
        const char* name;
        bool dnStored;
        double historeq;
    };
    const Case cases[] = {
        {"time stop mode", true, -1},
        {"twice the source", true, 20000},
        {"a third of the source", true, 3333},
        {"no history numbers, twice", false, 20000},
        {"no history numbers, a third", false, 3333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = 10000;
        o.seed = 99;
        const Source src =
            MakeSource(dir.path(), "src", c.dnStored ? gen::Layout::Linac() : gen::Layout{}, o);
        const auto folders = MakeProcFolders(dir.path(), 3);
        RecordingFeedback fb;
        std::vector<double> pi;
        std::string error;
        ASSERT_TRUE(SplitPhaseSpace(Request(dir.path(), folders, c.historeq), fb, pi, error)) << error;
        const double r = c.historeq > 0 ? c.historeq / 10000.0 : 1.0;
        double headers = 0;
        for (int i = 0; i < 3; ++i) {
            auto ps = TIAEAPhaseSpace::Create(folders[i], "src");
            ASSERT_EQ(ps->Error, 0);
            const double h = static_cast<double>(ps->SrcParticles);
            headers += h;
            double want =
                c.dnStored ? static_cast<double>(Round(r * h)) : HistoriesForProcess(r * 10000, 3, i + 1);
            if (!c.dnStored) {
                EXPECT_EQ(h, want) << i;
            }
            if (r >= 1) want += 1;
            EXPECT_EQ(pi[i], want) << i;
        }
        if (c.dnStored) {
            EXPECT_EQ(headers, 10000);
        }
    }
}

TEST(SplitMerge, SourceHeaderVariants) {
    // Sources whose per-kind counts are missing or whose particle count is too
    // small are split whole; a source shorter than its header, or ending with
    // a partial record, is refused before anything is written.
    struct Case {
        const char* name;
        bool kindCounts;
        int64_t particleDelta; // header particles minus records
        size_t extraBytes;
        int cut;             // by another program after it was written: 1 emptied, 2 to half its records
        const char* message; // of a refusal
    };
    const Case cases[] = {
        {"no per-kind counts", false, 0, 0, 0, nullptr},
        {"header counts 100 particles too few", true, -100, 0, 0, nullptr},
        {"header counts 5 particles too many", true, 5, 0, 0, "records, its header declares"},
        {"partial record at the end", true, 0, 3, 0, "does not hold whole records of the header's length."},
        {"file cut by another program to half its records", true, 0, 0, 2, "records, its header declares"},
        {"file emptied by another program", true, 0, 0, 1, "records, its header declares"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = 8000;
        gen::HeaderOptions h;
        if (!c.kindCounts) h.writeCount = {false, false, false};
        const gen::Layout L = gen::Layout::Linac();
        const auto recs = gen::Generate(L, o);
        h.origHistories = o.histories;
        h.particles = static_cast<int64_t>(recs.size()) + c.particleDelta;
        const std::string bytes = gen::Encode(L, recs) + std::string(c.extraBytes, '\x01');
        gen::WriteFile(dir / "src.IAEAheader", gen::MakeHeader(L, recs, h));
        gen::WriteFile(dir / "src.IAEAphsp", bytes);
        if (c.cut == 1) fs::resize_file(dir / "src.IAEAphsp", 0);
        if (c.cut == 2)
            fs::resize_file(dir / "src.IAEAphsp", static_cast<uintmax_t>(recs.size() / 2 * L.recordLength()));
        const std::string kept = Phsp(dir.path(), "src");
        const auto folders = MakeProcFolders(dir.path(), 4);
        RecordingFeedback fb;
        std::vector<double> pi;
        std::string error;
        const bool ok = SplitPhaseSpace(Request(dir.path(), folders, -1), fb, pi, error);
        ASSERT_EQ(ok, c.message == nullptr) << error;
        if (!ok) {
            EXPECT_EQ(error.rfind("Error: The source phase space " + (dir / "src.IAEAphsp").string(), 0), 0u)
                << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            for (const fs::path& f : folders) EXPECT_TRUE(fs::is_empty(f)) << f;
            EXPECT_TRUE(Phsp(dir.path(), "src") == kept);
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2 + 4);
            EXPECT_FALSE(fb.barVisible);
            continue;
        }
        std::string joined;
        for (int i = 0; i < 4; ++i) {
            const std::string part = Phsp(folders[i], "src");
            // No part is starved: each holds at least half its share.
            EXPECT_GT(part.size(), bytes.size() / 8) << i;
            joined += part;
        }
        EXPECT_TRUE(joined == bytes);
    }
}

// The source is shortened, as another program could, while the split reads it.
TEST(SplitMerge, SourceShortenedDuringTheSplitFailsCleanly) {
    // The split runs in a program of its own (tests/run_merge/helpers), so
    // that a crash shows as a failure here.
    struct Case {
        const char* name;
        int64_t histories;
        int parts;
        int atPart;          // cut at the first progress poll of this part; 0: once part 1 is created
        int64_t keepRecords; // of the source (-1: all but one, -2: two thirds, -3: half)
        int64_t keepExtra;   // bytes beyond them
    };
    // Large sources are cut ahead of what the split has read, a small one
    // (read in one go) behind it, where only the copy of its part meets the cut.
    const Case cases[] = {
        {"emptied before the first record is scanned", 600000, 4, 0, 0, 0},
        {"cut to two thirds while the second of four parts is scanned", 600000, 4, 2, -2, 0},
        {"its last record cut short while the second part is scanned", 600000, 4, 2, -1, 25},
        {"a small source cut to half while its one part is scanned", 10000, 1, 1, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = c.histories;
        const Source src = MakeSource(dir.path(), "src", gen::Layout::Linac(), o);
        const int64_t recSize = src.layout.recordLength();
        const int64_t keepRecords = c.keepRecords == -3   ? src.records / 2
                                    : c.keepRecords == -2 ? src.records * 2 / 3
                                    : c.keepRecords == -1 ? src.records - 1
                                                          : c.keepRecords;
        const auto keep = static_cast<uintmax_t>(keepRecords * recSize + c.keepExtra);
        const auto folders = MakeProcFolders(dir.path(), c.parts);
        const std::string header = vtest::readFile(dir / "src.IAEAheader");
        const fs::path errorFile = dir / "error.txt";
        ChildProcessOptions run;
        run.program = vtest::binDir() / "vtest_merge_child";
        run.args = {"split-cut", dir.path().string(), std::to_string(c.parts), std::to_string(c.atPart), std::to_string(keep),
                    errorFile.string()};
        run.stdoutFile = dir / "split-output.txt";
        ChildProcess split(run);
        ASSERT_TRUE(split.Started()) << split.ErrorText();
        ASSERT_TRUE(vtest::PollUntil([&] { return !split.IsRunning(); }));
        const std::string output = vtest::readFile(run.stdoutFile);
        fs::remove(run.stdoutFile);
        if (split.Status().kind != ExitStatus::Kind::Exited) {
            ADD_FAILURE() << "the split ended with " << split.Status().Text() << "\n" << output;
            continue;
        }
        EXPECT_EQ(split.Status().code, 0) << "1: the split succeeded, 2: the source was never shortened\n" << output;
        const std::string error = vtest::readFile(errorFile);
        fs::remove(errorFile);
        // What the file still holds, whether a read or a copy of a part met the cut first.
        EXPECT_EQ(error,
                  Format("Error: Only %d of the %d records of the source phase space %s could be read.",
                         {keepRecords, src.records, (dir / "src.IAEAphsp").string()}));
        // No part is left, the project holds what it held, the source as it was cut.
        for (const fs::path& f : folders) EXPECT_TRUE(fs::is_empty(f)) << f;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2 + c.parts);
        EXPECT_EQ(vtest::readFile(dir / "src.IAEAheader"), header);
        EXPECT_TRUE(Phsp(dir.path(), "src") == src.bytes.substr(0, keep));
    }
}

TEST(SplitMerge, SplitFailsOnWriteErrorsAndStopsWhenAsked) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "stopped by Poll" : "disk full");
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = 20000;
        const Source src = MakeSource(dir.path(), "src", gen::Layout::Linac(), o);
        const auto folders = MakeProcFolders(dir.path(), 3);
        if (!cancel) fs::create_symlink("/dev/full", folders[1] / "src.IAEAphsp");
        RecordingFeedback fb;
        fb.stopAtPoll = cancel ? 4 : INT64_MAX;
        std::vector<double> pi;
        std::string error;
        EXPECT_FALSE(SplitPhaseSpace(Request(dir.path(), folders, -1), fb, pi, error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(folders[0] / "src.IAEAphsp"));
        EXPECT_FALSE(fs::exists(folders[0] / "src.IAEAheader"));
        EXPECT_FALSE(fs::exists(folders[2] / "src.IAEAphsp"));
        EXPECT_TRUE(Phsp(dir.path(), "src") == src.bytes);
        EXPECT_FALSE(fb.barVisible);
    }
}

TEST(SplitMerge, ProgressOfTheSplit) {
    for (const bool macro : {false, true}) {
        SCOPED_TRACE(macro ? "macro" : "window");
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = 30000;
        MakeSource(dir.path(), "src", gen::Layout::Linac(), o);
        const auto folders = MakeProcFolders(dir.path(), 3);
        RecordingFeedback fb(macro);
        std::vector<double> pi;
        std::string error;
        ASSERT_TRUE(SplitPhaseSpace(Request(dir.path(), folders, -1), fb, pi, error)) << error;
        if (macro) {
            ASSERT_EQ(fb.lines.size(), 3u);
            EXPECT_EQ(fb.lines[0], "Partitioning PSF for 3 CPUs... ");
            EXPECT_EQ(fb.lineDepth, 0);
            ASSERT_FALSE(fb.updates.empty());
            EXPECT_NE(fb.updates.back().find("particles to partition 3"), std::string::npos)
                << fb.updates.back();
            EXPECT_TRUE(fb.texts.empty());
        } else {
            EXPECT_TRUE(fb.lines.empty());
            ASSERT_FALSE(fb.texts.empty());
            EXPECT_EQ(fb.texts[0].rfind("Partitioning PSF for 3 CPUs. Copying", 0), 0u) << fb.texts[0];
            EXPECT_EQ(fb.barMax, 100);
            EXPECT_GT(fb.maxBarPos, 50);
            EXPECT_FALSE(fb.barVisible);
        }
    }
}

TEST(SplitMerge, SourceInsideAProcessFolderIsRefused) {
    vtest::TempDir dir;
    const fs::path p = dir / "project";
    fs::create_directories(p / "Proc2");
    fs::create_directories(p / "sub" / "Proc3");
    fs::create_symlink(p / "Proc2", p / "linked");
    struct Case {
        fs::path file;
        bool inside;
    };
    const Case cases[] = {
        {p / "Proc3" / "src.IAEAphsp", true},
        {p / "proc12" / "src.IAEAphsp", true},
        {"Proc4/src.IAEAphsp", true},
        {p / "Proc5" / ".." / "Proc6" / "x", true},
        {p / "linked" / "src.IAEAphsp", true},
        {p / "Process" / "src.IAEAphsp", false},
        {p / "Proc" / "src.IAEAphsp", false},
        {p / "Proc7a" / "src.IAEAphsp", false},
        {p / "src.IAEAphsp", false},
        {p / "Proc1", false},
        {p / "sub" / "Proc3" / "src.IAEAphsp", false},
        {dir / "other" / "Proc1" / "src.IAEAphsp", false},
    };
    for (const Case& c : cases) EXPECT_EQ(InsideProcessFolder(p, c.file), c.inside) << c.file;

    // The split refuses such a source and leaves it alone.
    gen::GenOptions o;
    o.histories = 1000;
    const Source src = MakeSource(p / "Proc2", "beam", gen::Layout::Linac(), o);
    TPartitionInput in;
    in.SourcePSF = "Proc2\\beam.IAEAheader";
    in.ProjectFolder = p;
    in.ProcessFolders = {p / "Proc1", p / "Proc2"};
    in.sHist = {500, 500};
    in.StopMode = smHistories;
    RecordingFeedback fb;
    std::vector<double> hist;
    std::string error;
    EXPECT_FALSE(PartitionPSFInCPUs(in, fb, hist, error));
    EXPECT_NE(error.find("process folder"), std::string::npos) << error;
    EXPECT_TRUE(Phsp(p / "Proc2", "beam") == src.bytes);
}

TEST(SplitMerge, PartitionForTheRunsProcesses) {
    // The source named with Windows separators and an extension, relative to
    // the project folder; the stop mode decides whether histories are requested.
    for (const int32_t mode : {smTime, smHistories, smUncertainty, smTimeOrHistories}) {
        SCOPED_TRACE(mode);
        vtest::TempDir dir;
        fs::create_directories(dir / "sources");
        gen::GenOptions o;
        o.histories = 12000;
        MakeSource(dir / "sources", "beam", gen::Layout::Linac(), o);
        TPartitionInput in;
        in.SourcePSF = "sources\\beam.IAEAheader";
        in.ProjectFolder = dir.path();
        in.ProcessFolders = MakeProcFolders(dir.path(), 3);
        in.sHist = {8000, 8000, 8000};
        in.StopMode = mode;
        RecordingFeedback fb;
        std::vector<double> hist;
        std::string error;
        ASSERT_TRUE(PartitionPSFInCPUs(in, fb, hist, error)) << error;
        ASSERT_EQ(hist.size(), 3u);
        const bool requested = mode == smHistories || mode == smTimeOrHistories;
        const double r = requested ? 24000.0 / 12000.0 : 1.0;
        for (int i = 0; i < 3; ++i) {
            auto ps = TIAEAPhaseSpace::Create(in.ProcessFolders[i], "beam");
            ASSERT_EQ(ps->Error, 0) << ps->ErrorMessage();
            EXPECT_EQ(hist[i], static_cast<double>(Round(r * static_cast<double>(ps->SrcParticles))) + 1)
                << i;
        }
    }
}

namespace {

// A project with three processes whose tallies come from a split, and an old
// merged result in the project folder.
struct MergeSetup {
    vtest::TempDir dir;
    std::vector<fs::path> folders;
    std::vector<int64_t> hist;
    std::string parts[3];
    std::string oldPhsp = "old particles", oldHeader = "old header";

    explicit MergeSetup(int64_t histories = 9000) {
        gen::GenOptions o;
        o.histories = histories;
        MakeSource(dir.path(), "src", gen::Layout::Linac(), o);
        folders = MakeProcFolders(dir.path(), 3);
        RecordingFeedback fb;
        std::vector<double> pi;
        std::string error;
        EXPECT_TRUE(SplitPhaseSpace(Request(dir.path(), folders, -1), fb, pi, error)) << error;
        PartsAsTallies(folders);
        for (int i = 0; i < 3; ++i) {
            parts[i] = Phsp(folders[i], "tally");
            hist.push_back(1000 * (i + 1) + 7);
        }
        vtest::writeFile(dir / "tally.IAEAphsp", oldPhsp);
        vtest::writeFile(dir / "tally.IAEAheader", oldHeader);
    }
    void ExpectOldResultKept() {
        EXPECT_EQ(Phsp(dir.path(), "tally"), oldPhsp);
        EXPECT_EQ(vtest::readFile(dir / "tally.IAEAheader"), oldHeader);
        EXPECT_FALSE(fs::exists(dir / "tally.part.IAEAphsp"));
        EXPECT_FALSE(fs::exists(dir / "tally.part.IAEAheader"));
    }
};

} // namespace

TEST(SplitMerge, MergeLeavesOutProcessesThatDidNotComplete) {
    MergeSetup s;
    TMergeRequest req = PsfMerge(s.dir.path(), s.folders, s.hist);
    req.Processes[1].Completed = false;
    fs::remove(s.folders[1] / "tally.IAEAheader"); // a hung engine may have written none
    RecordingFeedback fb;
    const TMergeOutcome out = IntegrateResults(req, fb);
    ASSERT_TRUE(out.Ok) << out.Message;
    EXPECT_TRUE(Phsp(s.dir.path(), "tally") == s.parts[0] + s.parts[2]);
    auto m = TIAEAPhaseSpace::Create(s.dir.path(), "tally");
    ASSERT_EQ(m->Error, 0);
    EXPECT_EQ(m->SrcParticles, s.hist[0] + s.hist[2]);
    ASSERT_EQ(out.Notes.size(), 1u);
    EXPECT_NE(out.Notes[0].find("Process 2 did not complete"), std::string::npos) << out.Notes[0];
    EXPECT_TRUE(fb.errors.empty());
    // A verified merge lets the folders go.
    EXPECT_TRUE(RemoveProcessFoldersAfterMerge(out, req.Processes));
    for (const fs::path& f : s.folders) EXPECT_FALSE(fs::exists(f));
}

// A source on a file system the kernel does not copy from into the project's
// (copy_file_range refused across them): the split copies its ranges through
// the window instead (FileCache::AppendFrom), and the parts, merged back, give
// the source's records and histories.
TEST(SplitMerge, SplitWhereTheKernelRefusesToCopyGivesTheSameParts) {
    vtest::TempDir dir;
    char base[] = "/dev/shm/voren-split-XXXXXX";
    if (!fs::is_directory("/dev/shm") || !::mkdtemp(base)) GTEST_SKIP() << "no /dev/shm here";
    const fs::path other = base;
    struct Gone {
        fs::path p;
        ~Gone() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } gone{other};
    // Only where the kernel refuses the copy between the two places is there something to test.
    {
        vtest::writeFile(other / "probe", "probe");
        const int in = ::open((other / "probe").c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open((dir / "probe").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const ssize_t n = in >= 0 && out >= 0 ? ::copy_file_range(in, nullptr, out, nullptr, 5, 0) : 0;
        const int why = errno;
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        if (n >= 0) GTEST_SKIP() << "the kernel copies from /dev/shm into " << dir.path();
        ASSERT_TRUE(why == EXDEV || why == EINVAL || why == EOPNOTSUPP || why == ENOSYS) << std::strerror(why);
    }
    gen::GenOptions o;
    o.histories = 60000;
    const Source src = MakeSource(other, "src", gen::Layout::Linac(), o);
    const auto folders = MakeProcFolders(dir.path(), 3);
    RecordingFeedback fb;
    std::vector<double> pi;
    std::string error;
    TPsfSplitRequest req = Request(other, folders, -1);
    ASSERT_TRUE(SplitPhaseSpace(req, fb, pi, error)) << error;
    std::string joined;
    for (const fs::path& f : folders) joined += Phsp(f, "src");
    EXPECT_TRUE(joined == src.bytes);
    PartsAsTallies(folders);
    std::vector<int64_t> hist;
    for (const fs::path& f : folders) hist.push_back(ReadPart(f, "tally").headerHist);
    const TMergeOutcome out = IntegratePSF(PsfMerge(dir.path(), folders, hist), fb);
    ASSERT_TRUE(out.Ok) << out.Message;
    EXPECT_TRUE(Phsp(dir.path(), "tally") == src.bytes);
    EXPECT_EQ(ReadPart(dir.path(), "tally").headerHist, src.histories);
}

TEST(SplitMerge, MergeWithoutSyncGivesTheSameFiles) {
    MergeSetup s;
    RecordingFeedback fb;
    TMergeRequest req = PsfMerge(s.dir.path(), s.folders, s.hist);
    ASSERT_TRUE(IntegratePSF(req, fb).Ok);
    const std::string records = Phsp(s.dir.path(), "tally");
    const std::string header = vtest::readFile(s.dir.path() / "tally.IAEAheader");
    ASSERT_EQ(records, s.parts[0] + s.parts[1] + s.parts[2]);
    req.SyncResult = false;
    const TMergeOutcome out = IntegratePSF(req, fb);
    ASSERT_TRUE(out.Ok) << out.Message;
    EXPECT_TRUE(Phsp(s.dir.path(), "tally") == records);
    EXPECT_EQ(vtest::readFile(s.dir.path() / "tally.IAEAheader"), header);
    EXPECT_FALSE(fs::exists(s.dir.path() / "tally.part.IAEAphsp"));
    EXPECT_TRUE(fb.errors.empty());
}

TEST(SplitMerge, FailedMergesLoseNothing) {
    struct Case {
        const char* name;
        std::function<void(MergeSetup&, TMergeRequest&)> spoil;
        bool fullDisk = false;
    };
    const Case cases[] = {
        {"a completed process's tally is truncated",
         [](MergeSetup& s, TMergeRequest&) {
             fs::resize_file(s.folders[1] / "tally.IAEAphsp", s.parts[1].size() - 29);
         }},
        {"a completed process's tally is missing",
         [](MergeSetup& s, TMergeRequest&) { fs::remove(s.folders[2] / "tally.IAEAphsp"); }},
        {"a completed process's header is missing",
         [](MergeSetup& s, TMergeRequest&) { fs::remove(s.folders[0] / "tally.IAEAheader"); }},
        {"the disk is full", [](MergeSetup&, TMergeRequest&) {}, true},
        {"record sizes differ",
         [](MergeSetup& s, TMergeRequest&) {
             gen::GenOptions o;
             o.histories = 100;
             gen::Layout L = gen::Layout::Linac();
             L.extraFloatTypes = {0};
             MakeSource(s.folders[2], "tally", L, o);
         }},
        {"no history was simulated",
         [](MergeSetup&, TMergeRequest& r) {
             for (auto& p : r.Processes) p.lastHist = 0;
         }},
        {"no process completed",
         [](MergeSetup&, TMergeRequest& r) {
             for (auto& p : r.Processes) p.Completed = false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeSetup s;
        TMergeRequest req = PsfMerge(s.dir.path(), s.folders, s.hist);
        c.spoil(s, req);
        std::map<fs::path, std::string> before;
        for (const fs::path& f : s.folders)
            for (const auto& e : fs::directory_iterator(f)) before[e.path()] = vtest::readFile(e.path());
        vtest::writeFile(s.dir / req.LogName, "process logs\n");
        RecordingFeedback fb;
        std::optional<FullDiskUnderTheMerge> full;
        if (c.fullDisk) full.emplace();
        const TMergeOutcome out = IntegrateResults(req, fb);
        full.reset();
        EXPECT_FALSE(out.Ok);
        EXPECT_EQ(out.Message.rfind("Error: Unable to integrate simulation results\n", 0), 0u) << out.Message;
        for (const fs::path& f : s.folders) EXPECT_NE(out.Message.find(f.string()), std::string::npos) << f;
        ASSERT_EQ(fb.errors.size(), 1u);
        EXPECT_EQ(fb.errors[0], out.Message);
        EXPECT_TRUE(Hidden(s.dir.path()).empty()) << Hidden(s.dir.path()).front();
        s.ExpectOldResultKept();
        for (const auto& [file, bytes] : before) EXPECT_TRUE(vtest::readFile(file) == bytes) << file;
        EXPECT_NE(
            vtest::readFile(s.dir / req.LogName).find("> Error: Unable to integrate simulation results"),
            std::string::npos);
        EXPECT_FALSE(RemoveProcessFoldersAfterMerge(out, req.Processes));
        for (const fs::path& f : s.folders) EXPECT_TRUE(fs::is_directory(f));
    }
}

// The feedback failing with an exception while the parts are being appended:
// the exception reaches the caller only after the appending has ended, and
// nothing of the merge is left, no file and no open descriptor (under
// AddressSanitizer a helper still at work on the merge's state would be
// reported here).
TEST(SplitMerge, AFeedbackThatThrowsMidMergeLeavesNothing) {
    const auto openDescriptors = [] {
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
        return n;
    };
    class Throwing : public RecordingFeedback {
    public:
        void Text(std::string_view t) override {
            RecordingFeedback::Text(t);
            if (t.starts_with("Copying")) throw std::runtime_error("feedback failed");
        }
    };
    MergeSetup s(300000);
    // Parts of several read blocks: the first progress comes while the rest is still to be appended.
    for (const std::string& part : s.parts) ASSERT_GT(part.size(), size_t{3} << 20);
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "synced" : "not synced");
        TMergeRequest req = PsfMerge(s.dir.path(), s.folders, s.hist);
        req.SyncResult = sync;
        Throwing fb;
        const int before = openDescriptors();
        EXPECT_THROW(IntegratePSF(req, fb), std::runtime_error);
        EXPECT_EQ(openDescriptors(), before);
        ASSERT_FALSE(fb.texts.empty());
        s.ExpectOldResultKept();
    }
}

TEST(SplitMerge, AFailureNoteTheRunLogCannotKeepIsReported) {
    MergeSetup s;
    const TMergeRequest req = PsfMerge(s.dir.path(), s.folders, s.hist);
    // A log larger than the file size limit of the merge below: its rewrite fails.
    const std::string logText(96 * 1024, 'l');
    vtest::writeFile(s.dir / req.LogName, logText);
    // The merge runs in a program of its own with a limit on the size of
    // the files it writes.
    ChildProcessOptions run;
    run.program = vtest::binDir() / "vtest_merge_child";
    run.args = {"merge-log-limit", s.dir.path().string(), std::to_string(s.folders.size()),
                std::to_string(64 * 1024)};
    run.stdoutFile = s.dir / "merge-output.txt";
    ChildProcess merge(run);
    ASSERT_TRUE(merge.Started()) << merge.ErrorText();
    ASSERT_TRUE(vtest::PollUntil([&] { return !merge.IsRunning(); }));
    const std::string output = vtest::readFile(run.stdoutFile);
    EXPECT_TRUE(merge.Status().Success()) << merge.Status().Text() << "\n" << output;
    EXPECT_TRUE(vtest::readFile(s.dir / req.LogName) == logText); // the old log stays whole
}

TEST(SplitMerge, SingleProcessTallyIsCopied) {
    struct Case {
        const char* name;
        bool completed;
        size_t cut;
        bool full;
        bool ok;
    };
    const Case cases[] = {
        {"whole", true, 0, false, true},
        {"not completed", false, 0, false, false},
        {"truncated", true, 29, false, false},
        {"disk full", true, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeSetup s;
        const std::vector<fs::path> one{s.folders[0]};
        TMergeRequest req = PsfMerge(s.dir.path(), one, {s.hist[0]});
        req.Processes[0].Completed = c.completed;
        if (c.cut) fs::resize_file(s.folders[0] / "tally.IAEAphsp", s.parts[0].size() - c.cut);
        std::optional<FullDiskUnderTheMerge> full;
        if (c.full) full.emplace();
        RecordingFeedback fb(true);
        const TMergeOutcome out = IntegrateResults(req, fb);
        full.reset();
        ASSERT_EQ(out.Ok, c.ok) << out.Message;
        EXPECT_TRUE(Hidden(s.dir.path()).empty()) << Hidden(s.dir.path()).front();
        if (c.ok) {
            EXPECT_TRUE(Phsp(s.dir.path(), "tally") == s.parts[0]);
            EXPECT_EQ(vtest::readFile(s.dir / "tally.IAEAheader"),
                      vtest::readFile(s.folders[0] / "tally.IAEAheader"));
            ASSERT_FALSE(fb.lines.empty());
            EXPECT_EQ(fb.lines[0], "Retrieving the tally file ");
        } else {
            s.ExpectOldResultKept();
        }
    }
}

TEST(SplitMerge, CopyFileWithFeedBackOfAnySize) {
    vtest::TempDir dir;
    const int64_t sizes[] = {0, 1, 3, 924999, 4 * 924999, 4 * 924999 + 1, 5000003};
    for (const int64_t n : sizes) {
        SCOPED_TRACE(n);
        std::string bytes(static_cast<size_t>(n), '\0');
        for (int64_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        vtest::writeFile(dir / "src.bin", bytes);
        RecordingFeedback fb;
        std::string error;
        ASSERT_TRUE(CopyFileWithFeedBack(dir / "src.bin", dir / "dst.bin", 2, fb, error)) << error;
        EXPECT_TRUE(vtest::readFile(dir / "dst.bin") == bytes);
        EXPECT_EQ(fb.barMax, n);
        if (n > 0) {
            EXPECT_EQ(fb.maxBarPos, n);
            EXPECT_EQ(fb.texts.back(), Format("Copying %d bytes from process 3", {n}));
        }
        EXPECT_FALSE(fb.barVisible);
    }
    RecordingFeedback fb;
    std::string error;
    EXPECT_FALSE(CopyFileWithFeedBack(dir / "missing.bin", dir / "dst2.bin", 0, fb, error));
    EXPECT_FALSE(fs::exists(dir / "dst2.bin"));
    if (fs::exists("/dev/full")) {
        fs::create_symlink("/dev/full", dir / "full.bin");
        error.clear();
        EXPECT_FALSE(CopyFileWithFeedBack(dir / "src.bin", dir / "full.bin", 0, fb, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(SplitMerge, NoPartIsWithoutAHistory) {
    struct Case {
        const char* name;
        int64_t histories; // of the generator, all stored
        int parts;
        int32_t firstIncrement; // 0: as generated
        int64_t headerHistories;
        int maxPerHistory;
    };
    const Case cases[] = {
        {"20 histories into 7 parts", 20, 7, 0, 20, 3},
        {"as many histories as parts", 7, 7, 0, 7, 1},
        {"a first increment of a third of all histories", 21, 3, 10, 30, 3},
        {"a first increment of all but the stored histories", 5, 5, 96, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = c.histories;
        o.emptyFraction = 0;
        o.maxPerHistory = c.maxPerHistory;
        const gen::Layout L = gen::Layout::Linac();
        auto recs = gen::Generate(L, o);
        if (c.firstIncrement > 0) recs[0].el[L.histIndex()] = c.firstIncrement;
        gen::HeaderOptions h;
        h.origHistories = c.headerHistories;
        gen::WritePair(dir.path(), "src", L, recs, h);
        const auto folders = MakeProcFolders(dir.path(), c.parts);
        RecordingFeedback fb;
        std::vector<double> pi;
        std::string error;
        ASSERT_TRUE(SplitPhaseSpace(Request(dir.path(), folders, -1), fb, pi, error)) << error;
        int64_t histSum = 0;
        std::string joined;
        for (int i = 0; i < c.parts; ++i) {
            SCOPED_TRACE(i);
            const PartInfo p = ReadPart(folders[i], "src");
            EXPECT_GE(p.records, 1);
            EXPECT_GE(p.headerHist, 1);
            EXPECT_TRUE(p.startsHistory);
            if (i + 1 < c.parts) {
                EXPECT_EQ(p.headerHist, p.incSum);
            }
            histSum += p.headerHist;
            joined += Phsp(folders[i], "src");
        }
        EXPECT_EQ(histSum, c.headerHistories);
        EXPECT_TRUE(joined == gen::Encode(L, recs));
    }
}

TEST(SplitMerge, TooFewHistoriesForThePartsAreRefusedAndNothingIsLeft) {
    struct Case {
        const char* name;
        int64_t histories;       // generated, one record each
        bool twoRecords;         // each history stores two records
        int64_t headerHistories; // of the header
        const char* message;
    };
    const Case cases[] = {
        {"5 histories into 7 parts", 5, true, 5, "holds 5 histories in 10 records, too few for 7 parts."},
        {"100 histories in 6 records", 6, false, 100, "holds 100 histories in 6 records, too few for 7 parts."},
        {"100 histories, 6 with particles in 12 records", 6, true, 100,
         "cannot be cut into 7 parts of at least one history each."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = c.histories;
        o.emptyFraction = 0;
        o.maxPerHistory = 1;
        const gen::Layout L = gen::Layout::Linac();
        std::vector<gen::Record> recs;
        for (gen::Record r : gen::Generate(L, o)) {
            recs.push_back(r);
            if (!c.twoRecords) continue;
            r.E = std::fabs(r.E); // a second particle of the same history
            r.el[L.histIndex()] = 0;
            recs.push_back(r);
        }
        gen::HeaderOptions h;
        h.origHistories = c.headerHistories;
        gen::WritePair(dir.path(), "src", L, recs, h);
        const auto folders = MakeProcFolders(dir.path(), 7);
        RecordingFeedback fb;
        std::vector<double> pi;
        std::string error;
        EXPECT_FALSE(SplitPhaseSpace(Request(dir.path(), folders, -1), fb, pi, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.rfind("Error: The source phase space ", 0), 0u) << error;
        for (const fs::path& f : folders) EXPECT_TRUE(fs::is_empty(f)) << f;
    }
}

TEST(SplitMerge, CopyVoxGeoIntoEveryFolder) {
    vtest::TempDir dir;
    const auto folders = MakeProcFolders(dir.path(), 3);
    std::string error;
    EXPECT_FALSE(CopyVoxGeo(dir.path(), "P1", folders, error));
    EXPECT_NE(error.find("P1.vox"), std::string::npos);
    vtest::writeFile(dir / "P1.vox", "voxels");
    ASSERT_TRUE(CopyVoxGeo(dir.path(), "P1", folders, error)) << error;
    for (const fs::path& f : folders) EXPECT_EQ(vtest::readFile(f / "P1.vox"), "voxels");
    fs::remove_all(folders[1]);
    EXPECT_FALSE(CopyVoxGeo(dir.path(), "P1", folders, error));
}

TEST(SplitMerge, CopyVoxGeoLinksAndCopiesOnlyWhereItMust) {
    vtest::TempDir dir;
    const auto folders = MakeProcFolders(dir.path(), 4);
    vtest::writeFile(dir / "P1.vox", "voxels");
    vtest::writeFile(folders[2] / "P1.vox", "stale voxels of an earlier run");
    std::string error;
    // One file on disk, linked into every folder.
    ASSERT_TRUE(CopyVoxGeo(dir.path(), "P1", folders, error)) << error;
    EXPECT_EQ(fs::hard_link_count(dir / "P1.vox"), 5u);
    for (const fs::path& f : folders) {
        EXPECT_TRUE(fs::equivalent(f / "P1.vox", dir / "P1.vox")) << f;
        EXPECT_EQ(vtest::readFile(f / "P1.vox"), "voxels");
    }
    // Again: still one file.
    ASSERT_TRUE(CopyVoxGeo(dir.path(), "P1", folders, error)) << error;
    EXPECT_EQ(fs::hard_link_count(dir / "P1.vox"), 5u);
    // Copies when asked for.
    const auto copies = MakeProcFolders(dir / "copies", 2);
    ASSERT_TRUE(CopyVoxGeo(dir.path(), "P1", copies, error, false)) << error;
    for (const fs::path& f : copies) {
        EXPECT_FALSE(fs::equivalent(f / "P1.vox", dir / "P1.vox"));
        EXPECT_EQ(vtest::readFile(f / "P1.vox"), "voxels");
    }
}

TEST(SplitMerge, CopyVoxGeoCopiesWhereNoLinkCanBeMade) {
    // A hard link cannot cross file systems: the project on one, the process
    // folders on another.
    vtest::TempDir dir;
    std::error_code ec;
    const fs::path shm = fs::path("/dev/shm") / ("voren-vox-" + std::to_string(::getpid()));
    fs::create_directories(shm, ec);
    struct stat a {}, b {};
    if (ec || ::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        fs::remove_all(shm, ec);
        GTEST_SKIP() << "no second file system";
    }
    vtest::writeFile(shm / "P1.vox", "voxels");
    const auto folders = MakeProcFolders(dir.path(), 2);
    std::string error;
    const bool ok = CopyVoxGeo(shm, "P1", folders, error);
    EXPECT_TRUE(ok) << error;
    for (const fs::path& f : folders) EXPECT_EQ(vtest::readFile(f / "P1.vox"), "voxels");
    EXPECT_EQ(fs::hard_link_count(shm / "P1.vox"), 1u);
    fs::remove_all(shm, ec);
}
