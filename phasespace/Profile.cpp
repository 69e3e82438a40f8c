#include "phasespace/Profile.h"

#include "dose/DosVolume.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace voren::phasespace {

namespace {

int SignOf(double v) {
    return (v > 0) - (v < 0);
}

// 0 for the corner itself, -1 when some coordinate lies below the corner's, else +1.
int Compare3(const T3DFPoint& p, const T3DFPoint& c) {
    if (p.X == c.X && p.Y == c.Y && p.Z == c.Z) return 0;
    if (p.X < c.X || p.Y < c.Y || p.Z < c.Z) return -1;
    return 1;
}

} // namespace

TProfile::TProfile(std::string name0) : name(std::move(name0)) {}

TProfile::TProfile(const std::filesystem::path& eFileName, int32_t& Err) {
    Err = 0;
    std::vector<std::string> lines;
    if (!ReadTextLines(eFileName, lines)) {
        Err = -1;
        return;
    }
    // Every data line counts, the last one of the file too.
    for (const std::string& l : lines) {
        if (IsCommentLine(l) || IsBlankLine(l)) continue;
        const sList w = SplitWords(l, nullptr, 6);
        if (w.size() < 4 || w.size() > 5) {
            Err = -2;
            pptr.clear();
            return;
        }
        double d[5] = {0, 0, 0, 0, 0};
        for (size_t k = 0; k < w.size(); ++k)
            if (!ParseDouble(w[k], d[k])) {
                Err = -3;
                pptr.clear();
                return;
            }
        Add(profdat{d[0], d[1], d[2], d[3], d[4], 0});
    }
    AbsMinMax();
    PosMinMax();
    cdistan();
}

void TProfile::Delete(int32_t index) {
    if (index >= 0 && index < count()) pptr.erase(pptr.begin() + index);
}

profdat TProfile::Get(int32_t index) const {
    if (index >= 0 && index < count()) return pptr[static_cast<size_t>(index)];
    return profdat{};
}

void TProfile::Put(int32_t index, const profdat& p) {
    if (index >= 0 && index < count()) pptr[static_cast<size_t>(index)] = p;
}

T3DFPoint TProfile::getpoint(int32_t index) const {
    if (index >= 0 && index < count()) return dat2point(pptr[static_cast<size_t>(index)]);
    return T3DFPoint{};
}

void TProfile::AbsMinMax() {
    vMax = -1e30;
    vMin = 1e30;
    if (pptr.empty()) return;
    // From the first point: values beyond +-1e30 are extrema too.
    vMax = vMin = pptr[0].v;
    iMax = iMin = 0;
    for (size_t i = 1; i < pptr.size(); ++i) {
        if (pptr[i].v > vMax) vMax = pptr[i].v, iMax = static_cast<uint32_t>(i);
        if (pptr[i].v < vMin) vMin = pptr[i].v, iMin = static_cast<uint32_t>(i);
    }
}

void TProfile::PosMinMax() {
    MinP = MaxP = getpoint(0);
    for (size_t i = 1; i < pptr.size(); ++i) {
        const profdat& p = pptr[i];
        MinP.X = std::min(MinP.X, p.x), MaxP.X = std::max(MaxP.X, p.x);
        MinP.Y = std::min(MinP.Y, p.y), MaxP.Y = std::max(MaxP.Y, p.y);
        MinP.Z = std::min(MinP.Z, p.z), MaxP.Z = std::max(MaxP.Z, p.z);
    }
}

dimflag TProfile::getdim() const {
    dimflag f;
    if (pptr.empty()) return f;
    double sx = 0, sy = 0, sz = 0;
    const profdat& a = pptr.front();
    for (const profdat& p : pptr) {
        sx += std::fabs(p.x - a.x);
        sy += std::fabs(p.y - a.y);
        sz += std::fabs(p.z - a.z);
    }
    f.xax = sx > 0;
    f.yax = sy > 0;
    f.zax = sz > 0;
    return f;
}

