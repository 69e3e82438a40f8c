#pragma once
// Decoder of DICOM RT Plan files: the plan's identification, prescription,
// fractions, the metersets of the referenced beams and, per beam, the
// control points with energy, dose rate, angles, isocentre, distances, jaw
// and leaf positions.
//
// The element reader reads sequences flat, so the decoder goes by tag order:
// a beam starts at its item of the Beam Sequence, a control point is chosen by
// its Control Point Index, and jaw and leaf positions go where the device
// type read just before them says. Every count and index the file gives is
// checked against the limits below before anything is allocated or written:
// a plan beyond them is refused as corrupt.
#include "geometry/DicomDecoder.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace voren::dicom {

inline constexpr int32_t kMaxPlanBeams = 128;
inline constexpr int32_t kMaxControlPoints = 4660;
inline constexpr int32_t kMaxLeafValues = 160;
inline constexpr int32_t kMaxReferencedBeams = 128;
// "the file gave no value"
inline constexpr double kPlanNoValue = -1000;

struct RTPlanControlPoint {
    int32_t Index = 0;
    double CumMetersetWeight = 0;
    double Energy = kPlanNoValue;
    double DoseCoefficient = 0;
    double DoseRate = 0;
    double GantryAngle = kPlanNoValue;
    double TableAngle = kPlanNoValue;
    double CollimatorAngle = kPlanNoValue;
    std::string GantryDirection;
    double GantryPitch = 0;
    std::array<double, 3> Isocenter{kPlanNoValue, 0, 0};
    double SSD = 0;
    double X1 = kPlanNoValue, X2 = 0;
    double Y1 = 0, Y2 = 0;
    // The control point lists the X (ASYMX) or the Y (ASYMY) jaw pair.
    bool HasX = false, HasY = false;
    // Wedge Position Sequence: positions given and any of them "IN".
    int32_t nWedgePositions = 0;
    bool WedgeIn = false;
    int32_t nLeafPairs = 0;
    std::vector<double> Leaves; // in file order, at most kMaxLeafValues
};

inline constexpr int32_t kMaxPlanWedges = 16;

// One item of a beam's Wedge Sequence.
struct RTPlanWedge {
    int32_t Number = 0;
    std::string Type, ID; // Wedge Type: STANDARD, DYNAMIC, MOTORIZED
    double Angle = 0, Orientation = 0; // degrees
};

struct RTPlanBeam {
    int32_t Number = 0;
    std::string Name;
    int32_t BeamType = 0;      // 1 STATIC, 2 DYNAMIC, -1 other
    std::string DeliveryType;
    int32_t RadiationType = 0; // 1 PHOTON, 2 ELECTRON, -1 other
    std::string WedgeType;
    int32_t NumWedges = 0, NumCompensators = 0, NumBlocks = 0;
    std::vector<RTPlanWedge> Wedges; // at most kMaxPlanWedges
    std::string ApplicatorID, ApplicatorType;
    // Applicator Geometry Sequence: aperture shape and openings (mm, 0 when not given).
    std::string ApplicatorShape;
    double ApplicatorOpening = 0, ApplicatorOpeningX = 0, ApplicatorOpeningY = 0;
    // The Beam Limiting Device Sequence lists an X (X, ASYMX) or a Y (Y, ASYMY) jaw device.
    bool XDevice = false, YDevice = false;
    int32_t nCP = 0;
    int32_t CurrentCP = 0;
    std::vector<RTPlanControlPoint> CP; // nCP records, indexed by Control Point Index
};

struct RTPlanBeamDose {
    double Meterset = kPlanNoValue;
    int32_t BeamNumber = 0;
};

struct RTPlanAttributes {
    std::string ID, Name, Company, Institution, MachName, Intent;
    std::string PatientPosition; // of the first patient set-up, blanks kept
    double pre_dose = 0;
    int32_t Fractions = 1;
    int32_t nbeams = 0;
    std::vector<std::unique_ptr<RTPlanBeam>> Beams; // nbeams entries
    // Referenced beams of the fraction groups, in file order; a beam that
    // several groups reference keeps its first meterset.
    std::array<RTPlanBeamDose, kMaxReferencedBeams> BeamDose{};
    int32_t nBeamDose = 0;
    // The meterset of the referenced beam `number`; kPlanNoValue when none.
    double MetersetOf(int32_t number) const;
};

class RTPlanDecoder : public dicomDecoder {
public:
    explicit RTPlanDecoder(const std::filesystem::path& file) : dicomDecoder(file) {}
    RTPlanDecoder(const uint8_t* data, size_t n) : dicomDecoder(data, n) {}
    RTPlanAttributes Attrib;

protected:
    void InitAttributes() override;
    int SearchDictionary() override;
    void ItemBoundary() override;

private:
    RTPlanBeam* Beam();
    RTPlanControlPoint* Point();

    int32_t beam_ = -1;
    std::string device_;
    double pendingMeterset_ = kPlanNoValue;
    bool fractionsSet_ = false;
};

} // namespace voren::dicom
