/*
 * Runs a dose load as a process engine and turns its state into what a progress window shows. The
 * loader's callback copies its figures into atomics, SampleOf reads them into a plain Sample, and
 * Tick derives the next view from that sample and the previous view. Start must come before the
 * first Tick, since it sets the title and the bar's range.
 */
#include "dose/FileProgress.h"

#include "model/Format.h"

#include <algorithm>
#include <climits>

namespace voren {

TDoseLoadEngine::TDoseLoadEngine(std::string_view title, TDosVolume& vol)
    : TProcessEngine(title, true), vol_(vol) {}

void TDoseLoadEngine::DoProcess() {
    // At least 1, so an empty volume does not divide by zero below.
    const double total = std::max<double>(1.0, static_cast<double>(vol_.VoxelCount()));
    MaxSize = total;
    Progress = 0.0;
    Error = 0;
    vol_.OnProgress = [this, total](const TDosVolume& v) {
        Progress = v.Process.Progress;
        MaxSize = std::max(total, v.Process.MaxSize);
        Position = std::clamp(v.Process.Progress * 100.0 / std::max(total, v.Process.MaxSize), 0.0, 100.0);
    };
    // Clears the callback on every exit, exceptions included, because it captures this engine and
    // the volume can outlive it.
    struct Release {
        TDosVolume& vol;
        ~Release() { vol.OnProgress = nullptr; }
    } release{vol_};
    vol_.LoadFromFile();
    Progress = vol_.Process.Progress;
    // The error is published before the engine says it has stopped.
    Error = vol_.Error;
    StopProcess();
}

TFileProgressModel::Sample TFileProgressModel::SampleOf(const TProcessEngine& engine) {
    Sample s;
    // Read before Error: a sample that sees the stop then also sees the final error.
    s.Stoped = engine.Stoped.load();
    if (const auto* load = dynamic_cast<const TDoseLoadEngine*>(&engine)) {
        s.Progress = load->Progress.load();
        s.MaxSize = load->MaxSize.load();
        s.Error = load->Error.load();
    } else {
        s.Progress = engine.Position.load();
        s.MaxSize = 100.0;
    }
    return s;
}

TFileProgressModel::View TFileProgressModel::Start(std::string_view title, int64_t voxels) {
    title_ = std::string(title);
    bird_ = FirstFrame;
    view_ = View{};
    view_.Caption = title_ + "... 0%";
    view_.BarMax = std::max<int64_t>(1, voxels);
    view_.BarPos = 0;
    view_.Frame = FirstFrame;
    return view_;
}

TFileProgressModel::View TFileProgressModel::Tick(const Sample& s) {
    View v = view_;
    v.Frame = -1;
    // Bar and caption stay as the last tick left them.
    if (s.Stoped) {
        v.Done = true;
        v.Result = s.Error != 0 ? ResultAbort : ResultOk;
        view_ = v;
        return v;
    }
    // The maximum only grows during a load; 450 of 1000 voxels gives "45.0 %".
    if (s.MaxSize > static_cast<double>(v.BarMax)) v.BarMax = Trunc(s.MaxSize, v.BarMax);
    v.BarPos = std::clamp<int64_t>(Trunc(s.Progress, v.BarPos), 0, v.BarMax);
    v.Caption = title_ + "... " +
                Format("%2.1f", {static_cast<double>(v.BarPos) * 100.0 / static_cast<double>(v.BarMax)}) + " %";
    if (s.Error != 0) {
        v.Done = true;
        v.Result = ResultAbort;
    }
    v.Frame = bird_;
    bird_ = bird_ >= LastFrame ? FirstFrame : bird_ + 1;
    view_ = v;
    return v;
}

} // namespace voren
