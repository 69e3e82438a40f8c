#include "run/BusyModels.h"

#include "model/Format.h"

namespace voren {

// ---- background work ----

TBackgroundWork::TBackgroundWork(std::function<void()> work)
    : thread_([this, w = std::move(work)] {
          try {
              if (w) w();
          } catch (...) {
              // The work reports its own failures; nothing may leave the thread.
          }
          finished_.store(true);
      }) {}

TBackgroundWork::~TBackgroundWork() {
    Join();
}

void TBackgroundWork::Join() {
    if (thread_.joinable()) thread_.join();
}

// ---- progress window ----

TProgDlgModel::View TProgDlgModel::Start(const TProcessEngine& engine) {
    View v;
    v.Bar = 0;
    v.BarVisible = engine.ProgressBarFlg.load();
    v.LabelTop = v.BarVisible ? LabelY : Height / 2 - 20;
    v.Label = engine.Title;
    return v;
}

TProgDlgModel::View TProgDlgModel::Tick(const TProcessEngine& engine) {
    View v;
    v.BarVisible = engine.ProgressBarFlg.load();
    v.LabelTop = v.BarVisible ? LabelY : Height / 2 - 20;
    if (v.BarVisible) {
        v.Bar = ClampTruncToInt32(engine.Position.load(), 0, 100);
        v.Label = engine.Title + "... " + Format("%2.1f", {static_cast<double>(v.Bar)}) + " %";
    } else {
        v.Label = engine.Title + "... ";
    }
    return v;
}

// ---- busy window ----

bool TExecDlgModel::Start() {
    if (running_) return false;
    running_ = true;
    count = 0;
    Label = MSGStr;
    EndExec = false;
    Force2stop = false;
    return true;
}

void TExecDlgModel::Finished(bool result) {
    ExecErr = !result;
    EndExec = true;
    bird = 3;
}

bool TExecDlgModel::Tick(int& frame) {
    if (EndExec) {
        running_ = false;
        return true;
    }
    frame = bird;
    ++bird;
    if (bird > 4) bird = 3;
    ++count;
    if (count < 4) {
        Label += ".";
    } else {
        Label = MSGStr;
        count = 0;
    }
    return false;
}

} // namespace voren
