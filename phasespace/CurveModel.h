#pragma once
// The curve panel of the phase-space window without its chart: the series of
// every mode (profiles through the map, the energy and angular distributions
// of each ring, the radial distribution, each with its error bars) rebuilt by
// Force2Update with their points, and the axis rules applied before a draw.
#include "dose/CurveCharting.h"
#include "dose/DoseCurve.h"
#include "dose/Slice.h"
#include "phasespace/Analysis.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace voren::phasespace {

enum TChartModes : int32_t { cmEmpty, cmEnergy, cmAngle, cmProfile, cmRProfile };

inline constexpr int32_t kMaxGraphRings = 15;

struct TCurveSeries {
    std::string Title;
    TColor Colour = 0;
    bool ErrorBars = false;
    CurvePoints Points;
};

// The left axis as the chart draws it, and both axis titles.
struct TCurveAxes {
    std::string LeftTitle = "particle per history/cm2 ";
    std::string BottomTitle = "Position [cm]";
    bool Fixed = false; // else automatic
    double Minimum = 0, Maximum = 1, Increment = 0;
    bool Logarithmic = false;
};

class TCurveModel {
public:
    // Series slots.
    static constexpr int32_t kProfileX = 0, kProfileY = 1, kProfileXSig = 2, kProfileYSig = 3;
    static constexpr int32_t kEnergy0 = 4, kEnergySig0 = kEnergy0 + kMaxGraphRings;
    static constexpr int32_t kAngle0 = kEnergySig0 + kMaxGraphRings, kAngleSig0 = kAngle0 + kMaxGraphRings;
    static constexpr int32_t kRadial = kAngleSig0 + kMaxGraphRings, kRadialSig = kRadial + 1;
    static constexpr int32_t kSeriesCount = kRadialSig + 1;

    // Colours ($00BBGGRR).
    static constexpr TColor kErrorColour = 0xBBBB00, kProfileXColour = 0xFF4433, kProfileYColour = 0x3344FF,
                            kEnergyCurrent = 0x44FF44, kEnergyOther = 0x33AA33, kAngleCurrent = 0x44FFFF,
                            kAngleOther = 0x33AAAA;

    TCurveModel();

    int32_t Type = 0; // particle type: 0 electrons, 1 photons, 2 positrons
    TChartModes ChartMode = cmProfile;
    bool ShowAllFlg = false, LogScaleFlg = false, ShowSigFlg = false;
    TFluenceTypes FType = ftParticle;
    const TAnalysis* PSFEngine = nullptr;
    TSetUp dSetup;
    const TSlice* image = nullptr;
    const TSlice* imagesig = nullptr;
    T2DFPoint iPos{};
    int32_t sRing = 0;
    int32_t nRings = 0;
    std::array<std::unique_ptr<TDoseCurve>, 2> Profiles;
    std::vector<TCurveSeries> Series;
    TCurveAxes Axes;

    // Rebuilds every series from the fields; false (nothing done) without an analysis.
    bool Force2Update();
    void BuildProfiles();
    void FillSeries();
    // The axis titles and, unless zoomed, the fixed left-axis range.
    void BeforeDraw(bool zoomed);

    const TProbDistrib* EnergyOf(int32_t ring) const;
    const TProbDistrib* AngleOf(int32_t ring) const;
    const TProbDistrib* Radial() const;

private:
    void RebuildSeries();
    const TProbDistrib* entry(int32_t e) const;
};

} // namespace voren::phasespace
