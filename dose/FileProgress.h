#pragma once
// The dose-loading progress window ("Dose loading progress") without Qt: the
// load of one dose volume as a process engine that publishes its progress,
// and what the window shows when the load starts and on each tick. The Qt
// window (dose/ui/FileProgressDlg.h) runs the engine on a worker thread and
// renders the views below; the routines that load a project's volumes use it
// through the user interface's file progress sink.
#include "dose/DosVolume.h"
#include "model/ProcessEngine.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace voren {

// Loads one dose volume (TDosVolume::LoadFromFile) as the work of a process
// engine. The work may run on a worker thread, so it tells its state through
// the atomics below only; the volume itself is read again on the calling
// thread once the run has returned.
class TDoseLoadEngine : public TProcessEngine {
public:
    TDoseLoadEngine(std::string_view title, TDosVolume& vol);

    std::atomic<double> Progress{0.0}; // voxels read so far
    std::atomic<double> MaxSize{0.0};  // voxels to read: the volume's count, or more when the loader says so
    std::atomic<int32_t> Error{0};     // the volume's error, set when the load has ended

    void DoProcess() override;

private:
    TDosVolume& vol_;
};

// The window: 538 x 114 pixels without border, opacity 240/255, a label, a
// bar and a two-frame animation (frames 3 and 4 of a 64 x 64 image list), a
// tick every 200 ms. It closes with 1 (OK) or 3 (abort).
class TFileProgressModel {
public:
    static constexpr int Width = 538;
    static constexpr int Height = 114;
    static constexpr double Alpha = 240.0 / 255.0;
    static constexpr int TickMs = 200;
    static constexpr int FrameSize = 64;
    static constexpr int FirstFrame = 3;
    static constexpr int LastFrame = 4;
    static constexpr int ResultOk = 1;
    static constexpr int ResultAbort = 3;

    struct View {
        std::string Caption;
        int64_t BarMax = 1;
        int64_t BarPos = 0;
        int Frame = -1;     // the animation frame to show; -1: keep the one shown
        bool Done = false;  // the load is over: the window closes with Result
        int Result = 0;     // ResultOk or ResultAbort when Done
    };

    // The state of a load on one tick.
    struct Sample {
        bool Stoped = false; // the work has ended
        double Progress = 0;
        double MaxSize = 0;
        int32_t Error = 0;
    };
    // The state of any engine: a dose load's own figures, else its Position
    // in percent of 100.
    static Sample SampleOf(const TProcessEngine& engine);

    // The start of a load of `voxels` voxels: "<Title>... 0%", the bar at 0
    // of `voxels`, the animation at its first frame.
    View Start(std::string_view title, int64_t voxels);
    // One tick: a stopped load closes the window (abort when it has an error);
    // otherwise the bar follows the progress (its maximum grows with MaxSize),
    // the caption shows "<Title>... 45.0 %", an error closes the window with
    // abort, and the animation moves on (frames 3 and 4 in turn).
    View Tick(const Sample& s);

    const std::string& Title() const { return title_; }

private:
    View view_;
    std::string title_;
    int bird_ = FirstFrame;
};

} // namespace voren
