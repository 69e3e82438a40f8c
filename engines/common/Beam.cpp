#include "engines/common/Beam.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

namespace standin {

namespace {

constexpr double Deg = 3.14159265358979323846 / 180.0;

struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(double s, Vec a) {
    return {s * a.x, s * a.y, s * a.z};
}
double dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec rotZ(Vec v, double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {c * v.x - s * v.y, s * v.x + c * v.y, v.z};
}

// Smooth edge: about 1 inside, 0 outside, 0.5 on the edge.
double edge(double inside) {
    return 0.5 * std::erfc(-inside / (PenumbraSigma * std::sqrt(2.0)));
}

double slab(double v, double lo, double hi) {
    if (lo > hi) std::swap(lo, hi);
    return edge(v - lo) * edge(hi - v);
}

// Beam frame of a control point: source position, beam direction, aperture axes.
struct Frame {
    Vec source, beam, u, v;
};

Frame frameOf(const ControlPoint& cp) {
    // Angles are written as 360 - angle.
    const double c = (360.0 - cp.rot[0]) * Deg, g = (360.0 - cp.rot[1]) * Deg, t = (360.0 - cp.rot[2]) * Deg;
    Vec b{std::sin(g), 0, std::cos(g)};
    Vec u0{std::cos(g), 0, -std::sin(g)};
    Vec v0{0, 1, 0};
    Vec u = std::cos(c) * u0 + std::sin(c) * v0;
    Vec v = -std::sin(c) * u0 + std::cos(c) * v0;
    b = rotZ(b, -t);
    u = rotZ(u, -t);
    v = rotZ(v, -t);
    Vec iso{cp.iso[0], cp.iso[1], cp.iso[2]};
    return {iso - SourceToIsocentre * b, b, u, v};
}

// Side of the square electron applicator by its code (cm at the isocentre).
double applicatorSide(int code) {
    static const double sides[] = {0, 6, 10, 15, 20, 25};
    return (code >= 1 && code <= 5) ? sides[code] : 10.0;
}

// Radiological depth (g/cm2) of every voxel centre seen from `source`: each
// voxel takes the depth of the neighbour nearest to its ray towards the source
// plus the path between the two centres, so voxels are taken in order of
// distance from the source.
std::vector<float> radiologicalDepth(const VoxelGrid& g, Vec source) {
    const int64_t n = g.count();
    std::vector<float> depth(static_cast<size_t>(n), 0.0f);
    std::vector<float> dist(static_cast<size_t>(n));
    auto centre = [&g](int i, int j, int k) {
        return Vec{(i + 0.5) * g.dx, (j + 0.5) * g.dy, (k + 0.5) * g.dz};
    };
    const int64_t nxy = static_cast<int64_t>(g.nx) * g.ny;
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                Vec r = centre(i, j, k) - source;
                dist[static_cast<size_t>(i + j * g.nx + k * nxy)] = static_cast<float>(std::sqrt(dot(r, r)));
            }
    std::vector<int64_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&dist](int64_t a, int64_t b) {
        return dist[static_cast<size_t>(a)] < dist[static_cast<size_t>(b)];
    });
    const double size[3] = {g.dx, g.dy, g.dz};
    for (int64_t idx : order) {
        const int i = static_cast<int>(idx % g.nx), j = static_cast<int>((idx / g.nx) % g.ny),
                  k = static_cast<int>(idx / nxy);
        const Vec c = centre(i, j, k);
        Vec d = c - source;
        const double len = std::sqrt(dot(d, d));
        if (len <= 0) continue;
        d = (1.0 / len) * d;
        const float rho = g.density[static_cast<size_t>(idx)];
        // Best neighbour: closer to the source, nearest to the ray.
        int64_t best = -1;
        double bestOff = 1e300, bestStep = 0;
        for (int dk = -1; dk <= 1; ++dk)
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    if (!di && !dj && !dk) continue;
                    const int a = i + di, b = j + dj, cc = k + dk;
                    if (a < 0 || b < 0 || cc < 0 || a >= g.nx || b >= g.ny || cc >= g.nz) continue;
                    const int64_t m = a + b * static_cast<int64_t>(g.nx) + cc * nxy;
                    if (dist[static_cast<size_t>(m)] >= dist[static_cast<size_t>(idx)]) continue;
                    const Vec delta = c - centre(a, b, cc);
                    const double along = dot(delta, d);
                    if (along <= 0) continue;
                    const Vec perp = delta - along * d;
                    const double off = dot(perp, perp);
                    if (off < bestOff) {
                        bestOff = off;
                        best = m;
                        bestStep = along;
                    }
                }
        // Path from the grid surface when no neighbour lies towards the source.
        double half = 1e300;
        for (int a = 0; a < 3; ++a) {
            const double comp = std::fabs(a == 0 ? d.x : a == 1 ? d.y : d.z);
            if (comp > 1e-12) half = std::min(half, 0.5 * size[a] / comp);
        }
        // A neighbour farther than the voxel's own half path is not on the ray: the
        // voxel then faces the source on the grid surface.
        if (best >= 0 && bestOff <= 0.25 * (size[0] * size[0] + size[1] * size[1] + size[2] * size[2])) {
            const float rhoN = g.density[static_cast<size_t>(best)];
            depth[static_cast<size_t>(idx)] =
                depth[static_cast<size_t>(best)] + static_cast<float>(0.5 * (rho + rhoN) * bestStep);
        } else {
            depth[static_cast<size_t>(idx)] = static_cast<float>(rho * (half < 1e299 ? half : 0.0));
        }
    }
    return depth;
}

} // namespace

