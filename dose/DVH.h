#pragma once
// Dose-volume histograms of the structures of a structure volume, their
// text table and the agreement of two curves.
#include "dose/DosVolume.h"
#include "dose/DoseCurve.h"
#include "dose/StrucVolume.h"
#include "model/FileUtils.h"
#include "model/ProcessEngine.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace voren {

enum DVHModes : int32_t { dmDifferential, dmCumulative };
using DVHArray = std::array<std::unique_ptr<TDoseCurve>, limits::MaxStructures>;

class DVHEngine : public TProcessEngine {
public:
    DVHEngine() : TProcessEngine("Computing DVHs: ", true) {}

    const TDosVolume* DOSVOL = nullptr;
    TStrucVolume* STVOL = nullptr;
    DVHArray DVHs;
    DVHModes hmode = dmCumulative;
    int32_t dvhcount = 0;
    double CommMax = 0;
    bool AbsVolFlg = false;
    bool GyFlg = true;
    bool ActiveOnly = false;
    // The most the counts and curves may take; over it nothing is computed
    // and NoMemory is set.
    uint64_t MemoryBudget = MemoryBudgetBytes();
    bool NoMemory = false;

    void DoProcess() override;
};

inline constexpr const char* DVHNoMemoryText = "Error: Not enough memory to compute the dose-volume histograms";

// Computes the DVHs into DVHs (slots 0..dvhcount-1, tag = structure index) and
// returns dvhcount. Doses up to the range maximum count; the maximum itself
// falls into the last bin. When the work would take more than `memoryBudget`
// bytes, no curve is made, DVHNoMemoryText is reported and the result is 0.
int32_t ComputeDVHs(const TDosVolume& DoseVol, TStrucVolume& StrVol, DVHArray& DVHs, DVHModes hmode,
                    bool AbsVolFlg, bool GyFlg, double CommMax, bool ActiveOnly,
                    uint64_t memoryBudget = MemoryBudgetBytes());

// The DVH table; the curve of structure i is the one whose tag is i.
void BuildDVHText(const TStrucVolume& StrVol, std::vector<std::string>& Lines, const DVHArray& DVHs,
                  DVHModes hmode, bool AbsVolFlg, double RefDose, const std::string& DoseUnits,
                  const std::string& VolumeTitle, const std::string& ProjectId);

// The sum 0 + v + v + ... of `count` terms as adding one after the other
// gives it, to the bit, in a few steps for each power of two the sum passes.
double RepeatedSum(double v, int64_t count);

// Agreement index of two curves in percent; -1 when either is missing.
double CurveAgreement(const TDoseCurve* CurveA, const TDoseCurve* CurveB);

} // namespace voren
