#pragma once
// One outside program run as a child process: started directly from an
// absolute program path with an argument vector (never through a shell), in
// its own working folder and process group, with standard input read from a
// file and standard output and error written to a file. Every descriptor of
// the parent stays closed in the child except 0, 1 and 2.
//
// A child never outlives VOREN: it gets the parent-death signal SIGKILL
// before its exec (and ends at once when VOREN is already gone), and every
// child not yet reaped can be killed with its group from a signal handler
// (KillAllChildGroups). The parent-death signal follows the thread that
// started the child, so children are started from the GUI thread only.
//
// The group is set by the child and by the parent, and the child is listed
// for KillAllChildGroups before the parent takes signals again. An exec that
// fails reports its errno through a close-on-exec pipe, so the report does
// not depend on vfork's shared memory.
//
// All calls are non-blocking. Termination signals the whole process group
// (SIGTERM, a grace period, SIGKILL) and reaps the child on a background
// reaper, so no caller ever waits for a child to die. What a child leaves
// behind in its group is killed when the child's own end is seen, whether
// it was terminated or ended by itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace voren {

// How a child ended.
struct ExitStatus {
    enum class Kind {
        NotEnded,  // not started, or still running
        Exited,    // ended by itself with `code`
        Signaled,  // killed by signal `signal` (a crash or an outside kill)
        Terminated // stopped by Terminate(); its end is reaped in the background
    };
    Kind kind = Kind::NotEnded;
    int code = 0;
    int signal = 0;

    // True only for a normal end with exit code 0.
    bool Success() const { return kind == Kind::Exited && code == 0; }
    // "exit code 3", "signal 11 (Segmentation fault)", "terminated", "running".
    std::string Text() const;
};

struct ChildProcessOptions {
    std::filesystem::path program;    // absolute path of the executable
    std::vector<std::string> args;    // arguments after the program name
    std::filesystem::path workDir;    // working folder; empty: the parent's
    std::filesystem::path stdinFile;  // empty: the parent's standard input
    std::filesystem::path stdoutFile; // standard output and error; empty: the parent's
};

class ChildProcess {
public:
    // Size of one block read by ReadFromStdOut without readFull.
    static constexpr std::size_t OutputBlock = 65535;
    static constexpr std::chrono::milliseconds DefaultGrace{2000};

    ChildProcess() = default;
    // Starts at once; test ErrorCode() afterwards.
    explicit ChildProcess(const ChildProcessOptions& options);
    // A child that still runs is terminated (non-blocking); an ended one is reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the child. Relative input and output names are taken in workDir.
    // The input file is opened before anything is spawned, so a missing input
    // means no child. False, with ErrorCode() set (an errno value), when no
    // child was started. A process object starts at most one child.
    bool Start(const ChildProcessOptions& options);

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // The errno value of the last failed step; 0 when none.
    int ErrorCode() const { return errorCode_; }
    // Text of ErrorCode(), empty when 0.
    std::string ErrorText() const;

    // Non-blocking: true while the child has not ended. Reaps the child when it
    // has ended and keeps its exit status.
    bool IsRunning();
    const ExitStatus& Status() const { return status_; }

    // Appends to `chunk` what the child wrote to its output file since the last
    // call: at most one block of OutputBlock bytes, or everything with readFull.
    // The output file itself always keeps the child's complete output.
    // False when there is no output file or it cannot be read (ErrorCode set).
    bool ReadFromStdOut(std::string& chunk, bool readFull);
    // The last read reached the end of what was available.
    bool OutputDischarged() const { return outputDischarged_; }
    // Bytes of output handed out so far.
    std::uint64_t OutputOffset() const { return outputOffset_; }

    // Stops the child and everything it started (its process group): SIGTERM
    // now, SIGKILL after `grace` if still alive, reaped in the background.
    // Returns at once. Does nothing when the child has already ended.
    void Terminate(std::chrono::milliseconds grace = DefaultGrace);

    // Lets a running child go on by itself: it is reaped in the background when
    // it ends and is no longer stopped when this object goes away (it still
    // ends with VOREN).
    void Detach();

    const ChildProcessOptions& Options() const { return options_; }

private:
    ChildProcessOptions options_;
    std::filesystem::path outPath_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int errorCode_ = 0;
    ExitStatus status_;
    std::uint64_t outputOffset_ = 0;
    bool outputDischarged_ = false;
};

// The system's text for an errno value (locale-independent English).
std::string GetLastErrorText(int errorCode);

// SIGKILL to the process group of every child started and not yet reaped.
// Async-signal-safe: for a termination signal that must end the program at once.
void KillAllChildGroups() noexcept;
// Waits at most `limit` until every child not yet reaped has ended (ended
// children stay unreaped); true when none runs.
bool WaitAllChildrenEnded(std::chrono::milliseconds limit);

// Raises the soft limit on open descriptors to the hard one (a merge keeps a
// file of every process open). Children started afterwards get the soft
// limit back that the program was started with. False when it cannot.
bool RaiseDescriptorLimit();
// The limit on open descriptors now (the soft one; -1 for none) and how many
// are open.
int64_t DescriptorLimit();
int64_t OpenDescriptorCount();

// Starts children with fork instead of vfork, as sanitizer builds do (for
// tests of the start-up path).
void UseForkForChildren(bool on);

} // namespace voren
