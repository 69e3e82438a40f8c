/*
 * Reads a DICOM RT Dose file and resamples it onto the voxel grid of a CT volume, for a dialog and
 * for a macro command. Both paths meet in TDoseImport::Decode, which takes the file in DCMFileName
 * and the volume in CTVol, both set beforehand, checks units, summation and dose type, and calls
 * DoseOnCTGrid. That function has DescribeDoseGrid validate and sort the frames, then interpolates
 * linearly in three directions at the CT voxel centres within the grid. The result stays in
 * exDosVol, from which the preview methods draw and which the macro command hands to its caller.
 */
#include "geometry/DoseImport.h"

#include "geometry/DicomHelpers.h"
#include "geometry/PatientFrame.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "model/PathsConfig.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace voren {

namespace {

std::string CorruptText(const std::filesystem::path& file) {
    return Format("Error: The file %s is not a DICOM RTDOSE file or it is corrupt!", {file.string()});
}

using Vec3 = std::array<double, 3>;

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 Minus(const T3DFPoint& a, const T3DFPoint& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }

// The patient axis a unit vector runs nearest to.
int32_t NearestAxis(const Vec3& v) {
    int32_t a = 0;
    for (int32_t i = 1; i < 3; ++i)
        if (std::fabs(v[size_t(i)]) > std::fabs(v[size_t(a)])) a = i;
    return a;
}

// Every component within the tolerance of 0 or of +-1.
bool OnAxis(const Vec3& v) {
    for (double c : v)
        if (std::fabs(c) > kDoseAxisTolerance && std::fabs(std::fabs(c) - 1) > kDoseAxisTolerance) return false;
    return true;
}

// Also turns ASCII letters into capitals, so "Gy " compares equal to "GY".
std::string Trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\0')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\0')) --b;
    std::string t = s.substr(a, b - a);
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return t;
}

// The integers i of [0, n - 1] at which a + b i lies within [lo, hi]: [first, last], empty when first > last.
std::pair<int32_t, int32_t> IndexRange(double a, double b, double lo, double hi, int32_t n) {
    if (!(std::isfinite(a) && std::isfinite(b))) return {1, 0};
    if (std::fabs(b) < 1e-12) return a >= lo && a <= hi ? std::pair{0, n - 1} : std::pair{1, 0};
    // Solves a + b t = lo and = hi; a negative b swaps the ends. Example: a = -3, b = 0.5, range
    // -1..10, n = 20 gives 4 and 26, hence the integers 4 to 19.
    double t0 = (lo - a) / b, t1 = (hi - a) / b;
    if (t0 > t1) std::swap(t0, t1);
    // Clamped while still double, as casting a value outside int32_t is undefined. The bounds -1
    // and n let a range wholly outside come out empty.
    t0 = std::clamp(std::ceil(t0), -1.0, double(n));
    t1 = std::clamp(std::floor(t1), -1.0, double(n));
    return {std::max(0, int32_t(t0)), std::min(n - 1, int32_t(t1))};
}

} // namespace

std::string DoseTypeText(const std::string& type) {
    return type.empty() ? std::string("not given") : type;
}

namespace {

// A dose attribute as the texts show it: trimmed, or "not given".
std::string Given(const std::string& value) {
    const std::string v = Trimmed(value);
    return v.empty() ? std::string("not given") : v;
}

bool IsPlanDoseInGy(const std::string& units, const std::string& summation) {
    return Trimmed(units) == "GY" && Trimmed(summation) == "PLAN";
}

} // namespace

std::string PlanDoseWarning(const std::string& units, const std::string& summation) {
    if (IsPlanDoseInGy(units, summation)) return {};
    return "Warning: The RT Dose is not a plan dose in Gy (dose summation type " + Given(summation) +
           ", dose units " + Given(units) + ")";
}

std::string DoseKindText(const std::string& type, const std::string& units, const std::string& summation) {
    if (IsPlanDoseInGy(units, summation)) return DoseTypeText(type);
    return DoseTypeText(type) + "; summation " + Given(summation) + ", units " + Given(units);
}

