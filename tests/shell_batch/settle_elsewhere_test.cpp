// Changes cut short that the program meets where the folder is no longer as
// the killed program left it, seen from the outside (the program as a
// process on a project with a dose): a folder the user copied afterwards
// (cp -a, to another file system), and a change an earlier release left half
// done (its journal of names only). The next open settles each (exit 0): the
// project all old or all new, no staging folder left, what it settled said
// once.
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
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exit = -1;
    std::string out;
};

// VOREN <project> <macro> in `cwd`, its output in `logs`.
Outcome RunVoren(const fs::path& cwd, const fs::path& logs, const std::vector<std::string>& args,
                 std::map<std::string, std::string> env = {}) {
    vtest::VorenOptions o;
    o.cwd = cwd;
    o.runtimeDir = logs;
    o.out = logs / "stdout.txt";
    env["VOREN_APPDIR"] = vtest::ProgramAppDir();
    env.try_emplace("STANDIN_TIME_SCALE", "0.01");
    o.env = std::move(env);
    vtest::VorenProcess p(args, o);
    Outcome r;
    r.exit = p.Wait(std::chrono::minutes(3));
    r.out = vtest::readFile(o.out);
    return r;
}

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

using vtest::CallLog;
using vtest::ClaimADose;
using vtest::ClaimsDose;
using vtest::CopyFolder;
using vtest::Count;
using vtest::FileCalls;
using vtest::HiddenEntries;
using vtest::HoldsJournal;
using vtest::ParallelFor;
using vtest::ProjectData;

// A command that replaces project data, from the project it starts from.
struct Command {
    const char* name;
    const char* staging; // the prefix of its staging folders in the earlier releases
    std::function<void(const fs::path& folder, const fs::path& logs)> prepare;
    std::string macro;
};

void PrintTo(const Command& c, std::ostream* os) {
    *os << c.name;
}

std::string Fixture(const char* name) {
    return (vtest::fixturesDir() / name).string();
}

const Command kCommands[] = {
    {"phantom", ".slabs-", {}, "phantom \\dim=4,4 \\bin=1,1,1 \\mats=water \\thicks=2\n"},
    {"import_ct",
     ".ctimport-",
     {},
     "set.dicom.repository \\path=" + Fixture("ctseries/hfs") + "\nimport.ct\n"},
    {"import_structures", ".strimport-",
     [](const fs::path& folder, const fs::path& logs) {
         // The CT the structure set belongs to.
         vtest::writeFile(logs / "ct.vma",
                          "set.dicom.repository \\path=" + Fixture("roaddicom") + "\nimport.ct \\segment\n");
         const Outcome r = RunVoren(folder, logs, {"p.vpj", (logs / "ct.vma").string()});
         ASSERT_EQ(r.exit, 0) << r.out;
         ClaimADose(folder);
     },
     "set.dicom.repository \\path=" + Fixture("roaddicom") + "\nimport.structures \\airoutbody \\segment\n"},
};

class SettleElsewhereTest : public ::testing::TestWithParam<Command> {
protected:
    void SetUp() override {
        fs::create_directories(base);
        fs::create_directories(logs);
        fs::permissions(logs, fs::perms::owner_all);
        vtest::writeFile(logs / "setup.vma",
                         "config.simu \\seg=s1s2s3 \\histories=2e4 \\cpus=2 \\refresh=30\n");
        const Outcome made = RunVoren(base, logs, {"p.vpj", (logs / "setup.vma").string()});
        ASSERT_EQ(made.exit, 0) << made.out;
        ClaimADose(base);
        for (const auto& e : fs::directory_iterator(base))
            if (e.path().extension() == ".rtf") fs::remove(e.path());
        fs::remove(base / "DEX.xml");
        const Command& c = GetParam();
        if (c.prepare) c.prepare(base, logs);
        if (HasFatalFailure()) return;
        vtest::writeFile(macro, c.macro + "get.env\n");
        vtest::writeFile(open, "get.env\n");
        before = ProjectData(base, {});
        // The whole change.
        CopyFolder(base, full);
        const Outcome r = RunVoren(full, LogsOf("full"), {"p.vpj", macro.string()});
        ASSERT_EQ(r.exit, 0) << r.out;
        after = ProjectData(full, {base});
        ASSERT_NE(after.at("p.vpj"), before.at("p.vpj"));
    }

    fs::path LogsOf(const std::string& name) { return vtest::LogsFolder(work, name); }

