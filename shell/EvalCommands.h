#pragma once
// The dose evaluation commands of the macro language: gamma, which compares
// the project's dose with another project's or a DICOM dose and writes the
// results into the data-exchange file; calibrate, which
// stores the project's dose calibration (estimating the back-scatter factor
// when asked), and save.dose.plane, which exports one plane of the project's
// dose. Each writes its lines on the command console and leaves the line's
// result in SP_Macomm.
#include "evaluation/DoseReportData.h"
#include "model/DoseCalib.h"
#include "model/Project.h"
#include "shell/MacroRunner.h"

namespace voren {

namespace evaltext {
inline constexpr const char* NoExternalProject = "Error: External project file not found";
inline constexpr const char* WrongParameters = "Error: Wrong parameters ";
inline constexpr const char* CalibrationNotSaved = "Error: Unable to save the dose calibration table";
inline constexpr const char* PlaneOutside = "Error: The plane position is outside the dose volume";
inline constexpr const char* BadDirection = "Error: The plane direction must be 0, 1 or 2";
inline constexpr const char* PlaneNotSaved = "Error: Unable to save the dose plane";
inline constexpr const char* NoFractions = kGyNoPlan;
inline constexpr const char* BadCalibration = kGyBadFactor;
// Why the step of a gamma that analysed no point fails.
inline constexpr const char* NoPointAnalyzedError =
    "Error: The gamma analysis analyzed no point (no voxel of the region passes the dose thresholds and the "
    "uncertainty limit), so it has no pass rate";
} // namespace evaltext

// gamma ("\voren", "\deltadose=", "\dta=", "\threshold=", "\unc=",
// "\ethreshold=", "\region=", "\ref=external", "\smooth=...", "\report",
// "\extended", "\local") on `project`. With "\voren" the external project is
// the first "*.vpj" by name in the import folder other than the project's own.
// A gamma that analysed no point gives no pass rate (empty rates in its
// table) and fails the step with NoPointAnalyzedError.
void GammaCommand(TProject& project);
// The writer of the PDF report gamma asks for (installed by the window layer;
// without one "\report" fails).
void SetGammaReportWriter(evaluation::DoseReportWriter writer);
// calibrate ("\measured=", "\mu=", "\calculated=", "\bsf=") on `project`.
void CalibrateCommand(TProject& project);
// save.dose.plane ("\dir=", "\format=", "\plane=", "\smooth", "\Gy") on `project`.
// With "\Gy" a plane that cannot be had in Gy (a calibration file that is
// refused, no fractions or MU in the plan, a factor that is not a finite
// number above 0) is not written: the error line, and the command fails.
void SaveDosePlaneCommand(TProject& project);

// Registers the handlers above (on the process-wide project) under their indexes.
void RegisterEvalCommands(TMacroRunner& runner);

} // namespace voren
