/*
 * Imports the contours of a DICOM RT structure set as voxel masks on the project's CT grid, and
 * can rewrite CT values inside or outside chosen structures. The dialog path runs FormShow,
 * StartImport and ImportClick, the macro path Auto_Process with InitFunction and ProcessFunction;
 * both meet in DoImport. There the CT is enlarged if needed, the points are moved into the CT's
 * frame, and ROI by ROI the contours get planes and are rasterised into one bit of a 64-bit mask
 * per voxel. Files are written to a staging folder and handed to the project in one commit at the
 * end.
 */
#include "geometry/StructImport.h"

#include "dose/PatientAxes.h"
#include "geometry/DicomHelpers.h"
#include "geometry/EarlierFrame.h"
#include "geometry/GeometryFiles.h"
#include "geometry/Materials.h"
#include "model/Format.h"
#include "model/Limits.h"
#include "model/MacroScript.h"
#include "model/StagedFile.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace voren {

using dicom::dROI;

namespace {

// Voxels an enlarged CT may have along x or z.
constexpr int32_t kMaxEnlargedSize = 4096;

// DICOM pads text values to an even length with a space or a NUL, so both are cut from the end
// before values are compared; leading spaces stay.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative char values,
// which bytes above 127 can be.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The first line of a text file made `line` (the other bytes as they are).
bool ReplaceFirstLine(const std::filesystem::path& file, const std::string& line) {
    std::string bytes;
    if (!ReadFileBytes(file, bytes)) return false;
    const std::size_t end = bytes.find_first_of("\r\n");
    // A file without a line end is refused, since there is nothing to show where its first line
    // stops.
    if (end == std::string::npos) return false;
    // The line end itself is kept, so the file retains its CR LF or LF style.
    bytes.replace(0, end, line);
    return SaveFileAtomic(file, bytes);
}

// A volume's files written into `staging`, holding the volume's folder as
// its own save there would (they are moved there). False (the volume's Error
// set) on failure.
bool SaveStaged(TStrucVolume& vol, const std::filesystem::path& staging) {
    // Path is lent to the staging folder for the save and given back before the error check, so a
    // failed save does not leave the volume pointing at staging. The descriptor's name is taken
    // while Path still names staging.
    const std::string path = vol.Path;
    vol.Path = staging.string();
    vol.SaveToFile();
    const std::filesystem::path descriptor = std::filesystem::path(vol.GetFullFileName()).concat(".sth");
    vol.Path = path;
    if (vol.Error != 0) return false;
    if (!ReplaceFirstLine(descriptor, path)) vol.Error = 103;
    return vol.Error == 0;
}

// The same for a CT. Its header starts with a "Path=" entry, where the structure descriptor has
// the bare folder.
bool SaveStaged(TCTVolume& vol, const std::filesystem::path& staging) {
    const std::string path = vol.Path;
    vol.Path = staging.string();
    vol.SaveToFile();
    const std::filesystem::path header = std::filesystem::path(vol.GetFullFileName()).concat(".ctvh");
    vol.Path = path;
    if (vol.Error != 0) return false;
    if (!ReplaceFirstLine(header, "Path=" + path)) vol.Error = 103;
    return vol.Error == 0;
}

} // namespace

// Takes the model's centimetres to millimetres and exchanges Y and Z, so that z runs across the
// slices as in a contour: the model point (1, 2, 3) becomes (10, 30, 20). Later code divides by 10
// to get back to the volume's units.
T3DFPoint ContourPointToCT(const PatientFrame& frame, const dicom::Triplet& p) {
    const T3DFPoint m = frame.ToModel({p.x, p.y, p.z});
    return {m.X * 10, m.Z * 10, m.Y * 10};
}

// Serves as tieUp for ContourPlanes: when this axis is not mirrored, a contour half way between
// two planes goes to the higher index.
bool PlanesRiseTowardsPatientPlus(const PatientFrame& frame) {
    return !frame.Mirrored(1);
}

// Gives each contour a plane index, or -1 for none, with at most one height per plane. Contours of
// one height stay together. Clear cases go to the nearest plane first, where the closest height
// wins; heights half way between planes then take what is still free. `outside` tells of heights
// beyond the grid, not of those that lost their plane to another.
std::vector<int32_t> ContourPlanes(const std::vector<double>& positionIn, const std::vector<double>& height,
                                   int32_t planes, bool& outside, bool tieUp) {
    outside = false;
    const size_t n = std::min(positionIn.size(), height.size());
    // Ties towards the lower index: the same rule on the planes counted the other way.
    std::vector<double> position(positionIn.begin(), positionIn.begin() + std::ptrdiff_t(n));
    // With 10 planes, position 3.5 becomes 5.5, which prefers plane 6; turned back at the end that
    // is plane 3, the lower of the two.
    if (!tieUp)
        for (double& f : position) f = (planes - 1) - f;
    std::vector<int32_t> plane(n, -1);
    // The distinct heights, in the order they first appear, with their contours.
    struct Height {
        double f;
        std::vector<size_t> contours;
    };
    std::vector<Height> heights;
    for (size_t i = 0; i < n; ++i) {
        // Comparing with the group's first contour keeps a group from drifting along a chain of
        // small steps. A NaN height matches nothing and forms a group of its own, which is skipped
        // below.
        auto it = std::find_if(heights.begin(), heights.end(), [&](const Height& h) {
            return std::fabs(height[h.contours.front()] - height[i]) < kSameHeightCm;
        });
        if (it == heights.end())
            heights.push_back({position[i], {i}});
        else
            it->contours.push_back(i);
    }
    std::vector<int32_t> heightOf(size_t(std::max(planes, 0)), -1); // plane -> height
    std::vector<size_t> ties;
    for (size_t h = 0; h < heights.size(); ++h) {
        const double f = heights[h].f;
        if (!std::isfinite(height[heights[h].contours.front()])) continue; // a contour without a height
        // A position that is not finite, or absurdly far off, is sorted out before it is used to
        // work out an index.
        if (!std::isfinite(f) || std::fabs(f) > 1e9) {
            outside = true;
            continue;
        }
        if (std::fabs(f - std::floor(f) - 0.5) <= kPlaneTieTolerance) {
            ties.push_back(h);
            continue;
        }
        // Rounds to the nearest plane: 3.2 goes to 3 and 3.7 to 4. A contour up to half a plane
        // beyond the first centre, such as -0.4, still belongs to plane 0.
        const double p = std::floor(f + 0.5);
        if (p < 0 || p >= planes) {
            outside = true;
            continue;
        }
        int32_t& holder = heightOf[size_t(p)];
        // At equal distances the height that came first keeps the plane.
        if (holder < 0 || std::fabs(f - p) < std::fabs(heights[size_t(holder)].f - p)) holder = int32_t(h);
    }
    // Working downwards lets a run of ties shift together. With 5 planes and ties at 2.5, 3.5 and
    // 4.5, the last finds no plane 5 and takes 4, then 3.5 takes 3 and 2.5 takes 2. Upwards, 2.5
    // and 3.5 would take 3 and 4 and leave nothing for 4.5.
    std::stable_sort(ties.begin(), ties.end(), [&](size_t a, size_t b) { return heights[a].f > heights[b].f; });
    for (size_t h : ties) {
        const double lower = std::floor(heights[h].f);
        bool placed = false, inside = false;
        for (const double p : {lower + 1, lower}) {
            if (p < 0 || p >= planes) continue;
            inside = true;
            if (heightOf[size_t(p)] < 0) {
                heightOf[size_t(p)] = int32_t(h);
                placed = true;
                break;
            }
        }
        // A tie counts as outside when neither neighbour exists; one whose neighbours are both
        // taken is dropped without the flag.
        if (!placed && !inside) outside = true;
    }
    // The planes that found a height hand their index to that height's contours, counted back from
    // the other end when the positions were reversed above.
    for (int32_t p = 0; p < planes; ++p)
        if (heightOf[size_t(p)] >= 0)
            for (size_t i : heights[size_t(heightOf[size_t(p)])].contours) plane[i] = tieUp ? p : planes - 1 - p;
    return plane;
}

