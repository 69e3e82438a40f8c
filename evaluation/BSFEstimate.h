#pragma once
// Back-scatter factor of the monitor chamber estimated from the built-in
// tables: shared by the dose calibration dialog and the macro "calibrate".
#include "model/Machine.h"

#include <string>

namespace voren {

struct TBSFEstimate {
    bool Estimated = false; // a table was applied
    double BSF = 0.0;       // the table value, or the factor passed in when not estimated
    double X = 0.0;         // largest field size over all fields, cm (|x1| + |x2|)
    double Y = 0.0;         // (|y1| + |y2|)
    double Energy = 0.0;    // Value of the selected nominal energy (MeV); 0 without one
    std::string LinacName;  // the machine's Name
};

// For linac models 6, 7 and 8 in photon mode: the largest jaw openings give
// the field size (X, Y); the selected nominal energy's position in the
// Clinac 2100/2300 photon list (6, 8, 10, 15, 18, 20 MV) chooses the table
// for 10 MV or less or the one above; BSF := the table at X (columns) and
// Y (rows). Any other machine, mode or a selection outside that list: not
// estimated, BSF = `current`; X, Y, Energy and LinacName are filled all the
// same for the texts that report the estimate.
TBSFEstimate EstimateBSF(const TMachine& m, double current);

} // namespace voren
