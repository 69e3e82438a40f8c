#pragma once
// Small records shared by every subsystem: points and colour triples.
#include <cstdint>

namespace voren {

// A point in space (cm).
struct T3DFPoint {
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;
};

// A point in a plane (cm).
struct T2DFPoint {
    double X = 0.0;
    double Y = 0.0;
};

// A colour table entry; also used as a plain triple of integers.
struct cRGB {
    int32_t Red = 0;
    int32_t Green = 0;
    int32_t Blue = 0;
};

} // namespace voren
