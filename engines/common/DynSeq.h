#pragma once
// The dynamic sequence: what tarvex reads from "dynaSQ.dat" and writes to
// "DynSQ.in" (our own format), and the geometry companion "ZELdyn.geo".
#include <stdexcept>
#include <string>
#include <vector>

namespace standin {

inline constexpr int MaxControlPoints = 3000;
inline constexpr int MaxLeavesPerBank = 120;

// A malformed input file; the message names the line.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ControlPoint {
    int index = 0;
    double weight = 1.0;
    double cumWeight = 1.0;        // cumulative normalised weight up to this point
    double jaws[4] = {0, 0, 0, 0}; // x from, x to, y from, y to (cm at the isocentre)
    double iso[3] = {0, 0, 0};     // isocentre from the CT minimum corner (cm)
    double rot[3] = {0, 0, 0};     // collimator, gantry, table as written (360 - angle)
    int mlcCode = 0;
    int leaves = 0;
    int applicator = 0;
    std::vector<double> bankB, bankA; // as written: bank B negated, both last leaf first
};

struct DynamicSequence {
    int debug = 0;
    std::string geometryPath;
    int linacModel = 0;
    int operationMode = 1; // 0 electrons, 1 photons
    int energyCode = 0;
    double phantom[3] = {0, 0, 0};
    int transformMaterial = 0;
    int splittingFactor = 1;
    double geometryShift = 0;
    int coneCode = 0;
    double coneZ = 0, coneLength = 0, coneAperture = 0;
    std::vector<ControlPoint> points;

    bool electrons() const { return operationMode == 0; }
};

// Reads "dynaSQ.dat" strictly: four comment lines, the keys in their order,
// each field with its lines. Throws InputError.
DynamicSequence parseDynaSQ(const std::vector<std::string>& lines);
// Normalised cumulative weights (equal weights when the sum is not positive).
void normaliseWeights(DynamicSequence& seq);

std::string formatDynSQIn(const DynamicSequence& seq);
// Reads "DynSQ.in" strictly. Throws InputError.
DynamicSequence parseDynSQIn(const std::vector<std::string>& lines);

// Planes of the linac geometry (cm from the target).
struct LinacGeometry {
    int linacModel = 0;
    int operationMode = 1;
    int energyCode = 0;
    double z1 = 0;  // scoring plane of the upper linac
    double z2 = 0;  // below the jaws and the MLC
    double z2e = 0; // end of the electron applicator
    double zIso = 100.0;
    int transformMaterial = 0;
};

LinacGeometry geometryFor(const DynamicSequence& seq);
std::string formatZelDynGeo(const LinacGeometry& g);
LinacGeometry parseZelDynGeo(const std::vector<std::string>& lines);

} // namespace standin
