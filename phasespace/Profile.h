#pragma once
// A one-dimensional dose profile: an ordered list of points in space with a
// value, its two-sigma uncertainty and the signed distance along the profile
// from its origin. Read from measured text files, sampled from a dose volume,
// clipped, interpolated, integrated, normalised, charted and written as text.
#include "dose/CurveCharting.h"
#include "model/Records.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace voren {
class TDosVolume;
}

namespace voren::phasespace {

// One point: position (cm), value, uncertainty (2σ, unit of v) and signed distance (cm).
struct profdat {
    double x = 0, y = 0, z = 0, v = 0, u = 0, ds = 0;
};

// Which coordinates vary along a profile.
struct dimflag {
    bool xax = false, yax = false, zax = false;
};

// "No value" of vatdist.
inline constexpr double NoProfileValue = -1e300;

class TProfile {
public:
    explicit TProfile(std::string name0);
    // Reads a measured profile file. Err 0 on success, -1 when the file cannot
    // be opened, -2 for a data line of fewer than four or more than five words,
    // -3 when a word is no number. On an error the profile is empty.
    TProfile(const std::filesystem::path& eFileName, int32_t& Err);

    std::vector<profdat> pptr;
    std::string name;
    double vMax = 0, vMin = 0;
    double norm = 1;
    uint32_t iMin = 0, iMax = 0;
    T3DFPoint MinP, MaxP;

    int32_t count() const { return static_cast<int32_t>(pptr.size()); }

    void Add(const profdat& p) { pptr.push_back(p); }
    void Delete(int32_t index);
    void Clear() { pptr.clear(); }
    profdat Get(int32_t index) const;
    void Put(int32_t index, const profdat& p);
    T3DFPoint getpoint(int32_t index) const;
    static T3DFPoint dat2point(const profdat& p) { return T3DFPoint{p.x, p.y, p.z}; }

    void AbsMinMax();
    void PosMinMax();
    dimflag getdim() const;
    // Origin on the x = 0 (else y = 0) crossing when the profile crosses it,
    // else the first point; signed distances from it.
    void cdistan();

    // Copies the values, extrema, bounding box and points (not the name).
    void Clone(const TProfile& oprof);
    // Values (and uncertainties with uvol) from a dose volume; points outside
    // the grid are removed.
    void From3DVol(const TDosVolume* vol, const TDosVolume* uvol);
    // Removes the points outside [pmin, pmax] by the three-way comparison;
    // returns the number removed.
    int32_t Clip(const T3DFPoint& pmin, const T3DFPoint& pmax);
    bool pertain(const T3DFPoint& p) const;

    // The distance at which the profile reaches val (forward: first point with
    // v >= val; sdir: backward, last point with v > val).
    double distatthr(double val, bool sdir, bool& notfound) const;
    // Value at distance d on the first segment that holds it; NoProfileValue when none.
    double vatdist(double d) const;
    double integrate(int32_t a, int32_t b) const;
    double absint(double d1, double d2) const;
    // Expresses the values in units of newnorm (uncertainties unchanged).
    void Normalize(double newnorm);

    // Chart points: (ds, v); (ds, v) coloured by seg; (ds, v, u). nullopt for an empty profile.
    std::optional<CurvePoints> graph() const;
    std::optional<CurvePoints> graphsegments(const HistoSegments& seg) const;
    std::optional<CurvePoints> graphunc() const;

    void Textify(std::vector<std::string>& Lines, bool vHeading, const std::string& units,
                 const std::string& qname) const;
};

} // namespace voren::phasespace