void FluenceMap::add(double x, double y, double value) {
    const int i = static_cast<int>(std::floor(x)) + Half, j = static_cast<int>(std::floor(y)) + Half;
    if (!(std::isfinite(x) && std::isfinite(y))) return;
    if (i < 0 || j < 0 || i >= 2 * Half || j >= 2 * Half) return;
    bins[static_cast<size_t>(i + j * 2 * Half)] += value;
}

void FluenceMap::finish() {
    max = bins.empty() ? 0 : *std::max_element(bins.begin(), bins.end());
}

double FluenceMap::at(double x, double y) const {
    if (!(max > 0)) return 0;
    // Bin centres lie at integer + 0.5.
    const double fx = x - 0.5 + Half, fy = y - 0.5 + Half;
    const int i0 = static_cast<int>(std::floor(fx)), j0 = static_cast<int>(std::floor(fy));
    const double tx = fx - i0, ty = fy - j0;
    auto bin = [this](int i, int j) {
        if (i < 0 || j < 0 || i >= 2 * Half || j >= 2 * Half) return 0.0;
        return bins[static_cast<size_t>(i + j * 2 * Half)];
    };
    if (i0 < -1 || j0 < -1 || i0 >= 2 * Half || j0 >= 2 * Half) return 0;
    const double v = (1 - tx) * (1 - ty) * bin(i0, j0) + tx * (1 - ty) * bin(i0 + 1, j0) +
                     (1 - tx) * ty * bin(i0, j0 + 1) + tx * ty * bin(i0 + 1, j0 + 1);
    return v / max;
}

double apertureAt(const DynamicSequence& seq, const ControlPoint& cp, double x, double y) {
    double open = slab(x, cp.jaws[0], cp.jaws[1]) * slab(y, cp.jaws[2], cp.jaws[3]);
    if (seq.coneCode != 0 && seq.coneAperture > 0) {
        open *= edge(0.5 * seq.coneAperture - std::sqrt(x * x + y * y));
    } else if (seq.electrons()) {
        if (cp.applicator != 0) {
            const double h = 0.5 * applicatorSide(cp.applicator);
            open *= slab(x, -h, h) * slab(y, -h, h);
        }
    } else if (cp.mlcCode != 0 && cp.leaves > 0 && cp.bankA.size() == static_cast<size_t>(cp.leaves) &&
               cp.bankB.size() == static_cast<size_t>(cp.leaves)) {
        const double y0 = -0.5 * LeafWidth * cp.leaves;
        const double row = (y - y0) / LeafWidth;
        if (row >= 0 && row < cp.leaves) {
            const size_t r = static_cast<size_t>(row);
            open *= slab(x, cp.bankB[r], cp.bankA[r]);
        }
    }
    return Transmission + (1.0 - Transmission) * open;
}