TStrImport::TStrImport(IStructImportProject& project) : project_(project) {}

TStrImport::~TStrImport() = default;

void TStrImport::ShowImportMessage(const std::string& text, KindOfOutput kind) {
    if (MacroMode()) {
        // An open progress line is ended first so that the message starts on a line of its own.
        if (ProgressLineOpen()) EndProgressLine();
        MacroOutput(text, false, kind);
        return;
    }
    if (text.empty()) return;
    if (kind == koError)
        ShowErrorMessage(text);
    else if (kind == koWarning)
        ShowWarningMessage(text);
    else
        ShowInfoMessage(text);
}

// ---- look-ups ----

int32_t TStrImport::ObservationIndex(int32_t Number) const {
    // The parts of a structure set are joined by ROI number, not by position: the ROI, its
    // contours and its observation may sit in three different entries of dsSet. The first match
    // counts, and -1 means none.
    if (!dd) return -1;
    const auto& set = dd->Attrib.dsSet;
    for (size_t k = 0; k < set.size(); ++k)
        if (set[k].ROIObs.Number == Number) return static_cast<int32_t>(k);
    return -1;
}

// The same look-up for the entry holding the contours of that ROI number.
int32_t TStrImport::ContourIndex(int32_t Number) const {
    if (!dd) return -1;
    const auto& set = dd->Attrib.dsSet;
    for (size_t k = 0; k < set.size(); ++k)
        if (set[k].ROICont.Number == Number) return static_cast<int32_t>(k);
    return -1;
}

// The first ROI with "body" in its ID or EXTERNAL in its type is taken, in either letter case.
// Failing that, the one with the largest number of contours stands in, the earlier of two equals;
// -1 results when none has a contour.
int32_t TStrImport::IdentifyBODY() const {
    if (!dd) return -1;
    const auto& a = dd->Attrib;
    for (int32_t k = 0; k < a.nROIs; ++k) {
        const dROI& e = a.At(k);
        if (Lower(e.ROISeq.ID).find("body") != std::string::npos ||
            Upper(e.ROIObs.oType).find("EXTERNAL") != std::string::npos)
            return k;
    }
    int32_t best = -1, most = 0;
    for (int32_t k = 0; k < a.nROIs; ++k)
        if (a.At(k).ROICont.nContours() > most) {
            most = a.At(k).ROICont.nContours();
            best = k;
        }
    return best;
}

// ---- contours ----

void TStrImport::TransformContours() {
    // The points are overwritten in place, so the flag must keep a second call from transforming
    // them again.
    if (!dd || transformed_) return;
    for (dROI& e : dd->Attrib.dsSet)
        for (auto& c : e.ROICont.Contours)
            for (auto& p : c.Triplets) {
                const T3DFPoint q = ContourPointToCT(frame_, p);
                p = {q.X, q.Y, q.Z};
            }
    transformed_ = true;
}

// With v2p the limits are those of the CT frame, worked out on copies while the points are still
// in patient coordinates. `all` takes in ROIs that are not selected. The results go to dd's limits
// and to the fields the preview reads.
void TStrImport::calROILimits(bool v2p, bool all) {
    if (!dd) return;
    auto& a = dd->Attrib;
    // Without points these start values stay: xMin > xMax tells EnlargeCT that nothing is
    // selected, and a dzMin of 1e20 makes PreviewCellCount return 0.
    a.xMin = a.yMin = a.zMin = 1e30;
    a.xMax = a.yMax = a.zMax = -1e30;
    a.dzMin = 1e20;
    double prevZ = 0;
    for (int32_t k = 0; k < a.nROIs && size_t(k) < a.dsSet.size(); ++k) {
        const dROI& e = a.dsSet[size_t(k)];
        if (!all && !e.Active) continue;
        for (const auto& c : e.ROICont.Contours)
            for (const auto& t : c.Triplets) {
                dicom::Triplet p = t;
                if (v2p && !transformed_) {
                    const T3DFPoint q = ContourPointToCT(frame_, t);
                    p = {q.X, q.Y, q.Z};
                }
                a.xMin = std::min(a.xMin, p.x);
                a.xMax = std::max(a.xMax, p.x);
                a.yMin = std::min(a.yMin, p.y);
                a.yMax = std::max(a.yMax, p.y);
                a.zMin = std::min(a.zMin, p.z);
                a.zMax = std::max(a.zMax, p.z);
                // Steps under 0.01 mm are jitter of one plane's points.
                const double step = std::fabs(p.z - prevZ);
                if (step >= 0.01 && step < a.dzMin) a.dzMin = step;
                prevZ = p.z;
            }
    }
    // x and y share one range, so the preview scales both by the same span and shapes keep their
    // proportions in a square cell.
    aMax = std::max(a.xMax, a.yMax);
    aMin = std::min(a.xMin, a.yMin);
    ResZ = std::fabs(a.dzMin);
    // The number of steps from the lowest to the highest plane: heights from 0 to 30 with steps of
    // 3 give 10, that is 11 preview cells. ResZ cannot be 0 here, because steps under 0.01 are not
    // taken into dzMin.
    MaxC = ClampTruncToInt32(std::fabs(a.zMax - a.zMin) / ResZ, 0, 10000);
}

