#pragma once
// The one thread that owns the user interface. Message sending, message boxes
// and event processing belong to it; the checks below catch calls from workers.

namespace voren {

// Makes the calling thread the GUI thread. By default it is the thread that
// started the program.
void MarkGuiThread();

// True on the GUI thread.
bool OnGuiThread();

// Ends the program with `what` on standard error when called from another
// thread than the GUI thread: a programming error that must not go unnoticed.
void RequireGuiThread(const char* what);

} // namespace voren
