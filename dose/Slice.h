#pragma once
// A plane of voxel values: pixel (column j, row i) is element j + i*Wdt.
// Column j lies at (j - wOrg)*wRes cm, row i at (i - hOrg)*hRes cm.
#include "dose/Volume.h"

#include <string>

namespace voren {

// What the plane exports write about the project: its Id and name, the
// linac's name, mode (1 electrons, 2 photons) and selected nominal energy.
struct PlaneExportInfo {
    std::string ProjectId;
    std::string ProjectName;
    std::string LinacName;
    int32_t OpMode = 0;
    double NominalEnergy = 0;
};

class TSlice {
public:
    virtual ~TSlice() = default; // structure planes derive from it
    TSlice(Axes axis0, int32_t W0, int32_t H0, double wRes0, double hRes0, int32_t orgW0, int32_t orgH0,
           LengthInBytes BytesPerPix0);
    // A plane with the geometry and kind of orgSlice; its pixels copied unless clear.
    TSlice(const TSlice& orgSlice, bool clear);
    TSlice& operator=(const TSlice&) = delete;

    PolyPointer data;
    Axes axis = AxisX;
    int32_t Wdt = 0, Hgt = 0;
    double wRes = 0, hRes = 0;
    int32_t wOrg = 0, hOrg = 0;
    double sMin = 0, sMax = 0;
    LengthInBytes BytesPerPix = lbNull;
    int64_t SizeInBytes = 0;
    int32_t Error = 0;
    double Norma = 1;

    int64_t PixelCount() const { return int64_t(Wdt) * int64_t(Hgt); }
    int16_t* ct() { return data.pi(); }
    const int16_t* ct() const { return data.pi(); }
    double* dose() { return data.pf(); }
    const double* dose() const { return data.pf(); }
    uint64_t* masks() { return reinterpret_cast<uint64_t*>(data.pc()); }
    const uint64_t* masks() const { return reinterpret_cast<const uint64_t*>(data.pc()); }

    void Normalize(double N);
    double GetValueAt(int32_t i, int32_t j) const;
    double GetValueAtOffset(int64_t offs) const;
    void SetValueAtOffset(int64_t offs, double v);
    void SetMaxMin();
    void MirrorX(int32_t piv);
    void MirrorY(int32_t piv);
    // Exact left-right and top-bottom flips: column j <-> Wdt - 1 - j, row i <-> Hgt - 1 - i.
    void FlipX();
    void FlipY();
    void Transpose();
    bool Enlarge(int32_t dW, int32_t dH);

    // The commented text table "<FileName>.dat" (or "-unc.dat"); FileName
    // returns the full name. Error 1 (and the message) when it cannot be written.
    void SaveAsText(std::string& FileName, double index, double axc, const TSlice* uslc,
                    const std::string& dosUnits, bool IsUnc, const PlaneExportInfo& info);
    // The OmniPro I'mRT ASCII file FileName (doses in mGy when the unit is
    // "Gy" or "Gy (not calibrated)": the format has no other word for them).
    void SaveAsMTXX(const std::string& FileName, double axc, const std::string& dosUnits,
                    const std::string& wname);
};

// Frees a plane and empties the variable.
inline void DestroySlice(std::unique_ptr<TSlice>& vSlice) {
    vSlice.reset();
}

} // namespace voren
