#pragma once
// The program-wide number format and small value helpers: Boolean setters,
// point and triple builders.
#include "model/Format.h"
#include "model/Records.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace voren {

// The number format of every text file the program reads and writes. It is
// locale-free: "." separates decimals and "," groups thousands whatever the
// user's locale; its operations are those of model/Format.h.
struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';

    std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args = {}) const {
        return voren::Format(fmt, args);
    }
    std::string FloatToStr(double v) const { return voren::FloatToStr(v); }
    std::string FloatToStrF(double v, int decimals) const { return voren::FloatToStrF(v, decimals); }
    bool TryStrToFloat(std::string_view s, double& out) const { return ParseDouble(s, out); }
    bool TryStrToInt(std::string_view s, int32_t& out) const { return ParseInt(s, out); }
};

// The program-wide format (read-only).
inline constexpr TFormatSettings DotFormat{};

// Sets FS to the program-wide format.
inline void InitDotFormatSettings(TFormatSettings& FS) {
    FS = DotFormat;
}

inline void SetTrue(bool& b) {
    b = true;
}
inline void SetFalse(bool& b) {
    b = false;
}
inline void ToggleBool(bool& b) {
    b = !b;
}

inline T2DFPoint Point2D(double X, double Y) {
    return T2DFPoint{X, Y};
}
inline T3DFPoint Point3D(double X, double Y, double Z) {
    return T3DFPoint{X, Y, Z};
}
inline void SetPoint3D(T3DFPoint& P, double X, double Y, double Z) {
    P.X = X;
    P.Y = Y;
    P.Z = Z;
}
// Three integers in this order (the layout of cRGB).
inline cRGB MakeInt3(int32_t A, int32_t B, int32_t C) {
    return cRGB{A, B, C};
}

} // namespace voren
