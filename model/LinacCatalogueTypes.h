#pragma once
// Record types of the built-in linac catalogue (the tables are in LinacCatalogueData.h).
#include <array>
#include <cstdint>
#include <string_view>

namespace voren {

// Machine class of a model code.
enum class TLinacFamily { Elekta, Clinac600, Clinac2300 };

// Plane heights of a model (cm).
struct TLinacPlanes {
    double Screen;
    double Score0;
    double Score1;
};

// A nominal energy.
struct TEnergyEntry {
    std::string_view Name;
    int32_t Code;
    double Value; // MeV
};

// Primary-beam defaults of one nominal energy.
struct TBeamDefaults {
    double Einitial; // MeV
    double eFWHM;    // MeV
    double Radius;   // cm
    double rFWHM;    // cm
};

// An electron applicator.
struct TApplicatorEntry {
    std::string_view Name;
    int32_t Code;
    int32_t Width; // cm
    int32_t Len;   // cm
    double Height; // cm
};

// A multileaf collimator.
struct TMLCEntry {
    std::string_view Name;
    int32_t Code;
    int32_t NLeaves; // leaves per bank
    int32_t Orientation;
};

// A group of leaves of equal width (leaf numbers 1-based, inclusive).
struct TLeafGroup {
    int32_t FirstLeaf;
    int32_t LastLeaf;
    bool Present; // false: placeholder numbers, no real leaves
    double Width; // cm
};

// Leaf widths of one MLC code.
struct TLeafWidthEntry {
    int32_t Code;
    int32_t NGroups; // 1..3; slots beyond repeat the first group
    std::array<TLeafGroup, 3> Groups;
};

// Jaw opening (cm) that goes with an electron applicator at an energy.
struct TApplJawRow {
    double Energy; // MeV
    int32_t Width; // applicator width, cm
    double x1, x2, y1, y2;
};

// Jaw opening (all four jaws, cm) of the Clinac 2300 electron applicators.
struct TClinacApplJaw {
    int32_t Energy; // MeV
    int32_t Width;  // cm
    double Jaw;
};

// Engine geometry numbers of a model family.
struct TSimGeoConstants {
    int32_t TranspMat;
    int32_t AbsMat;
    int32_t TransfMat;
    int32_t Materials;
    int32_t AirMat;
    std::array<int32_t, 3> psfmats;
    int32_t RotSplMat;
};

} // namespace voren
