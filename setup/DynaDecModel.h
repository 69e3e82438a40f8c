#pragma once
// The "Dynalog decoding" dialog's state: the chosen machine logs, the figures
// it shows, the sampling controls with their record count, the selected
// beam's statistics, its fluence maps with the profiles of a leaf row, and the
// plan rebuilt from the logs (the only change to the project).
#include "model/EditCheck.h"
#include "model/Records.h"
#include "setup/LogAnalysis.h"
#include "setup/LogFluence.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace voren {

class TColorLUT;
class TProject;

inline constexpr const char* kMaskedPatientName = "*************";
// The fluence picture: three maps side by side, each in a square of this side.
inline constexpr int32_t kFluenceSquare = 256;
inline constexpr int32_t kFluenceMapX[3] = {108, 364, 620};
inline constexpr int32_t kFluenceImageWidth = 620 + kFluenceSquare;
// The difference map's colour window, %.
inline constexpr double kDifferenceWindow = 3.0;

struct DynaDecView {
    std::string PatientName, ShowCaption = "Show";
    std::string PatientID, Version, PlanUID, Date, Leaves = "0";
    std::string TotalRecords, ActualRecords, BeamRecords, BeamMaxDose, RMS;
    std::string MaxLeafError, ForLeaf, AtRecord;
    std::vector<std::string> Beams;
    int32_t Beam = -1;
    bool FromExpected = false;
    bool Uniform = false;
    std::string SamplingTime;
    int32_t SamplingMin = 50; // minimum and increment of the sampling time, ms
    bool ApplyTolerance = false;
    std::string ToleranceText = "0";
    bool ResetAngles = false;
    bool SamplingTimeEnabled = false, ToleranceEnabled = true, SegmentEnabled = true;
    bool Busy = false; // a walk runs: Refresh, the sampling panel and the beam list are off
    bool PagesVisible = false;
    bool CreateEnabled = false;
    std::vector<std::string> Errors; // the error panel
    ErrorMethod Method = ErrorMethod::Maximum;
    bool LogScale = false;
    int32_t ProgressPercent = -1; // -1: the bar is hidden
    std::string ProgressText;
};

// The leaf row marked on the fluence picture.
struct LeafMark {
    int32_t Leaf = -1;     // -1: none
    int32_t MapRow = -1;   // the map row of its upper edge
    double Top = 0;        // its upper edge below the map's top, cm
    double Width = 0;      // cm
};

// A map as 24-bit pixels (R, G, B per pixel, row 0 at the top).
struct MapPicture {
    int32_t W = 0, H = 0;
    std::vector<uint8_t> RGB;
};
// The colours of a map in the window lo..hi through `lut` (gray when null):
// black where MapColourIndex gives none.
MapPicture MapToRGB(const FluenceMap& m, double lo, double hi, const TColorLUT* lut);

class DynaDecModel {
public:
    explicit DynaDecModel(TProject& project);

    // Runs pending window events during walks; false stops the walk.
    std::function<bool()> KeepGoing;
    // The view changed during a long step (progress).
    std::function<void()> Changed;

    const DynaDecView& View() const { return v_; }
    // Back to the state before any file choice.
    void Reset();

    // The interactive start with the chosen files: loading and checks, the
    // overall figures, the record count and the first beam with its fluence.
    bool Start(const std::vector<std::filesystem::path>& files);
    bool Started() const { return started_; }

    void ToggleShowName();
    EditCheck SetBeam(int32_t slot);
    EditCheck SetFromExpected(bool on);
    EditCheck SetUniform(bool on);
    EditCheck SetSamplingTime(const std::string& text);
    EditCheck SetApplyTolerance(bool on);
    EditCheck SetToleranceText(const std::string& text);
    EditCheck SetResetAngles(bool on);
    EditCheck SetErrorMethod(ErrorMethod m);
    void SetLogScale(bool on);
    // "Refresh": the selected beam's statistics and fluence.
    bool Refresh();

    // The number of records the current sampling emits; -1 after a failed walk.
    int32_t Recount();
    int32_t RealSeg() const { return realSeg_; }

    // A click on the fluence picture at row y: the leaf row under it and its profiles.
    bool SelectRow(int32_t y);
    const LeafMark& Mark() const { return mark_; }
    // Pixels per map row in the picture.
    int32_t Scale() const;
    const std::vector<double>& ProfileX() const { return px_; }
    const std::vector<double>& ActualProfile() const { return pa_; }
    const std::vector<double>& ExpectedProfile() const { return pe_; }
    const std::vector<double>& DifferenceProfile() const { return pd_; }

    // "Save TXT": "expected.dat" and "actual.dat" in the project folder.
    bool SaveProfiles(std::string& error) const;

    enum class CreateResult { Rebuilt, TooManyRecords, Failed };
    // "Create Plan from dynalogs": rebuilds the project's fields and announces it (1047).
    CreateResult CreatePlan();
    bool CanClose() const { return iCanClose_; }
    void Cancel() { iCanClose_ = true; }

    const MachineLogSet& Logs() const { return set_; }
    const LogGlobals& Globals() const { return g_; }
    const LogBeamStats& Stats() const { return stats_; }
    const BeamFluence& Fluence() const { return fluence_; }
    bool HasFluence() const { return fluence_.Expected.W > 0 && fluence_.Expected.H > 0; }
    const std::vector<double>& LeafEdgesOfPlan() const { return edges_; }

private:
    ReconstructOptions Options() const;
    void ApplyTolerance();
    void ShowGlobals();
    void ShowCount();
    void SamplingRules();
    bool SetActive(bool withFluence);
    void Progress(int32_t percent, const std::string& text);
    void Error(LogMsgKind k, const std::string& text);
    bool Busy() const { return set_.ProcessingFlg || onRefresh_; }

    TProject& project_;
    MachineLogSet set_;
    LogGlobals g_;
    LogBeamStats stats_;
    BeamFluence fluence_;
    std::vector<double> edges_;
    DynaDecView v_;
    LeafMark mark_;
    std::vector<double> px_, pa_, pe_, pd_;
    int32_t delta_ = 1;
    int32_t realSeg_ = 0;
    bool showName_ = false;
    bool started_ = false;
    bool onRefresh_ = false;
    bool iCanClose_ = true;
    // Progress of a walk: records handled of `total_`, shown in tenths.
    int64_t done_ = 0, total_ = 0;
    int32_t shownTenth_ = -1;
};

} // namespace voren
