// The program started by a user, under valgrind's memory checker: its main
// window comes up on the X display with the Simulation Manager docked on its
// page, is closed by its close box, and the program ends, touching no memory
// it does not own on the way (the windows and the run control behind the
// Simulation Manager are freed in an order in which none reaches another that
// is gone).
#include "support/memcheck.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

struct TopWindow {
    Window id = 0;
    std::string name;
};

// The top-level windows of process `pid` that are shown on `d`.
std::vector<TopWindow> ShownWindowsOf(Display* d, pid_t pid) {
    std::vector<TopWindow> shown;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    if (pidAtom == 0) return shown;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return shown;
    for (unsigned int i = 0; i < n; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool hasPid = XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                               &format, &items, &after, &data) == Success &&
                            data && format == 32 && items == 1 &&
                            *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
        if (data) XFree(data);
        XWindowAttributes a{};
        if (!hasPid || !XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        TopWindow w;
        w.id = children[i];
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            w.name = name;
            XFree(name);
        }
        shown.push_back(w);
    }
    if (children) XFree(children);
    return shown;
}

// What a window manager sends when the user clicks a window's close box.
void ClickCloseBox(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

// Whether process `pid` has ended (a child not yet reaped).
bool Ended(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
}

} // namespace

TEST(ProgramMemcheck, TheMainWindowShownAndClosedByItsCloseBoxEndsWithoutAnInvalidAccess) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr) << "an X display is needed (xvfb-run -a)";
    vtest::TempDir dir;
    vtest::VorenOptions o;
    o.cwd = dir.path();
    o.out = dir / "output.txt";
    o.env = {{"VOREN_APPDIR", vtest::ProgramAppDir()}, {"QT_QPA_PLATFORM", "xcb"}};
    const fs::path log = dir / "memcheck.txt";
    o.launcher = vtest::MemcheckLauncher(log);
    vtest::VorenProcess p({}, o);
    ASSERT_GT(p.Pid(), 0);

    // The main window is up and the splash has gone (the checker makes the
    // program many times slower).
    Window main = 0;
    const bool up = vtest::PollUntil(
        [&] {
            if (Ended(p.Pid())) return true;
            const std::vector<TopWindow> shown = ShownWindowsOf(d, p.Pid());
            if (shown.size() != 1 || shown[0].name.rfind("VOREN ", 0) != 0) return false;
            main = shown[0].id;
            return true;
        },
        std::chrono::minutes(10));
    ASSERT_TRUE(up && main != 0) << vtest::MemcheckErrors(log) << vtest::readFile(dir / "output.txt");
    ClickCloseBox(d, main);

    const int exit = p.Wait(std::chrono::minutes(10));
    XCloseDisplay(d);
    EXPECT_EQ(exit, 0) << vtest::MemcheckErrors(log) << vtest::readFile(dir / "output.txt");
    EXPECT_EQ(vtest::MemcheckErrors(log), "");
}