// Needs the closed contours of a structure's plane in a single call. The bits are added with OR,
// so a hole passed in a separate call would be filled instead of cut out.
void TStrImport::RasterizeContours(const std::vector<std::vector<T3DVertex>>& Contours, int32_t Plane, int32_t ns) {
    if (!STRVOL || Plane < 0 || Plane >= STRVOL->SizeY || ns < 0 || ns >= limits::MaxStructures) return;
    TStrucVolume& s = *STRVOL;
    const RasterGrid g{s.xMin, s.zMin, s.resX, s.resZ, s.SizeX, s.SizeZ};
    // The scratch plane is cleared here because the rasteriser sets cells and does not reset them.
    cells_.assign(size_t(g.SizeX) * size_t(g.SizeZ), 0);
    std::vector<TStrPolygon> polys;
    polys.reserve(Contours.size());
    for (const auto& c : Contours) polys.emplace_back(c);
    RasterizeRegion(polys, g, cells_);
    auto* masks = reinterpret_cast<uint64_t*>(s.data.pc());
    if (!masks) return;
    // Structure ns owns bit ns of the voxel's mask, so structures may overlap without disturbing
    // one another.
    const uint64_t bit = uint64_t{1} << ns;
    // The contour's plane is the volume's y index and the raster's rows are its z index. With
    // SizeX 100 and SizeY 50, cell (3, 1) of plane 2 is voxel 3 + 200 + 5000 = 5203.
    for (int32_t k = 0; k < g.SizeZ; ++k)
        for (int32_t i = 0; i < g.SizeX; ++i)
            if (cells_[size_t(i) + size_t(k) * size_t(g.SizeX)])
                masks[i + int64_t(Plane) * s.SizeX + int64_t(k) * s.SizeX * s.SizeY] |= bit;
}

// r, c and o are the entries with the ROI, its contours and its observation. STRVOL and dd must
// exist and the list must have room; DoImport checks StrCount before it comes here. Returns the
// new structure's number, which is also its mask bit.
int32_t TStrImport::AddStructureItem(int32_t r, int32_t c, int32_t o) {
    TStrucVolume& s = *STRVOL;
    const auto& a = dd->Attrib;
    const int32_t n = s.StrCount++;
    StructureItem& it = s.StrList[size_t(n)];
    it = StructureItem{};
    it.ID = a.At(r).ROISeq.ID;
    it.Name = a.At(o).ROIObs.Name;
    it.ROIType = a.At(o).ROIObs.oType;
    // The stored value is shifted by 1001 and cannot be negative: 0 becomes 1001, -1000 becomes 1,
    // and values below -1001 end at 0.
    it.HU = std::max(a.At(o).ROIObs.hounsfield + 1001, 0);
    it.ColorR = static_cast<uint8_t>(a.At(c).ROICont.cR & 0xFF);
    it.ColorG = static_cast<uint8_t>(a.At(c).ROICont.cG & 0xFF);
    it.ColorB = static_cast<uint8_t>(a.At(c).ROICont.cB & 0xFF);
    it.ColorIndex = 0;
    it.IsActive = true;
    it.IsDrawn = 0;
    return n;
}

// ---- CT ----

void TStrImport::EnlargeCT() {
    if (!CTVOL) return;
    // The voxels may not be in memory yet, and enlarging needs them as well as the header.
    if (!CTVOL->ct()) CTVOL->LoadFromFile();
    // Limits of the selected ROIs in the CT's frame; the points themselves are transformed later,
    // by TransformContours.
    calROILimits(true, false);
    const auto& a = dd->Attrib;
    if (a.xMin > a.xMax) return; // no point selected
    TCTVolume& ct = *CTVOL;
    // The larger overhang of the two sides in cm, negative when the structures lie within the CT.
    // The limits' y is the volume's z, as ContourPointToCT exchanges the axes.
    const double b = std::max(ct.xMin - a.xMin / 10, a.xMax / 10 - ct.xMax);
    const double d = std::max(ct.zMin - a.yMin / 10, a.yMax / 10 - ct.zMax);
    // Adding 1 before truncating covers a partly used voxel: an overhang of 0.25 cm with voxels of
    // 0.1 cm gives 3.5, so 3 voxels. The same number goes on both sides, so the centre stays where
    // it is.
    const int32_t dx = b > 0 ? ClampTruncToInt32(b / ct.resX + 1, 0, kMaxEnlargedSize) : 0;
    const int32_t dz = d > 0 ? ClampTruncToInt32(d / ct.resZ + 1, 0, kMaxEnlargedSize) : 0;
    if (dx == 0 && dz == 0) return;
    // Far-flung points (a wrong frame, a corrupt file) must not blow the CT up.
    const int64_t voxels = (ct.SizeX + 2 * int64_t(dx)) * ct.SizeY * (ct.SizeZ + 2 * int64_t(dz));
    // The enlarged CT may hold twice the present voxels or 2^26, whichever is more. Past that the
    // import goes on with the CT as it is, and what lies beyond its edge covers no voxel.
    if (ct.SizeX + 2 * int64_t(dx) > kMaxEnlargedSize || ct.SizeZ + 2 * int64_t(dz) > kMaxEnlargedSize ||
        voxels > std::max<int64_t>(2 * ct.VoxelCount(), int64_t{1} << 26)) {
        ShowImportMessage("Warning: The structures selected to import extend too far out of the CT spatial "
                          "range: the CT is not enlarged",
                          koWarning);
        return;
    }
    std::unique_ptr<TCTVolume> big = EnlargeAboutCentre(ct, dx, dz);
    if (!big) {
        ShowImportMessage(VolumeErrorText(1), koError);
        return;
    }
    const ProjectGeometry pg = project_.Geometry();
    // The old CT is destroyed here, so `ct` must not be used from this point on.
    CTVOL = std::move(big);
    // The masks need the CT's new grid. This discards the previous structure volume, which is why
    // EnlargeCT has to run before structures are added.
    STRVOL = std::make_unique<TStrucVolume>(*CTVOL, pg.Folder.string(), pg.Id);
    if (STRVOL->Error != 0) ShowImportMessage(VolumeErrorText(STRVOL->Error), koError);
    SaveCT = true;
    ShowImportMessage("Warning: One or more of the structures selected to import extend out of the CT spatial "
                      "range.\rThe CT has been enlarged to accomodate those structures.",
                      koWarning);
}