    // What an open of `folder` did, and how it left the folder.
    struct Opened {
        int exit = -1;
        std::string out;
        int end = -1; // 0: the old data, 1: the new, -1: neither
        std::vector<std::string> left;
        bool agree = false; // the project file claims a dose where there is one, and only there
    };
    Opened OpenIn(const fs::path& folder, const std::string& name, const std::vector<fs::path>& copiedFrom) {
        Opened o;
        const Outcome r = RunVoren(folder, LogsOf(name), {"p.vpj", open.string()});
        o.exit = r.exit;
        o.out = r.out;
        const auto data = ProjectData(folder, copiedFrom);
        o.end = data == before ? 0 : data == after ? 1 : -1;
        o.left = HiddenEntries(folder);
        o.agree = ClaimsDose(folder) == fs::exists(folder / "p-dose.f0");
        return o;
    }
    void Expect(const Opened& o, bool cutShort) {
        EXPECT_EQ(o.exit, 0) << o.out;
        EXPECT_GE(o.end, 0) << o.out;
        EXPECT_TRUE(o.left.empty()) << o.left.front();
        EXPECT_TRUE(o.agree);
        EXPECT_EQ(Count(o.out, "The interrupted "), cutShort ? 1u : 0u) << o.out;
        if (cutShort && o.end >= 0) {
            EXPECT_TRUE(Contains(o.out, o.end == 0 ? "was rolled back: the project is as it was before it"
                                                   : "was completed: the project is as it is after it"))
                << o.out;
        }
    }

    vtest::TempDir dir;
    fs::path base = dir / "base", logs = dir / "logs", work = dir / "work", full = work / "full";
    fs::path macro = logs / "change.vma", open = logs / "open.vma";
    std::map<std::string, std::string> before, after;
};

} // namespace

// The command killed before each of its file calls, then the folder copied by
// the user as it was left (cp -a beside it, and to another file system) and
// the copy opened: each copy settles as the folder itself would.
TEST_P(SettleElsewhereTest, AChangeCutShortIsSettledInACopyOfItsFolder) {
    if (HasFatalFailure()) return;
    vtest::OtherFileSystemDir elsewhere(dir.path());
    const fs::path calls = work / "full.calls";
    {
        const fs::path counted = work / "counted";
        CopyFolder(base, counted);
        ASSERT_EQ(
            RunVoren(counted, LogsOf("counted"), {"p.vpj", macro.string()}, FileCalls(counted, 0, calls))
                .exit,
            0);
    }
    const std::size_t n = CallLog(calls).size();
    ASSERT_GT(n, 0u);
    struct Point {
        int killed = -1;
        bool cutShort = false;
        Opened copied, moved;
        bool movedThere = false;
    };
    std::vector<Point> points(n);
    ParallelFor(n, [&](std::size_t i) {
        Point& pt = points[i];
        const std::string name = std::to_string(i + 1);
        const fs::path killed = work / name;
        CopyFolder(base, killed);
        pt.killed =
            RunVoren(killed, LogsOf(name), {"p.vpj", macro.string()}, FileCalls(killed, long(i + 1), {}))
                .exit;
        pt.cutShort = HoldsJournal(killed);
        const fs::path copy = work / (name + "-cp");
        if (vtest::CopyWithCp(killed, copy)) pt.copied = OpenIn(copy, name + "-cp", {killed, base, full});
        if (!elsewhere.Path().empty() && vtest::CopyWithCp(killed, elsewhere.Path() / name)) {
            pt.movedThere = true;
            pt.moved = OpenIn(elsewhere.Path() / name, name + "-there", {killed, base, full});
            fs::remove_all(elsewhere.Path() / name);
        }
        fs::remove_all(killed);
        fs::remove_all(copy);
    });
    std::size_t cutShort = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& pt = points[i];
        SCOPED_TRACE("killed before file call " + std::to_string(i + 1));
        EXPECT_EQ(pt.killed, 1000 + SIGKILL);
        cutShort += pt.cutShort;
        {
            SCOPED_TRACE("copied with cp -a");
            Expect(pt.copied, pt.cutShort);
        }
        if (pt.movedThere) {
            SCOPED_TRACE("copied to another file system");
            Expect(pt.moved, pt.cutShort);
        }
    }
    EXPECT_GT(cutShort, 0u);
}

// ---- What an earlier release left half done

