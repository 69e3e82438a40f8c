// Merging the processes' dose reports into "<Id>-dose.f0": history-weighted
// means, quadrature uncertainties, the tail, and the reports that must fail.
#include "merge_support.h"
#include "model/FileUtils.h"

#include <cmath>
#include <omp.h>
#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <functional>
#include <random>

using namespace voren;
namespace fs = std::filesystem;
using mtest::RecordingFeedback;
using mtest::Report;

namespace {

// A project folder "P1" with a CT header of `voxels` voxels and one process
// folder per report.
struct DoseSetup {
    vtest::TempDir dir;
    std::vector<Report> reports;
    TMergeRequest req;
    int voxels;

    // The seed is fixed, so every run of a test sees the same doses and a failure can be repeated.
    // The constructor also writes the reports, and a test that changes them afterwards has to call
    // WriteReports again.
    DoseSetup(int processes, int voxels0, uint32_t seed = 5) : voxels(voxels0) {
        mtest::WriteCTHeader(dir.path(), "P1", voxels, 1, 1);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        req.ProjectFolder = dir.path();
        req.Id = "P1";
        req.DoseTally = true;
        req.ReportName = "voxel-dose.rep";
        req.LogName = "P1s3.log";
        for (int k = 1; k <= processes; ++k) {
            Report r;
            for (int i = 0; i < voxels; ++i) {
                // Voxels 3, 10, 17 and so on get no dose, to cover zeros in the merge. The others
                // spread over four decades, from 1e-12 to 1e-8, so an error that is small in
                // absolute terms still shows in the relative comparison.
                const double d = i % 7 == 3 ? 0.0 : std::pow(10.0, -12 + 4 * u(rng));
                r.dose.push_back(d);
                // The uncertainty is 1 to 21 percent of the dose and therefore zero where the dose
                // is zero.
                r.unc.push_back(d * (0.01 + 0.2 * u(rng)));
            }
            // The histories differ from process to process, 10973, 20946, 30919 and so on, so a
            // plain mean without weights would not match the expected values.
            r.histories = 1000 + 9973 * k;
            r.time = 5.0 * k;
            r.speed = static_cast<double>(r.histories) / r.time;
            r.sigma = 1.5 + 0.25 * k;
            reports.push_back(r);
            TMergeProcess p;
            p.Proc = k;
            p.Folder = dir / ("Proc" + std::to_string(k));
            p.Completed = true;
            // The figures of the final report and the running sums describe the same run here, so
            // it does not matter to these tests which of them is used. FinalFigures gives them
            // different values to tell them apart.
            p.lastHist = r.histories;
            p.lastTime = r.time;
            p.lastSpeed = r.speed;
            p.lastSigma = r.sigma;
            p.sumHist = static_cast<double>(r.histories);
            p.sumTime = r.time;
            p.sumSpeed = r.speed;
            p.sumSigma = std::pow(static_cast<double>(r.histories) * r.sigma, 2);
            req.Processes.push_back(p);
        }
        WriteReports();
    }
    // Rewrites the files of all processes from the reports in memory. A file that a test has
    // edited directly loses that edit, so such edits must come after the last call.
    void WriteReports() {
        for (size_t k = 0; k < reports.size(); ++k) {
            fs::create_directories(req.Processes[k].Folder);
            vtest::writeFile(ReportFile(k), mtest::ReportText(reports[k]));
        }
    }
    fs::path ReportFile(size_t k) const { return req.Processes[k].Folder / req.ReportName; }
    fs::path Result() const { return dir / "P1-dose.f0"; }
};

// The merge as written in the report's numbers (the reports hold 6 significant digits).
std::pair<double, double> Expected(const DoseSetup& s, int voxel) {
    // Takes each process's histories as its weight. With 1000 and 3000 histories, doses of 2 and 4
    // and uncertainties of 0.4 each, the dose is 14000 / 4000 = 3.5 and the uncertainty is
    // sqrt(400^2 + 1200^2) / 4000 = 0.316.
    double n = 0, d = 0, u = 0;
    for (size_t k = 0; k < s.reports.size(); ++k) {
        // A process that is left out must not add to the weights either, or the mean would come
        // out too low.
        if (!s.req.Processes[k].Completed) continue;
        double dk = 0, uk = 0;
        // The value goes through the report's text format and back because the merge sees only the
        // rounded text, not the double in memory.
        ParseDouble(Format("%3.6e", {s.reports[k].dose[voxel]}), dk);
        ParseDouble(Format("%3.6e", {s.reports[k].unc[voxel]}), uk);
        const double h = static_cast<double>(s.reports[k].histories);
        n += h;
        d += h * dk;
        u += (h * uk) * (h * uk);
    }
    return {d / n, std::sqrt(u) / n};
}

void ExpectClose(double got, double want, double rel, const std::string& what) {
    // The tolerance is relative to the expected value, so it shrinks to 1e-300 for a voxel without
    // dose: there the merge has to give zero, not merely something small.
    EXPECT_LE(std::fabs(got - want), rel * std::fabs(want) + 1e-300) << what << ": " << got << " vs " << want;
}

} // namespace