// For a voxel the body rules come first and the overrides after them, so an override also holds
// outside the body or within a filled one. Among overrides the last in the list wins. A body
// number outside 0 to 63 switches both body rules off.
void ApplyCTOverrides(int16_t* ct, const uint64_t* masks, int64_t count, int32_t body, bool airOutside,
                      bool fillBody, int16_t bodyValue, const std::vector<CTOverride>& list) {
    const uint64_t bodyBit = body >= 0 && body < 64 ? uint64_t{1} << body : 0;
    // The winner among the overrides of a voxel is the last in the list that
    // holds it: rank each bit by its last place in the list.
    std::array<int16_t, 64> valueOf{};
    std::array<int32_t, 64> rank{};
    rank.fill(-1);
    uint64_t any = 0;
    for (size_t r = 0; r < list.size(); ++r) {
        const int32_t s = list[r].structure;
        if (s < 0 || s >= 64) continue;
        rank[size_t(s)] = int32_t(r);
        valueOf[size_t(s)] = list[r].value;
        any |= uint64_t{1} << s;
    }
    // When ranks grow with the bit, the highest set bit wins.
    bool ordered = true;
    for (int32_t s = 0, last = -1; s < 64; ++s)
        if (rank[size_t(s)] >= 0) {
            // The list {2, 5} gives bits 2 and 5 the ranks 0 and 1, which is ordered. {5, 2} gives
            // them 1 and 0, so the highest bit would pick the wrong winner and the search by rank
            // is used.
            ordered = ordered && rank[size_t(s)] > last;
            last = rank[size_t(s)];
        }
    constexpr int64_t kBlock = int64_t{1} << 16;
    // Rounded up so that a last, shorter block is included; a count of 0 gives no block. Blocks do
    // not overlap, so threads write to separate voxels and just read the shared tables.
    const int64_t blocks = (count + kBlock - 1) / kBlock;
#pragma omp parallel for schedule(dynamic)
    for (int64_t blk = 0; blk < blocks; ++blk) {
        const int64_t end = std::min(count, (blk + 1) * kBlock);
        for (int64_t n = blk * kBlock; n < end; ++n) {
            const uint64_t m = masks[n];
            if (bodyBit) {
                if (airOutside && !(m & bodyBit)) ct[n] = 0;
                if (fillBody && (m & bodyBit)) ct[n] = bodyValue;
            }
            uint64_t hit = m & any;
            if (!hit) continue;
            if (ordered) {
                // The highest set bit is 63 minus the leading zeros. The builtin is undefined for
                // 0, which the test above has ruled out.
                ct[n] = valueOf[size_t(63 - __builtin_clzll(hit))];
                continue;
            }
            int32_t best = -1, bestRank = -1;
            while (hit) {
                const int s = __builtin_ctzll(hit);
                // Clears the lowest set bit, so binary 10100 becomes 10000 and the loop runs once
                // per override present.
                hit &= hit - 1;
                if (rank[size_t(s)] > bestRank) {
                    bestRank = rank[size_t(s)];
                    best = s;
                }
            }
            ct[n] = valueOf[size_t(best)];
        }
    }
}

// Turns structure numbers into values by way of their HU field. DoImport lists them in ascending
// order, so where structures overlap the one imported later decides.
void TStrImport::ApplyOverrides(int32_t body, bool airOutside, bool fillBody,
                                const std::vector<int32_t>& overrides) {
    TCTVolume& ct = *CTVOL;
    const TStrucVolume& s = *STRVOL;
    // Masks and voxels are walked with one index, so volumes of different size are left alone.
    if (!ct.ct() || !s.data.pc() || ct.VoxelCount() != s.VoxelCount()) return;
    std::vector<CTOverride> list;
    for (int32_t n : overrides) list.push_back({n, static_cast<int16_t>(s.StrList[size_t(n)].HU)});
    const auto bodyValue = static_cast<int16_t>(body >= 0 ? s.StrList[size_t(body)].HU : 0);
    ApplyCTOverrides(ct.ct(), reinterpret_cast<const uint64_t*>(s.data.pc()), ct.VoxelCount(), body, airOutside,
                     fillBody, bodyValue, list);
    // The voxel values have changed; CreateDefaultGeometry later uses the CT's iMin and iMax.
    ct.SetMaxMin();
}

// The order matters: the default segmentation must exist in `where` before it can be read, and
// reading it yields the materials that both writers need. A false result makes DoImport drop the
// old geometry and carry on with the import.
bool TStrImport::CreateDefaultGeometry(TCTVolume& ct, const ProjectGeometry& where) {
    if (!MakeDefaultSegmentation(where)) {
        ShowImportMessage("Error: Cannot create the default segmentation", koError);
        return false;
    }
    TCTCalibration cal(true);
    ShortMaterialList materials;
    if (cal.Error != 0 || !ReadSegmentationFile(where, {}, materials, nullptr, ct.iMin, ct.iMax)) {
        ShowImportMessage("Error: Cannot create the default segmentation", koError);
        return false;
    }
    // The smallest voxel edge is the length handed on, whichever axis has it.
    if (!WriteTransportTable(where, std::min({ct.resX, ct.resY, ct.resZ}), materials)) return false;
    return WriteZelVoxFile(where, cal, ct, materials);
}

// An answer other than Yes creates nothing, and DoImport then has the existing geometry deleted
// together with the commit.
bool TStrImport::AskNewSegmentation() {
    return CurrentUi().AskQuestion("WARNING!\rThe CT volume data has changed.\rAny previously created "
                                   "segmentation is invalid and will be erased.\rDo you want to create a new "
                                   "default segmentation? ",
                                   QuestionButtons::YesNo, Answer::No) == Answer::Yes;
}

// A warning and no refusal: the import continues whatever the outcome. Without a frame UID on
// either side, or without the project's reference data, there is nothing to compare and it stays
// silent.
void TStrImport::WarnOtherFrame() {
    if (!dd || dd->Attrib.FrameUID.empty()) return;
    const ProjectGeometry pg = project_.Geometry();
    dicom::DICOMInternalData ref;
    if (!dicom::LoadDICOMInternalData(pg.Folder / pg.Id, ref)) return;
    const std::string ct = Trimmed(ref.ixFrameUID);
    if (!ct.empty() && ct != dd->Attrib.FrameUID)
        ShowImportMessage("Warning: The structure set does not refer to the frame of reference of the project's CT",
                          koWarning);
}

// ---- the import ----