DepthDose::DepthDose(const BeamQuality& q) : electrons_(q.electrons) {
    const double e = std::clamp(q.energyMeV, 0.5, 50.0);
    rp_ = e / 2.0;
    r90_ = 0.7 * rp_;
    db_ = 0.1 * e;                        // 6 MV: 0.6 cm
    mu_ = 0.05 * std::pow(6.0 / e, 0.35); // 6 MV: 0.05 /cm
}

double DepthDose::operator()(double d) const {
    if (d <= 0) return electrons_ ? 0.8 : 0.0;
    if (electrons_) {
        if (d < r90_) return 0.8 + 0.2 * d / r90_;
        if (d < rp_) return 1.0 - 0.97 * (d - r90_) / (rp_ - r90_);
        return 0.03 * std::exp(-0.05 * (d - rp_)); // bremsstrahlung tail
    }
    return (1.0 - std::exp(-d / db_)) * std::exp(-mu_ * d);
}

double depthDose(const BeamQuality& q, double d) {
    return DepthDose(q)(d);
}

namespace {

// The dose on the grid itself, without the medium factor.
std::vector<double> doseOnGrid(const VoxelGrid& g, const DynamicSequence& seq, const BeamQuality& q,
                               const FluenceMap* fluence) {
    const int64_t n = g.count();
    std::vector<double> dose(static_cast<size_t>(n), 0.0);
    double prevCum = 0;
    // Depth maps are shared by control points with the same source position.
    std::map<std::tuple<double, double, double>, std::vector<float>> depthCache;
    const int64_t nxy = static_cast<int64_t>(g.nx) * g.ny;
    const DepthDose depthDoseOf(q);
    for (const auto& cp : seq.points) {
        const double w = cp.cumWeight - prevCum;
        prevCum = cp.cumWeight;
        if (!(w > 0)) continue;
        const Frame f = frameOf(cp);
        auto key = std::make_tuple(f.source.x, f.source.y, f.source.z);
        auto it = depthCache.find(key);
        if (it == depthCache.end()) {
            if (depthCache.size() > 8) depthCache.clear();
            it = depthCache.emplace(key, radiologicalDepth(g, f.source)).first;
        }
        const std::vector<float>& depth = it->second;
        for (int k = 0; k < g.nz; ++k)
            for (int j = 0; j < g.ny; ++j)
                for (int i = 0; i < g.nx; ++i) {
                    const int64_t idx = i + j * static_cast<int64_t>(g.nx) + k * nxy;
                    const Vec r = Vec{(i + 0.5) * g.dx, (j + 0.5) * g.dy, (k + 0.5) * g.dz} - f.source;
                    const double zb = dot(r, f.beam);
                    if (zb <= 1.0) continue;
                    const double scale = SourceToIsocentre / zb;
                    const double x = dot(r, f.u) * scale, y = dot(r, f.v) * scale;
                    double open = 1.0;
                    if (fluence) {
                        open = fluence->at(x, y);
                        if (fluence->aboveCollimators && open > 0) open *= apertureAt(seq, cp, x, y);
                    } else {
                        open = apertureAt(seq, cp, x, y);
                    }
                    const double dd = depthDoseOf(depth[static_cast<size_t>(idx)]);
                    dose[static_cast<size_t>(idx)] += w * DoseScale * open * dd * scale * scale;
                }
    }
    return dose;
}

// Almost no dose is scored in near-vacuum voxels.
double mediumFactor(float density) {
    return density < 0.01f ? density / 0.01 : 1.0;
}

} // namespace

