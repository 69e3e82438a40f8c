#pragma once
// Per-panel view data shared by every view panel: colour windows, the image
// viewport and 2-D transform, the field selection, the planes a panel shows
// and the display states, with the colour-window computation and the one
// value-to-colour-index rule every layer uses.
#include "dose/Slice.h"
#include "dose/StrucSlice.h"
#include "dose/StrucVolume.h"
#include "model/Records.h"

#include <array>
#include <cstdint>
#include <string>

namespace voren {
class TMachine;
}

namespace voren::views {

struct ColorWindow {
    double vmin = 0, vmax = 0, wmin = 0, wmax = 0, tmin = 0, range = 0, scalef = 0;
};

struct ImageViewPort {
    double L = 0, T = 0, W = 0, H = 0;
};

struct Image2DTransform {
    double zf = 1;
    int32_t dx = 0, dy = 0;
};

struct FieldData {
    int32_t sF = 0;                    // selected beam
    int32_t sCP = 0;                   // selected control point (field index)
    const TMachine* Linac = nullptr;   // not owned; null: no fields shown
};

enum DispStates : int32_t { dsIdle, dsZoom, dsNavigate, dsPan, dsWindow, dsIsoNav };
enum TDoseCompMode : int32_t { dcmBlend, dcmSubstract, dcmGamma };

struct ImageViewData {
    Axes Axis = AxisX;
    std::array<const TSlice*, 6> pimage{};      // indexed by axis
    std::array<const TSlice*, 6> pdose{};       // [Axis] shown, [3 + Axis] external dose
    std::array<const TStrucSlice*, 3> pstru{};  // indexed by axis
    StructList pslist{};
    int32_t scount = 0;
    // In the panel's frame: X horizontal, Y vertical, Z depth along Axis.
    T3DFPoint bPos{}, iPos{}, Size3D{}, Min3D{}, Res3D{1, 1, 1}, CC3D{}, Iso3D{};
    std::string DoseUnits;
    // The external dose's and the difference's units; empty: DoseUnits.
    std::string ExtDoseUnits, DifDoseUnits;
    double Intensity = 1;
    double ComMax = 1;
    std::array<double, 6> Orientation{1, 0, 1, 0, 1, 1};
};

// Flags of the panel mouse protocol (Param1 of 1044/1045/1046/1027).
namespace mflag {
inline constexpr int32_t None = 0;
inline constexpr int32_t Caption = 2;
inline constexpr int32_t Context = 4;
inline constexpr int32_t Navigate = 8;
inline constexpr int32_t Zoom = 16;
inline constexpr int32_t Pan = 32;
inline constexpr int32_t Window = 64;
inline constexpr int32_t IsoNav = 92;
inline constexpr int32_t ColorScale = 128;
} // namespace mflag

// Fills the window and returns its scalef. CT mode: a is the centre and b the
// width. Dose mode: vlo..vhi is the data range and a, b the window ends in
// percent of it (a zero range becomes 0..100, or vlo - 500..vlo when not 0).
// A window of no positive width gets range 1 and tmin = wmax - 1.
double ComputeColorWindow(ColorWindow& W, double vlo, double vhi, double a, double b, bool ctMode);

// The index rule: 0 at or below tmin, else (v - tmin) * scalef / 1024 rounded
// down, capped at 255; NaN gives 0, +inf 255.
int32_t ColorIndex(const ColorWindow& W, double v);

inline ImageViewPort MakeImageViewPort(double L, double T, double W, double H) {
    return {L, T, W, H};
}
inline Image2DTransform MakeImage2DTransform(double zf, int32_t dx, int32_t dy) {
    return {zf, dx, dy};
}

} // namespace voren::views