// Expects the type as Trimmed leaves it, without padding and in capitals. Error is set for a grid
// that must be refused, Warning for a dose that is used all the same; both stay empty for
// PHYSICAL.
DoseTypeCheck CheckDoseType(const std::string& type) {
    DoseTypeCheck c;
    if (type == "PHYSICAL") return c;
    if (type == "ERROR") {
        c.Error = "Error: The RT Dose is of dose type ERROR: an uncertainty grid, not a dose to evaluate";
        return c;
    }
    const std::string what = type == "EFFECTIVE" ? " (a biologically weighted dose)" : "";
    c.Warning = type.empty() ? std::string("Warning: The RT Dose gives no dose type: it is compared as a physical dose")
                             : "Warning: The RT Dose is of dose type " + type + what +
                                   ", not PHYSICAL: it is compared as it stands";
    return c;
}

// Checks run before the values they protect are used, so the order matters. On false, g may be
// partly filled and must not be used.
bool DescribeDoseGrid(const dicom::DoseAttributes& d, DoseGrid& g, std::string& error, std::string& warning) {
    error.clear();
    warning.clear();
    g = DoseGrid{};
    const int32_t nf = d.nImages;
    if (nf < 1 || nf > dicom::kMaxDoseFrames || d.nRows < 1 || d.nCols < 1 || (nf > 1 && d.nzPosition < nf)) {
        error = "Error: The dose grid has no frames or more frames than offsets";
        return false;
    }
    Vec3 row{d.iorX, d.iorY, d.iorZ}, col{d.iocX, d.iocY, d.iocZ};
    const double lr = std::sqrt(Dot(row, row)), lc = std::sqrt(Dot(col, col));
    // The finite tests are needed because comparisons with NaN are false, so the tolerance tests
    // alone would let it through.
    if (!std::isfinite(lr) || !std::isfinite(lc) || std::fabs(lr - 1) > kDoseAxisTolerance ||
        std::fabs(lc - 1) > kDoseAxisTolerance || std::fabs(Dot(row, col)) > kDoseAxisTolerance) {
        error = "Error: The dose grid orientation is not valid";
        return false;
    }
    // Removes the small length error the tolerance admits, so that later projections onto these
    // axes give true lengths.
    for (size_t k = 0; k < 3; ++k) {
        row[k] /= lr;
        col[k] /= lc;
    }
    Vec3 normal = Cross(row, col);
    const double ln = std::sqrt(Dot(normal, normal));
    for (double& c : normal) c /= ln;
    g.Origin = {d.ipX, d.ipY, d.ipZ};
    g.Row = row;
    g.Col = col;
    g.Normal = normal;
    g.Dx = d.sizeX;
    g.Dy = d.sizeY;
    g.Cols = d.nCols;
    g.Rows = d.nRows;
    g.Oblique = !OnAxis(row) || !OnAxis(col);
    // Written as negated comparisons so that NaN fails too; infinity needs its own test.
    // DoseOnCTGrid divides by both spacings.
    if (!(d.sizeX >= kMinDoseSpacingMm) || !(d.sizeY >= kMinDoseSpacingMm) || !std::isfinite(d.sizeX) ||
        !std::isfinite(d.sizeY)) {
        error = "Error: The dose grid spacing is too small";
        return false;
    }
    // Frame offsets along the normal, relative to the image position. Absolute
    // offsets (the first one equal to the image position's z, for frames
    // normal to z) are made relative.
    std::vector<double> off(size_t(nf), 0.0);
    for (int32_t f = 0; f < nf && f < d.nzPosition; ++f) off[size_t(f)] = d.zPosition[size_t(f)];
    // The first offset must be non-zero, as a relative list starts at 0. Dividing by normal[2]
    // turns the sign for a normal along -z: with ipZ = -100, offsets -100 and -97 become 0 and -3.
    if (d.nzPosition >= 1 && off[0] != 0 && std::fabs(off[0] - d.ipZ) < 1e-3 &&
        std::fabs(std::fabs(normal[2]) - 1) <= kDoseAxisTolerance)
        for (double& o : off) o = (o - d.ipZ) / normal[2];
    // Must come before the sort, whose comparison gives no valid order with NaN.
    for (double o : off)
        if (!std::isfinite(o)) {
            error = "Error: The dose grid spacing is too small";
            return false;
        }
    // Frames in the order of their offsets (the file may store them in any order).
    std::vector<int32_t> order(static_cast<size_t>(nf));
    for (int32_t f = 0; f < nf; ++f) order[size_t(f)] = f;
    // Example: stored offsets 0, -3, -6 give FrameOf 2, 1, 0 and Offsets -6, -3, 0; entry k of
    // both describes the same frame.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return off[size_t(a)] < off[size_t(b)]; });
    g.FrameOf = order;
    for (int32_t f : order) g.Offsets.push_back(off[size_t(f)]);
    // The least gap also refuses two frames at one offset, and the interpolation can divide by the
    // gaps.
    for (size_t k = 1; k < g.Offsets.size(); ++k)
        if (!(g.Offsets[k] - g.Offsets[k - 1] >= kMinDoseSpacingMm)) {
            error = "Error: The dose grid spacing is too small";
            return false;
        }
    // Compares later gaps with the first one: for 0, 3, 6, 10 the last difference is 4 - 3 = 1. A
    // variable spacing only warns, as frames are placed by their own offsets.
    for (size_t k = 2; k < g.Offsets.size() && !g.Variable; ++k)
        g.Variable = std::fabs((g.Offsets[k] - g.Offsets[k - 1]) - (g.Offsets[1] - g.Offsets[0])) >
                     kDoseSpacingTolerance;
    if (g.Variable) warning = "WARNING: The dose slice thickness is variable on the z-axis.";
    return true;
}

