// Structure planes and contours: outlines in a plane, contours traced from the masks.
#include "dose/StrucSlice.h"
#include "dose/StrucVolume.h"

#include "model/Format.h"
#include "model/Geometry.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace voren {

// Lets the base class cut the plane, then moves its pixel buffer into a TStrucSlice instead of
// copying it. The kind passed in is ignored, as the plane is always lbStruct. On failure vSlice
// stays empty.
void TStrucVolume::CreateSlice(std::unique_ptr<TStrucSlice>& vSlice, Axes axis0, int32_t vIndx0,
                               LengthInBytes, bool dataCopy, bool slcCont) {
    vSlice.reset();
    std::unique_ptr<TSlice> plane;
    TVolume::CreateSlice(plane, axis0, vIndx0, lbStruct, dataCopy);
    if (Error != 0 || !plane) return;
    auto s = std::make_unique<TStrucSlice>(plane->axis, plane->Wdt, plane->Hgt, plane->wRes, plane->hRes,
                                           plane->wOrg, plane->hOrg);
    if (s->Error != 0) {
        Error = 31;
        return;
    }
    s->data = std::move(plane->data);
    if (slcCont) {
        // The position is counted from the volume's lower bound, which is what planeLow compares
        // with: for yMin = -10 and resY = 0.5, index 4 gives -8.
        double p = 0;
        switch (axis0) {
        case AxisX:
            p = xMin + vIndx0 * resX;
            break;
        case AxisY:
            p = yMin + vIndx0 * resY;
            break;
        default:
            p = zMin + vIndx0 * resZ;
            break;
        }
        s->cloudflg = SliceContours(p, axis0, *s);
    }
    vSlice = std::move(s);
}

namespace {
int Sign(double v) {
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}
// Limits how many contours of one plane are taken for a structure; further ones are left out.
constexpr size_t kMaxSelected = 64;
} // namespace

// Collects line segments per structure in pslc.sCtrs. A Y plane takes the stored outlines as they
// are, the other axes sample the masks and trace an isoline. True means at least one segment was
// found.
bool TStrucVolume::SliceContours(double zslc, Axes axis, TStrucSlice& pslc) const {
    pslc.ClearContours();
    int64_t total = 0;
    const int32_t n = std::clamp<int32_t>(StrCount, 0, limits::MaxStructures);
    for (int32_t s = 0; s < n; ++s) {
        const StructureItem& it = StrList[s];
        if (it.npolyg() == 0) continue;
        TSegArray& segs = pslc.sCtrs[s].Segs;
        // Contours lie in planes of constant y, and that y is kept in the Z of their vertices; the
        // first vertex speaks for the whole contour.
        auto plane = [&](int32_t c) {
            return it.cpolyg[c].pVertices.empty() ? 0.0 : it.cpolyg[c].pVertices[0].Z;
        };
        // The lower bound of the plane that holds a contour: imported contours
        // lie on plane centres, contours traced from the masks (and those of
        // structure files written before voxel centres held the pixel centres)
        // on the lower bounds.
        auto planeLow = [&](int32_t c) {
            const double z = plane(c);
            // Written so that a NaN resolution is caught as well as zero, before the division.
            if (!(resY > 0)) return z;
            // The extra 0.25 absorbs rounding without reaching the next voxel. With yMin = 0 and
            // resY = 0.5, contours at 1.0 (bound), 1.25 (centre) and 0.99 (a bound slightly off)
            // all give 1.0.
            return yMin + std::floor((z - yMin) / resY + 0.25) * resY;
        };
        if (axis == AxisY) {
            // The first stored plane at or beyond zslc (contour 0's own plane selects the next one).
            const int ref = Sign(planeLow(0) - zslc);
            int32_t sel = -1;
            // For lower bounds 0, 1, 1, 2 and zslc = 1, ref is -1 and contour 1 is the first with
            // another sign; the loop below then takes contours 1 and 2.
            for (int32_t c = 1; c < it.npolyg(); ++c)
                if (Sign(planeLow(c) - zslc) != ref) {
                    sel = c;
                    break;
                }
            if (sel < 0) continue;
            const double d = planeLow(sel) - zslc;
            size_t selected = 0;
            for (int32_t c = sel; c < it.npolyg() && selected < kMaxSelected; ++c) {
                // Exact comparison works because contours of one voxel plane get the same floor
                // and thus the same result from planeLow.
                if (planeLow(c) - zslc != d) continue;
                ++selected;
                const auto& v = it.cpolyg[c].pVertices;
                if (v.size() < 2) continue;
                for (size_t i = 0; i + 1 < v.size(); ++i)
                    segs.push_back({v[i].X, v[i].Y, v[i + 1].X, v[i + 1].Y, 0});
                // Joins the last point to the first, so the outline is closed.
                segs.push_back({v.back().X, v.back().Y, v.front().X, v.front().Y, 0});
            }
            total += static_cast<int64_t>(segs.size());
            continue;
        }
        // AxisX (plane x = zslc) and AxisZ (plane z = zslc): from the masks on a
        // grid of the contour planes (columns) and rows 0.2 cm apart.
        if (it.cpolyg[0].pVertices.empty()) continue;
        const bool alongX = axis == AxisX; // rows run along z for AxisX, along x for AxisZ
        // The first and last planes are entered twice: contours at 1, 1, 2 give columns 1, 1, 2,
        // 2. The outer pair is never sampled and stays "outside", so the isoline can close at the
        // ends.
        std::vector<double> cols{plane(0)};
        double lo = 1e300, hi = -1e300;
        for (int32_t c = 0; c < it.npolyg(); ++c) {
            if (c > 0 && plane(c) == plane(c - 1)) continue;
            cols.push_back(plane(c));
            for (const T3DFPoint& v : it.cpolyg[c].pVertices) {
                const double q = alongX ? v.Y : v.X;
                lo = std::min(lo, q);
                hi = std::max(hi, q);
            }
        }
        cols.push_back(plane(it.npolyg() - 1));
        if (!(hi >= lo)) continue;
        // Half a centimetre of margin on both sides keeps outside rows around the structure. An
        // extent of 3 cm gives span 4, u = 20 and 21 rows 0.2 cm apart.
        const double first = lo - 0.5, span = hi + 0.5 - first;
        const int32_t u = ClampTruncToInt32(span * 5, 0, 1 << 20);
        if (u < 1) continue;
        std::vector<double> rows(u + 1);
        for (int32_t r = 0; r <= u; ++r) rows[r] = first + span / u * r;
        const int32_t k = static_cast<int32_t>(cols.size());
        const double rowLo = alongX ? zMin : xMin, rowHi = alongX ? zMax : xMax;
        T2DArray grid(u + 1, T1DArray(k, -100.0));
        bool any = false;
        for (int32_t l = 1; l + 1 < k; ++l)
            for (int32_t r = 0; r <= u; ++r) {
                const double q = rows[r];
                // The margin may reach beyond the volume; such rows count as outside and are not
                // looked up.
                const bool inside = q >= std::min(rowLo, rowHi) && q <= std::max(rowLo, rowHi) &&
                                    (alongX ? GetStrucValueAtXYZ(zslc, cols[l], q, s)
                                            : GetStrucValueAtXYZ(q, cols[l], zslc, s));
                if (inside) {
                    grid[r][l] = 100;
                    any = true;
                }
            }
        if (!any) continue;
        // Averages are read from grid and written to a copy, so smoothed cells do not feed their
        // neighbours. The border cells are skipped and keep -100.
        T2DArray smooth = grid;
        for (int32_t r = 1; r < u; ++r)
            for (int32_t l = 1; l + 1 < k; ++l) {
                double sum = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dl = -1; dl <= 1; ++dl) sum += grid[r + dr][l + dl];
                // Nearly a ninth, so the sign follows the majority: five inside cells of nine give
                // about 11, four give about -11, and the isoline at 0 runs between them.
                smooth[r][l] = sum * 0.1111;
            }
        const double level[1] = {0.0};
        ExtractIsolines(smooth, 0, u, 0, k - 1, rows, cols, level, segs);
        for (TSegment& g : segs) g.h = 0;
        total += static_cast<int64_t>(segs.size());
    }
    return total > 0;
}

