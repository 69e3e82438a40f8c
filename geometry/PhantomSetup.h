#pragma once
// The model of the "Phantom Setup" dialog: a working copy of the project's
// water phantom (SSD, scoring grid, Z half-bin shift, depth of measurement),
// checked per edit and written back only while every value is valid.
#include "model/EditCheck.h"
#include "model/PatientModel.h"

#include <array>
#include <string>

namespace voren {

inline constexpr double MaxPhantomSize = 400.0;   // cm per axis
inline constexpr double MaxPhantomBins = 1e10;    // bins of the whole grid
inline constexpr double MaxPhantomSSD = 600.0;    // cm

class TPhantomSetup {
public:
    // Opening: a copy of `phantom`; `outputPlane` is the linac's output plane
    // and `scorePlane` the third entry of its scoring plane. The SSD floor is
    // applied (with its message).
    void FormShow(const TPhantom& phantom, double outputPlane, double scorePlane);

    // The SSD edit while typing: valid for OutputPlane + 0.2 < SSD <= 600.
    EditCheck SetSSD(const std::string& text);
    // Leaving the SSD edit: the floor, when the value is valid.
    void LeaveSSD();
    // A size (column 0) or bin size (column 1) cell of axis row 0..2.
    EditCheck SetCell(int32_t row, int32_t col, const std::string& text);
    EditCheck SetZShift(bool on);
    // The depth of measurement: valid within Zmin .. Zmax of the copy.
    EditCheck SetRefZ(const std::string& text);

    // The grid rule of one axis: size <= 400, bin > 0, size >= bin.
    static bool ValidAxis(double size, double bin);
    // The bin counts of the three axes multiply to at most 10^10.
    static bool ValidateBins(const std::array<double, 3>& size, const std::array<double, 3>& bin);

    struct View {
        std::string SSD, RefZ;
        std::array<std::array<std::string, 2>, 3> Cells; // size, bin per axis
        std::array<std::array<bool, 2>, 3> CellBad{};
        bool SSDBad = false, RefZBad = false;
        std::string SSDHint, RefZHint; // the valid ranges, shown while an edit is bad
        bool ZShift = false;
        std::array<std::array<std::string, 3>, 3> Result; // min, max, bins per axis
        std::string OffsetXY, OffsetZ;
        bool OkEnabled = false;
    };
    View GetView() const;
    // Every value valid: Ok is possible.
    bool CanClose() const;
    // "Ok": the project's phantom takes the copy when it is valid; false
    // (phantom unchanged) otherwise.
    bool Apply(TPhantom& target) const;

    const TPhantom& Copy() const { return dPhantom; }

    static constexpr const char* FloorMessage1 = "The Source-to-Surface-Distance must be 0.1 cm larger than the linac ";
    static constexpr const char* FloorMessage2 = "output plane position (%3.3f cm).";

private:
    void ApplySSDFloor();
    void CalculateAndUpdate();
    bool GridValid() const;

    TPhantom dPhantom;
    double outputPlane_ = 0, scorePlane_ = 0;
    std::string ssdText_, refText_;
    std::array<std::array<std::string, 2>, 3> cells_;
    std::array<double, 3> size_{}, bin_{};
    std::array<std::array<bool, 2>, 3> bad_{};
    bool ssdOk_ = true, refOk_ = true;
};

} // namespace voren