// Walks over the CT voxels and looks up the dose at their centres, so the result has the CT's size
// and spacing. Returns null with error set on failure; warning and note may be set then as well.
std::unique_ptr<TDosVolume> DoseOnCTGrid(const dicom::DoseAttributes& d, const TCTVolume& ct, std::string& error,
                                         std::string& warning, std::string* note) {
    error.clear();
    warning.clear();
    if (!(ct.resX > 0 && ct.resY > 0 && ct.resZ > 0) || ct.SizeX < 1 || ct.SizeY < 1 || ct.SizeZ < 1) {
        error = "Error: There is no CT volume to import the dose onto";
        return nullptr;
    }
    DoseGrid g;
    if (!DescribeDoseGrid(d, g, error, warning)) return nullptr;
    const PatientFrame frame = PatientFrame::FromVolume(ct);
    const int32_t nf = int32_t(g.Offsets.size());
    if (nf == 1) {
        // A single frame is as thick as the CT's voxels along its normal.
        const int32_t axis = NearestAxis(g.Normal);
        const double res[3] = {ct.resX, ct.resY, ct.resZ};
        // Without neighbours a single frame has no spacing of its own. The CT axis that maps to
        // the patient axis nearest the normal gives it, times 10 for cm to mm: 0.3 becomes 3.
        for (int32_t a = 0; a < 3; ++a)
            if (frame.SourceAxis(a) == axis) g.SingleThickness = res[a] * 10;
        if (!(g.SingleThickness >= kMinDoseSpacingMm)) {
            error = "Error: The dose grid spacing is too small";
            return nullptr;
        }
    }
    if (note && g.Oblique)
        *note = Format("The dose grid is oblique (rows along %.4f %.4f %.4f, columns along %.4f %.4f %.4f): it is "
                       "resampled in 3D onto the CT grid",
                       {g.Row[0], g.Row[1], g.Row[2], g.Col[0], g.Col[1], g.Col[2]});

    // The dose grid, frames in offset order.
    const int64_t plane = int64_t(g.Cols) * g.Rows, pixels = plane * nf;
    // Both counts are compared as numbers of doubles, which avoids an overflowing byte product.
    // The first test must come first: it keeps the subtraction in the second from wrapping below
    // zero.
    if (uint64_t(pixels) > MemoryBudgetBytes() / sizeof(double) ||
        uint64_t(ct.VoxelCount()) > MemoryBudgetBytes() / sizeof(double) - uint64_t(pixels)) {
        error = "Error: Not enough memory to import the dose";
        return nullptr;
    }
    std::vector<double> pix(static_cast<size_t>(pixels));
#pragma omp parallel for schedule(dynamic, 1)
    for (int32_t s = 0; s < nf; ++s) {
        // s counts frames in offset order and FrameOf gives the place in the file, so pix ends up
        // sorted. Each thread writes planes of its own.
        const int64_t from = plane * g.FrameOf[size_t(s)];
        for (int64_t n = 0; n < plane; ++n) pix[size_t(plane * s + n)] = dicom::DosePixelValue(d, from + n);
    }
    auto out = std::make_unique<TDosVolume>("", "", ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, kodRaw);
    if (out->Error != 0 || !out->dose()) {
        error = "Error: Not enough memory to interpolate external dose";
        return nullptr;
    }
    // The same spacing and transform as the CT, so that equal indices mean the same point in both
    // volumes.
    out->resX = ct.resX;
    out->resY = ct.resY;
    out->resZ = ct.resZ;
    out->vTransform = ct.vTransform;

    // Grid coordinates of the centre of CT voxel (i, j, k), linear in i, j
    // and k: the column u, the row v (pixel units) and the offset w along the
    // normal (mm).
    auto sample = [&](int32_t i, int32_t j, int32_t k) {
        return frame.ToPatient(
            {ct.xMin + (i + 0.5) * ct.resX, ct.yMin + (j + 0.5) * ct.resY, ct.zMin + (k + 0.5) * ct.resZ});
    };
    // As the mapping is linear, the first voxel and one step along each index describe all the
    // others, and ToPatient need not be called per voxel.
    const T3DFPoint p0 = sample(0, 0, 0);
    // Measured from the image position, which DICOM puts at the centre of the first pixel: u = 0
    // is the centre of column 0, not its edge.
    const Vec3 q0 = Minus(p0, {g.Origin[0], g.Origin[1], g.Origin[2]});
    const std::array<Vec3, 3> step{Minus(sample(1, 0, 0), p0), Minus(sample(0, 1, 0), p0), Minus(sample(0, 0, 1), p0)};
    struct Linear {
        double a, di, dj, dk;
    };
    // Projects the start and the steps onto an axis: 10 mm along the rows at a spacing of 2.5 mm
    // is 4 columns.
    auto linear = [&](const Vec3& e, double scale) {
        return Linear{Dot(q0, e) / scale, Dot(step[0], e) / scale, Dot(step[1], e) / scale, Dot(step[2], e) / scale};
    };
    const Linear U = linear(g.Row, g.Dx), V = linear(g.Col, g.Dy), W = linear(g.Normal, 1.0);
    const std::vector<double>& off = g.Offsets;
    // The fade is as wide as the nearest gap, or the assumed thickness for a single frame. wLo and
    // wHi correspond to the frame positions -1 and nf.
    const double sFirst = nf > 1 ? off[1] - off[0] : g.SingleThickness;
    const double sLast = nf > 1 ? off[size_t(nf - 1)] - off[size_t(nf - 2)] : g.SingleThickness;
    const double wLo = off[0] - sFirst, wHi = off[size_t(nf - 1)] + sLast;
    // Fractional frame index of offset w: each frame at its own offset, one
    // spacing of fade beyond the first and the last.
    auto frameIndex = [&](double w) {
        // Example with offsets 0, 3, 6, 10: w = 8 gives 2 + 2/4 = 2.5, w = -1.5 gives -0.5 and w =
        // 12 gives 3 + 2/4 = 3.5.
        if (w <= off[0]) return (w - off[0]) / sFirst;
        if (w >= off[size_t(nf - 1)]) return (nf - 1) + (w - off[size_t(nf - 1)]) / sLast;
        const auto a = size_t(std::upper_bound(off.begin(), off.end(), w) - off.begin() - 1);
        return double(a) + (w - off[a]) / (off[a + 1] - off[a]);
    };
    const int32_t nc = g.Cols, nr = g.Rows;
    // The (up to four) pixel rows around row position v and frame position t,
    // with their weights; none outside the grid and its fade.
    struct Taps {
        const double* line[4]{};
        double w[4]{};
        int32_t n = 0;
    };
    auto taps = [&](double v, double t) {
        Taps tp;
        if (!(v > -1 && v < nr && t > -1 && t < nf)) return tp;
        const double cv = std::floor(v), cw = std::floor(t), fv = v - cv, fw = t - cw;
        const auto r0 = int32_t(cv), s0 = int32_t(cw);
        for (int32_t ds = 0; ds < 2; ++ds) {
            const int32_t sf = s0 + ds;
            const double ws = ds ? fw : 1 - fw;
            // A neighbour outside the grid is dropped and its weight is not shared out, which
            // makes the fade: at t = -0.25 frame 0 alone counts, with 0.75.
            if (sf < 0 || sf >= nf || ws == 0) continue;
            for (int32_t dr = 0; dr < 2; ++dr) {
                const int32_t r = r0 + dr;
                const double wr = ws * (dr ? fv : 1 - fv);
                if (r < 0 || r >= nr || wr == 0) continue;
                tp.line[tp.n] = pix.data() + plane * sf + int64_t(nc) * r;
                tp.w[tp.n++] = wr;
            }
        }
        return tp;
    };
    double* dst = out->dose();
    const int32_t NX = ct.SizeX, NY = ct.SizeY, NZ = ct.SizeZ;
#pragma omp parallel for schedule(dynamic, 1)
    // A thread owns the slices k it writes, and the shared inputs are only read, so no locking is
    // needed. Dynamic scheduling evens out slices that miss the dose grid.
    for (int32_t k = 0; k < NZ; ++k) {
        for (int32_t j = 0; j < NY; ++j) {
            const double ua = U.a + j * U.dj + k * U.dk, va = V.a + j * V.dj + k * V.dk, wa = W.a + j * W.dj + k * W.dk;
            // The voxels of the row whose point lies within the grid and its fade.
            const auto ru = IndexRange(ua, U.di, -1, nc, NX), rv = IndexRange(va, V.di, -1, nr, NX),
                       rw = IndexRange(wa, W.di, wLo, wHi, NX);
            const int32_t first = std::max({ru.first, rv.first, rw.first}),
                          last = std::min({ru.second, rv.second, rw.second});
            double* row = dst + int64_t(NX) * (j + int64_t(NY) * k);
            // Where the row runs along the grid's columns (the usual case) the
            // rows and frames around its points, and their weights, are found once.
            const bool along = V.di == 0 && W.di == 0;
            Taps fixed;
            if (along) fixed = taps(va, frameIndex(wa));
            for (int32_t i = first; i <= last; ++i) {
                const double u = ua + i * U.di;
                // The ranges include their ends and carry rounding, so the strict limits are
                // tested again before u becomes an index.
                if (!(u > -1 && u < nc)) continue;
                const Taps t = along ? fixed : taps(va + i * V.di, frameIndex(wa + i * W.di));
                const double cu = std::floor(u), fu = u - cu;
                const auto c0 = int32_t(cu);
                double acc = 0;
                for (int32_t n = 0; n < t.n; ++n) {
                    // At u = -0.5 c0 is -1 and only column 0 counts, with half its value; past the
                    // last column the left neighbour fades in the same way.
                    if (c0 >= 0) acc += t.w[n] * (1 - fu) * t.line[n][c0];
                    if (c0 + 1 < nc && fu != 0) acc += t.w[n] * fu * t.line[n][c0 + 1];
                }
                row[i] = acc;
            }
        }
    }
    return out;
}

