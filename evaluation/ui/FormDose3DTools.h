#pragma once
// The controls of the exports, the shift page, the denoising and the
// difference analysis of the Dose Evaluation workspace.
#include "evaluation/SysDifAnalysis.h"
#include "model/ui/VarAttach2Lab.h"

#include <array>
#include <cstdint>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace voren::evaluation {

struct TFormDose3D::Tools {
    // Shift page.
    QGroupBox* tsShift = nullptr;
    std::array<QSpinBox*, 3> ud{};      // udsx, udsy, udsz
    std::array<QLineEdit*, 3> edit{};   // editsx, editsy, editsz
    // Denoising.
    QGroupBox* cpDenoise = nullptr;
    QLabel* lbnsmth = nullptr;
    model::VarAttach2Lab DoseSmoothed;
    // Difference analysis page.
    QGroupBox* tsSysDif = nullptr;
    QSpinBox *udThr = nullptr, *udUncThr = nullptr;
    QLabel *stThr = nullptr, *stUncThr = nullptr;
    QGroupBox* cpResults = nullptr;
    QLabel* stRegion = nullptr;
    QLineEdit *edVoxels = nullptr, *edSigma = nullptr;
    QTableWidget* sgSysDif = nullptr;
    QLineEdit *edAlphan = nullptr, *edDeltan = nullptr, *edAlphap = nullptr, *edDeltap = nullptr;
    SysDifResult Result;
    bool Analyzed = false;
    uint64_t AnalyzedDoses = 0; // the model's DoseGeneration of the doses analysed
};

} // namespace voren::evaluation
