// Helper program for the split and merge tests: work that must run in a
// process of its own, so that a crash shows as this program's end by a
// signal, or under a limit that the test program must not take on.
//
//   vtest_merge_child split-cut PROJECT N AT KEEP ERRORFILE
//     Splits PROJECT/src.IAEAphsp into PROJECT/Proc1 ... ProcN and cuts the
//     source to KEEP bytes while it runs: at the first poll that follows the
//     progress text "to partition AT", or (AT 0) at the poll after part 1 was
//     created. The split's error text goes to ERRORFILE. Exit code 0: the
//     split failed after the cut; 1: it succeeded; 2: the source was never cut.
//
//   vtest_merge_child merge-log-limit PROJECT N LIMIT
//     Merges the tally phase spaces "tally" of PROJECT/Proc1 ... ProcN, none
//     of them completed, into the project P1 (log P1s2.log) with a limit of
//     LIMIT bytes on the files it writes (SIGXFSZ ignored). Writes the
//     outcome's message and the errors reported; exit code 0 when the merge
//     failed and its message carries the note that the log could not keep
//     the failure, 1 otherwise.
#include "model/Format.h"
#include "run/RunFeedback.h"
#include "run/SimSplitMerge.h"
#include "support/testsupport.h"

#include <charconv>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace voren;

namespace {

class CuttingFeedback : public RunFeedback {
public:
    CuttingFeedback(fs::path file, int64_t atPart, uintmax_t keep)
        : file_(std::move(file)), atPart_(atPart), keep_(keep), progress_(Format("to partition %d", {atPart})) {}
    void Text(std::string_view t) override {
        if (!t.empty()) last_ = std::string(t);
    }
    bool Poll() override {
        const bool now = atPart_ == 0 ? polls_ == 1 : last_.find(progress_) != std::string::npos;
        if (!done && now) {
            fs::resize_file(file_, keep_);
            done = true;
        }
        ++polls_;
        return false;
    }
    bool done = false;

private:
    fs::path file_;
    int64_t atPart_;
    uintmax_t keep_;
    std::string progress_;
    std::string last_;
    int64_t polls_ = 0;
};

class ErrorFeedback : public RunFeedback {
public:
    void Error(const std::string& t) override { errors.push_back(t); }
    std::vector<std::string> errors;
};

bool Number(const char* text, int64_t& v) {
    const std::string s(text);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::vector<fs::path> Folders(const fs::path& project, int64_t n) {
    std::vector<fs::path> v;
    for (int64_t k = 1; k <= n; ++k) v.push_back(project / ("Proc" + std::to_string(k)));
    return v;
}

void Say(const std::string& text) {
    const std::string t = text + "\n";
    [[maybe_unused]] const ssize_t n = ::write(1, t.data(), t.size());
}

int SplitCut(const fs::path& project, int64_t parts, int64_t atPart, int64_t keep, const fs::path& errorFile) {
    TPsfSplitRequest r;
    r.caption = Format("Partitioning PSF for %d CPUs.", {parts});
    r.oPath = project;
    r.oName = "src";
    r.dPath = Folders(project, parts);
    r.dName.assign(r.dPath.size(), "src");
    r.partitions = static_cast<int32_t>(parts);
    r.historeq = -1;
    CuttingFeedback fb(project / "src.IAEAphsp", atPart, static_cast<uintmax_t>(keep));
    std::vector<double> pi;
    std::string error;
    const bool ok = SplitPhaseSpace(r, fb, pi, error);
    vtest::writeFile(errorFile, error);
    return ok ? 1 : (fb.done ? 0 : 2);
}

int MergeLogLimit(const fs::path& project, int64_t parts, int64_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 91;
    TMergeRequest r;
    r.ProjectFolder = project;
    r.Id = "P1";
    r.DoseTally = false;
    r.TallyPSFName = "tally";
    r.LogName = "P1s2.log";
    const auto folders = Folders(project, parts);
    for (size_t i = 0; i < folders.size(); ++i) {
        TMergeProcess p;
        p.Proc = static_cast<int32_t>(i + 1);
        p.Folder = folders[i];
        p.Completed = false;
        r.Processes.push_back(p);
    }
    ErrorFeedback fb;
    const TMergeOutcome out = IntegrateResults(r, fb);
    Say("message: " + out.Message);
    for (const std::string& e : fb.errors) Say("error: " + e);
    const std::string note = "Error: The run log cannot keep this failure: ";
    const bool reported = !out.Ok && fb.errors.size() == 2 && fb.errors[1].rfind(note, 0) == 0 &&
                          out.Message.find("\n" + fb.errors[1]) != std::string::npos &&
                          out.Message.rfind("Error: Unable to integrate simulation results\n", 0) == 0;
    return reported ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 90;
    const std::string mode = argv[1];
    int64_t n = 0, a = 0, b = 0;
    if (mode == "split-cut" && argc == 7 && Number(argv[3], n) && Number(argv[4], a) && Number(argv[5], b) && n > 0)
        return SplitCut(argv[2], n, a, b, argv[6]);
    if (mode == "merge-log-limit" && argc == 5 && Number(argv[3], n) && Number(argv[4], a) && n > 0 && a > 0)
        return MergeLogLimit(argv[2], n, a);
    return 90;
}