// ---- the dialog's model ----

void TDoseImport::Log(const std::string& text, uint32_t color) {
    // Stored before the callback, which gets the stored entry. Colours are BGR: 0x0000FF is red.
    ImpLog.push_back({text, color});
    if (OnLog) OnLog(ImpLog.back());
}

void TDoseImport::ReportImportError(const std::string& text, bool macro) {
    ImportError = true;
    Log(text, 0x0000FF);
    if (macro)
        MacroOutput(text, false, koError);
    else
        ShowErrorMessage(text);
}

void TDoseImport::FormShow() {
    exDosVol.reset();
    exDoseUnits.clear();
    exDoseType.clear();
    exDoseSummation.clear();
    ImportError = false;
    OnInitia = false;
    ImpLog.clear();
}

bool TDoseImport::Decode(bool macro) {
    ImportError = false;
    // Dropped first, so a failed import cannot leave the previous dose behind.
    exDosVol.reset();
    OnInitia = true;
    // Clears OnInitia on every way out, exceptions included; while it is set, PreviewRows and
    // CellImage treat the preview as empty.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{OnInitia};
    dicom::RTDoseDecoder dd(DCMFileName);
    if (!macro) dd.Output = [this](std::string_view line, uint32_t bgr) { Log(std::string(line), bgr); };
    if (dd.Status != 0) {
        ReportImportError("Error: Cannot create the DICOM dicoder object", macro);
        return false;
    }
    dd.decEngine();
    if (dd.cAttrib.Modality != "RTDOSE" || dd.Status < 0) {
        if (!dd.ErrorText.empty()) Log(dd.ErrorText, 0x0000FF);
        // The macro console has no element report: the decoder's reason goes beside the refusal.
        ReportImportError(CorruptText(DCMFileName) + (macro && !dd.ErrorText.empty() ? " (" + dd.ErrorText + ")" : ""),
                          macro);
        return false;
    }
    if (!dd.Attrib.bCheckSum) {
        ReportImportError("Error: Dose data checksum failed", macro);
        return false;
    }
    // Kept as the file gives it, unlike the type and summation, which are trimmed and in capitals.
    exDoseUnits = dd.Attrib.doseUnits;
    exDoseType = Trimmed(dd.Attrib.doseType);
    exDoseSummation = Trimmed(dd.Attrib.summationType);
    if (!CTVol) {
        ReportImportError("Error: There is no CT volume to import the dose onto", macro);
        return false;
    }
    // What the dose is: a plan dose in Gy is what the comparisons take it for.
    {
        const std::string units = Trimmed(dd.Attrib.doseUnits), sum = Trimmed(dd.Attrib.summationType);
        const std::string u = units.empty() ? "not given" : units, t = sum.empty() ? "not given" : sum;
        const std::string line = "Dose units: " + u + ", dose summation type: " + t;
        Log(line, dicom::kReportTextColor);
        if (macro) MacroOutput(line, false, koText);
        if (const std::string w = PlanDoseWarning(units, sum); !w.empty()) {
            Log(w, 0x0080FF);
            if (macro)
                MacroOutput(w, false, koWarning);
            else
                ShowWarningMessage(w);
        }
        // An uncertainty grid is no dose; a weighted dose is compared as it stands, said so.
        const std::string shown = "Dose type: " + DoseTypeText(exDoseType);
        Log(shown, dicom::kReportTextColor);
        if (macro) MacroOutput(shown, false, koText);
        const DoseTypeCheck check = CheckDoseType(exDoseType);
        if (!check.Error.empty()) {
            ReportImportError(check.Error, macro);
            return false;
        }
        if (!check.Warning.empty()) {
            Log(check.Warning, 0x0080FF);
            if (macro)
                MacroOutput(check.Warning, false, koWarning);
            else
                ShowWarningMessage(check.Warning);
        }
    }
    std::string error, warning, note;
    std::unique_ptr<TDosVolume> onCT;
    {
        // The scope ends the progress line before the notes and warnings below are written.
        ScopedProgressLine progress("Importing ", macro);
        onCT = DoseOnCTGrid(dd.Attrib, *CTVol, error, warning, &note);
    }
    if (!note.empty()) {
        Log(note, dicom::kReportTextColor);
        if (macro) MacroOutput(note, false, koText);
    }
    if (!warning.empty()) {
        Log(warning, 0x0080FF);
        if (macro)
            MacroOutput(warning, false, koWarning);
        else
            ShowWarningMessage(warning);
    }
    if (!onCT) {
        ReportImportError(error, macro);
        return false;
    }
    // An abort thrown here leaves exDosVol empty, as the result has not been handed over yet.
    if (macro) CheckMacroAbort(true);
    onCT->FileName = DCMFileName.string();
    onCT->SetMaxMin();
    exDosVol = std::move(onCT);
    return true;
}

