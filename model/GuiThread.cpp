#include "model/GuiThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace voren {

namespace {
// Dynamic initialisation runs before main, on the program's first thread.
std::atomic<std::thread::id> g_guiThread{std::this_thread::get_id()};
} // namespace

void MarkGuiThread() {
    g_guiThread.store(std::this_thread::get_id());
}

bool OnGuiThread() {
    return g_guiThread.load() == std::this_thread::get_id();
}

void RequireGuiThread(const char* what) {
    if (OnGuiThread()) return;
    std::fputs("VOREN: called outside the GUI thread: ", stderr);
    std::fputs(what ? what : "?", stderr);
    std::fputs("\n", stderr);
    std::abort();
}

} // namespace voren
