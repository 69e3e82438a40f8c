#pragma once
// Digitally reconstructed radiographs: one ray from the source of a field
// through every pixel of a detector 50 cm beyond the isocentre accumulates
// the attenuation of the CT, weighted by up to three CT-number windows, and
// collects the structures it crosses. Rows run in parallel.
#include "dose/Slice.h"
#include "dose/StrucSlice.h"
#include "model/ProcessEngine.h"
#include "model/Records.h"

#include <array>
#include <cstdint>
#include <memory>

namespace voren {

class TCTVolume;
class TStrucVolume;

// One CT window: stored CT numbers (HU + 1000), a weight (0 or less: window
// off) and a depth range along the ray inside the CT box (cm).
struct DRRCfgPar {
    int32_t CTmin = 0;
    int32_t CTmax = 0;
    double Wght = 0;
    double clipMin = 0;
    double clipMax = 0;
    bool clipFlg = false;
};
using DRRCfgArray = std::array<DRRCfgPar, 3>;

enum DRRTemplateNames : int32_t { dtpNone, dtpBones, dtpSoft, dtpPhantom, dtpLung, dtpBreast };

// The windows of a preset; dtpNone (and any other value) gives three windows
// that are off, so every sample weighs 1.
DRRCfgArray DRRTemplate(DRRTemplateNames name);

inline constexpr double DRRMagnification = 1.5;  // detector magnification
inline constexpr double DRRDetectorDepth = 50.0; // cm beyond the isocentre
inline constexpr double DRRFirstStep = 1e-4;     // cm
inline constexpr double DRRAttenuation = 0.1278; // per cm, applied to CT number / 1000

// The geometry of one radiograph.
struct DRRGeometry {
    TMatrix3 R{};                  // beam frame to CT frame
    T3DFPoint Iso;                 // isocentre, cm from the CT's lower corner
    T3DFPoint Source;              // the same frame
    double Step = 0;               // march step: the smallest voxel size
    double EX = 0, EY = 0, EZ = 0; // CT box extents (the box runs from 0)
    double pw = 0, ph = 0;         // pixel width and height on the detector
    int32_t W = 0, H = 0;          // columns and rows
    bool Valid = false;            // a CT with voxels and a detector with pixels
};

// The geometry for the CT and the field: gantry and table angles turn the
// beam (the collimator angle is not used); the pixels are the voxel sizes
// seen along the beam, magnified; the detector is about 40 cm at the
// isocentre, 1.5 times larger at its place.
DRRGeometry DRRSetup(const TCTVolume& CT, const T3DFPoint& IsoPoint, double exSID, const T3DAngles& Ang);

// Computes row r: W pixel values (1 - e^(-sum)) * 10000 into `pixels` and, when
// SVOL and `masks` are given, the structures each ray crosses into `masks`.
// Reads only; safe to call for different rows at once.
void DRRRow(const DRRGeometry& g, const TCTVolume& CT, const TStrucVolume* SVOL, const DRRCfgArray& CFG,
            int32_t r, double* pixels, uint64_t* masks);

// How DRRRows marches: Auto takes the widest vector march the processor has;
// every march gives the same pixels and masks, to the bit. A vector march
// the processor lacks, or a grid beyond its 32-bit offsets, marches as Scalar.
enum class DRRMarch { Auto, Scalar, AVX2, AVX512 };
bool DRRMarchAvailable(DRRMarch march);

// Every row of the radiograph, rows in parallel: W x H pixels (and masks).
void DRRRows(const DRRGeometry& g, const TCTVolume& CT, const TStrucVolume* SVOL, const DRRCfgArray& CFG,
             double* pixels, uint64_t* masks, DRRMarch march = DRRMarch::Auto);

// The radiograph as a process engine (no progress bar).
class DRREngine : public TProcessEngine {
public:
    DRREngine(const TCTVolume& CT, std::unique_ptr<TSlice>& image, std::unique_ptr<TStrucSlice>& structures);

    const TCTVolume& VOL;
    const TStrucVolume* SVOL = nullptr;
    T3DFPoint IsoPoint;
    double exSID = 100;
    T3DAngles Ang;
    DRRCfgArray CFG{};
    std::unique_ptr<TSlice>& sDRR;
    std::unique_ptr<TStrucSlice>& stDRR;

    // Replaces sDRR (and, with SVOL, stDRR) by new planes and computes them.
    // sDRR is null when its plane or the structure plane cannot be made.
    void DoProcess() override;
};

// Runs a DRREngine titled "Refreshing the DRR". The previous planes are freed
// and replaced; without StrVol stDRR is left as it was. When the engine could
// not run (another one is running), the planes are left as they were.
ProcessResult ComputeDRR(const TCTVolume& CTVol, const TStrucVolume* StrVol, const T3DFPoint& IsoPoint,
                         double exSID, const T3DAngles& Ang, const DRRCfgArray& CFG,
                         std::unique_ptr<TSlice>& sDRR, std::unique_ptr<TStrucSlice>& stDRR);

} // namespace voren