bool TDoseImport::DecodeDoseFile() {
    const bool ok = Decode(false);
    PreviewLUT.reset();
    if (!ok) return false;
    // The preview is drawn in colour: the image table when it is, else the rainbow table.
    if (ImageLUT && !ImageLUT->Gray) {
        PreviewLUT = *ImageLUT;
    } else {
        // When this file cannot be loaded or is grey, PreviewLUT stays empty and CellImage uses
        // its built-in colours.
        TColorLUT t;
        int32_t err = 0;
        t.LoadFromFile(std::filesystem::path(Paths().VORENPath) / "Rainbow.lut", err);
        if (err == 0 && !t.Gray) PreviewLUT = t;
    }
    return true;
}

int32_t TDoseImport::PreviewRows() const {
    if (!exDosVol || OnInitia) return 4;
    // The + 1 holds the remainder: with 4 columns, 10 planes would give 3 rows; 8 planes would
    // give 3 as well, the last one empty.
    return exDosVol->SizeY / kPreviewColumns + 1;
}

void TDoseImport::CellPixelSize(double& dx, double& dy) const {
    dx = dy = 1;
    if (!exDosVol) return;
    if (exDosVol->resX > 0 && std::isfinite(exDosVol->resX)) dx = exDosVol->resX;
    if (exDosVol->resZ > 0 && std::isfinite(exDosVol->resZ)) dy = exDosVol->resZ;
}