// Rebuilds contours plane by plane along y, for structure sn or, when sn is negative, for all.
// Existing contours are freed before the checks, so an sn out of range leaves none. Each structure
// gets at most one outline per plane, traced from its first pixel.
void TStrucVolume::CreateContoursFromMasks(int32_t sn) {
    FreeContours();
    const int32_t n = std::clamp<int32_t>(StrCount, 0, limits::MaxStructures);
    if (!masks() || n == 0 || sn >= n) return;
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for n >= 64. For n = 3
    // the mask is binary 111; for sn = 2 it is 100.
    const uint64_t wanted = sn < 0 ? (n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) : (uint64_t{1} << sn);
    std::vector<T2DFPoint> pts;
    for (int32_t p = 0; p < SizeY; ++p) {
        std::unique_ptr<TSlice> plane;
        TVolume::CreateSlice(plane, AxisY, p, lbStruct, true);
        if (!plane) {
            // A partial set would look like a complete one, so everything traced so far is
            // dropped.
            FreeContours();
            Error = 0;
            return;
        }
        TStrucSlice ss(plane->axis, plane->Wdt, plane->Hgt, plane->wRes, plane->hRes, plane->wOrg,
                       plane->hOrg);
        ss.data = std::move(plane->data);
        const uint64_t* m = ss.masks();
        // The first pixel of every structure, in row order, from one scan.
        std::array<int64_t, limits::MaxStructures> start;
        start.fill(-1);
        uint64_t missing = wanted;
        const int64_t count = ss.PixelCount();
        for (int64_t i = 0; i < count && missing != 0; ++i)
            for (uint64_t bits = m[i] & missing; bits != 0; bits &= bits - 1) {
                // The lowest set bit is the structure's number. Clearing it from missing keeps
                // later pixels from replacing the first: bits 1100 set start[2], then start[3].
                start[std::countr_zero(bits)] = i;
                missing &= ~(bits & (~bits + 1));
            }
        for (int32_t s = 0; s < n; ++s) {
            if (start[s] < 0 || StrList[s].npolyg() >= MaxStructureContours) continue;
            // Undoes the offset column + row * Wdt: offset 25 in a plane 10 wide is column 5, row
            // 2.
            ss.TraceContour(s, static_cast<int32_t>(start[s] % ss.Wdt),
                            static_cast<int32_t>(start[s] / ss.Wdt), pts);
            if (pts.empty()) continue;
            T2DContour c;
            c.nVertices = static_cast<int32_t>(pts.size());
            c.pVertices.reserve(pts.size());
            // Pixel column and row become x and z, while the plane's y goes into Z at the voxel's
            // lower bound, one of the two positions planeLow accepts.
            for (const T2DFPoint& q : pts)
                c.pVertices.push_back({q.X * resX + xMin, q.Y * resZ + zMin, p * resY + yMin});
            StrList[s].cpolyg.push_back(std::move(c));
        }
    }
}

} // namespace voren
