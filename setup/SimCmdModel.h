#pragma once
// The in-flight change dialog ("In flight simulation control") without Qt:
// new history and time limits, a new refresh time of the partial reports, or
// a stop at the next report, for a running simulation. The caller fills the
// record, shows the dialog and on OK reads `csP` and `comStop` back; the
// dialog touches neither the project nor the processes.
//
// OK may close exactly when every enabled edit holds a valid value, or when
// the stop box is checked (a stop needs no limits). Values typed but invalid
// are never stored: the record keeps the caller's or the last valid values.
#include "model/EditCheck.h"
#include "model/SimData.h"

#include <string>
#include <string_view>

namespace voren {

class SimCmdModel {
public:
    struct Range {
        double lo, hi;
    };
    static constexpr Range HistRange{0, 1e14};
    static constexpr Range TimeRange{0, 1e14};
    static constexpr Range RefreshRange{30, 2e7};
    static constexpr Range SigmaRange{0, 200};

    // In: the current limits; out: the new ones.
    TSimParams csP;
    double csigma = 0;       // dose uncertainty shown, never editable
    bool comStop = false;    // out: stop at the next update
    bool upTimeOnly = false; // in: only the refresh time may change

    struct Edit {
        std::string Text;
        bool Enabled = false;
        bool Valid = true; // drawn red when not
        std::string Hint;
    };
    struct View {
        bool cbHist = false, cbTime = false, cbSig = false; // the stop mode, never enabled
        Edit edHist, edTime, edSig, edRTime;
        bool cbStop = false;
        bool OkEnabled = false;
    };

    // Showing: the stop mode's boxes, the values as the record holds them,
    // OK disabled until something changes.
    void Begin(const TSimParams& p, double sigma, bool timeOnly);

    EditCheck SetHist(std::string_view text);
    EditCheck SetTime(std::string_view text);
    EditCheck SetRTime(std::string_view text);
    EditCheck SetSig(std::string_view text);
    void SetStop(bool checked);

    // The dialog may close with OK.
    bool IsValid() const;
    // Cancel always closes.
    void Cancel() { cancelled_ = true; }
    bool CanClose() const { return cancelled_ || IsValid(); }

    View GetView() const { return view_; }

private:
    EditCheck Check(Edit& e, std::string_view text, Range r, double& store);
    void Update();

    View view_;
    bool touched_ = false;
    bool cancelled_ = false;
};

// "lo .. hi" as the edits' hints show a range.
std::string RangeHint(SimCmdModel::Range r);

} // namespace voren