bool TStrImport::ImportRoi(int32_t r, int32_t c, int32_t o) {
    // Imports one ROI: contours get planes, those with a plane are stored with the structure, and
    // the closed ones are rasterised plane by plane. Coordinates must already be in the CT's
    // frame. On a refusal StructureOf keeps its -1 for the ROI.
    const bool macro = MacroMode();
    auto& a = dd->Attrib;
    const std::string name = a.At(r).ROISeq.ID;
    auto& contours = a.dsSet[size_t(c)].ROICont.Contours;
    const auto N = static_cast<int32_t>(contours.size());
    if (macro) BeginProgressLine(Format("%20s ", {name}));
    if (N >= MaxStructureContours || N == 0) {
        ShowImportMessage(N == 0 ? Format("The structure %s is empty and will be not imported", {name})
                                 : Format("The number of contours of structure %s surpasses the allowed limit.   "
                                          "\rThe structure will be not imported",
                                          {name}),
                          koWarning);
        if (macro) {
            BeginProgressLine("");
            EndProgressLine();
        }
        return false;
    }
    // Added after the checks, so a refused ROI uses up neither a place in the list nor a mask bit.
    const int32_t n = AddStructureItem(r, c, o);
    StructureItem& item = STRVOL->StrList[size_t(n)];
    TStrucVolume& s = *STRVOL;
    // Planes first: a contour's plane depends on the other contours of the structure.
    std::vector<double> position(size_t(N), std::nan("")), height(size_t(N), std::nan(""));
    for (int32_t i = 0; i < N; ++i) {
        const dicom::Contour& ct = contours[size_t(i)];
        if (ct.Triplets.empty()) continue; // a contour without points has no plane
        // The first point stands for the whole contour. With yMin = -10 and resY = 0.3, a height
        // of -9.25 cm gives 0.75 / 0.3 - 0.5 = 2, the centre of plane 2.
        height[size_t(i)] = ct.Triplets[0].z / 10;
        // Plane F's voxel centre lies at yMin + (F + 1/2) resY.
        position[size_t(i)] = (height[size_t(i)] - s.yMin) / s.resY - 0.5;
    }
    bool outside = false;
    // A contour half way between two planes goes towards the head (superior), in every patient position.
    std::vector<int32_t> planeOf =
        ContourPlanes(position, height, s.SizeY, outside, PlanesRiseTowardsPatientPlus(frame_));
    for (int32_t i = 0; i < N; ++i)
        if (contours[size_t(i)].Triplets.empty()) planeOf[size_t(i)] = -1;
    if (outside) ShowImportMessage("Warning: Some contours are out the CT range and were not imported", koWarning);
    // The closed contours of each plane, rasterised together once stored.
    std::map<int32_t, std::vector<std::vector<T3DVertex>>> closed;
    int32_t sinceUpdate = 0;
    for (int32_t i = 0; i < N; ++i) {
        const int32_t F = planeOf[size_t(i)];
        // Contours without a plane are neither stored nor rasterised.
        if (F < 0) continue;
        const dicom::Contour& ct = contours[size_t(i)];
        const double zc = height[size_t(i)];
        T2DContour stored;
        stored.nVertices = static_cast<int32_t>(ct.Triplets.size());
        std::vector<T3DVertex> poly;
        poly.reserve(ct.Triplets.size());
        for (const auto& p : ct.Triplets) {
            // The vertices take the contour's one height, so small differences between its points
            // vanish and the polygon is flat.
            stored.pVertices.push_back({p.x / 10, p.y / 10, zc});
            poly.push_back({p.x / 10, p.y / 10, zc});
        }
        item.cpolyg.push_back(std::move(stored));
        // Open and point contours are kept but cover no voxel.
        if (ct.IsClosedPlanar()) closed[F].push_back(std::move(poly));
        if (!macro && Progress)
            Progress(int32_t(item.cpolyg.size()), N,
                     Format("Importing structure %d... %s (%d/%d)", {a.At(r).ROISeq.Number, name, i, N}));
        // Reports after N / 10 + 1 contours, about ten times per structure: with 50 contours,
        // after every sixth.
        if (macro && ++sinceUpdate > N / 10) {
            sinceUpdate = 0;
            UpdateProgressLine(Format(" %d/%d contours", {i, N}), "", "", -1);
        }
        // An abort here leaves the project folder as it was, because files are first written after
        // the last ROI.
        CheckMacroAbort(true);
    }
    // Rasterising waits until the contours are gathered, since whether one is a hole depends on
    // the others of its plane.
    for (const auto& [F, polys] : closed) {
        RasterizeContours(polys, F, n);
        CheckMacroAbort(true);
    }
    if (macro) {
        UpdateProgressLine(Format(" %d/%d contours", {N, N}), "", "", -1);
        EndProgressLine();
    }
    // Links the ROI's position to its structure number; the body choice and the overrides in
    // DoImport go through this table.
    StructureOf[size_t(r)] = n;
    return true;
}

