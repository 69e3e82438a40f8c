// What a macro step deletes, seen from the outside: the program as a process
// on a project with a dose (s1 to s3 active, s3 simulated and calculated, its
// report and log in the folder). A simulate that fails after its start, a
// phantom or a CT import whose project save fails, and a data-exchange file
// that cannot be written must leave the project file and the files agreeing:
// nothing goes before the project file that no longer claims it is
// committed, and no file of an earlier run stands for this one.
#include "support/batchproject.h"
#include "support/killpoints.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using vtest::CallLog;
using vtest::ClaimADose;
using vtest::ClaimsDose;
using vtest::CopyFolder;
using vtest::Count;
using vtest::DexValue;
using vtest::FileCalls;
using vtest::HiddenEntries;
using vtest::HoldsJournal;
using vtest::LogsFolder;
using vtest::ParallelFor;
using vtest::ProjectData;
using vtest::ProjectFiles;
using vtest::ReplaceOnce;

struct Outcome {
    int exit = -1;
    std::string out, err;
};

// A started VOREN <project> <macro> in `cwd`, its output in `logs`.
struct Voren {
    Voren(const fs::path& cwd, const fs::path& logs, const std::vector<std::string>& args,
          std::map<std::string, std::string> env, rlim_t limit)
        : out(logs / "stdout.txt"), err(logs / "stderr.txt"), p(args, Options(cwd, logs, std::move(env), limit)) {}
    static vtest::VorenOptions Options(const fs::path& cwd, const fs::path& logs,
                                       std::map<std::string, std::string> env, rlim_t limit) {
        vtest::VorenOptions o;
        o.cwd = cwd;
        o.runtimeDir = logs;
        o.out = logs / "stdout.txt";
        o.err = logs / "stderr.txt";
        env["VOREN_APPDIR"] = vtest::ProgramAppDir();
        env.try_emplace("STANDIN_TIME_SCALE", "0.01");
        o.env = std::move(env);
        o.fileSizeLimit = limit;
        return o;
    }
    Outcome Wait() {
        Outcome r;
        r.exit = p.Wait(std::chrono::minutes(3));
        r.out = vtest::readFile(out);
        r.err = vtest::readFile(err);
        return r;
    }
    fs::path out, err;
    vtest::VorenProcess p;
};

Outcome RunVoren(const fs::path& cwd, const fs::path& logs, const std::vector<std::string>& args,
                 std::map<std::string, std::string> env = {}, rlim_t limit = 0) {
    Voren v(cwd, logs, args, std::move(env), limit);
    return v.Wait();
}

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

void ExpectUnchanged(const std::map<std::string, std::string>& before, const fs::path& dir) {
    const auto after = ProjectFiles(dir);
    for (const auto& [name, content] : before) {
        const auto it = after.find(name);
        if (it == after.end())
            ADD_FAILURE() << "gone: " << name;
        else
            EXPECT_TRUE(it->second == content) << "changed: " << name;
    }
    for (const auto& [name, content] : after)
        if (!before.count(name)) ADD_FAILURE() << "new: " << name;
}

// The dose report is there (a run writes its own log under the name of the old one).
bool HasDose(const fs::path& folder) {
    return fs::exists(folder / "p-dose.f0");
}

// The folder refuses new entries and removals, also to root (immutable
// flag); undone when the object goes away.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& dir) : dir_(dir) {
        if (::geteuid() != 0) {
            ok_ = ::chmod(dir.c_str(), 0555) == 0;
            return;
        }
        ok_ = SetImmutable(true);
    }
    ~ReadOnlyFolder() {
        if (!ok_) return;
        if (::geteuid() != 0)
            ::chmod(dir_.c_str(), 0755);
        else
            SetImmutable(false);
    }
    bool Ok() const { return ok_; }

private:
    bool SetImmutable(bool on) {
        const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    fs::path dir_;
    bool ok_ = false;
};

class ReplaceOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base);
        fs::create_directories(logs);
        fs::permissions(logs, fs::perms::owner_all);
        vtest::writeFile(logs / "setup.vma", "config.simu \\seg=s1s2s3 \\histories=2e4 \\cpus=2 \\refresh=30\n");
        const Outcome made = RunVoren(base, logs, {"p.vpj", (logs / "setup.vma").string()});
        ASSERT_EQ(made.exit, 0) << made.out << made.err;
        std::string vpj = vtest::readFile(base / "p.vpj");
        ReplaceOnce(vpj, "SEGMENT(4)simulated=0", "SEGMENT(4)simulated=1");
        ReplaceOnce(vpj, "SEGMENT(4)calculated=0", "SEGMENT(4)calculated=1");
        for (const char* seg : {"SEGMENT(1)active=1", "SEGMENT(2)active=1", "SEGMENT(4)active=1"})
            ASSERT_TRUE(Contains(vpj, seg)) << seg;
        vtest::writeFile(base / "p.vpj", vpj);
        vtest::writeFile(base / "p-dose.f0", "# The dose of the last run\n1 2 3\n");
        vtest::writeFile(base / "ps3.log", "the last run\n");
        ASSERT_TRUE(fs::exists(base / "p.dspt"));
        ASSERT_TRUE(fs::exists(base / "p.ctvb"));
        for (const auto& e : fs::directory_iterator(base))
            if (e.path().extension() == ".rtf") fs::remove(e.path());
        fs::remove(base / "DEX.xml");
    }

    // A fresh copy of the project in "case".
    fs::path Fresh() {
        const fs::path folder = dir / "case";
        fs::remove_all(folder);
        fs::copy(base, folder, fs::copy_options::recursive);
        return folder;
    }

    vtest::TempDir dir;
    fs::path base = dir / "base";
    fs::path logs = dir / "logs";
};

