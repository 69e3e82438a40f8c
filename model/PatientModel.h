#pragma once
// What the beam is simulated into in the last segment: a water phantom (a box
// with its scoring grid) or a CT-based patient model, plus the target dose
// uncertainty of the uncertainty stop condition. Lengths in cm.
#include "model/TextStream.h"

#include <cstdint>

namespace voren {

enum PatientModels : int32_t { pmPhantom = 0, pmCT = 1 };
enum phAxes : int32_t { aX = 0, aY = 1, aZ = 2 };

class TPhantom : public TTextStream {
public:
    double SSD = 100.0; // source-to-surface distance
    double refX = 0.0, refY = 0.0, refZ = 1.0;
    double Xmin = -20.25, Xmax = 20.25;
    double Ymin = -20.25, Ymax = 20.25;
    double Zmin = 0.0, Zmax = 40.0; // depth, z = 0 at the surface
    int32_t Nx = 81, Ny = 81, Nz = 80;
    bool zShift = false; // the depth grid is shifted by half a bin

    TPhantom() = default;
    // A phantom of the given sizes and bin sizes per axis.
    TPhantom(double ssd0, double sizeX, double sizeY, double sizeZ, double bsizeX, double bsizeY,
             double bsizeZ);

    void Assign(const TTextStream& NewObj) override;
    void Textify(TStreamedList& Lines) const override;
    // Reads the phantom lines. False, with the phantom unchanged and the line
    // in Lines.Failure, when a line is missing, has another key or does not
    // convert ("True"/"False" for the shift), or a bin count is not positive.
    bool BuildFromText(TStreamedList& Lines) override;
    void SetDefaults() override;

    // Sets the bins and the extent of one axis: as many whole bins of bSize0
    // as fit into Size0 (at least one), centred on 0 in x and y, from the
    // surface (or half a bin below it with zShift) in z.
    void Calculate(phAxes C, double Size0, double bSize0);
    // max - min of the axis.
    double GetSize(phAxes C) const;
    // (GetSize + 1e-6) / bin count; a bin count below 1 counts as 1.
    double GetBinSize(phAxes C) const;
    // Distance from the reference point to the centre of its bin along the axis.
    double GetOffset(phAxes C) const;
};

class TPatientModel : public TTextStream {
public:
    PatientModels Model = pmPhantom;
    TPhantom Phantom;
    double Sigma = 1.0; // target dose uncertainty, percent at two standard deviations

    explicit TPatientModel(PatientModels Model0 = pmPhantom) : Model(Model0) {}

    void Assign(const TTextStream& NewObj) override;
    // The patient lines, then the phantom lines.
    void Textify(TStreamedList& Lines) const override;
    // False, with the model unchanged and the line in Lines.Failure, when a
    // line is missing, has another key or does not convert, the model word is
    // neither "CTVolume" nor "Phantom", or the phantom lines fail.
    bool BuildFromText(TStreamedList& Lines) override;
    // Phantom defaults and Sigma 1.0; the model kind stays.
    void SetDefaults() override;
};

} // namespace voren