// Runs the import from selection to commit. The macro options count in macro mode; in the dialog
// the members ClearOutBody and BodyChoice, the ModifyCT marks and a question take their place. A
// false return comes before the project has taken over the new files as Done.
bool TStrImport::DoImport(const StructImportOptions& macroOptions) {
    if (!CTVOL || !STRVOL || !dd) return false;
    const bool macro = MacroMode();
    auto& a = dd->Attrib;
    if (macro) {
        // A macro has no selection of its own, so the first ROIs up to the limit are taken by
        // position.
        for (int32_t k = 0; k < int32_t(a.dsSet.size()); ++k) a.dsSet[size_t(k)].Active = k < limits::MaxStructures;
    } else {
        // An existing descriptor of the structure volume is the sign that there are structures to
        // lose.
        const std::string sth = STRVOL->Path.empty() ? std::string() : (std::filesystem::path(STRVOL->Path) / (STRVOL->FileName + ".sth")).string();
        std::error_code ec;
        if (!sth.empty() && std::filesystem::exists(sth, ec) &&
            CurrentUi().AskQuestion(" Current structures will be DELETED permanently.    \r Are you sure to import "
                                    "the structures? ",
                                    QuestionButtons::YesNo, Answer::No) != Answer::Yes) {
            // Declining drops the structure volume as well, so a further import needs FormShow to
            // build a new one.
            STRVOL.reset();
            ImportOk = false;
            return false;
        }
    }
    EnlargeCT();
    if (!STRVOL || STRVOL->Error != 0) return false;
    // ImportRoi reads heights and vertices in the CT's frame, so this must come before the loop
    // over the ROIs.
    TransformContours();
    StructureOf.assign(a.dsSet.size(), -1);
    if (macro) {
        if (a.nROIs > limits::MaxStructures)
            MacroOutput("Warning: The number of structures exceeds the maximum allowed. " +
                            Format("The last %d structures will not be imported", {a.nROIs - limits::MaxStructures}),
                        false, koText);
        MacroOutput("Importing:", false, koText);
    }
    for (int32_t r = 0; r < a.nROIs && size_t(r) < a.dsSet.size(); ++r) {
        if (!a.dsSet[size_t(r)].Active) continue;
        const int32_t number = a.dsSet[size_t(r)].ROISeq.Number;
        // Both entries are required, as a structure takes its colour and contours from one and its
        // name, type and HU from the other.
        const int32_t c = ContourIndex(number), o = ObservationIndex(number);
        if (c < 0 || o < 0) {
            if (macro)
                MacroOutput(Format("ROI %d (%s) has no contour item or no observation and was not imported",
                                   {number, a.dsSet[size_t(r)].ROISeq.ID}),
                            false, koText);
            continue;
        }
        // The mask has no bit left for a further structure.
        if (STRVOL->StrCount >= limits::MaxStructures) break;
        // The result may be ignored: a refused ROI shows as -1 in StructureOf, which the steps
        // below test.
        ImportRoi(r, c, o);
    }
    // Body and CT overrides.
    const bool airOut = macro ? macroOptions.AirOutsideBody : ClearOutBody;
    const bool fill = macro && macroOptions.FillBody;
    const int32_t bodyPos = macro ? Body : BodyChoice;
    // From the position in the structure set to the structure number. A body that was not selected
    // or was refused gives -1, which turns the air and fill steps off.
    const int32_t b = bodyPos >= 0 && size_t(bodyPos) < StructureOf.size() ? StructureOf[size_t(bodyPos)] : -1;
    if (macro) {
        if (b < 0)
            MacroOutput("Body region was not identfied", false, koText);
        else
            MacroOutput("Body region identfied as " + STRVOL->StrList[size_t(b)].ID, false, koText);
    }
    std::vector<int32_t> overrides;
    for (int32_t k = 0; k < a.nROIs && size_t(k) < a.dsSet.size(); ++k) {
        const int32_t m = StructureOf[size_t(k)];
        if (m < 0) continue;
        const bool wanted = macro ? a.dsSet[size_t(k)].ROIObs.hounsfield != 0 : a.dsSet[size_t(k)].ModifyCT;
        if (!wanted) continue;
        overrides.push_back(m);
    }
    const bool doAir = b >= 0 && airOut, doFill = b >= 0 && fill;
    if (doAir || doFill || !overrides.empty()) {
        ApplyOverrides(b, doAir, doFill, overrides);
        SaveCT = true;
    }
    if (macro) {
        if (doAir) MacroOutput("The region outside the body was set to air", false, koText);
        if (doFill)
            MacroOutput(Format("The region inside the body was set to HU: %d", {STRVOL->StrList[size_t(b)].HU}),
                        false, koText);
        for (int32_t k = 0, i = 0; k < a.nROIs && size_t(k) < a.dsSet.size(); ++k) {
            const int32_t m = StructureOf[size_t(k)];
            if (m < 0 || a.dsSet[size_t(k)].ROIObs.hounsfield == 0) continue;
            MacroOutput(Format("CT modified inside %s with HU units %d",
                               {STRVOL->StrList[size_t(m)].ID, a.dsSet[size_t(k)].ROIObs.hounsfield + 1000}),
                        false, koText);
            ++i;
        }
    }
    // The new files are made in a staging folder of the project folder and
    // take their places together with the project file, or not at all.
    const ProjectGeometry pg = project_.Geometry();
    StagingFolder staging(pg.Folder, StagingKind::StructImport);
    if (staging.Path().empty()) {
        ShowImportMessage("Error: Cannot write into the project folder " + pg.Folder.string(), koError);
        return false;
    }
    // The same Id and materials with staging as the folder, so the geometry writers put their
    // files there too, under the names the project uses.
    const ProjectGeometry where{staging.Path(), pg.Id, pg.LinacMaterials};
    STRVOL->FrameRule = CurrentFrameRule;
    if (!SaveStaged(*STRVOL, where.Folder)) {
        ShowImportMessage(VolumeErrorText(STRVOL->Error), koError);
        return false;
    }
    bool newGeometry = false;
    // Set by EnlargeCT or by the overrides; an unchanged CT is not written and its geometry is
    // kept.
    if (SaveCT) {
        if (!SaveStaged(*CTVOL, where.Folder)) {
            ShowImportMessage(macro ? "Error: Cannot save the CT!" : VolumeErrorText(CTVOL->Error), koError);
            return false;
        }
        // The old geometry describes another CT: without a new one it goes.
        const bool segment = macro ? macroOptions.Segment : AskNewSegmentation();
        // Failing to make a new geometry does not stop the import. The flag stays false and the
        // commit then drops the old one.
        newGeometry = segment && CreateDefaultGeometry(*CTVOL, where);
    }
    std::string notMoved;
    StructCommit commit;
    commit.Staging = &staging;
    commit.NotMovedWhy = &notMoved;
    commit.CTChanged = SaveCT;
    commit.DropGeometry = SaveCT && !newGeometry;
    // The project file that commits them; with a changed CT under a
    // calculated segmentation it no longer claims the results that invalidates.
    const bool resultsGo = SaveCT && project_.SegmentationCalculated();
    // NotSaved is passed on without a message, the other failures get one with the reason
    // collected in notMoved.
    switch (project_.CommitStructures(commit)) {
    case CTCommitResult::Done:
        break;
    case CTCommitResult::NotDeleted:
    case CTCommitResult::NotMoved:
        ShowImportMessage("Error: The imported files could not be moved into the project folder" +
                              NotMovedReason(notMoved),
                          koError);
        return false;
    case CTCommitResult::NotSaved:
        return false; // the save has said why
    }
    // Reported after the commit, since before it nothing has been replaced.
    if (macro) {
        MacroOutput("Warning: Existing structures (if any) were deleted permanently", false, koWarning);
        if (resultsGo) MacroOutput("The project was saved!", false, koText);
        if (SaveCT) {
            MacroOutput("The CT was saved!", false, koText);
            if (commit.DropGeometry) MacroOutput("The simulation geometry was deleted!", false, koText);
        }
        MacroOutput("Import DICOM-RTSTRUCT...OK!", false, koText);
        MacroOutput("", false, koText);
    }
    return true;
}

// The default commit for a project that does not bring its own. Moving comes first, so when it
// fails the old geometry files have not been deleted.
CTCommitResult IStructImportProject::CommitStructures(const StructCommit& c) {
    if (!MoveStagedFiles(c.Staging->Path(), Geometry().Folder, c.NotMovedWhy))
        return CTCommitResult::NotMoved;
    if (c.DropGeometry) DeleteGeometryFiles(Geometry());
    // A changed CT makes the results of a calculated segmentation void, so the segments are marked
    // as changed; when that fails the caller gets NotSaved.
    if (c.CTChanged && SegmentationCalculated() && !SegmentsChanged()) return CTCommitResult::NotSaved;
    return CTCommitResult::Done;
}

// ---- dialog ----

void TStrImport::FormShow(std::unique_ptr<TCTVolume> ct) {
    // Sets the state back for a new dialog, since the object may be used again. The transformed_
    // flag must go with dd, or the next file's points would stay in patient coordinates.
    dd.reset();
    ImportOk = SaveCT = false;
    MaxC = 0;
    Body = BodyChoice = -1;
    ClearOutBody = false;
    transformed_ = false;
    CTVOL = std::move(ct);
    STRVOL.reset();
    if (CTVOL) {
        const ProjectGeometry pg = project_.Geometry();
        // The frame and the structure grid both derive from the CT, so the CT must be in place
        // first.
        frame_ = PatientFrame::FromVolume(*CTVOL);
        STRVOL = std::make_unique<TStrucVolume>(*CTVOL, pg.Folder.string(), pg.Id);
        if (STRVOL->Error != 0) ShowErrorMessage(VolumeErrorText(STRVOL->Error));
    }
}

