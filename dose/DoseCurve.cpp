#include "dose/DoseCurve.h"

#include "dose/CTVolume.h"
#include "dose/StrucVolume.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numeric>

namespace voren {

void TDoseCurve::Allocate(int32_t n) {
    Count = n > 0 ? n : 0;
    pDose.assign(static_cast<size_t>(Count), 0.0);
    pdSTU.assign(static_cast<size_t>(Count), 0.0);
}

TDoseCurve::TDoseCurve(std::string Title0, const World3d& ws0, int32_t count0) : Title(std::move(Title0)) {
    wsetup = ws0;
    if (ws0.xbin <= 0 && ws0.ybin <= 0 && ws0.zbin <= 0) {
        Error = 1;
        return;
    }
    Allocate(count0);
    switch (wsetup.axis) {
    case AxisX:
        wsetup.xMax = wsetup.xMin + (Count - 1) * wsetup.xbin;
        break;
    case AxisY:
        wsetup.yMax = wsetup.yMin + (Count - 1) * wsetup.ybin;
        break;
    case AxisZ:
        wsetup.zMax = wsetup.zMin + (Count - 1) * wsetup.zbin;
        break;
    default:
        break;
    }
    wsetup.isDiag = false;
    clear();
}

TDoseCurve::TDoseCurve(std::string Title0, TCTVolume& VOL, int32_t count0, bool forceIntflg, double iMin,
                       double iMax)
    : Title(std::move(Title0)) {
    if (!forceIntflg) {
        VOL.SetMaxMin();
        iMin = VOL.iMin;
        iMax = VOL.iMax;
    }
    const double range = iMax - iMin + 1;
    double bin = count0 > 0 ? range / count0 : 0;
    int32_t n = count0;
    if (!(bin > 0)) {
        bin = 1;
        n = std::max<int32_t>(1, ClampTruncToInt32(range, 0, MaxResampledPoints));
    }
    wsetup = World3d{};
    wsetup.xbin = bin;
    wsetup.axis = AxisX;
    wsetup.xMin = iMin;
    wsetup.xMax = iMax;
    Allocate(n);
    clear();
    const int16_t* ct = VOL.ct();
    if (!ct) return;
    for (int64_t v = 0; v < VOL.VoxelCount(); ++v) {
        const double q = (ct[v] - iMin) / bin;
        if (q < 0) continue; // Trunc of a value in (-1, 0) is 0; below that it is outside
        int64_t idx = Trunc(q, -1);
        if (idx >= 0 && idx < Count) pDose[static_cast<size_t>(idx)] += 1;
    }
}

TDoseCurve::TDoseCurve(std::string Title0, const TDoseCurve& Crv1, const TDoseCurve& Crv2, double fnorm)
    : TDoseCurve(std::move(Title0), Crv1.wsetup, Crv1.Count) {
    if (Error != 0) return;
    // Read through the index accessor: a shorter Crv2 reads 0 past its end.
    for (int32_t i = 0; i < Count; ++i)
        pDose[static_cast<size_t>(i)] = fnorm * (Crv1.GetValueAtIndex(i) - Crv2.GetValueAtIndex(i));
    pdSTU.clear();
    SetMaxMin();
}

void TDoseCurve::clear() {
    std::fill(pDose.begin(), pDose.end(), 0.0);
    std::fill(pdSTU.begin(), pdSTU.end(), 0.0);
    normVal = 1;
    shVal = 0;
}

namespace {
bool SamplePoint(const World3d& w, int32_t i, double delta, double& x, double& y, double& z) {
    x = w.xMin;
    y = w.yMin;
    z = w.zMin;
    switch (w.axis) {
    case AxisX:
        x += i * w.xbin - delta;
        return true;
    case AxisY:
        y += i * w.ybin - delta;
        return true;
    case AxisZ:
        z += i * w.zbin - delta;
        return true;
    default:
        return false;
    }
}
} // namespace

void TDoseCurve::ProcessDoseVolume(const TVolume* VOL, double delta) {
    if (!VOL) return;
    for (int32_t i = 0; i < Count; ++i) {
        double x, y, z;
        bool out;
        if (SamplePoint(wsetup, i, delta, x, y, z))
            pDose[static_cast<size_t>(i)] = VOL->getValueAtPoint(x, y, z, out);
    }
    SetMaxMin();
}

void TDoseCurve::ProcessSTUVolume(const TVolume* stuVol, double delta) {
    if (!stuVol) return;
    if (pdSTU.size() != pDose.size()) pdSTU.assign(pDose.size(), 0.0);
    for (int32_t i = 0; i < Count; ++i) {
        double x, y, z;
        bool out;
        if (!SamplePoint(wsetup, i, delta, x, y, z)) continue;
        pdSTU[static_cast<size_t>(i)] =
            pDose[static_cast<size_t>(i)] > 0 ? stuVol->getValueAtPoint(x, y, z, out) : 0;
    }
}

void TDoseCurve::FreeSampleVolume(const TVolume* VOL, double dx, double dy, double dz) {
    if (!VOL) return;
    for (int32_t i = 0; i < Count; ++i) {
        bool out;
        pDose[static_cast<size_t>(i)] =
            VOL->getValueAtPoint(wsetup.xMin + i * wsetup.xbin - dx, wsetup.yMin + i * wsetup.ybin - dy,
                                 wsetup.zMin + i * wsetup.zbin - dz, out);
    }
    SetMaxMin();
}

void TDoseCurve::ProcessDoseVolumeCoarse(const TVolume* VOL, int32_t iMin, int32_t jMin, int32_t kMin) {
    if (!VOL) return;
    for (int32_t i = 0; i < Count; ++i) {
        double v = 0;
        switch (wsetup.axis) {
        case AxisX:
            v = VOL->GetValueAtVoxel(i, jMin, kMin);
            break;
        case AxisY:
            v = VOL->GetValueAtVoxel(iMin, i, kMin);
            break;
        case AxisZ:
            v = VOL->GetValueAtVoxel(iMin, jMin, i);
            break;
        default:
            continue;
        }
        pDose[static_cast<size_t>(i)] = v;
    }
    SetMaxMin();
}

void TDoseCurve::ProcessDoseRgn(const TVolume* VOL, const TStrucVolume* sVOL, int32_t Rgn, int32_t iMin,
                                int32_t jMin, int32_t kMin) {
    if (!VOL) return;
    if (!sVOL || Rgn < 0) {
        ProcessDoseVolumeCoarse(VOL, iMin, jMin, kMin);
        return;
    }
    for (int32_t i = 0; i < Count; ++i) {
        int32_t a = iMin, b = jMin, c = kMin;
        switch (wsetup.axis) {
        case AxisX:
            a = i;
            break;
        case AxisY:
            b = i;
            break;
        case AxisZ:
            c = i;
            break;
        default:
            continue;
        }
        const bool inside = a >= 0 && b >= 0 && c >= 0 && a < sVOL->SizeX && b < sVOL->SizeY &&
                            c < sVOL->SizeZ && sVOL->GetStrucValueAtVoxel(a, b, c, Rgn);
        pDose[static_cast<size_t>(i)] = inside ? VOL->GetValueAtVoxel(a, b, c) : 0;
    }
    SetMaxMin();
}

void TDoseCurve::SetDiagInterval() {
    wsetup.lmin = -std::sqrt(wsetup.xMin * wsetup.xMin + wsetup.yMin * wsetup.yMin);
    wsetup.lbin =
        std::sqrt(wsetup.xbin * wsetup.xbin + wsetup.ybin * wsetup.ybin + wsetup.zbin * wsetup.zbin);
    wsetup.lmax = wsetup.lmin + (Count - 1) * wsetup.lbin;
}

double& TDoseCurve::AxisMin() {
    switch (wsetup.axis) {
    case AxisX:
        return wsetup.xMin;
    case AxisY:
        return wsetup.yMin;
    case AxisZ:
        return wsetup.zMin;
    default:
        return wsetup.lmin;
    }
}

double TDoseCurve::AxisMinValue() const {
    return const_cast<TDoseCurve*>(this)->AxisMin();
}

double TDoseCurve::AxisStep() const {
    switch (wsetup.axis) {
    case AxisX:
        return wsetup.xbin;
    case AxisY:
        return wsetup.ybin;
    case AxisZ:
        return wsetup.zbin;
    default:
        return wsetup.lbin;
    }
}

double TDoseCurve::IndexToAbs(int32_t Ind) const {
    return wsetup.isDiag ? wsetup.lmin + Ind * wsetup.lbin : AxisMinValue() + Ind * AxisStep();
}

int32_t TDoseCurve::AbsToIndex(double Pos) const {
    const double start = wsetup.isDiag ? wsetup.lmin : AxisMinValue();
    const double step = wsetup.isDiag ? wsetup.lbin : AxisStep();
    if (step == 0) return -1;
    return ClampTruncToInt32((Pos - start) / step, -1, INT32_MAX);
}

double TDoseCurve::GetPosAtIndex(int32_t Ind) const {
    return AxisMinValue() + Ind * AxisStep();
}
double TDoseCurve::GetStepSize() const {
    return AxisStep();
}
double TDoseCurve::GetBin() const {
    return wsetup.isDiag ? wsetup.lbin : AxisStep();
}
double TDoseCurve::GetMinPos() const {
    return wsetup.isDiag ? wsetup.lmin : AxisMinValue();
}
double TDoseCurve::GetMaxPos() const {
    return GetMinPos() + (Count - 1) * GetBin();
}

double TDoseCurve::GetValueAtIndex(int32_t Ind) const {
    return (Ind >= 0 && Ind < Count && static_cast<size_t>(Ind) < pDose.size())
               ? pDose[static_cast<size_t>(Ind)]
               : 0;
}

double TDoseCurve::GetSTUValueAtIndex(int32_t Ind) const {
    return (Ind >= 0 && static_cast<size_t>(Ind) < pdSTU.size() && Ind < Count)
               ? pdSTU[static_cast<size_t>(Ind)]
               : 0;
}

double TDoseCurve::GetValueAtPos(double Pos, bool& err) const {
    const int32_t i = AbsToIndex(Pos);
    err = i < 0 || i >= Count;
    if (err) return 0;
    if (i == Count - 1) return pDose[static_cast<size_t>(i)];
    const double x0 = IndexToAbs(i), x1 = IndexToAbs(i + 1);
    const double y0 = pDose[static_cast<size_t>(i)], y1 = pDose[static_cast<size_t>(i) + 1];
    return x1 != x0 ? y0 + (Pos - x0) * (y1 - y0) / (x1 - x0) : y0;
}

bool TDoseCurve::GetTriplePos(double Pos, double& Pos1, double& Pos2, double& Pos3) const {
    const int32_t i = AbsToIndex(Pos);
    if (i < 0 || i >= Count) return false;
    double f;
    if (wsetup.isDiag) {
        if (wsetup.lbin == 0) return false;
        f = (Pos - (wsetup.lmin + i * wsetup.lbin)) / wsetup.lbin;
    } else {
        if (wsetup.axis == AxisXYZ || AxisStep() == 0) return false;
        f = (Pos - (AxisMinValue() + i * AxisStep())) / AxisStep();
    }
    if (f < 0) return false;
    Pos1 = wsetup.xMin + (i + f) * wsetup.xbin;
    Pos2 = wsetup.yMin + (i + f) * wsetup.ybin;
    Pos3 = wsetup.zMin + (i + f) * wsetup.zbin;
    return true;
}

double TDoseCurve::GetPosAt(double val, sDirections sdir, bool& Err) const {
    Err = true;
    auto cross = [&](int32_t a, int32_t b) { // a below val, b at or above
        const double va = pDose[static_cast<size_t>(a)], vb = pDose[static_cast<size_t>(b)];
        const double xa = IndexToAbs(a), xb = IndexToAbs(b);
        return vb != va ? xa + (val - va) * (xb - xa) / (vb - va) : xb;
    };
    if (sdir == sForward) {
        for (int32_t i = 0; i <= Count - 2; ++i)
            if (pDose[static_cast<size_t>(i)] >= val) {
                if (i == 0) return 0;
                Err = false;
                return cross(i - 1, i);
            }
        return 0;
    }
    for (int32_t i = Count - 1; i >= 1; --i)
        if (pDose[static_cast<size_t>(i)] >= val) {
            if (i == Count - 1) return 0;
            Err = false;
            return cross(i + 1, i);
        }
    return 0;
}

double TDoseCurve::GetDTA(double val0, double pos0, bool& err) const {
    err = false;
    const int32_t i = AbsToIndex(pos0);
    if (i < 0 || i >= Count) return 0;
    const double d = pDose[static_cast<size_t>(i)] - val0;
    if (std::fabs(d) < 1e-9) return 0;
    auto otherSide = [&](int32_t m) {
        const double v = pDose[static_cast<size_t>(m)];
        return d > 0 ? v < val0 : v > val0;
    };
    auto crossing = [&](int32_t m, int32_t n) { // m on the other side, n its neighbour towards i
        const double vm = pDose[static_cast<size_t>(m)], vn = pDose[static_cast<size_t>(n)];
        const double xm = IndexToAbs(m), xn = IndexToAbs(n);
        return vm != vn ? xn + (val0 - vn) * (xm - xn) / (vm - vn) : xm;
    };
    double fwd = 1e30, bwd = 1e30;
    for (int32_t m = i + 1; m < Count; ++m)
        if (otherSide(m)) {
            fwd = std::fabs(crossing(m, m - 1) - pos0);
            break;
        }
    for (int32_t m = i - 1; m >= 0; --m)
        if (otherSide(m)) {
            bwd = std::fabs(crossing(m, m + 1) - pos0);
            break;
        }
    if (fwd == 1e30 && bwd == 1e30) {
        err = true;
        return 0;
    }
    return std::min(fwd, bwd);
}

void TDoseCurve::SetMaxMin() {
    doseMax = -1e30;
    doseMin = 1e30;
    if (Count <= 0 || static_cast<size_t>(Count) > pDose.size()) return;
    // From the last point: values beyond +-1e30 are extrema too.
    doseMax = doseMin = pDose[static_cast<size_t>(Count - 1)];
    doseXmax = doseXMin = Count - 1;
    for (int32_t i = Count - 2; i >= 0; --i) {
        const double v = pDose[static_cast<size_t>(i)];
        if (v > doseMax) {
            doseMax = v;
            doseXmax = i;
        }
        if (v < doseMin) {
            doseMin = v;
            doseXMin = i;
        }
    }
}

double TDoseCurve::Integrate(int32_t i1, int32_t i2) const {
    if (i2 < i1) std::swap(i1, i2);
    i1 = std::max(i1, 0);
    i2 = std::min(i2, Count - 1);
    double s = 0;
    for (int32_t i = i1; i <= i2; ++i) s += pDose[static_cast<size_t>(i)];
    return s * GetStepSize();
}

bool TDoseCurve::Clip(double p1, double p2) {
    double lo, hi;
    switch (wsetup.axis) {
    case AxisX:
        lo = wsetup.xMin, hi = wsetup.xMax;
        break;
    case AxisY:
        lo = wsetup.yMin, hi = wsetup.yMax;
        break;
    case AxisZ:
        lo = wsetup.zMin, hi = wsetup.zMax;
        break;
    default:
        lo = wsetup.lmin, hi = wsetup.lmax;
        break;
    }
    p1 = std::max(p1, lo);
    p2 = std::min(p2, hi);
    if (p1 == lo && p2 == hi) return true;
    if (p1 >= hi || p2 <= lo) return false;
    // Only samples at or inside [p1, p2] stay (a rounding error of a step's
    // billionth keeps a sample that lies on a limit). The limits are in the
    // coordinate of the set-up's axis, also for a diagonal.
    const double start = AxisMinValue(), step = AxisStep();
    if (!(step > 0)) return false;
    const int32_t a = std::max(0, ClampTruncToInt32(std::ceil((p1 - start) / step - 1e-9), -1, INT32_MAX));
    const int32_t b =
        std::min(Count - 1, ClampTruncToInt32(std::floor((p2 - start) / step + 1e-9), -1, INT32_MAX));
    if (b < a) return false;
    std::vector<double> d(pDose.begin() + a, pDose.begin() + b + 1);
    std::vector<double> u;
    if (HasSTU()) u.assign(pdSTU.begin() + a, pdSTU.begin() + b + 1);
    pDose = std::move(d);
    pdSTU = std::move(u);
    Count = b - a + 1;
    if (wsetup.axis == AxisX || wsetup.axis == AxisY || wsetup.axis == AxisZ) {
        // Every coordinate that advances along the curve (x and y of a diagonal) moves on.
        wsetup.xMin += a * wsetup.xbin, wsetup.yMin += a * wsetup.ybin, wsetup.zMin += a * wsetup.zbin;
        wsetup.xMax = wsetup.xMin + (Count - 1) * wsetup.xbin;
        wsetup.yMax = wsetup.yMin + (Count - 1) * wsetup.ybin;
        wsetup.zMax = wsetup.zMin + (Count - 1) * wsetup.zbin;
        if (wsetup.isDiag) SetDiagInterval();
    } else {
        wsetup.lmin = start + a * step, wsetup.lmax = start + b * step;
    }
    SetMaxMin();
    return true;
}

void TDoseCurve::LeastSquaresFit(int32_t i0, int32_t i1, double& alfa, double& beta, double& rxy) const {
    double Sx = 0, Sy = 0, Sxx = 0, Syy = 0, Sxy = 0;
    const double n = i1 - i0 + 1;
    for (int32_t i = i0; i <= i1; ++i) {
        const double x = IndexToAbs(i), y = GetValueAtIndex(i);
        Sx += x, Sy += y, Sxx += x * x, Syy += y * y, Sxy += x * y;
    }
    beta = (Sxy - Sx * Sy / n) / (Sxx - Sx * Sx / n);
    alfa = Sy / n - beta * Sx / n;
    rxy = (n * Sxy - Sx * Sy) / (std::sqrt(n * Sxx - Sx * Sx) * std::sqrt(n * Syy - Sy * Sy));
}

int32_t TDoseCurve::MaxStepAt() const {
    if (Count < 2) return -1;
    auto slope = [&](int32_t i) {
        const double dx = IndexToAbs(i + 1) - IndexToAbs(i);
        return dx != 0 ? (pDose[static_cast<size_t>(i) + 1] - pDose[static_cast<size_t>(i)]) / dx : 0.0;
    };
    int32_t best = 0;
    double s = slope(0);
    for (int32_t i = 1; i + 1 < Count; ++i)
        if (slope(i) < s) {
            s = slope(i);
            best = i;
        }
    return best;
}

void TDoseCurve::Normalize(double norm) {
    if (norm == 0 || !std::isfinite(norm)) return; // nothing can be divided by 0
    const double f = normVal / norm;
    for (double& v : pDose) v *= f;
    doseMax *= f;
    doseMin *= f;
    normVal = norm;
}

void TDoseCurve::Shift(double vs) {
    const double d = vs - shVal;
    switch (wsetup.axis) {
    case AxisX:
        wsetup.xMin += d, wsetup.xMax += d;
        break;
    case AxisY:
        wsetup.yMin += d, wsetup.yMax += d;
        break;
    case AxisZ:
        wsetup.zMin += d, wsetup.zMax += d;
        break;
    default:
        break;
    }
    if (wsetup.isDiag) wsetup.lmin += d, wsetup.lmax += d;
    shVal = vs;
}

void TDoseCurve::Textify(std::vector<std::string>& Lines, bool vHeading, bool LeftSide,
                         const std::string& Units, const std::string& QName) const {
    const bool radial = wsetup.direction == vdRadial;
    const bool withSTU = HasSTU();
    if (vHeading) {
        Lines.push_back("#");
        Lines.push_back("# " + Title);
        Lines.push_back(Format("# Bin width : %7.3e", {wsetup.axis == AxisXYZ ? wsetup.lbin : AxisStep()}));
        Lines.push_back("#");
        if (!radial)
            Lines.push_back(LeftSide ? "# Bin coordinate corresponds to the low end"
                                     : "# Bin coordinate corresponds to the middle point");
        Lines.push_back("#");
        const std::string q = QName + " [" + Units + "]", s = "2\xCF\x83 [" + Units + "]";
        if (radial)
            Lines.push_back("# R(cm)\t" + q + "\t" + s);
        else if (withSTU)
            Lines.push_back("# X(cm)\t         Y(cm)\t  Z(cm)\t" + q + "\t" + s);
        else
            Lines.push_back("# X(cm)\t         Y(cm)\t  Z(cm)\t" + q);
        Lines.push_back("# " + std::string(100, '.'));
    }
    double x = wsetup.xMin, y = wsetup.yMin, z = wsetup.zMin;
    if (LeftSide) x -= wsetup.xbin / 2, y -= wsetup.ybin / 2, z -= wsetup.zbin / 2;
    for (double* c : {&x, &y, &z})
        if (std::fabs(*c) < 1e-15) *c = 0;
    for (int32_t i = 0; i < Count; ++i) {
        const double v = pDose[static_cast<size_t>(i)], u = GetSTUValueAtIndex(i);
        if (radial)
            Lines.push_back(Format("%12.3e       %13.5e        %12.4e", {x, v, u}));
        else if (vHeading && withSTU)
            Lines.push_back(Format("%12.3e  %12.3e  %12.3e  %13.5e  %12.4e", {x, y, z, v, u}));
        else
            Lines.push_back(Format("%12.3e  %12.3e  %12.3e  %13.5e", {x, y, z, v}));
        if (wsetup.isDiag) {
            x += wsetup.xbin;
            y += wsetup.ybin;
        } else {
            switch (wsetup.axis) {
            case AxisX:
                x += wsetup.xbin;
                break;
            case AxisY:
                y += wsetup.ybin;
                break;
            case AxisZ:
                z += wsetup.zbin;
                break;
            default:
                break;
            }
        }
    }
}

void TDoseCurve::LoadFromFile(const std::filesystem::path& eFileName, int32_t& Err) {
    std::vector<std::string> lines;
    std::string why;
    if (!ReadTextLines(eFileName, lines, &why)) {
        std::error_code ec;
        Err = std::filesystem::exists(eFileName, ec) ? EIO : ENOENT;
        return;
    }
    // Everything is read into locals; the curve changes only on success.
    std::vector<std::array<double, 5>> pts;
    for (const auto& l : lines) {
        if (l.find('#') != std::string::npos || IsBlankLine(l)) continue;
        const auto w = SplitWords(l);
        if (w.size() < 4 || w.size() > 5) {
            Err = 1;
            return;
        }
        std::array<double, 5> p{0, 0, 0, 0, 0};
        for (size_t k = 0; k < w.size(); ++k)
            if (!ParseDouble(w[k], p[k])) {
                Err = 1;
                return;
            }
        pts.push_back(p);
    }
    const size_t n = pts.size();
    if (n < 2) {
        Err = 2;
        return;
    }
    double smin[3], smax[3];
    bool negative[3] = {false, false, false};
    for (int c = 0; c < 3; ++c) {
        smin[c] = smax[c] = pts[1][c] - pts[0][c];
        for (size_t k = 1; k + 1 < n; ++k) {
            const double s = pts[k + 1][c] - pts[k][c];
            if (std::fabs(s) < std::fabs(smin[c])) smin[c] = s;
            if (std::fabs(s) > std::fabs(smax[c])) smax[c] = s;
        }
        for (size_t k = 0; k + 1 < n; ++k) negative[c] |= pts[k + 1][c] - pts[k][c] < 0;
    }
    const bool vx = smin[0] != 0, vy = smin[1] != 0, vz = smin[2] != 0;
    const int varying = vx + vy + vz;
    if (varying == 0 || varying == 3) {
        Err = 2;
        return;
    }
    bool diag = false;
    if (varying == 2) {
        if (!(vx && vy && std::fabs(smin[0]) == std::fabs(smin[1]))) {
            Err = 2;
            return;
        }
        diag = true;
    }
    const int ax = vz ? 2 : (vy ? 1 : 0);
    World3d w = wsetup;
    w.axis = ax == 0 ? AxisX : (ax == 1 ? AxisY : AxisZ);
    w.isDiag = diag;
    double* mins[3] = {&w.xMin, &w.yMin, &w.zMin};
    double* maxs[3] = {&w.xMax, &w.yMax, &w.zMax};
    double* bins[3] = {&w.xbin, &w.ybin, &w.zbin};
    for (int c = 0; c < 3; ++c) {
        *bins[c] = smin[c];
        *mins[c] = pts.front()[static_cast<size_t>(c)];
        *maxs[c] = pts.back()[static_cast<size_t>(c)];
        if (smin[c] < 0) std::swap(*mins[c], *maxs[c]);
    }
    bool regular = true;
    for (int c = 0; c < 3; ++c) regular &= smin[c] == smax[c] && !negative[c];
    const bool axisRegular = smin[ax] == smax[ax] && smin[ax] > 0 && !negative[ax];
    std::vector<double> val(n), unc(n);
    for (size_t k = 0; k < n; ++k) val[k] = pts[k][3], unc[k] = pts[k][4];
    if (!regular && !axisRegular) {
        // Resample along the axis coordinate at the smallest step, in increasing order.
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return pts[a][static_cast<size_t>(ax)] < pts[b][static_cast<size_t>(ax)];
        });
        const double step = std::fabs(smin[ax]);
        const double lo = pts[order.front()][static_cast<size_t>(ax)],
                     hi = pts[order.back()][static_cast<size_t>(ax)];
        const double m = std::floor((hi - lo) / step + 1e-9);
        if (!(m >= 0) || m + 1 > MaxResampledPoints) {
            Err = 2;
            return;
        }
        const size_t cnt = static_cast<size_t>(m) + 1;
        std::vector<double> rv(cnt), ru(cnt);
        size_t k = 0;
        for (size_t q = 0; q < cnt; ++q) {
            const double pos = lo + q * step;
            while (k + 1 < n && pts[order[k + 1]][static_cast<size_t>(ax)] <= pos + 1e-12) ++k;
            const auto& a = pts[order[k]];
            if (std::fabs(a[static_cast<size_t>(ax)] - pos) <= 1e-12 || k + 1 >= n) {
                rv[q] = a[3], ru[q] = a[4];
            } else {
                const auto& b = pts[order[k + 1]];
                const double t = (pos - a[static_cast<size_t>(ax)]) /
                                 (b[static_cast<size_t>(ax)] - a[static_cast<size_t>(ax)]);
                rv[q] = a[3] + t * (b[3] - a[3]);
                ru[q] = a[4] + t * (b[4] - a[4]);
            }
        }
        val = std::move(rv);
        unc = std::move(ru);
    }
    const int32_t count = static_cast<int32_t>(val.size());
    for (int c = 0; c < 3; ++c) {
        *bins[c] = std::fabs(*bins[c]);
        *maxs[c] = *mins[c] + (count - 1) * *bins[c];
    }
    wsetup = w;
    Count = count;
    pDose = std::move(val);
    pdSTU = std::move(unc);
    SetMaxMin();
    shVal = 0;
    SetDiagInterval();
    Err = 0;
}

} // namespace voren