void TProfile::cdistan() {
    if (pptr.empty()) return;
    profdat o = pptr.front();
    // The point where the segment a-b crosses coordinate c = 0 (c: 0 x, 1 y).
    auto crossing = [&](int c) {
        auto coord = [c](const profdat& p) { return c == 0 ? p.x : p.y; };
        for (size_t i = 0; i + 1 < pptr.size(); ++i) {
            const profdat &a = pptr[i], &b = pptr[i + 1];
            if (SignOf(coord(a)) == SignOf(coord(b))) continue;
            const double t = (0 - coord(a)) / (coord(b) - coord(a));
            o.x = a.x + t * (b.x - a.x);
            o.y = a.y + t * (b.y - a.y);
            o.z = a.z + t * (b.z - a.z);
            if (c == 0) o.x = 0;
            else o.y = 0;
            return;
        }
    };
    if (SignOf(MinP.X) != SignOf(MaxP.X))
        crossing(0);
    else if (SignOf(MinP.Y) != SignOf(MaxP.Y))
        crossing(1);
    // The sign follows x, or the first coordinate that varies when x does not.
    const dimflag f = getdim();
    for (profdat& p : pptr) {
        const double dx = p.x - o.x, dy = p.y - o.y, dz = p.z - o.z;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double along = f.xax ? dx : (f.yax ? dy : dz);
        p.ds = along < 0 ? -d : d;
    }
}

void TProfile::Clone(const TProfile& oprof) {
    norm = oprof.norm;
    vMin = oprof.vMin;
    vMax = oprof.vMax;
    iMin = oprof.iMin;
    iMax = oprof.iMax;
    MinP = oprof.MinP;
    MaxP = oprof.MaxP;
    pptr = oprof.pptr;
}

void TProfile::From3DVol(const TDosVolume* vol, const TDosVolume* uvol) {
    if (!vol) return;
    const auto outside = std::remove_if(pptr.begin(), pptr.end(), [&](profdat& p) {
        bool out = false;
        p.v = vol->getValueAtPoint(p.x, p.y, p.z, out);
        if (out) return true;
        if (uvol) {
            bool uout = false;
            p.u = uvol->getValueAtPoint(p.x, p.y, p.z, uout);
        }
        return false;
    });
    pptr.erase(outside, pptr.end());
    AbsMinMax();
}

int32_t TProfile::Clip(const T3DFPoint& pmin, const T3DFPoint& pmax) {
    PosMinMax();
    if (Compare3(MinP, pmin) == 1 && Compare3(MaxP, pmax) == -1) return 0;
    const size_t before = pptr.size();
    pptr.erase(std::remove_if(pptr.begin(), pptr.end(),
                              [&](const profdat& p) {
                                  const T3DFPoint q = dat2point(p);
                                  return Compare3(q, pmin) == -1 || Compare3(q, pmax) == 1;
                              }),
               pptr.end());
    AbsMinMax();
    PosMinMax();
    return static_cast<int32_t>(before - pptr.size());
}

bool TProfile::pertain(const T3DFPoint& p) const {
    return p.X >= MinP.X && p.X <= MaxP.X && p.Y >= MinP.Y && p.Y <= MaxP.Y && p.Z >= MinP.Z &&
           p.Z <= MaxP.Z;
}

double TProfile::distatthr(double val, bool sdir, bool& notfound) const {
    const int32_t n = count();
    int32_t i1 = -1, i2 = -1;
    if (!sdir) {
        for (int32_t i = 0; i < n; ++i)
            if (pptr[size_t(i)].v >= val) {
                i1 = i - 1, i2 = i;
                break;
            }
        notfound = i2 < 0;
        if (notfound) return 0;
        if (i1 < 0) return pptr[size_t(i2)].ds;
    } else {
        for (int32_t i = n - 1; i >= 0; --i)
            if (pptr[size_t(i)].v > val) {
                i1 = i, i2 = i + 1;
                break;
            }
        notfound = i1 < 0;
        if (notfound) return 0;
        if (i2 >= n) return pptr[size_t(i1)].ds;
    }
    const profdat &a = pptr[size_t(i1)], &b = pptr[size_t(i2)];
    if (a.v == b.v) return a.ds;
    return a.ds + (val - a.v) * (b.ds - a.ds) / (b.v - a.v);
}