// Expects FileName to be set and FormShow to have run. Without a usable structure volume it still
// returns true, so that the contents can be shown, but leaves ImportOk false, which blocks
// ImportClick.
bool TStrImport::StartImport() {
    if (CTVOL) {
        const ProjectGeometry pg = project_.Geometry();
        // Checked before decoding: a refusal concerns the project's CT, whatever the chosen file
        // holds.
        const std::string refusal = EarlierFrameRefusal(*CTVOL, pg.Folder, pg.Id, "structures",
                                                        std::filesystem::path(FileName).parent_path());
        if (!refusal.empty()) {
            ShowErrorMessage(refusal);
            ImportOk = false;
            return false;
        }
    }
    dd = std::make_unique<dicom::RTStructDecoder>(FileName);
    // The sequences are decoded when opening succeeded; decoding can itself set a negative status,
    // hence the test after it.
    if (dd->Status == 0) dd->decEngine();
    if (dd->Status < 0 || Trimmed(dd->cAttrib.Modality) != "RTSTRUCT") {
        ShowErrorMessage(Format("Error: The file %s is not a DICOM RT STRUCT file or it is corrupt!", {FileName}));
        ImportOk = false;
        return false;
    }
    if (dd->Attrib.ROIOverFlow)
        ShowImportMessage(Format("Warning: The structure set holds more than %d ROIs: the others are ignored",
                                 {dicom::MaxStructureSetROIs}),
                          koWarning);
    if (dd->Attrib.subROIOverFlow) ShowImportMessage("Error: Not enough memory for contours", koError);
    // Limits over all ROIs in patient coordinates, as the preview shows the file before any
    // selection.
    calROILimits(false, true);
    BodyChoice = IdentifyBODY();
    WarnOtherFrame();
    ImportOk = STRVOL && STRVOL->Error == 0;
    return true;
}

// Row k is position k of the structure set, the same position that SetActive, SetModifyCT and
// SetHU take. Fields of a missing observation or contour entry stay empty.
std::vector<TStrImport::RoiRow> TStrImport::Rows() const {
    std::vector<RoiRow> out;
    if (!dd) return out;
    const auto& a = dd->Attrib;
    for (int32_t k = 0; k < a.nROIs; ++k) {
        const dROI& e = a.At(k);
        RoiRow row;
        row.Import = e.Active;
        row.ModifyCT = e.ModifyCT;
        row.Number = Format("%d", {e.ROISeq.Number});
        row.ID = e.ROISeq.ID;
        const int32_t o = ObservationIndex(e.ROISeq.Number), c = ContourIndex(e.ROISeq.Number);
        if (o >= 0) {
            row.Name = a.At(o).ROIObs.Name;
            row.Type = a.At(o).ROIObs.oType;
            row.HU = Format("%d", {a.At(o).ROIObs.hounsfield});
        }
        if (c >= 0) {
            const auto& rc = a.At(c).ROICont;
            row.R = uint8_t(rc.cR & 0xFF);
            row.G = uint8_t(rc.cG & 0xFF);
            row.B = uint8_t(rc.cB & 0xFF);
            // Summed in 64 bits over the ROI's contours.
            int64_t points = 0;
            for (const auto& ct : rc.Contours) points += ct.nPoints;
            row.Vertices = Format("%d", {points});
        }
        out.push_back(std::move(row));
    }
    return out;
}

// In position order, so an index into this list matches what IdentifyBODY returns.
std::vector<std::string> TStrImport::BodyList() const {
    std::vector<std::string> out;
    if (dd)
        for (int32_t k = 0; k < dd->Attrib.nROIs; ++k) out.push_back(dd->Attrib.At(k).ROISeq.ID);
    return out;
}

int32_t TStrImport::PreviewCellCount() const {
    // Written as !(ResZ > 0) so that NaN is refused too. A ResZ of 1e19 or more means no step
    // between planes was found.
    if (!dd || MaxC <= 0 || !(ResZ > 0) || ResZ >= 1e19) return 0;
    return std::min(MaxC + 1, kMaxPreviewCells);
}

std::string TStrImport::PreviewCaption(int32_t c) const {
    const double z = dd ? dd->Attrib.zMin + c * ResZ : 0;
    return Format("%d, %3.2f", {c, z});
}

// Plots the vertices of a single height as separate pixels on black, without joining them.
RgbaImage TStrImport::PreviewCell(int32_t c, int32_t width, int32_t height) const {
    RgbaImage img(width, height);
    img.fill(0, 0, 0);
    if (!dd || c < 0 || c >= PreviewCellCount() || width <= 8 || height <= 8 || !(aMax > aMin)) return img;
    const double z = dd->Attrib.zMin + c * ResZ;
    // Leaves 4 pixels free on each side. At a width of 108 and a range from -50 to 50 the scale is
    // 1, so -50 falls on pixel 4 and 50 on pixel 104.
    const double sx = (width - 8) / (aMax - aMin), sy = (height - 8) / (aMax - aMin);
    for (int32_t k = 0; k < dd->Attrib.nROIs; ++k) {
        const auto& rc = dd->Attrib.At(k).ROICont;
        for (const auto& ct : rc.Contours) {
            // Two steps of tolerance let a ROI show up in cells between its own planes.
            if (ct.Triplets.empty() || std::fabs(ct.Triplets[0].z - z) > 2 * ResZ) continue;
            for (const auto& p : ct.Triplets) {
                const int64_t x = 4 + Trunc((p.x - aMin) * sx), y = 4 + Trunc((p.y - aMin) * sy);
                if (x >= 0 && x < width && y >= 0 && y < height)
                    img.setPixel(int(x), int(y), uint8_t(rc.cR), uint8_t(rc.cG), uint8_t(rc.cB));
            }
            break; // the first contour near that height
        }
    }
    return img;
}

void TStrImport::SetActive(int32_t position, bool on) {
    if (dd && position >= 0 && size_t(position) < dd->Attrib.dsSet.size()) dd->Attrib.dsSet[size_t(position)].Active = on;
}

void TStrImport::SetModifyCT(int32_t position, bool on) {
    if (dd && position >= 0 && size_t(position) < dd->Attrib.dsSet.size())
        dd->Attrib.dsSet[size_t(position)].ModifyCT = on;
}

// Selecting more than the limit is possible here; CheckSelectionCount stops it when the import
// starts.
void TStrImport::SelectAll(bool on) {
    if (dd)
        for (auto& e : dd->Attrib.dsSet) e.Active = on;
}

// Text that is not a number, or does not fit 32 bits, is rejected and the old value kept; a
// fraction is cut off. A position outside the list is accepted without effect.
EditCheck TStrImport::SetHU(int32_t position, const std::string& text) {
    if (!dd || position < 0 || position >= dd->Attrib.nROIs) return EditCheck::Accept();
    double v = 0;
    int32_t hu = 0;
    if (!ParseDouble(Trimmed(text), v) || !TruncToInt32(v, hu)) return EditCheck::Reject("Value is out of range");
    // The value belongs to the observation with this ROI's number, which may be in another entry
    // than the row's.
    const int32_t o = ObservationIndex(dd->Attrib.At(position).ROISeq.Number);
    if (o >= 0) dd->Attrib.dsSet[size_t(o)].ROIObs.hounsfield = hu;
    return EditCheck::Accept();
}

