#pragma once
// Model of the "Phase Space Analysis Setup" dialog: the edits' texts and the
// set-up they fill, the validity rule and its messages, the rings text, the
// material list and mask, and the plane derived from the rings on OK.
#include "phasespace/AnalysisSetup.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace voren::phasespace {

inline constexpr int32_t kMaxEnergyBins = 5000;
inline constexpr int32_t kMaxAngleBins = 1800;
inline constexpr int32_t kMaxRings = 15;
inline constexpr int32_t kMaxSpatialBins = 2048;

// The message of the last failing test ("" when none fails) and the validity
// of a set-up whose edits all read as numbers.
struct TSetupCheck {
    bool Valid = true;
    std::string Message;
};
TSetupCheck ValidateSetup(const TSetUp& s);

// Cells along one side of the plane that DerivePlane gives (0 when undefined).
int64_t DerivedSpatialBins(const TSetUp& s);
// R1 := 0; R2 := whole rings; an odd number of Bin-wide cells covering ±R2.
void DerivePlane(TSetUp& s);

struct TMaterialItem {
    std::string Name;
    int32_t Number = 0;
    // Material numbers 1 to 31 have a bit in the mask; others are shown disabled.
    bool Enabled() const { return Number >= 1 && Number <= 31; }
};

class TAnalysisCfgModel {
public:
    enum Field : int32_t {
        fX1, fX2, fY1, fY2, fBin, fEBin, fABin, fPhi1, fPhi2, fTh1, fTh2, fE1, fE2, fR2, fRBin, fFast,
        FieldCount
    };

    TSetUp Setup;
    std::vector<TMaterialItem> MatList;
    bool IsValid = true;
    uint32_t MatMask = 0; // the mask when the dialog was shown
    std::string Error;    // the error panel
    std::array<std::string, FieldCount> Text{};
    std::array<bool, FieldCount> Red{};
    std::string RingsText; // "No. of rings: %d" or empty
    std::string PartText;  // the file's particles in millions, or empty
    bool Filter = false;   // "Filter", stored into FiltAngle on OK

    // FormShow: the set-up, the file's particle count (< 0: no file) and the
    // project's materials.
    void Show(const TSetUp& s, double fileParticles, const std::vector<TMaterialItem>& materials);
    void FillControls();
    // An edit's text changed: store its value and validate the set-up.
    void ValidateEdit(Field f, const std::string& text);
    bool OkEnabled() const { return okEnabled_; }
    bool EnergyEditsEnabled() const { return !Setup.AutoEnergy; }

    void SetAuto(bool on);
    void SetFast(bool on);
    void SetSource(bool on);
    void SetMaterial(size_t i, bool on);
    bool Source() const { return (Setup.MatCode & 1u) != 0; }
    bool MaterialChecked(size_t i) const;
    void SelectAll();
    void DeselectAll();
    // OK: derives the plane and the angle filter; true when the dialog may close.
    bool Ok();
    void Cancel();

private:
    double fileParticles_ = -1;
    bool okEnabled_ = true;
    void ExpandAllMask();
    void UpdateRings();
    void MaskChanged() { okEnabled_ = IsValid && Setup.MatCode != 0; }
};

} // namespace voren::phasespace