double TProfile::vatdist(double d) const {
    for (size_t i = 0; i + 1 < pptr.size(); ++i) {
        const profdat &a = pptr[i], &b = pptr[i + 1];
        if (a.ds <= d && d <= b.ds) {
            if (a.ds == b.ds) return a.v;
            return a.v + (d - a.ds) * (b.v - a.v) / (b.ds - a.ds);
        }
    }
    return NoProfileValue;
}

double TProfile::integrate(int32_t a, int32_t b) const {
    const int32_t n = count();
    if (n == 0) return 0;
    if (b < a) std::swap(a, b);
    a = std::clamp(a, 0, n - 1);
    b = std::clamp(b, 0, n - 1);
    auto width = [&](int32_t i) {
        if (n == 1) return 1.0;
        if (i < n - 1) return std::fabs(pptr[size_t(i) + 1].ds - pptr[size_t(i)].ds);
        return std::fabs(pptr[size_t(i)].ds - pptr[size_t(i) - 1].ds);
    };
    double s = 0;
    for (int32_t i = a; i <= b; ++i) s += pptr[size_t(i)].v * width(i);
    return s;
}

double TProfile::absint(double d1, double d2) const {
    const int32_t n = count();
    if (n == 0) return 0;
    const double h = std::fabs(d2 - d1) * 0.1 / n;
    const double start = std::min(d1, d2);
    double s = 0;
    for (int64_t k = 0; k < int64_t{10} * n; ++k) {
        const double v = vatdist(start + static_cast<double>(k) * h);
        if (v != NoProfileValue) s += v; // no value: nothing to add
    }
    return h * s;
}

void TProfile::Normalize(double newnorm) {
    if (newnorm == 0 || !std::isfinite(newnorm)) return;
    for (profdat& p : pptr) p.v = p.v * norm / newnorm;
    AbsMinMax();
    norm = newnorm;
}

std::optional<CurvePoints> TProfile::graph() const {
    if (pptr.empty()) return std::nullopt;
    CurvePoints out;
    out.reserve(pptr.size());
    for (const profdat& p : pptr) out.push_back(CurvePoint{p.ds, p.v, 0, clSeriesColor});
    return out;
}

std::optional<CurvePoints> TProfile::graphunc() const {
    if (pptr.empty()) return std::nullopt;
    CurvePoints out;
    out.reserve(pptr.size());
    for (const profdat& p : pptr) out.push_back(CurvePoint{p.ds, p.v, p.u, clSeriesColor});
    return out;
}

std::optional<CurvePoints> TProfile::graphsegments(const HistoSegments& seg) const {
    if (pptr.empty()) return std::nullopt;
    CurvePoints out;
    out.reserve(pptr.size());
    TColor colour = clSeriesColor;
    const int32_t nseg = std::clamp(seg.Count, 0, HistoSegments::MaxSegments);
    for (const profdat& p : pptr) {
        const double key = seg.axis == AxisX ? p.ds : p.v;
        for (int32_t j = 0; j < nseg; ++j)
            if (seg.Segments[size_t(j)].boundary <= key) colour = seg.Segments[size_t(j)].colour;
        out.push_back(CurvePoint{p.ds, p.v, 0, colour});
    }
    return out;
}

void TProfile::Textify(std::vector<std::string>& Lines, bool vHeading, const std::string& units,
                       const std::string& qname) const {
    if (vHeading) {
        Lines.push_back("#");
        Lines.push_back("# " + name);
        Lines.push_back("#");
        Lines.push_back("# X(cm)\t         Y(cm)\t  Z(cm)\t" + qname + " [" + units + "]\t2\u03c3 [" + units + "]");
        Lines.push_back("# " + std::string(100, '.'));
        for (const profdat& p : pptr)
            Lines.push_back(Format("%12.3e  %12.3e  %12.3e  %13.5e  %12.4e", {p.x, p.y, p.z, p.v, p.u}));
    } else {
        for (const profdat& p : pptr)
            Lines.push_back(Format("%12.3e  %12.3e  %12.3e  %13.5e", {p.x, p.y, p.z, p.v}));
    }
}

} // namespace voren::phasespace