TEST(DoseMerge, WeightedMeanAndQuadratureUncertainty) {
    struct Case {
        const char* name;
        int processes, voxels;
        std::string eol;
    };
    const Case cases[] = {
        {"two processes", 2, 50, "\n"},
        {"five processes, CR LF", 5, 321, "\r\n"},
        {"twelve processes, CR", 12, 64, "\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoseSetup s(c.processes, c.voxels);
        // The constructor has already written the reports with the default line ends, so they are
        // written again after the change.
        for (Report& r : s.reports) r.eol = c.eol;
        s.WriteReports();
        RecordingFeedback fb;
        const TMergeOutcome out = IntegrateResults(s.req, fb);
        ASSERT_TRUE(out.Ok) << out.Message;
        EXPECT_TRUE(fb.errors.empty());
        const auto data = mtest::DataOf(s.Result());
        ASSERT_EQ(data.size(), static_cast<size_t>(c.voxels));
        for (int i = 0; i < c.voxels; ++i) {
            const auto [d, u] = Expected(s, i);
            // The merged file has six decimals in the mantissa of the dose and three in that of
            // the uncertainty, which limits the relative rounding error to 5e-7 and 5e-4. The
            // tolerances are twelve times that.
            ExpectClose(data[i].first, d, 6e-6, "dose " + std::to_string(i));
            ExpectClose(data[i].second, u, 6e-3, "uncertainty " + std::to_string(i));
        }
        // Hidden files left in the project folder would be remains of the merge. The call to
        // front() in the message is evaluated only when the check fails, that is, when the list is
        // not empty.
        EXPECT_TRUE(mtest::Hidden(s.dir.path()).empty()) << mtest::Hidden(s.dir.path()).front();
    }
}

TEST(DoseMerge, SameFileOnOneThreadAndOnMany) {
    // Reports in groups (the last one partly filled), rows in blocks and
    // chunks: the data crosses block boundaries, the last block is partly
    // filled, and a block may hold the header or the trailer only.
    struct Case {
        const char* name;
        int processes, voxels;
        std::string eol;
    };
    const Case cases[] = {
        {"nine reports, three blocks", 9, 9000, "\n"},
        {"one group", 2, 4093, "\n"},
        {"trailer alone in the last block", 5, 8186, "\n"},
        {"23 reports, a partly filled group, CR LF", 23, 5000, "\r\n"},
        {"61 reports", 61, 700, "\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoseSetup s(c.processes, c.voxels);
        for (Report& r : s.reports) r.eol = c.eol;
        s.WriteReports();
        std::string one;
        // The file made on one thread is the reference, and the others must equal it byte for
        // byte. That rules out any summation order that depends on how the work is shared out.
        for (int threads : {1, 3, 16}) {
            SCOPED_TRACE(threads);
            omp_set_num_threads(threads);
            RecordingFeedback fb;
            const TMergeOutcome out = IntegrateVoxels(s.req, fb);
            // The thread count is a setting of the whole process, so it is put back before the
            // first assertion that can leave the test early. Otherwise later tests would run with
            // it.
            omp_set_num_threads(omp_get_num_procs());
            ASSERT_TRUE(out.Ok) << out.Message;
            const std::string merged = vtest::readFile(s.Result());
            if (one.empty())
                one = merged;
            else
                EXPECT_TRUE(merged == one);
        }
        const auto data = mtest::DataOf(s.Result());
        ASSERT_EQ(data.size(), static_cast<size_t>(c.voxels));
        // Equal files on every thread count could still be equally wrong, so the first, middle and
        // last voxels are compared with the independent calculation.
        for (int i : {0, c.voxels / 2, c.voxels - 1}) {
            const auto [d, u] = Expected(s, i);
            ExpectClose(data[i].first, d, 6e-6, "dose " + std::to_string(i));
            ExpectClose(data[i].second, u, 6e-3, "uncertainty " + std::to_string(i));
        }
    }
}

TEST(DoseMerge, LateFaultFailsAlikeOnAnyThreadCount) {
    // A fault in a late block of a report in the last group, while the
    // threads have parsed blocks beyond it: the same error on any number of
    // threads, and the old result stays.
    struct Case {
        const char* name;
        std::function<void(DoseSetup&)> spoil;
        std::string says;
    };
    const Case cases[] = {
        {"a data line that is no number",
         [](DoseSetup& s) {
             std::string t = mtest::ReportText(s.reports[12]);
             // The marker line has 18 characters including its line end, so this lands on the
             // first data line. The loop then skips 9000 of them. With 6 header lines before the
             // data, the line replaced is 6 + 9001 = 9007, the number expected in the message.
             size_t at = t.find("# Dose : +-2sigma\n") + 18;
             for (int k = 0; k < 9000; ++k) at = t.find('\n', at) + 1;
             t.replace(at, t.find('\n', at) - at, "1.0E-5 abc");
             vtest::writeFile(s.ReportFile(12), t);
         },
         "Line 9007 of the dose report"},
        {"a truncated report",
         [](DoseSetup& s) {
             // 6 header lines and 8500 data lines make 8506, the last line that the message can
             // name.
             s.reports[11].dataLines = 8500;
             s.reports[11].trailer = false;
             s.WriteReports();
         },
         "ends after line 8506"},
        {"a report cut inside a data line",
         [](DoseSetup& s) {
             // Half of the text ends far short of the 12000 data lines that the other reports
             // have.
             const std::string t = mtest::ReportText(s.reports[10]);
             vtest::writeFile(s.ReportFile(10), t.substr(0, t.size() / 2));
         },
         "different numbers of data lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With 13 reports, the spoiled ones at index 10, 11 and 12 are the last three, and their
        // faults lie thousands of lines into the data.
        DoseSetup s(13, 12000);
        c.spoil(s);
        std::string first;
        for (int threads : {1, 3, 16}) {
            SCOPED_TRACE(threads);
            // The old result is written anew for each thread count, so a run that damaged it
            // cannot hide behind an earlier one.
            vtest::writeFile(s.Result(), "old dose\n");
            omp_set_num_threads(threads);
            RecordingFeedback fb;
            const TMergeOutcome out = IntegrateVoxels(s.req, fb);
            omp_set_num_threads(omp_get_num_procs());
            EXPECT_FALSE(out.Ok);
            EXPECT_NE(out.Message.find(c.says), std::string::npos) << out.Message;
            // The message from the single-threaded run comes first and becomes the one that the
            // others must repeat word for word. If threads reported whichever fault they met
            // first, the message could change from run to run.
            if (first.empty()) first = out.Message;
            EXPECT_EQ(out.Message, first);
            EXPECT_EQ(vtest::readFile(s.Result()), "old dose\n");
            EXPECT_TRUE(mtest::Hidden(s.dir.path()).empty()) << mtest::Hidden(s.dir.path()).front();
        }
    }
}

TEST(DoseMerge, AgreesWithNumpy) {
    // Process 4 is left out, and the arguments below skip it as well, so the script and the merge
    // work on the same six reports.
    DoseSetup s(7, 2000, 11);
    s.req.Processes[3].Completed = false; // left out: not in the weights either
    RecordingFeedback fb;
    const TMergeOutcome out = IntegrateResults(s.req, fb);
    ASSERT_TRUE(out.Ok) << out.Message;
    // The skip comes after the merge was asserted, so a broken merge still fails on a machine
    // without numpy.
    if (!mtest::NumpyAvailable(s.dir.path()))
        GTEST_SKIP() << "/usr/bin/python3 with numpy is not available: the independent check did not run";
    // The third argument is a placeholder for the comma-separated histories, which the loop fills
    // in. The report paths are appended in the same loop, so the n-th weight belongs to the n-th
    // file.
    std::vector<std::string> args{mtest::Script("dose_oracle.py").string(), (s.dir / "ref.txt").string(), ""};
    for (size_t k = 0; k < s.reports.size(); ++k) {
        if (!s.req.Processes[k].Completed) continue;
        args[2] += (args[2].empty() ? "" : ",") + std::to_string(s.reports[k].histories);
        args.push_back(s.ReportFile(k).string());
    }
    const ExitStatus st = mtest::RunToEnd(mtest::kPython, args, s.dir / "oracle.log");
    ASSERT_TRUE(st.Success()) << vtest::readFile(s.dir / "oracle.log");
    const auto ref = mtest::DataOf(s.dir / "ref.txt");
    const auto data = mtest::DataOf(s.Result());
    // The sizes must agree first, because the loop indexes both lists by the same position.
    ASSERT_EQ(ref.size(), data.size());
    for (size_t i = 0; i < ref.size(); ++i) {
        ExpectClose(data[i].first, ref[i].first, 6e-6, "dose " + std::to_string(i));
        ExpectClose(data[i].second, ref[i].second, 6e-3, "uncertainty " + std::to_string(i));
    }
}

TEST(DoseMerge, HeaderLinesAndTail) {
    DoseSetup s(3, 10);
    s.req.Processes[2].Completed = false;
    RecordingFeedback fb;
    const TMergeOutcome out = IntegrateVoxels(s.req, fb);
    ASSERT_TRUE(out.Ok) << out.Message;
    ASSERT_EQ(out.Notes.size(), 1u);
    EXPECT_NE(out.Notes[0].find("Process 3 did not complete"), std::string::npos);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(s.Result(), lines));
    // The first report's comment lines, then the merged data lines, then the tail.
    std::vector<std::string> first;
    ReadTextLines(s.ReportFile(0), first);
    // A report starts with six comment lines, and the merged file takes them from the first
    // process.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[i], first[i]) << i;
    EXPECT_EQ(lines[6].find('#'), std::string::npos) << lines[6];
    const auto [d0, u0] = Expected(s, 0);
    // Fixes the exact text of a merged data line, whereas the other tests compare values within a
    // tolerance.
    EXPECT_EQ(lines[6], Format("%3.6e %2.3e", {d0, u0}));
    // The processes' own performance reports are not copied.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "# Performance report"), 0);
    // Only processes 1 and 2 count: 10973 + 20946 = 31919 histories.
    const double N = static_cast<double>(s.reports[0].histories + s.reports[1].histories);
    // Speeds add up because the processes ran side by side: 10973 / 5 + 20946 / 10 = 2194.6 +
    // 2094.6 = 4289.2 histories per second.
    const double speed = static_cast<double>(s.reports[0].histories) / s.reports[0].time +
                         static_cast<double>(s.reports[1].histories) / s.reports[1].time;
    // The processes' uncertainties, 1.75 and 2.0, are combined like those of a voxel: multiplied
    // by the histories, squared, added and divided by the squared total.
    const double s2 = (std::pow(s.reports[0].histories * s.reports[0].sigma, 2) +
                       std::pow(s.reports[1].histories * s.reports[1].sigma, 2)) /
                      (N * N);
    const std::vector<std::string> tail{"# ",
                                        "# The dose was integrated from 2 parallel simulation processes. ",
                                        "# ",
                                        "# ",
                                        "# ",
                                        "# Final performance report",
                                        "#   No. of histories simulated [N]:",
                                        "#      " + Format("%12.0f", {N}),
                                        "#   Speed (histories/s):",
                                        "#      " + Format("%6.2f", {speed}),
                                        "#   Average uncertainty (above 1/2 max score) in % [uncert]:",
                                        "#      " + Format("%6.3f", {std::sqrt(s2)}),
                                        "#   Intrinsic efficiency [N*uncert^2]^-1:",
                                        "#      " + Format("%3.6e", {1 / (s2 * N)}),
                                        "#   Absolute efficiency [t*uncert^2]^-1:",
                                        "#      " + Format("%3.6e", {speed / (s2 * N)}),
                                        "# ",
                                        "# Have a nice day."};
    // With 6 comment lines and 10 voxels in front of it, the tail begins at index 16.
    ASSERT_EQ(lines.size(), 6 + 10 + tail.size());
    for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(lines[16 + i], tail[i]) << i;
    // The dose loaders find the histories in the last bytes of the file.
    std::string end;
    // The histories line must lie within the last 370 bytes. Text added to the tail after that
    // line could push it out of reach, so this check guards the length of the tail as well as its
    // wording.
    ASSERT_TRUE(ReadFileTail(s.Result(), end, 370));
    EXPECT_EQ(GetFloatAfterKey("#   No. of histories simulated [N]:", SplitTextLines(end), 1), N);
}

// A full disk for this process: files may not grow beyond `bytes` (writes
// fail with EFBIG, SIGXFSZ ignored) until the object goes away.
class FileSizeLimit {
public:
    // Ignoring the signal comes before lowering the limit, because the default action of SIGXFSZ
    // ends the process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit keeps its old value, since a process
        // without privileges could not raise it again in the destructor.
        rlimit rl{bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &rl);
    }
    // Undone in reverse order: the limit is lifted first, so the default signal action never
    // returns while the limit is still low.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another object
    // still relies on them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

TEST(DoseMerge, BadReportsFailAndLoseNothing) {
    struct Case {
        const char* name;
        std::function<void(DoseSetup&)> spoil;
        const char* says;
    };
    const Case cases[] = {
        {"a truncated report",
         [](DoseSetup& s) {
             // Process 2 keeps 20 of its 40 data lines, so it disagrees with the other two
             // reports.
             s.reports[1].dataLines = 20;
             s.reports[1].trailer = false;
             s.WriteReports();
         },
         "numbers of data lines"},
        {"a report cut inside its last data line",
         [](DoseSetup& s) {
             const std::string t = mtest::ReportText(s.reports[2]);
             vtest::writeFile(s.ReportFile(2), t.substr(0, t.find("# Performance") - 8));
         },
         "is incomplete"},
        {"a report without its performance report",
         [](DoseSetup& s) {
             s.reports[0].trailer = false;
             s.WriteReports();
         },
         "is incomplete"},
        {"a missing report", [](DoseSetup& s) { fs::remove(s.ReportFile(1)); }, "voxel-dose.rep"},
        {"a report with one extra header line",
         [](DoseSetup& s) {
             // The extra header line moves the data down by one, so the reports no longer
             // correspond line by line and must not be added up.
             s.reports[2].extraHeaderLines = 1;
             s.WriteReports();
         },
         "do not match at line"},
        {"a report with one data line more",
         [](DoseSetup& s) {
             s.reports[0].dose.push_back(1);
             s.reports[0].unc.push_back(1);
             s.WriteReports();
         },
         ""},
        {"all reports one data line shorter than the CT",
         [](DoseSetup& s) {
             // All reports agree with one another at 39 data lines, so only the comparison with
             // the 40 voxels of the CT header can reveal the fault.
             for (Report& r : s.reports) r.dataLines = static_cast<size_t>(s.voxels - 1);
             s.WriteReports();
         },
         "voxels"},
        {"a data line that is no number",
         [](DoseSetup& s) {
             std::string t = mtest::ReportText(s.reports[1]);
             const size_t at = t.find("# Dose : +-2sigma\n") + 18;
             // The first number on the line is valid and the second is not, so both columns have
             // to be checked.
             t.replace(at, t.find('\n', at) - at, "1.0E-5 abc");
             vtest::writeFile(s.ReportFile(1), t);
         },
         "is not a dose"},
        {"a data line with one number",
         [](DoseSetup& s) {
             std::string t = mtest::ReportText(s.reports[0]);
             const size_t at = t.find("# Dose : +-2sigma\n") + 18;
             t.replace(at, t.find('\n', at) - at, "1.0E-5");
             vtest::writeFile(s.ReportFile(0), t);
         },
         "is not a dose"},
        {"no history at all",
         [](DoseSetup& s) {
             // The report files stay intact here. The weights come from the request, and a total
             // of zero would make every mean a division by zero.
             for (auto& p : s.req.Processes) p.lastHist = 0;
         },
         "no history"},
        {"the CT header is missing", [](DoseSetup& s) { fs::remove(s.dir / "P1.ctvh"); }, "P1.ctvh"},
        // The merged file may not grow beyond 512 bytes (set around the merge below).
        {"the disk is full", [](DoseSetup&) {}, "P1-dose.f0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoseSetup s(3, 40);
        c.spoil(s);
        // The copies are taken after the reports were spoiled, so the comparison at the end shows
        // that the merge left its inputs exactly as it found them.
        std::vector<std::string> reports;
        for (size_t k = 0; k < 3; ++k) reports.push_back(vtest::readFile(s.ReportFile(k)));
        vtest::writeFile(s.Result(), "old dose\n");
        RecordingFeedback fb;
        // The limit applies to every file this process writes, so it surrounds the merge alone and
        // is lifted before the checks. A data line takes 23 bytes, so 40 voxels need 920 and
        // cannot fit into 512.
        std::optional<FileSizeLimit> full;
        if (std::string(c.name) == "the disk is full") full.emplace(512);
        const TMergeOutcome out = IntegrateResults(s.req, fb);
        full.reset();
        EXPECT_FALSE(out.Ok);
        EXPECT_NE(out.Message.find(c.says), std::string::npos) << out.Message;
        // The message names the folder of the first process, which tells the user where the
        // unmerged results still are.
        EXPECT_NE(out.Message.find(s.req.Processes[0].Folder.string()), std::string::npos) << out.Message;
        EXPECT_EQ(fb.errors.size(), 1u);
        // The old result has to survive whichever step fails, including one that happens while the
        // new file is being written.
        EXPECT_EQ(vtest::readFile(s.Result()), "old dose\n");
        EXPECT_TRUE(mtest::Hidden(s.dir.path()).empty()) << mtest::Hidden(s.dir.path()).front();
        for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(vtest::readFile(s.ReportFile(k)) == reports[k]) << k;
        // A failed outcome must block the removal: the process folders still hold the reports, and
        // deleting them would lose the simulation.
        EXPECT_FALSE(RemoveProcessFoldersAfterMerge(out, s.req.Processes));
        for (const auto& p : s.req.Processes) EXPECT_TRUE(fs::is_directory(p.Folder));
    }
}

TEST(DoseMerge, LeftOutReportIsNotRead) {
    DoseSetup s(3, 30);
    s.req.Processes[1].Completed = false;
    // With one data line instead of 30, this report could not be merged with the others. The merge
    // succeeds only if it leaves the file out.
    vtest::writeFile(s.ReportFile(1), "# killed engine\n1.0 2.0\n");
    RecordingFeedback fb(true);
    const TMergeOutcome out = IntegrateResults(s.req, fb);
    ASSERT_TRUE(out.Ok) << out.Message;
    const auto data = mtest::DataOf(s.Result());
    ASSERT_EQ(data.size(), 30u);
    const auto [d, u] = Expected(s, 17);
    ExpectClose(data[17].first, d, 6e-6, "dose");
    ExpectClose(data[17].second, u, 6e-3, "uncertainty");
    ASSERT_EQ(fb.lines.size(), 1u);
    EXPECT_EQ(fb.lines[0], "Integrating the dose ");
    EXPECT_EQ(fb.lineDepth, 0);
}

// With a single process there is nothing to average, so the report is taken over byte for byte,
// without the rounding of a merge or a new tail. It must still be complete and come from a
// completed process.
TEST(DoseMerge, SingleReportIsCopiedUnchanged) {
    struct Case {
        const char* name;
        size_t dataLines;
        bool completed;
        bool ok;
    };
    const Case cases[] = {
        {"whole", SIZE_MAX, true, true},
        {"truncated", 12, true, false},
        {"not completed", SIZE_MAX, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoseSetup s(1, 25);
        s.reports[0].dataLines = c.dataLines;
        s.WriteReports();
        s.req.Processes[0].Completed = c.completed;
        vtest::writeFile(s.Result(), "old dose\n");
        RecordingFeedback fb;
        const TMergeOutcome out = IntegrateResults(s.req, fb);
        ASSERT_EQ(out.Ok, c.ok) << out.Message;
        // On success the result equals the report exactly; in both failing cases the earlier dose
        // stays in place.
        EXPECT_EQ(vtest::readFile(s.Result()), c.ok ? vtest::readFile(s.ReportFile(0)) : "old dose\n");
        EXPECT_TRUE(mtest::Hidden(s.dir.path()).empty()) << mtest::Hidden(s.dir.path()).front();
    }
}

TEST(DoseMerge, FinalFigures) {
    // Two completed processes and one left out; the figures of the tail from
    // the final reports, those of the log from the sums.
    std::vector<TMergeProcess> procs(3);
    procs[0].Completed = true;
    procs[0].lastHist = 1000;
    procs[0].lastTime = 10;
    // This speed must not be used, because the process has a final time: its speed is 1000 / 10 =
    // 100.
    procs[0].lastSpeed = 999;
    procs[0].lastSigma = 2;
    procs[0].sumHist = 1000;
    procs[0].sumTime = 20;
    procs[0].sumSpeed = 50;
    procs[0].sumSigma = 4e6;
    procs[1].Completed = true;
    procs[1].lastHist = 3000;
    procs[1].lastTime = 0; // no time: its speed as reported
    procs[1].lastSpeed = 150;
    procs[1].lastSigma = 1;
    procs[1].sumHist = 3000;
    procs[1].sumTime = 30;
    procs[1].sumSpeed = 77;
    procs[1].sumSigma = 9e6;
    // If this process were counted, the total would be 9000 histories instead of 4000.
    procs[2].Completed = false;
    procs[2].lastHist = 5000;
    procs[2].sumHist = 5000;
    const TDoseFigures f = CalculateFinalDoseParams(procs);
    EXPECT_DOUBLE_EQ(f.N, 4000);
    EXPECT_DOUBLE_EQ(f.speed, 100 + 150);
    // From the final reports, (1000 * 2)^2 = 4e6 and (3000 * 1)^2 = 9e6, divided by 4000^2, give
    // 0.8125. The intrinsic efficiency is then 1 / 3250 and the absolute one 250 / 3250.
    EXPECT_DOUBLE_EQ(f.sigma2, (4e6 + 9e6) / 16e6);
    EXPECT_DOUBLE_EQ(f.intrinsic, 1 / (f.sigma2 * 4000));
    EXPECT_DOUBLE_EQ(f.absolute, 250 / (f.sigma2 * 4000));
    EXPECT_TRUE(f.valid);
    const TDoseFigures g = CalculateFieldDoseParams(procs);
    EXPECT_DOUBLE_EQ(g.N, 4000);
    // The first speed is 1000 / 20 = 50 from the sums. The second process has a summed time of 30,
    // which would give 100, but the choice depends on its final time of 0, so the summed speed of
    // 77 is taken and the total is 127.
    EXPECT_DOUBLE_EQ(g.speed, 1000.0 / 20 + 77); // process 2 has no final time
    EXPECT_DOUBLE_EQ(g.sigma2, 13e6 / 16e6);
    // Nothing simulated: no figures, no division by zero.
    procs[0].lastHist = procs[1].lastHist = 0;
    // The third process still has 5000 histories but did not complete, so the total is zero. The
    // efficiency is then NaN, and valid has to be checked before the figures are used.
    const TDoseFigures z = CalculateFinalDoseParams(procs);
    EXPECT_FALSE(z.valid);
    EXPECT_TRUE(std::isnan(z.intrinsic));
}