TEST_F(ReplaceOrderTest, ASimulateThatFailsLeavesTheProjectFileAndTheResultsAgreeing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::map<std::string, std::string> env;
        rlim_t limit;
        bool kept; // refused before anything went: the dose and the project file as they were
        const char* error;
    };
    const Case cases[] = {
        {"the parameter table is missing", [](const fs::path& f) { fs::remove(f / "p.dspt"); }, {}, 0, true,
         "Error: Unable to read the simulation parameters file"},
        {"the seeds are out of range",
         [](const fs::path& f) {
             std::string vpj = vtest::readFile(f / "p.vpj");
             const auto at = vpj.find("SEGMENT(1)seed1=");
             ASSERT_NE(at, std::string::npos);
             vpj.replace(at, vpj.find_first_of("\r\n", at) - at, "SEGMENT(1)seed1=2147483600");
             vtest::writeFile(f / "p.vpj", vpj);
         },
         {}, 0, true, "Error: The seeds of the run are outside the generator's range"},
        // Below the size of the project file: the results stay with the file that claims them.
        {"the project file cannot be written", [](const fs::path&) {}, {}, 2400, true,
         "Error: Cannot save the project: "},
        {"an engine halts the run", [](const fs::path&) {},
         {{"STANDIN_FAULT", "crash_before_init"}, {"STANDIN_FAULT_PROC", "Proc2"}}, 0, false,
         "Simulation halted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = Fresh();
        c.prepare(folder);
        const auto before = ProjectFiles(folder);
        vtest::writeFile(logs / "m.vma", "simulate\nget.env\n");

        const Outcome r = RunVoren(folder, logs, {"p.vpj", (logs / "m.vma").string()}, c.env, c.limit);

        EXPECT_EQ(r.exit, 1) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, c.error)) << r.out;
        EXPECT_FALSE(Contains(r.out, "DICOM Import path:")) << "the line after the failure ran";
        EXPECT_EQ(ClaimsDose(folder), HasDose(folder)) << vtest::readFile(folder / "p.vpj");
        if (c.kept)
            ExpectUnchanged(before, folder);
        else
            EXPECT_FALSE(ClaimsDose(folder)) << "the outdated dose went with the project file that said so";
    }
}

TEST_F(ReplaceOrderTest, AKilledSimulateLeavesTheProjectFileAndTheResultsAgreeing) {
    const fs::path folder = Fresh();
    // A long run, set in the file (a set-up command would save and delete first).
    std::string vpj = vtest::readFile(folder / "p.vpj");
    for (auto at = vpj.find("histories=20000"); at != std::string::npos; at = vpj.find("histories=20000", at))
        vpj.replace(at, 15, "histories=1000000000");
    vtest::writeFile(folder / "p.vpj", vpj);
    ASSERT_TRUE(ClaimsDose(folder) && HasDose(folder));
    vtest::writeFile(logs / "m.vma", "simulate\n");
    {
        Voren v(folder, logs, {"p.vpj", (logs / "m.vma").string()}, {{"STANDIN_TIME_SCALE", "1"}}, 0);
        ASSERT_TRUE(vtest::PollUntil([&] {
            return fs::exists(folder / "Proc1" / "zelEasy.out") && fs::exists(folder / "Proc2" / "zelEasy.out");
        })) << vtest::readFile(v.out);
        kill(v.p.Pid(), SIGKILL);
        EXPECT_EQ(v.Wait().exit, 1000 + SIGKILL);
    }
    EXPECT_EQ(ClaimsDose(folder), HasDose(folder)) << vtest::readFile(folder / "p.vpj");
}

TEST_F(ReplaceOrderTest, APhantomOrACTImportWhoseSaveFailsChangesNothing) {
    // A project file larger than everything the commands build before they
    // save (notes the new CT keeps), and a limit between the two.
    std::string vpj = vtest::readFile(base / "p.vpj");
    std::string notes;
    for (int i = 0; i < 400; ++i)
        notes += "PROJECTnotes(" + std::to_string(i) + ")=" + std::string(60, 'n') + "\r\n";
    const auto at = vpj.find("PROCS=");
    ASSERT_NE(at, std::string::npos);
    vpj.insert(at, notes);
    vtest::writeFile(base / "p.vpj", vpj);
    constexpr rlim_t kLimit = 20000;
    ASSERT_GT(vpj.size(), kLimit);
    const std::string series = (vtest::fixturesDir() / "ctseries" / "hfs").string();
    struct Case {
        const char* name;
        std::string macro;
    };
    const Case cases[] = {
        {"phantom", "phantom \\dim=4,4 \\bin=1,1,1 \\mats=water \\thicks=2"},
        {"import.ct without geometry", "set.dicom.repository \\path=" + series + "\nimport.ct"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = Fresh();
        const auto before = ProjectFiles(folder);
        vtest::writeFile(logs / "m.vma", c.macro + "\nget.env\n");

        const Outcome r = RunVoren(folder, logs, {"p.vpj", (logs / "m.vma").string()}, {}, kLimit);

        EXPECT_EQ(r.exit, 1) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "Error: Cannot save the project: ")) << r.out;
        for (const char* claim : {"was added to the project", "...OK!", "DELETED permanently", "DICOM Import path:"})
            EXPECT_FALSE(Contains(r.out, claim)) << claim << "\n" << r.out;
        EXPECT_EQ(DexValue(folder, "Status"), "-1");
        ExpectUnchanged(before, folder);
    }
}

