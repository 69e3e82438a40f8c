// The termination signals: the decision per signal, and the real handlers in
// a helper program of their own (tests/shell/helpers/vtest_signals.cpp).
#include "run/ChildProcess.h"
#include "shell/TerminationSignals.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace voren;
using namespace voren::shell;

namespace {

// 'S' a signal, 'E' the clean-up ended; the steps the signals take.
struct StateCase {
    const char* name;
    // Read from left to right on a fresh state.
    const char* events;
    // One step per 'S' and none for 'E': "SES" expects two steps.
    std::vector<SignalStep> steps;
    bool running; // a clean-up runs at the end
    // Once an emergency has begun it stays so: in "SSES" the 'E' after the second signal does not
    // reset the state, and the third signal gives Bound instead of Notify.
    bool emergency;
};

TEST(TerminationState, EachSignalTakesTheStepOfWhatIsGoingOn) {
    using S = SignalStep;
    const StateCase cases[] = {
        {"one signal", "S", {S::Notify}, true, false},
        {"a second during the clean-up", "SS", {S::Notify, S::Emergency}, false, true},
        {"a second after the clean-up has ended", "SES", {S::Notify, S::Notify}, true, false},
        {"many, each after the clean-up has ended", "SESESES", {S::Notify, S::Notify, S::Notify, S::Notify}, true,
         false},
        {"three at once", "SSS", {S::Notify, S::Emergency, S::Bound}, false, true},
        {"four at once", "SSSS", {S::Notify, S::Emergency, S::Bound, S::Bound}, false, true},
        {"an ended clean-up does not take an emergency back", "SSES", {S::Notify, S::Emergency, S::Bound}, false,
         true},
        {"an end without a signal changes nothing", "ES", {S::Notify}, true, false},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state per case, since an emergency is not undone by CleanUpEnded.
        TerminationState st;
        std::vector<SignalStep> steps;
        for (const char* e = c.events; *e; ++e) {
            if (*e == 'S') steps.push_back(st.OnSignal());
            else st.CleanUpEnded();
        }
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(st.CleanUpRunning(), c.running);
        EXPECT_EQ(st.EmergencyBegun(), c.emergency);
    }
}

// The helper with its folder; its output (standard output and error) in out.txt.
class SignalHelper {
public:
    // The tests declare the TempDir before the helper, so the helper object is destroyed first,
    // while its folder object still exists.
    SignalHelper(const fs::path& dir, const std::string& mode) : dir_(dir) {
        ChildProcessOptions o;
        o.program = vtest::binDir() / "vtest_signals";
        o.args = {dir.string(), mode};
        o.workDir = dir;
        o.stdoutFile = dir / "out.txt";
        p_.Start(o);
    }
    bool Started() const { return p_.Started(); }
    std::string Out() const { return vtest::readFile(dir_ / "out.txt"); }
    // Waits for the line or for the end of the helper, whichever comes first. The output is read
    // once more afterwards because the wait also succeeds when the helper has ended, with or
    // without the line. Only the end of the line is matched, so text may stand before it.
    bool Says(const std::string& line) {
        return vtest::PollUntil([&] { return Out().find(line + "\n") != std::string::npos || !p_.IsRunning(); }) &&
               Out().find(line + "\n") != std::string::npos;
    }
    void Send(int sig) { ::kill(p_.Pid(), sig); }
    // Waits for the helper to end by itself and sends it nothing; a helper that is still running
    // fails the test here.
    ExitStatus End() {
        EXPECT_TRUE(vtest::PollUntil([&] { return !p_.IsRunning(); }));
        return p_.Status();
    }

private:
    fs::path dir_;
    ChildProcess p_;
};

bool Contains(const std::string& s, std::string_view part) {
    return s.find(part) != std::string::npos;
}

TEST(TerminationSignals, ASignalAfterAnEndedCleanUpIsAFirstOneAgain) {
    vtest::TempDir dir;
    SignalHelper h(dir.path(), "answer");
    ASSERT_TRUE(h.Started());
    ASSERT_TRUE(h.Says("ready"));
    h.Send(SIGTERM);
    // This wait makes the second SIGTERM a first one again: sent before the clean-up has ended, it
    // would take the Emergency step, as in "SS" above.
    ASSERT_TRUE(h.Says("answered 1")) << h.Out();
    h.Send(SIGTERM);
    const ExitStatus st = h.End();
    EXPECT_TRUE(st.Success()) << st.Text() << "\n" << h.Out();
    EXPECT_TRUE(Contains(h.Out(), "request 2\n"));
    EXPECT_FALSE(Contains(h.Out(), EmergencyExitNote));
    // The emergency clean-up did not run.
    EXPECT_TRUE(fs::is_directory(dir / "Proc1"));
    // The emergency clean-up removes Proc1 and writes DEX.txt, as the next test checks, so both
    // must be untouched here.
    EXPECT_FALSE(fs::exists(dir / "DEX.txt"));
}

TEST(TerminationSignals, SignalsDuringTheCleanUpEndTheProgramWithTheEmergencyCleanUp) {
    struct Case {
        const char* name;
        std::vector<int> signals;
        bool afterRequest; // the next signal only once the first has been seen
    };
    // Signals sent without waiting are three different ones, because a standard signal that is
    // already pending is not queued a second time. Two SIGTERMs therefore need the wait between
    // them.
    const Case cases[] = {
        {"a second one during the clean-up", {SIGTERM, SIGTERM}, true},
        {"three within a moment", {SIGTERM, SIGINT, SIGHUP}, false},
        {"a third one during the emergency clean-up", {SIGHUP, SIGINT, SIGTERM}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        SignalHelper h(dir.path(), "hold");
        ASSERT_TRUE(h.Started());
        ASSERT_TRUE(h.Says("ready"));
        // Only the first signal is waited for; in the third case SIGTERM follows SIGINT at once
        // and so may arrive during the emergency clean-up.
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            h.Send(c.signals[i]);
            if (c.afterRequest && i == 0) {
                ASSERT_TRUE(h.Says("request 1")) << h.Out();
            }
        }
        const ExitStatus st = h.End();
        // A helper killed by the signal itself would show another kind; it has to leave through
        // its own exit.
        EXPECT_EQ(st.kind, ExitStatus::Kind::Exited) << st.Text();
        EXPECT_EQ(st.code, 7) << h.Out();
        EXPECT_TRUE(Contains(h.Out(), EmergencyExitNote)) << h.Out();
        // The emergency clean-up ran to its end before the program ended.
        EXPECT_FALSE(fs::exists(dir / "Proc1"));
        // The whole content is compared, so a further signal may neither cut the file short nor
        // make the clean-up write it twice.
        EXPECT_EQ(vtest::readFile(dir / "DEX.txt"), "stopped\n");
    }
}

TEST(TerminationSignals, TheHandlerNeitherBlocksOnAFullPipeNorChangesErrno) {
    vtest::TempDir dir;
    SignalHelper h(dir.path(), "errno");
    ASSERT_TRUE(h.Started());
    // No signal is sent from here and no "ready" is awaited: the helper runs this mode alone, and
    // a handler that blocked would show as a helper that does not end.
    const ExitStatus st = h.End();
    EXPECT_TRUE(st.Success()) << st.Text();
    EXPECT_EQ(h.Out(), "errno kept\n");
}

} // namespace