// Each structure needs a bit of the 64-bit mask. The dialog asks the user to choose, whereas a
// macro import cuts the list in DoImport.
bool TStrImport::CheckSelectionCount() {
    if (!dd) return false;
    int32_t count = 0;
    for (int32_t k = 0; k < dd->Attrib.nROIs; ++k) count += dd->Attrib.At(k).Active ? 1 : 0;
    if (count > limits::MaxStructures) {
        ShowWarningMessage(Format("Warning: The number of structures selected to import surpasses the maximum allowed "
                                  "(64). In order to proceed with the import you must unselect at least %d structures",
                                  {count - limits::MaxStructures}));
        return false;
    }
    return true;
}

bool TStrImport::ImportClick() {
    if (!ImportOk || !CheckSelectionCount()) return false;
    return DoImport();
}

void TStrImport::FormClose() {
    dd.reset();
    STRVOL.reset();
    CTVOL.reset();
}

// ---- macro ----

bool TStrImport::LoadCT() {
    // Loads into a local volume first, so a failed load leaves CTVOL and the frame untouched.
    const ProjectGeometry pg = project_.Geometry();
    auto ct = std::make_unique<TCTVolume>(pg.Folder.string(), pg.Id);
    ct->LoadFromFile();
    if (ct->Error != 0 || !ct->ct()) return false;
    CTVOL = std::move(ct);
    frame_ = PatientFrame::FromVolume(*CTVOL);
    return true;
}

// Finds the file and prepares decoder, CT, frame and structure volume; decoding waits for
// ProcessFunction. An empty folder argument means the project's own folder.
bool TStrImport::InitFunction(const std::filesystem::path& DicomFolder) {
    const std::filesystem::path folder = DicomFolder.empty() ? project_.Geometry().Folder : DicomFolder;
    MacroOutput("Searching the DICOM-RTSTRUCT file in " + folder.string(), false, koText);
    std::vector<std::string> files;
    dicom::DicomFolderSurvey survey;
    dicom::FindDICOMFiles(folder, files, "RTSTRUCT", [] { CheckMacroAbort(true); }, &survey);
    if (files.empty()) {
        // What the folder holds goes on the error line, so that the data-exchange file carries it.
        MacroOutput(dicom::FilesNotFoundText("RTSTRUCT", survey), false, koError);
        return false;
    }
    MacroOutput("DICOM-RTSTRUCT files found: ", false, koText);
    for (const auto& f : files) MacroOutput("    " + f, false, koText);
    MacroOutput(Format("===> %d files found", {int64_t(files.size())}), false, koText);
    if (files.size() > 1) MacroOutput(Format("The file: %s will be imported", {files[0]}), false, koText);
    // With several files the first one found is used, as the message above announces.
    FileName = files[0];
    dd = std::make_unique<dicom::RTStructDecoder>(FileName);
    transformed_ = false;
    if (!LoadCT()) {
        MacroOutput("Error: Cannot load the CT volume!", false, koError);
        return false;
    }
    const ProjectGeometry pg = project_.Geometry();
    // The check needs the CT's header, so it follows LoadCT; the structure volume is made once the
    // CT has passed.
    if (const std::string refusal = EarlierFrameRefusal(*CTVOL, pg.Folder, pg.Id, "structures", folder);
        !refusal.empty()) {
        MacroOutput(refusal, false, koError);
        return false;
    }
    STRVOL = std::make_unique<TStrucVolume>(*CTVOL, pg.Folder.string(), pg.Id);
    if (STRVOL->Error != 0) {
        MacroOutput("Error: Cannot create the structures volume", false, koError);
        return false;
    }
    return true;
}

// Relies on InitFunction having succeeded. Overflows and wrong point counts are reported but do
// not end the import, so what could be decoded still comes in.
bool TStrImport::ProcessFunction(const StructImportOptions& options) {
    if (!dd || dd->Status != 0) {
        MacroOutput("Error: Cannot create the decoding engine", false, koError);
        return false;
    }
    dd->decEngine();
    if (dd->Status < 0 || Trimmed(dd->cAttrib.Modality) != "RTSTRUCT") {
        MacroOutput(Format("Error: The file %s is not a DICOM RT STRUCT file or it is corrupt!", {FileName}), false,
                    koError);
        return false;
    }
    if (dd->Attrib.ROIOverFlow)
        MacroOutput(Format("Warning: The structure set holds more than %d ROIs: the others are ignored",
                           {dicom::MaxStructureSetROIs}),
                    false, koWarning);
    if (dd->Attrib.subROIOverFlow) MacroOutput("Error: Not enough memory for contours", false, koError);
    if (dd->Attrib.pointMismatches > 0)
        MacroOutput(Format("Warning: %d contours hold another number of points than they declare",
                           {dd->Attrib.pointMismatches}),
                    false, koWarning);
    WarnOtherFrame();
    // A macro cannot choose the body, so the identified ROI is used as it is.
    Body = IdentifyBODY();
    return DoImport(options);
}

// Frees the CT alone; the decoder and the structure volume stay until the object goes or is set up
// again.
void TStrImport::CloseFunction() {
    CTVOL.reset();
}

bool TStrImport::Auto_Process(const StructImportOptions& options, const std::filesystem::path& DicomFolder) {
    if (!MacroMode()) return false;
    MacroOutput("", false, koText);
    MacroOutput(Format("%-80s", {"DICOM RTSTRUCT Import"}), false, koUnderLined);
    // The destructor runs on every way out, an exception included, so the progress line is closed
    // and the CT freed after an abort too.
    struct Closer {
        TStrImport& self;
        ~Closer() {
            if (ProgressLineOpen()) EndProgressLine();
            self.CloseFunction();
        }
    } closer{*this};
    if (!InitFunction(DicomFolder)) return false;
    return ProcessFunction(options);
}

// The macro command: the script's first three flags are air outside the body, fill the body and
// make a new segmentation, in that order. Other failures than an abort end as a false result with
// the script's error set.
bool ImportStructuresCommand(IStructImportProject& project, const std::filesystem::path& DicomFolder) {
    TSCRIPTparams& params = CurrentScriptParams();
    StructImportOptions opt;
    opt.AirOutsideBody = params.SP_bools[0];
    opt.FillBody = params.SP_bools[1];
    opt.Segment = params.SP_bools[2];
    TStrImport imp(project);
    bool ok = false;
    try {
        ok = imp.Auto_Process(opt, DicomFolder);
    } catch (const MacroAborted&) {
        // An abort is passed on, so it ends the script instead of being reported as a failed
        // import.
        throw;
    } catch (const std::exception& e) {
        MacroOutput(std::string("Error: ") + e.what(), false, koError);
        ok = false;
    }
    if (!ok) params.SetError();
    return ok;
}

} // namespace voren