// How the earlier releases made a change of a project's data files: the new
// files made in a staging folder of the command's prefix and six letters,
// its folder ".replaced" made, then the journal of names ("in=" for each new
// file, "away=" for each old one no new file replaces) with the project
// file's size and FNV-1a hash, then each new file moved in (the old one of
// its name aside first), then the old files taken away, then (only the later
// of the two releases) the mark that every file moved, then the project file
// written, which commits the change. One step each.
std::vector<std::function<void(const fs::path&)>>
EarlierReleaseSteps(const fs::path& full, const char* prefix, const std::vector<std::string>& in,
                    const std::vector<std::string>& away, const std::string& oldProject, bool marked) {
    const std::string staging = std::string(prefix) + "Ab12Cd";
    std::vector<std::function<void(const fs::path&)>> steps;
    steps.push_back([=](const fs::path& f) {
        fs::create_directories(f / staging / ".replaced");
        for (const std::string& name : in) fs::copy_file(full / name, f / staging / name);
        std::string journal = "VOREN staged move\nproject=p.vpj\nbefore=" + std::to_string(oldProject.size()) +
                              " " + vtest::Fnv1aHex(oldProject) + "\n";
        for (const std::string& name : in) journal += "in=" + name + "\n";
        for (const std::string& name : away) journal += "away=" + name + "\n";
        vtest::writeFile(f / staging / ".staged-move", journal + "end\n");
    });
    for (const std::string& name : in) {
        steps.push_back([=](const fs::path& f) {
            if (fs::exists(f / name)) fs::rename(f / name, f / staging / ".replaced" / name);
        });
        steps.push_back([=](const fs::path& f) { fs::rename(f / staging / name, f / name); });
    }
    for (const std::string& name : away)
        steps.push_back([=](const fs::path& f) { fs::rename(f / name, f / staging / ".replaced" / name); });
    if (marked)
        steps.push_back([=](const fs::path& f) { vtest::writeFile(f / staging / ".staged-moved", ""); });
    steps.push_back([=](const fs::path& f) {
        vtest::writeFile(f / ".p.vpj.new", vtest::readFile(full / "p.vpj"));
        fs::rename(f / ".p.vpj.new", f / "p.vpj");
    });
    return steps;
}

// The command's change as each of the two earlier releases made it, cut
// short after each of its steps (from the journal to the commit), then the
// project opened by this program: it settles the change as that release did
// (exit 0, all old or all new).
TEST_P(SettleElsewhereTest, AChangeAnEarlierReleaseLeftHalfDoneIsSettledAsThatReleaseDid) {
    if (HasFatalFailure()) return;
    // The files the change moves in (new or changed) and takes away.
    std::vector<std::string> in, away;
    for (const auto& e : fs::directory_iterator(full)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name == "p.vpj" || name == "DEX.xml" || e.path().extension() == ".rtf" ||
            name.ends_with(".lock"))
            continue;
        if (!fs::exists(base / name) || vtest::readFile(base / name) != vtest::readFile(e.path()))
            in.push_back(name);
    }
    for (const auto& e : fs::directory_iterator(base)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && !fs::exists(full / name) && name != "DEX.xml") away.push_back(name);
    }
    std::sort(in.begin(), in.end());
    std::sort(away.begin(), away.end());
    ASSERT_FALSE(in.empty());
    const std::string oldProject = vtest::readFile(base / "p.vpj");
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "the release that marked its moves done" : "the release before it");
        const auto steps = EarlierReleaseSteps(full, GetParam().staging, in, away, oldProject, marked);
        std::vector<Opened> opened(steps.size());
        ParallelFor(steps.size(), [&](std::size_t k) {
            const std::string name = std::string(marked ? "m" : "u") + std::to_string(k + 1);
            const fs::path folder = work / name;
            CopyFolder(base, folder);
            for (std::size_t s = 0; s <= k; ++s) steps[s](folder);
            opened[k] = OpenIn(folder, name, {base, full});
            fs::remove_all(folder);
        });
        for (std::size_t k = 0; k < steps.size(); ++k) {
            SCOPED_TRACE("cut short after step " + std::to_string(k + 1) + " of " +
                         std::to_string(steps.size()));
            Expect(opened[k], true);
            // Before the project file was written, as it was; after, as it became.
            EXPECT_EQ(opened[k].end, k + 1 == steps.size() ? 1 : 0) << opened[k].out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, SettleElsewhereTest, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<Command>& i) {
                             return std::string(i.param.name);
                         });