TEST_F(ReplaceOrderTest, ADataExchangeFileThatCannotBeWrittenShowsNoEarlierRun) {
    // An earlier run ended well.
    vtest::writeFile(logs / "fine.vma", "get.env\n");
    ASSERT_EQ(RunVoren(base, logs, {"p.vpj", (logs / "fine.vma").string()}).exit, 0);
    ASSERT_EQ(DexValue(base, "Status"), "4");
    ASSERT_EQ(DexValue(base, "ErrorMsg"), "None");
    vtest::writeFile(logs / "m.vma", "config.simu \\seg=s3 \\histories=1e5\nget.env\n");
    struct Case {
        const char* name;
        rlim_t limit;  // a full disk: every file larger than this fails to be written
        bool readOnly; // a folder that allows neither new files nor removals
        const char* fate;
    };
    for (const Case& c : {Case{"a full disk", 200, false, "the old file was removed"},
                          Case{"a read-only folder", 0, true, "the old file was emptied"}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = Fresh();
        ASSERT_EQ(DexValue(folder, "Status"), "4");
        Outcome r;
        {
            std::optional<ReadOnlyFolder> ro;
            if (c.readOnly) {
                ro.emplace(folder);
                if (!ro->Ok()) GTEST_SKIP() << "the folder cannot be made read-only here";
            }
            r = RunVoren(folder, logs, {"p.vpj", (logs / "m.vma").string()}, {}, c.limit);
        }
        EXPECT_EQ(r.exit, 1) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "Warning: the data-exchange file " + (folder / "DEX.xml").string() +
                                        " could not be written: "))
            << r.out;
        EXPECT_TRUE(Contains(r.out, c.fate)) << r.out;
        // No file of the earlier run says how this one ended.
        EXPECT_EQ(DexValue(folder, "Status"), "<none>");
        EXPECT_EQ(DexValue(folder, "ErrorMsg"), "<none>");
    }
}

// ---- A kill at every file call of a data replacement, and of its settlement

// A command that replaces project data, from the project it starts from.
struct ReplacementPath {
    const char* name;
    // Makes the project of the fixture the one the command starts from.
    std::function<void(const fs::path& folder, const fs::path& logs)> prepare;
    std::string macro;
};

std::string CTSeries() {
    return (vtest::fixturesDir() / "ctseries" / "hfs").string();
}

const ReplacementPath kReplacementPaths[] = {
    {"phantom", {}, "phantom \\dim=4,4 \\bin=1,1,1 \\mats=water \\thicks=2\n"},
    {"import_ct", {}, "set.dicom.repository \\path=" + CTSeries() + "\nimport.ct\n"},
    {"import_ct_with_geometry", {}, "set.dicom.repository \\path=" + CTSeries() + "\nimport.ct \\segment\n"},
    {"import_structures",
     [](const fs::path& folder, const fs::path& logs) {
         // The CT the structure set belongs to.
         const std::string road = (vtest::fixturesDir() / "roaddicom").string();
         vtest::writeFile(logs / "ct.vma", "set.dicom.repository \\path=" + road + "\nimport.ct \\segment\n");
         const Outcome r = RunVoren(folder, logs, {"p.vpj", (logs / "ct.vma").string()});
         ASSERT_EQ(r.exit, 0) << r.out << r.err;
         ClaimADose(folder);
     },
     "set.dicom.repository \\path=" + (vtest::fixturesDir() / "roaddicom").string() +
         "\nimport.structures \\airoutbody \\segment\n"},
    {"water_phantom",
     [](const fs::path& folder, const fs::path&) {
         // A water phantom project: its CT is made with the next save.
         std::string vpj = vtest::readFile(folder / "p.vpj");
         ReplaceOnce(vpj, "PATIENTmodel=CTVolume", "PATIENTmodel=Phantom");
         vtest::writeFile(folder / "p.vpj", vpj);
         for (const char* f : {"p.ctvh", "p.ctvb", "p.vox", "p.seg", "p.bin", "p.vxh"})
             fs::remove(folder / f);
     },
     "config.simu \\seg=s3 \\histories=1e5\n"},
    {"setup_discarding_the_dose", {}, "config.simu \\seg=s3 \\histories=1e5\n"},
    // Another linac: its material table, its water phantom as a CT model and
    // the project file, the dose deleted.
    {"config_linac", {}, "config.linac \\linac=8 \\mode=2\n"},
    // A plan onto the CT it was made on: its DICOM reference data with the
    // project file that holds it, the dose deleted.
    {"import_plan",
     [](const fs::path& folder, const fs::path& logs) {
         const std::string frame = (vtest::fixturesDir() / "frame" / "hfs").string();
         vtest::writeFile(logs / "ct.vma", "set.dicom.repository \\path=" + frame + "\nimport.ct \\segment\n");
         const Outcome r = RunVoren(folder, logs, {"p.vpj", (logs / "ct.vma").string()});
         ASSERT_EQ(r.exit, 0) << r.out << r.err;
         ClaimADose(folder);
     },
     "set.dicom.repository \\path=" + (vtest::fixturesDir() / "frame" / "hfs").string() + "\nimport.plan\n"},
};

