#pragma once
// What the progress window, the busy window and the info window show, without
// Qt: the Qt forms in run/ui bind their widgets to these models and call them
// from their timers. The work itself runs on a worker thread (TBackgroundWork)
// while the window polls.
#include "model/ProcessEngine.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace voren {

// Runs one function on its own thread; Finished() tells when it has returned.
// The destructor waits for it.
class TBackgroundWork {
public:
    explicit TBackgroundWork(std::function<void()> work);
    ~TBackgroundWork();
    TBackgroundWork(const TBackgroundWork&) = delete;
    TBackgroundWork& operator=(const TBackgroundWork&) = delete;

    bool Finished() const { return finished_.load(); }
    // Waits for the function to return.
    void Join();

private:
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// The progress window of a process engine: 456 x 88 pixels without border;
// the visible panel is the top 456 x 75; label at (24, 9), bar at (20, 28),
// 413 x 17; a tick every 100 ms.
struct TProgDlgModel {
    static constexpr int Width = 456;
    static constexpr int Height = 88;
    static constexpr int PanelHeight = 75;
    static constexpr int LabelX = 24;
    static constexpr int LabelY = 9;
    static constexpr int BarX = 20;
    static constexpr int BarY = 28;
    static constexpr int BarWidth = 413;
    static constexpr int BarHeight = 17;
    static constexpr int TickMs = 100;
    static constexpr double Alpha = 230.0 / 255.0;

    struct View {
        bool BarVisible = false;
        int Bar = 0; // 0 to 100
        int LabelTop = LabelY;
        std::string Label;
    };

    // When the work starts: the bar at 0 and the title; with a bar the label
    // sits at the top, without one at half the height less 20.
    static View Start(const TProcessEngine& engine);
    // On a tick while the work runs: the bar at the integer part of Position
    // (0 to 100) and "<Title>... 45.0 %", or "<Title>... " without a bar.
    static View Tick(const TProcessEngine& engine);
};

// The busy window: runs one Boolean function once visible and animates a
// picture and a line of dots, a tick a second.
class TExecDlgModel {
public:
    static constexpr int Width = 341;
    static constexpr int Height = 74;
    static constexpr int PanelHeight = 75;
    static constexpr int FrameSize = 64;
    static constexpr int Frames = 5;
    static constexpr int TickMs = 1000;

    std::string MSGStr;      // the message shown
    int count = 0;           // dots shown after the message, 0 to 3
    int bird = 0;            // index of the next frame
    bool Force2stop = false; // cleared at each start
    bool EndExec = false;    // the function has returned
    bool ExecErr = false;    // the function returned false
    std::string Label;       // the label's text

    // Starts a run: false (nothing changes) while a run is going.
    bool Start();
    bool Running() const { return running_; }
    // The function has returned `result`.
    void Finished(bool result);
    // One tick: true when the window stops now (the function has returned);
    // otherwise `frame` is the frame to draw and the dots move on.
    bool Tick(int& frame);

private:
    bool running_ = false;
};

// The info window ("Refreshing the DRR..."): closes on the first 100 ms tick
// after CloseDlg has become true. CloseDlg may be set from any thread.
struct TInfoDlgModel {
    static constexpr int Width = 219;
    static constexpr int Height = 41;
    static constexpr int TickMs = 100;
    std::string InfoMsg = "Refreshing the DRR...";
    std::atomic<bool> CloseDlg{false};
};

} // namespace voren