std::vector<double> computeDose(const VoxelGrid& g, const DynamicSequence& seq, const BeamQuality& q,
                                const FluenceMap* fluence) {
    const int64_t n = g.count();
    if (n <= MaxDoseCells) {
        std::vector<double> dose = doseOnGrid(g, seq, q, fluence);
        for (int64_t i = 0; i < n; ++i)
            dose[static_cast<size_t>(i)] *= mediumFactor(g.density[static_cast<size_t>(i)]);
        return dose;
    }
    // Blocks of f x f x f voxels with their mean density.
    int f = 2;
    auto cells = [&g](int k) {
        return static_cast<int64_t>((g.nx + k - 1) / k) * ((g.ny + k - 1) / k) * ((g.nz + k - 1) / k);
    };
    while (cells(f) > MaxDoseCells) ++f;
    VoxelGrid c;
    c.nx = (g.nx + f - 1) / f, c.ny = (g.ny + f - 1) / f, c.nz = (g.nz + f - 1) / f;
    c.dx = g.dx * f, c.dy = g.dy * f, c.dz = g.dz * f;
    const size_t cn = static_cast<size_t>(c.count());
    std::vector<double> sum(cn, 0.0);
    std::vector<int> count(cn, 0);
    const int64_t nxy = static_cast<int64_t>(g.nx) * g.ny;
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                const size_t ci =
                    static_cast<size_t>(i / f + c.nx * (j / f + static_cast<int64_t>(c.ny) * (k / f)));
                sum[ci] += g.density[static_cast<size_t>(i + j * g.nx + k * nxy)];
                ++count[ci];
            }
    c.density.resize(cn);
    for (size_t i = 0; i < cn; ++i) c.density[i] = static_cast<float>(count[i] ? sum[i] / count[i] : 0.0);
    const std::vector<double> coarse = doseOnGrid(c, seq, q, fluence);
    // Trilinear between block centres, held at the outer centres.
    auto axis = [](double pos, double size, int cellsOnAxis, int& i0, double& t) {
        double u = pos / size - 0.5;
        if (u < 0) u = 0;
        if (u > cellsOnAxis - 1) u = cellsOnAxis - 1;
        i0 = std::min(static_cast<int>(u), std::max(cellsOnAxis - 2, 0));
        t = cellsOnAxis > 1 ? u - i0 : 0.0;
    };
    auto at = [&c, &coarse](int i, int j, int k) {
        i = std::min(i, c.nx - 1), j = std::min(j, c.ny - 1), k = std::min(k, c.nz - 1);
        return coarse[static_cast<size_t>(i + c.nx * (j + static_cast<int64_t>(c.ny) * k))];
    };
    std::vector<double> dose(static_cast<size_t>(n));
    for (int k = 0; k < g.nz; ++k) {
        int k0;
        double tz;
        axis((k + 0.5) * g.dz, c.dz, c.nz, k0, tz);
        for (int j = 0; j < g.ny; ++j) {
            int j0;
            double ty;
            axis((j + 0.5) * g.dy, c.dy, c.ny, j0, ty);
            for (int i = 0; i < g.nx; ++i) {
                int i0;
                double tx;
                axis((i + 0.5) * g.dx, c.dx, c.nx, i0, tx);
                double v = 0;
                for (int dk = 0; dk < 2; ++dk)
                    for (int dj = 0; dj < 2; ++dj)
                        for (int di = 0; di < 2; ++di) {
                            const double wgt = (di ? tx : 1 - tx) * (dj ? ty : 1 - ty) * (dk ? tz : 1 - tz);
                            if (wgt > 0) v += wgt * at(i0 + di, j0 + dj, k0 + dk);
                        }
                const size_t idx = static_cast<size_t>(i + j * g.nx + k * nxy);
                dose[idx] = v * mediumFactor(g.density[idx]);
            }
        }
    }
    return dose;
}

} // namespace standin