class ReplaceKillTest : public ReplaceOrderTest, public ::testing::WithParamInterface<ReplacementPath> {};

// Every data replacement killed before each of its file calls (rename,
// unlink, link, fsync), then the project opened: the project file, its
// companions and results agree (all old or all new), nothing claimed is
// missing, no staging folder or temporary file is left, and the open says
// once, on its console, what it settled of a change cut short. And that settlement
// killed before each of its own file calls, then the project opened again:
// the same end.
TEST_P(ReplaceKillTest, AKillAtAnyFileCallIsSettledAtTheNextOpenAndSoIsAKilledSettlement) {
    const ReplacementPath& path = GetParam();
    if (path.prepare) {
        path.prepare(base, logs);
        if (HasFatalFailure()) return;
    }
    const auto before = ProjectData(base, {});
    const fs::path work = dir / "work";
    const fs::path macro = logs / "change.vma", open = logs / "open.vma";
    vtest::writeFile(macro, path.macro + "get.env\n");
    vtest::writeFile(open, "get.env\n");

    // The whole change, and its calls.
    const fs::path full = work / "full";
    CopyFolder(base, full);
    Outcome r =
        RunVoren(full, LogsFolder(work, "full"), {"p.vpj", macro.string()}, FileCalls(full, 0, work / "full.calls"));
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const std::size_t calls = CallLog(work / "full.calls").size();
    r = RunVoren(full, LogsFolder(work, "full"), {"p.vpj", open.string()});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const auto after = ProjectData(full, {base});
    ASSERT_NE(after.at("p.vpj"), before.at("p.vpj"));
    EXPECT_TRUE(HiddenEntries(full).empty());
    EXPECT_EQ(ClaimsDose(full), HasDose(full));
    ASSERT_GT(calls, 0u);

    // Which end a folder shows: 0 the old data, 1 the new, -1 neither.
    auto endOf = [&](const std::map<std::string, std::string>& data) {
        return data == before ? 0 : data == after ? 1 : -1;
    };
    auto diff = [&](const std::map<std::string, std::string>& data) {
        std::string d;
        for (const auto* ref : {&before, &after}) {
            d += ref == &before ? "\n against the old data:" : "\n against the new data:";
            for (const auto& [name, content] : *ref)
                if (!data.count(name))
                    d += " gone " + name + ";";
                else if (data.at(name) != content) {
                    const std::string& now = data.at(name);
                    std::size_t at = 0;
                    while (at < now.size() && at < content.size() && now[at] == content[at]) ++at;
                    const std::size_t from = at < 30 ? 0 : at - 30;
                    d += " changed " + name + " (\"" + content.substr(from, 60) + "\" now \"" +
                         now.substr(from, 60) + "\");";
                }
            for (const auto& [name, content] : data)
                if (!ref->count(name)) d += " new " + name + ";";
        }
        return d;
    };

    struct Point {
        int killed = -1, opened = -1;
        std::string out;
        int end = -1;
        std::string diff;
        std::vector<std::string> left;
        bool agree = false;
        std::vector<std::string> settlement; // the calls of the open that settled it
        bool cutShort = false;               // the kill left a change with its journal
        std::size_t told = 0;                // the open's lines about what it settled
    };
    std::vector<Point> points(calls);
    ParallelFor(calls, [&](std::size_t i) {
        Point& pt = points[i];
        const std::string name = std::to_string(i + 1);
        const fs::path folder = work / name, l = LogsFolder(work, name);
        CopyFolder(base, folder);
        pt.killed = RunVoren(folder, l, {"p.vpj", macro.string()}, FileCalls(folder, long(i + 1), {})).exit;
        // As the kill left it: the same files, which the journal knows.
        fs::remove_all(work / (name + "-killed"));
        vtest::CopyAsLeft(folder, work / (name + "-killed"));
        pt.cutShort = HoldsJournal(folder);
        const Outcome o =
            RunVoren(folder, l, {"p.vpj", open.string()}, FileCalls(folder, 0, l / "open.calls"));
        pt.opened = o.exit;
        pt.out = o.out + o.err;
        pt.told = Count(pt.out, "The interrupted ");
        const auto data = ProjectData(folder, {base});
        pt.end = endOf(data);
        if (pt.end < 0) pt.diff = diff(data);
        pt.left = HiddenEntries(folder);
        pt.agree = ClaimsDose(folder) == HasDose(folder);
        pt.settlement = CallLog(l / "open.calls");
    });
    const std::vector<std::string> fullCalls = CallLog(work / "full.calls");
    for (std::size_t i = 0; i < calls; ++i) {
        const Point& pt = points[i];
        SCOPED_TRACE("killed before " + fullCalls[i]);
        EXPECT_EQ(pt.killed, 1000 + SIGKILL);
        EXPECT_EQ(pt.opened, 0) << pt.out;
        EXPECT_GE(pt.end, 0) << pt.diff << "\n" << pt.out;
        EXPECT_TRUE(pt.left.empty()) << pt.left.front();
        EXPECT_TRUE(pt.agree);
        EXPECT_EQ(pt.told, pt.cutShort ? 1u : 0u) << pt.out;
        if (pt.told == 1) {
            EXPECT_TRUE(Contains(pt.out, pt.end == 0 ? "was rolled back: the project is as it was before it"
                                                     : "was completed: the project is as it is after it"))
                << pt.out;
        }
    }
    if (HasFailure()) {
        std::string all;
        for (const std::string& c : fullCalls) all += c + "\n";
        ADD_FAILURE() << "the calls of the change:\n" << all;
        return;
    }

    // The settlements that do the most: the largest roll-back and the largest
    // completion. Each killed before each of its calls, then opened again.
    std::size_t back = calls, ahead = calls;
    auto renames = [](const Point& pt) {
        return std::count_if(pt.settlement.begin(), pt.settlement.end(),
                             [](const std::string& c) { return c.find(" rename") != std::string::npos; });
    };
    for (std::size_t i = 0; i < calls; ++i) {
        std::size_t& best = points[i].end == 0 ? back : ahead;
        if (best == calls || renames(points[i]) > renames(points[best]) ||
            (renames(points[i]) == renames(points[best]) &&
             points[i].settlement.size() > points[best].settlement.size()))
            best = i;
    }
    for (const std::size_t k : {back, ahead}) {
        if (k == calls) continue;
        const Point& settled = points[k];
        const std::size_t steps = settled.settlement.size();
        SCOPED_TRACE("the settlement of a kill before " + fullCalls[k]);
        ASSERT_GT(steps, 0u);
        std::vector<Point> again(steps);
        ParallelFor(steps, [&](std::size_t j) {
            Point& pt = again[j];
            const std::string name = std::to_string(k + 1) + "-" + std::to_string(j + 1);
            const fs::path folder = work / name, l = LogsFolder(work, name);
            fs::remove_all(folder);
            vtest::CopyAsLeft(work / (std::to_string(k + 1) + "-killed"), folder);
            pt.killed =
                RunVoren(folder, l, {"p.vpj", open.string()}, FileCalls(folder, long(j + 1), {})).exit;
            const Outcome o = RunVoren(folder, l, {"p.vpj", open.string()});
            pt.opened = o.exit;
            pt.out = o.out + o.err;
            const auto data = ProjectData(folder, {base, work / std::to_string(k + 1)});
            pt.end = endOf(data);
            if (pt.end < 0) pt.diff = diff(data);
            pt.left = HiddenEntries(folder);
            pt.agree = ClaimsDose(folder) == HasDose(folder);
            fs::remove_all(folder);
        });
        for (std::size_t j = 0; j < steps; ++j) {
            const Point& pt = again[j];
            SCOPED_TRACE("settlement killed before " + settled.settlement[j]);
            EXPECT_EQ(pt.killed, 1000 + SIGKILL);
            EXPECT_EQ(pt.opened, 0) << pt.out;
            EXPECT_EQ(pt.end, settled.end) << pt.diff << "\n" << pt.out;
            EXPECT_TRUE(pt.left.empty()) << pt.left.front();
            EXPECT_TRUE(pt.agree);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReplaceKillTest, ::testing::ValuesIn(kReplacementPaths),
                         [](const ::testing::TestParamInfo<ReplacementPath>& i) {
                             return std::string(i.param.name);
                         });

// ---- The same kills where the file system takes no locks

// The shim's environment of FileCalls, on a file system whose files in
// `folder` take no locks; VOREN_UNLOCKED=1 when `unlocked`. (The lock file,
// made and removed again at each check where no lock can be had, as often
// as the program checks, is not counted.)
std::map<std::string, std::string> NoLocks(const fs::path& folder, long killAt, bool unlocked) {
    std::map<std::string, std::string> env = FileCalls(folder, killAt, {});
    env["VOREN_FILEOPS_SKIP"] += ":p.vpj.lock";
    env["VOREN_NOLOCKS_DIR"] = folder.string();
    env["VOREN_UNLOCKED"] = unlocked ? "1" : "<unset>";
    return env;
}

// The staging folder of `dir` that holds a journal: a change left half done.
fs::path JournaledStaging(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_directory() && !e.is_symlink() && e.path().filename().string().front() == '.' &&
            fs::exists(e.path() / ".staged-move"))
            return e.path();
    return {};
}

// The plane files an export wrote into `dir`.
std::vector<std::string> Planes(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (Contains(e.path().filename().string(), "-dose-plane-")) out.push_back(e.path().filename().string());
    return out;
}

class ReplaceKillNoLocksTest : public ReplaceOrderTest, public ::testing::WithParamInterface<ReplacementPath> {};

// Every data replacement, made where no lock can be had (VOREN_UNLOCKED=1)
// and killed before each of its file calls, then the project used by a
// VOREN on the same file system. Without VOREN_UNLOCKED=1 a change left half
// done cannot be settled (whether another VOREN is at work in it cannot be
// told): the batch cannot start, names the staging folder, exports nothing
// and changes nothing; where none is left, the files agree. With it the open
// settles the change (saying so) and the files agree; a simulate and a plane
// export then end as they do on the project as it was or as it became.
TEST_P(ReplaceKillNoLocksTest, WhereNoLockCanBeHadNoRunOrExportGoesOverMixedFiles) {
    const ReplacementPath& path = GetParam();
    if (path.prepare) {
        path.prepare(base, logs);
        if (HasFatalFailure()) return;
    }
    // A dose of its own to export (a project that cannot be run keeps none).
    vtest::writeFile(logs / "dose.vma", "simulate\n");
    (void)RunVoren(base, logs, {"p.vpj", (logs / "dose.vma").string()});
    for (const auto& e : fs::directory_iterator(base))
        if (e.path().extension() == ".rtf") fs::remove(e.path());
    fs::remove(base / "DEX.xml");
    const auto before = ProjectData(base, {});
    const fs::path work = dir / "work";
    const fs::path macro = logs / "change.vma", open = logs / "open.vma", plane = logs / "plane.vma",
                   simulate = logs / "simulate.vma";
    vtest::writeFile(macro, path.macro + "get.env\n");
    vtest::writeFile(open, "get.env\n");
    vtest::writeFile(plane, "save.dose.plane\n");
    vtest::writeFile(simulate, "config.simu \\seg=s1s2s3 \\histories=2e4 \\cpus=2 \\refresh=30\nsimulate\n");

    // The whole change, and its calls.
    const fs::path full = work / "full";
    CopyFolder(base, full);
    std::map<std::string, std::string> env = NoLocks(full, 0, true);
    env["VOREN_FILEOPS_LOG"] = (work / "full.calls").string();
    Outcome r = RunVoren(full, LogsFolder(work, "full"), {"p.vpj", macro.string()}, env);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    const std::size_t calls = CallLog(work / "full.calls").size();
    ASSERT_GT(calls, 0u);
    const auto after = ProjectData(full, {base});
    ASSERT_NE(after.at("p.vpj"), before.at("p.vpj"));
    auto endOf = [&](const std::map<std::string, std::string>& data) {
        return data == before ? 0 : data == after ? 1 : -1;
    };

    struct Point {
        int killed = -1;
        fs::path staging;          // the change the kill left half done
        int mixed = -1;            // the end of the data as the kill left them (-1: neither)
        Outcome refused, settled;  // without VOREN_UNLOCKED=1 (an export), with it (an open)
        bool refusedChanged = false;
        std::string refusedStatus; // of its data-exchange file
        std::vector<std::string> refusedPlanes, left;
        int settledEnd = -1;
        bool agree = false;
    };
    std::vector<Point> points(calls);
    ParallelFor(calls, [&](std::size_t i) {
        Point& pt = points[i];
        const std::string name = std::to_string(i + 1);
        const fs::path killed = work / (name + "-killed"), l = LogsFolder(work, name);
        CopyFolder(base, killed);
        pt.killed = RunVoren(killed, l, {"p.vpj", macro.string()}, NoLocks(killed, long(i + 1), true)).exit;
        pt.staging = JournaledStaging(killed);
        const auto left = ProjectData(killed, {base});
        // (What a kill leaves of the program's own, hidden entries is no data of the project.)
        auto visible = left;
        std::erase_if(visible, [](const auto& e) { return e.first.front() == '.'; });
        pt.mixed = endOf(visible);

        const fs::path a = work / (name + "-refused");
        CopyFolder(killed, a);
        pt.refused = RunVoren(a, l, {"p.vpj", plane.string()}, NoLocks(a, 0, false));
        pt.refusedPlanes = Planes(a);
        pt.refusedStatus = DexValue(a, "Status");
        pt.refusedChanged = ProjectData(a, {base, killed}) != left;

        // As the kill left it: the same files, which the journal knows.
        const fs::path b = work / (name + "-settled");
        fs::remove_all(b);
        vtest::CopyAsLeft(killed, b);
        pt.settled = RunVoren(b, l, {"p.vpj", open.string()}, NoLocks(b, 0, true));
        const auto data = ProjectData(b, {base, killed});
        pt.settledEnd = endOf(data);
        pt.left = HiddenEntries(b);
        pt.agree = ClaimsDose(b) == HasDose(b);
        fs::remove_all(a);
        fs::remove_all(b);
    });
    const std::vector<std::string> fullCalls = CallLog(work / "full.calls");
    std::size_t halfDone = 0;
    for (std::size_t i = 0; i < calls; ++i) {
        const Point& pt = points[i];
        SCOPED_TRACE("killed before " + fullCalls[i]);
        EXPECT_EQ(pt.killed, 1000 + SIGKILL);
        if (!pt.staging.empty()) {
            ++halfDone;
            const std::string said = pt.refused.out + pt.refused.err;
            const fs::path shown = work / (std::to_string(i + 1) + "-refused") / pt.staging.filename();
            EXPECT_EQ(pt.refused.exit, 3) << said;
            EXPECT_TRUE(Contains(said, "Error: The staging folder " + shown.string() +
                                           " cannot be settled: no lock can be had on it"))
                << said;
            EXPECT_FALSE(Contains(said, "Macro START")) << said;
            EXPECT_EQ(pt.refusedStatus, "-1");
            EXPECT_FALSE(pt.refusedChanged);
            EXPECT_TRUE(pt.refusedPlanes.empty());
            EXPECT_TRUE(Contains(pt.settled.out + pt.settled.err, " was settled without a lock"))
                << pt.settled.out << pt.settled.err;
        } else {
            // Nothing half done: the files agree, whatever the export made of them.
            EXPECT_GE(pt.mixed, 0);
            EXPECT_FALSE(Contains(pt.refused.out + pt.refused.err, "cannot be settled"));
        }
        EXPECT_EQ(pt.settled.exit, 0) << pt.settled.out << pt.settled.err;
        EXPECT_GE(pt.settledEnd, 0);
        EXPECT_TRUE(pt.left.empty()) << pt.left.front();
        EXPECT_TRUE(pt.agree);
    }
    // Kills between the journal and its removal left changes half done.
    EXPECT_GT(halfDone, 0u);
    if (HasFailure()) return;

    // A simulate and a plane export after the settlement of the largest
    // change put back and of the largest one finished: they end as on the
    // project as it was, or as it became.
    struct Use {
        int exported = -1, simulated = -1;
        std::map<std::string, std::string> planes; // name -> content
        std::string dose;                          // the simulated dose
        bool operator==(const Use&) const = default;
    };
    // `asLeft`: a folder a kill left, copied with the files its journal knows.
    auto useOn = [&](const fs::path& from, const std::string& name, bool asLeft = false) {
        const fs::path folder = work / ("use-" + name), l = LogsFolder(work, "use-" + name);
        if (asLeft) {
            fs::remove_all(folder);
            vtest::CopyAsLeft(from, folder);
        } else {
            CopyFolder(from, folder);
        }
        Use u;
        u.exported = RunVoren(folder, l, {"p.vpj", plane.string()}, NoLocks(folder, 0, true)).exit;
        for (const std::string& p : Planes(folder)) u.planes[p] = vtest::readFile(folder / p);
        u.simulated = RunVoren(folder, l, {"p.vpj", simulate.string()}, NoLocks(folder, 0, true)).exit;
        if (u.simulated == 0) u.dose = vtest::readFile(folder / "p-dose.f0");
        fs::remove_all(folder);
        return u;
    };
    const Use asWas = useOn(base, "old"), asBecame = useOn(full, "new");
    std::size_t back = calls, ahead = calls;
    auto files = [](const fs::path& staging) {
        return std::distance(fs::recursive_directory_iterator(staging), fs::recursive_directory_iterator());
    };
    for (std::size_t i = 0; i < calls; ++i) {
        if (points[i].staging.empty()) continue;
        std::size_t& best = points[i].settledEnd == 0 ? back : ahead;
        if (best == calls || files(points[i].staging) > files(points[best].staging)) best = i;
    }
    for (const std::size_t k : {back, ahead}) {
        if (k == calls) continue;
        SCOPED_TRACE("used after the settlement of a kill before " + fullCalls[k]);
        const Use u = useOn(work / (std::to_string(k + 1) + "-killed"), std::to_string(k + 1), true);
        const Use& expected = points[k].settledEnd == 0 ? asWas : asBecame;
        EXPECT_EQ(u.exported, expected.exported);
        EXPECT_TRUE(u.planes == expected.planes);
        EXPECT_EQ(u.simulated, expected.simulated);
        EXPECT_TRUE(u.dose == expected.dose);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReplaceKillNoLocksTest, ::testing::ValuesIn(kReplacementPaths),
                         [](const ::testing::TestParamInfo<ReplacementPath>& i) {
                             return std::string(i.param.name);
                         });

// A staging folder whose journal is damaged (cut, empty, garbage, names it
// may not hold): the next VOREN says which folder cannot be settled and why,
// runs nothing, changes nothing, and a batch ends with status 3.
TEST_F(ReplaceOrderTest, AStagingFolderThatCannotBeSettledIsNamedAndTheBatchCannotStart) {
    const std::string series = (vtest::fixturesDir() / "ctseries" / "hfs").string();
    const fs::path import = logs / "import.vma", open = logs / "open.vma";
    vtest::writeFile(import, "set.dicom.repository \\path=" + series + "\nimport.ct\n");
    vtest::writeFile(open, "get.env\n");
    // Killed once the first old file went aside and the first new one took its place.
    fs::path folder = Fresh();
    ASSERT_EQ(RunVoren(folder, logs, {"p.vpj", import.string()}, FileCalls(folder, 0, dir / "calls")).exit,
              0);
    const std::vector<std::string> calls = CallLog(dir / "calls");
    std::size_t at = 0;
    while (at < calls.size() && calls[at].find("/.replaced/") == std::string::npos) ++at;
    ASSERT_LT(at + 2, calls.size());
    const fs::path killed = dir / "killed";
    fs::remove_all(killed);
    fs::copy(Fresh(), killed, fs::copy_options::recursive);
    ASSERT_EQ(RunVoren(killed, logs, {"p.vpj", import.string()}, FileCalls(killed, long(at + 3), {})).exit,
              1000 + SIGKILL);
    fs::path staging;
    for (const auto& e : fs::directory_iterator(killed))
        if (e.is_directory() && e.path().filename().string().rfind(".ctimport.voren-tmp-", 0) == 0)
            staging = e.path();
    ASSERT_FALSE(staging.empty());
    const std::string journal = vtest::readFile(staging / ".staged-move");
    const auto in = journal.find("\nmoved=");
    ASSERT_NE(in, std::string::npos);
    struct Case {
        const char* name;
        std::string journal;
        const char* why;
    };
    const Case cases[] = {
        {"cut", journal.substr(0, journal.size() - 3), "its journal is damaged: it is cut"},
        {"cut inside a line", journal.substr(0, in + 4), "its journal is damaged: it is cut inside a line"},
        {"empty", "", "its journal is damaged: it is empty"},
        {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\n", 17),
         "its journal is damaged: it does not begin with"},
        {"a name out of the folder", journal.substr(0, in) + "\nin=../../etc/passwd" + journal.substr(in),
         "its journal is damaged: it holds the line \"in=../../etc/passwd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder = dir / "case";
        fs::remove_all(folder);
        fs::copy(killed, folder, fs::copy_options::recursive);
        const fs::path damaged = folder / staging.filename();
        vtest::writeFile(damaged / ".staged-move", c.journal);
        const auto before = ProjectData(folder, {});
        const Outcome r = RunVoren(folder, logs, {"p.vpj", open.string()});
        EXPECT_EQ(r.exit, 3) << r.out << r.err;
        const std::string said = r.out + r.err;
        EXPECT_TRUE(
            Contains(said, "Error: The staging folder " + damaged.string() + " cannot be settled: " + c.why))
            << said;
        EXPECT_FALSE(Contains(said, "Macro START")) << said;
        EXPECT_EQ(ProjectData(folder, {}), before);
    }
}

// A staging folder made to turn the next open against the project: its
// ".replaced" a link to a folder elsewhere, and a journal with the size and
// the FNV-1a hash of the project file (so that its change looks not yet
// committed, and to be put back). Nothing is taken from the link's target,
// nothing there changes, nothing comes into the project; the open names the
// folder and a batch cannot start.
TEST_F(ReplaceOrderTest, ASettlementFollowsNoLinkOutOfTheProject) {
    const fs::path folder = Fresh();
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    vtest::writeFile(outside / "secret", "someone else's file");
    vtest::writeFile(outside / "p.ctvh", "someone else's header");
    const fs::path staging = folder / ".ctimport-Evil01";
    fs::create_directories(staging);
    fs::create_directory_symlink(outside, staging / ".replaced");
    // FNV-1a, 64 bits, of the project file as it is.
    const std::string vpj = vtest::readFile(folder / "p.vpj");
    const std::string hex = vtest::Fnv1aHex(vpj);
    // The new header "moved in", the old one and a file "taken away" aside.
    fs::rename(folder / "p.ctvh", dir / "p.ctvh-mine");
    vtest::writeFile(staging / ".staged-move",
                     "VOREN staged move\nproject=p.vpj\nbefore=" + std::to_string(vpj.size()) + " " + hex +
                         "\nin=p.ctvh\naway=secret\nend\n");
    vtest::writeFile(staging / ".staged-moved", "");
    const auto before = ProjectData(folder, {}), theirs = ProjectData(outside, {});
    vtest::writeFile(logs / "open.vma", "get.env\n");

    const Outcome r = RunVoren(folder, logs, {"p.vpj", (logs / "open.vma").string()});

    EXPECT_EQ(r.exit, 3) << r.out << r.err;
    EXPECT_TRUE(
        Contains(r.out + r.err, "Error: The staging folder " + staging.string() + " cannot be settled: "))
        << r.out << r.err;
    EXPECT_EQ(ProjectData(outside, {}), theirs);
    EXPECT_FALSE(fs::exists(folder / "secret"));
    EXPECT_FALSE(fs::exists(folder / "p.ctvh"));
    EXPECT_TRUE(fs::is_symlink(staging / ".replaced"));
    EXPECT_EQ(ProjectData(folder, {}), before);
}

// The program takes no request from its environment to kill itself at a
// step of a data replacement: that belongs to the tests' file-call shim.
TEST_F(ReplaceOrderTest, TheProgramKillsItselfAtNoStepItsEnvironmentNames) {
    const std::string series = (vtest::fixturesDir() / "ctseries" / "hfs").string();
    vtest::writeFile(logs / "import.vma", "set.dicom.repository \\path=" + series + "\nimport.ct\n");
    for (const char* step : {"journal", "move-1", "moved", "saved"}) {
        SCOPED_TRACE(step);
        const fs::path folder = Fresh();
        const Outcome r =
            RunVoren(folder, logs, {"p.vpj", (logs / "import.vma").string()}, {{"VOREN_TEST_KILL_AT", step}});
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
        EXPECT_FALSE(HasDose(folder));
    }
}

} // namespace
