// What a macro step deletes, seen from the outside: the program as a process
// on a project with a dose (s1 to s3 active, s3 simulated and calculated, its
// report and log in the folder). A simulate that fails after its start, a
// phantom or a CT import whose project save fails, and a data-exchange file
// that cannot be written must leave the project file and the files agreeing:
// nothing goes before the project file that no longer claims it is
// committed, and no file of an earlier run stands for this one.
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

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

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The text of the first element `tag` of DEX.xml; "<none>" without it.
std::string DexValue(const fs::path& folder, const std::string& tag) {
    const std::string xml = vtest::readFile(folder / "DEX.xml");
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const auto b = xml.find(open);
    const auto e = b == std::string::npos ? b : xml.find(close, b);
    return e == std::string::npos ? std::string("<none>") : xml.substr(b + open.size(), e - b - open.size());
}

// Every entry under `dir` with its content, but for the files each run
// writes anew (its data-exchange file and console copies).
std::map<std::string, std::string> Files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        const std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_directory())
            out[rel] = "<folder>";
        else if (name != "DEX.xml" && it->path().extension() != ".rtf")
            out[rel] = vtest::readFile(it->path());
    }
    return out;
}

void ExpectUnchanged(const std::map<std::string, std::string>& before, const fs::path& dir) {
    const auto after = Files(dir);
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

// The project file claims the dose: s3 simulated and calculated.
bool ClaimsDose(const fs::path& folder) {
    const std::string vpj = vtest::readFile(folder / "p.vpj");
    return Contains(vpj, "SEGMENT(4)simulated=1") && Contains(vpj, "SEGMENT(4)calculated=1");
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
        Replace(vpj, "SEGMENT(4)simulated=0", "SEGMENT(4)simulated=1");
        Replace(vpj, "SEGMENT(4)calculated=0", "SEGMENT(4)calculated=1");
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
        const auto before = Files(folder);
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
        const auto before = Files(folder);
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

// The program killed at each point of an import.ct (after its journal, after
// each rename, once all are done, once the project file is committed, once
// the change is kept): the next VOREN that opens the project finds the old
// project file with every old file, or the new one with the new CT, and
// nothing else.
TEST_F(ReplaceOrderTest, AnImportKilledAtAnyPointIsSettledWhenTheProjectIsOpenedNext) {
    const std::string series = (vtest::fixturesDir() / "ctseries" / "hfs").string();
    const fs::path import = logs / "import.vma", open = logs / "open.vma";
    vtest::writeFile(import, "set.dicom.repository \\path=" + series + "\nimport.ct\n");
    vtest::writeFile(open, "get.env\n");
    fs::path folder = Fresh();
    const auto before = Files(folder);
    Outcome r = RunVoren(folder, logs, {"p.vpj", import.string()});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    ASSERT_EQ(RunVoren(folder, logs, {"p.vpj", open.string()}).exit, 0);
    const auto after = Files(folder);
    ASSERT_NE(after.at("p.vpj"), before.at("p.vpj"));
    ASSERT_FALSE(after.count("p-dose.f0"));

    // False when the run never reached the point (it ended as the first did).
    auto killedAt = [&](const std::string& point) {
        SCOPED_TRACE(point);
        folder = Fresh();
        r = RunVoren(folder, logs, {"p.vpj", import.string()}, {{"VOREN_TEST_KILL_AT", point}});
        if (r.exit == 0) return false;
        EXPECT_EQ(r.exit, 1000 + SIGKILL) << r.out << r.err;
        const Outcome next = RunVoren(folder, logs, {"p.vpj", open.string()});
        EXPECT_EQ(next.exit, 0) << next.out << next.err;
        const bool committed = point == "saved" || point == "kept";
        ExpectUnchanged(committed ? after : before, folder);
        EXPECT_EQ(ClaimsDose(folder), HasDose(folder));
        return true;
    };
    EXPECT_TRUE(killedAt("journal"));
    int renames = 0;
    while (killedAt("move-" + std::to_string(renames + 1))) ++renames;
    // The volume, the old one aside, the reference data, the dose and its log aside, ...
    EXPECT_GE(renames, 5);
    for (const char* point : {"moved", "saved", "kept"}) EXPECT_TRUE(killedAt(point)) << point;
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

} // namespace