// Draws the x-z plane at y index `index`, with z index 0 in the top row.
RgbaImage TDoseImport::CellImage(int32_t index) const {
    if (OnInitia || !exDosVol || !exDosVol->dose() || index < 0 || index >= exDosVol->SizeY) return {};
    const TDosVolume& v = *exDosVol;
    const double top = v.fMax > 0 ? v.fMax : 1;
    RgbaImage img(v.SizeX, v.SizeZ);
    for (int32_t k = 0; k < v.SizeZ; ++k)
        for (int32_t i = 0; i < v.SizeX; ++i) {
            const double t = std::clamp(v.dose()[i + int64_t(v.SizeX) * (index + int64_t(v.SizeY) * k)] / top, 0.0, 1.0);
            if (PreviewLUT) {
                const TColor c = PreviewLUT->GetColor(std::min(255, int(t * 255)));
                img.setPixel(i, k, uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF));
                continue;
            }
            // The preview's own rainbow: dark blue (no dose: the plane's extent shows
            // on the black grid), blue, cyan, green, yellow, red.
            static constexpr std::array<std::array<double, 3>, 6> stops{
                {{0, 0, 128}, {0, 0, 255}, {0, 255, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}}};
            const double u = t * 5;
            // The limit of 4 keeps s + 1 inside the table: t = 1 uses the last two stops with w =
            // 1. At t = 0.5, u = 2.5 mixes cyan and green equally to (0, 255, 128).
            const auto s = size_t(std::min(4.0, std::floor(u)));
            const double w = u - double(s);
            auto ch = [&](size_t c) { return uint8_t(std::lround(stops[s][c] * (1 - w) + stops[s + 1][c] * w)); };
            img.setPixel(i, k, ch(0), ch(1), ch(2));
        }
    return img;
}

bool TDoseImport::Auto_Process(const std::filesystem::path& folder) {
    MacroOutput("", false, koText);
    MacroOutput(Format("%-80s", {"DICOM RTDOSE Import"}), false, koUnderLined);
    ImpLog.clear();
    try {
        MacroOutput("Searching the DICOM-RTDOSE file in " + folder.string(), false, koText);
        std::vector<std::string> files;
        dicom::DicomFolderSurvey survey;
        dicom::FindDICOMFiles(folder, files, "RTDOSE", [] { CheckMacroAbort(true); }, &survey);
        if (files.empty()) {
            // What the folder holds goes on the error line, so that the data-exchange file carries it.
            MacroOutput(dicom::FilesNotFoundText("RTDOSE", survey), false, koError);
            return false;
        }
        MacroOutput("DICOM-RTDOSE files found: ", false, koText);
        for (const std::string& f : files) MacroOutput("    " + f, false, koText);
        MacroOutput(Format("%d files found", {int64_t(files.size())}), false, koText);
        if (files.size() > 1) MacroOutput(Format("The file: %s will be imported", {files[0]}), false, koText);
        DCMFileName = files[0];
        return Decode(true);
    } catch (const MacroAborted&) {
        // An abort must reach the command, so it is passed on before the general handler could
        // report it as an ordinary error.
        throw;
    } catch (const std::exception& e) {
        MacroOutput(std::string("Error: ") + e.what(), false, koError);
        return false;
    }
}

// The units, type and summation are written on success only and may be null. Failure and abort
// both set the script's error state; an abort is thrown on.
std::unique_ptr<TDosVolume> ImportRTDoseCommand(const TCTVolume& ct, const std::filesystem::path& folder,
                                                std::string* units, std::string* type, std::string* summation) {
    TSCRIPTparams& params = CurrentScriptParams();
    TDoseImport imp;
    imp.CTVol = &ct;
    bool ok = false;
    try {
        ok = imp.Auto_Process(folder);
    } catch (const MacroAborted&) {
        params.SetError();
        throw;
    }
    if (!ok || !imp.exDosVol) {
        params.SetError();
        return nullptr;
    }
    if (units) *units = imp.exDoseUnits;
    if (type) *type = imp.exDoseType;
    if (summation) *summation = imp.exDoseSummation;
    // A member is not moved implicitly on return, so std::move is required for the unique_ptr.
    return std::move(imp.exDosVol);
}

} // namespace voren
