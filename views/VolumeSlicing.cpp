/*
 * Cuts a unit cube centred on the origin into parallel polygons perpendicular to a view direction,
 * and handles the turning and the byte volume that go with it. PlanSlices works out once per
 * direction where the planes meet the twelve edges; SliceVolume then steps along those edges and
 * emits each cut as a fan of triangles. View3DModel turns mouse drags into the two angles that
 * ViewDirection understands. The volume bytes come from a raw file or from a computed phantom.
 */
#include "views/VolumeSlicing.h"

#include "model/FileUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voren::views {

namespace slicing {

const std::array<TGLVectorf3, 8> CubeVertices{{{-0.5f, -0.5f, -0.5f},
                                                {0.5f, -0.5f, -0.5f},
                                                {0.5f, 0.5f, -0.5f},
                                                {-0.5f, 0.5f, -0.5f},
                                                {-0.5f, -0.5f, 0.5f},
                                                {0.5f, -0.5f, 0.5f},
                                                {0.5f, 0.5f, 0.5f},
                                                {-0.5f, 0.5f, 0.5f}}};

const std::array<std::array<int, 2>, 12> CubeEdges{
    {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5}, {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4}}};

// One row per nearest corner. Positions 0, 1, 3 form a path of edges from that corner to the
// opposite one, as do 4, 5, 7 and 8, 9, 11; positions 2, 6 and 10 are the edges branching off in
// between. For corner 0 the first path is edges 0, 1, 6, through corners 0, 1, 2, 6. Changing
// CubeVertices or CubeEdges requires a new table.
const std::array<std::array<int, 12>, 8> EdgeOrder{{{0, 1, 5, 6, 4, 8, 11, 9, 3, 7, 2, 10},
                                                     {0, 4, 3, 11, 1, 2, 6, 7, 5, 9, 8, 10},
                                                     {1, 5, 0, 8, 2, 3, 7, 4, 6, 10, 9, 11},
                                                     {7, 11, 10, 8, 2, 6, 1, 9, 3, 0, 4, 5},
                                                     {8, 5, 9, 1, 11, 10, 7, 6, 4, 3, 0, 2},
                                                     {9, 6, 10, 2, 8, 11, 4, 7, 5, 0, 1, 3},
                                                     {9, 8, 5, 4, 6, 1, 2, 0, 10, 7, 11, 3},
                                                     {10, 9, 6, 5, 7, 2, 3, 1, 11, 4, 8, 0}}};

} // namespace slicing

using namespace slicing;

// Angles are in degrees: 0, 0 gives (0, 0, 1), and rY = 90 with rX = 0 gives (-1, 0, 0).
TGLVectorf3 ViewDirection(double rX, double rY) {
    const double a = rX * std::numbers::pi / 180, b = rY * std::numbers::pi / 180;
    // Third row of Rx(a) · Ry(b); the translation along z does not change it.
    return TGLVectorf3{static_cast<float>(-std::cos(a) * std::sin(b)), static_cast<float>(std::sin(a)),
                       static_cast<float>(std::cos(a) * std::cos(b))};
}

SlicePlan PlanSlices(const TGLVectorf3& viewDir, int numSlices) {
    SlicePlan p;
    float maxD = Dot(viewDir, CubeVertices[0]), minD = maxD;
    for (int i = 1; i < 8; ++i) {
        const float d = Dot(viewDir, CubeVertices[size_t(i)]);
        if (d > maxD) maxD = d, p.Nearest = i;
        minD = std::min(minD, d);
    }
    p.MinD = minD - Margin;
    p.MaxD = maxD + Margin;
    p.Step = (p.MaxD - p.MinD) / static_cast<float>(std::max(1, numSlices));
    for (int k = 0; k < 12; ++k) {
        const int e = EdgeOrder[size_t(p.Nearest)][size_t(k)];
        p.Edge[size_t(k)] = e;
        const TGLVectorf3 S = CubeVertices[size_t(CubeEdges[size_t(e)][0])];
        const TGLVectorf3 D = CubeVertices[size_t(CubeEdges[size_t(e)][1])] - S;
        const float denom = Dot(D, viewDir);
        // True unless denom is so small that it vanishes when added to 1 in float. Such an edge
        // runs parallel to the slices; Lambda0 of -1 with no step keeps it from ever counting as
        // hit.
        if (1.0f + denom != 1.0f) {
            p.DLambda[size_t(k)] = p.Step / denom;
            // Lambda is the position along the edge, 0 at its start and 1 at its end. For
            // direction (0, 0, 1), edge 4 runs from z = -0.5 to 0.5, so a plane at 0.25 meets it
            // at 0.75.
            p.Lambda0[size_t(k)] = (p.MinD - Dot(S, viewDir)) / denom;
        } else {
            p.Lambda0[size_t(k)] = -1;
            p.DLambda[size_t(k)] = 0;
        }
    }
    return p;
}

void SliceVolume(const TGLVectorf3& viewDir, int numSlices, std::vector<TGLVectorf3>& out) {
    out.clear();
    numSlices = std::clamp(numSlices, 1, MaxSlices);
    const SlicePlan p = PlanSlices(viewDir, numSlices);
    std::array<TGLVectorf3, 12> point{};
    std::array<bool, 12> hit{};
    // The first hit edge of a group of ordered positions; -1 when none.
    auto first = [&](std::initializer_list<int> group) {
        for (int k : group)
            if (hit[size_t(k)]) return k;
        return -1;
    };
    // Starts at the plane closest to the Nearest corner and works towards MinD; the order of the
    // triangles in out follows from this.
    for (int i = numSlices - 1; i >= 0; --i) {
        for (int k = 0; k < 12; ++k) {
            const float l = p.Lambda0[size_t(k)] + static_cast<float>(i) * p.DLambda[size_t(k)];
            hit[size_t(k)] = l >= 0 && l < 1;
            if (hit[size_t(k)]) {
                const int e = p.Edge[size_t(k)];
                const TGLVectorf3 S = CubeVertices[size_t(CubeEdges[size_t(e)][0])];
                const TGLVectorf3 D = CubeVertices[size_t(CubeEdges[size_t(e)][1])] - S;
                point[size_t(k)] = S + D * l;
            }
        }
        const int k0 = first({0, 1, 3});
        // A plane that cuts the cube must cross the first path, so no hit there means it passes
        // outside, as the margin allows.
        if (k0 < 0) continue;
        std::array<TGLVectorf3, 6> poly{};
        poly[0] = point[size_t(k0)];
        // A group without a hit repeats the point before it (a degenerate triangle).
        const std::initializer_list<int> groups[5] = {{2, 0, 1, 3}, {4, 5, 7}, {6, 4, 5, 7}, {8, 9, 11}, {10, 8, 9, 11}};
        // Branch edges are tried first in groups 0, 2 and 4. Without a hit there, the path's own
        // point is repeated, so every slice has six corners, whether it is a triangle or a
        // hexagon.
        for (int g = 0; g < 5; ++g) {
            const int k = first(groups[g]);
            poly[size_t(g) + 1] = k >= 0 ? point[size_t(k)] : poly[size_t(g)];
        }
        // A slice takes 4 triangles, 12 vertices; testing before writing keeps the buffer limit
        // without leaving a slice half written.
        if (out.size() + 12 > static_cast<size_t>(BufferVertices)) break;
        for (int t = 1; t <= 4; ++t) {
            out.push_back(poly[0]);
            out.push_back(poly[size_t(t)]);
            out.push_back(poly[size_t(t) + 1]);
        }
    }
}

void TurnByDrag(double& rX, double& rY, int dx, int dy) {
    // Vertical movement turns about x and horizontal movement about y. The angles add up without
    // being wrapped.
    rX += dy * DegreesPerPixel;
    rY += dx * DegreesPerPixel;
}

void View3DModel::Init() {
    // The slice count and angles are reset first, so that SetupView and Slice run with the new
    // values.
    num_slices = 256;
    state = oldX = oldY = 0;
    rX = rY = dist = 0;
    viewRotated = false;
    SetupView();
    Slice();
}

void View3DModel::MouseDown(int32_t x, int32_t y, bool left) {
    if (!left) return;
    oldX = x;
    oldY = y;
    state = 1;
}

bool View3DModel::MouseMove(int32_t x, int32_t y) {
    if (state != 1) return false;
    TurnByDrag(rX, rY, x - oldX, y - oldY);
    // Moving the reference point makes each event add only its own step, not the whole drag again.
    oldX = x;
    oldY = y;
    viewRotated = true;
    return true;
}

void View3DModel::MouseUp() {
    viewRotated = false;
    state = 0;
}

bool ReadRawVolume(const std::filesystem::path& file, std::vector<uint8_t>& data) {
    data.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    const auto size = std::filesystem::file_size(file, ec);
    // On failure file_size returns the largest possible value, which the size test would let
    // through, so ec is checked as well.
    if (ec || size < static_cast<uintmax_t>(VolumeBytes)) return false;
    // Only the volume is read: a longer file costs no more memory or time.
    std::vector<uint8_t> bytes(static_cast<size_t>(VolumeBytes));
    if (!ReadBufferFromFile(file, bytes.data(), bytes.size())) return false;
    // Handed over only after a complete read; on every failure the caller gets an empty vector.
    data = std::move(bytes);
    return true;
}

std::vector<uint8_t> SpherePhantom(double radius) {
    std::vector<uint8_t> v(static_cast<size_t>(VolumeBytes), 0);
    const double c = (VolumeSide - 1) / 2.0;
    // A faint ball and a dense one off the centre along +x, so that turns show.
    struct Ball {
        double x, y, z, r, value;
    };
    const Ball balls[2] = {{c, c, c, radius, 6}, {c + radius * 0.55, c, c, radius * 0.3, 60}};
    for (int k = 0; k < VolumeSide; ++k)
        for (int j = 0; j < VolumeSide; ++j)
            for (int i = 0; i < VolumeSide; ++i) {
                double val = 0;
                for (const Ball& b : balls) {
                    const double d = std::sqrt((i - b.x) * (i - b.x) + (j - b.y) * (j - b.y) + (k - b.z) * (k - b.z));
                    // Softens the edge over two voxels: 1 from one voxel inside the surface, 0.5
                    // on it, 0 from one voxel outside.
                    const double w = std::clamp((b.r - d) / 2 + 0.5, 0.0, 1.0);
                    // The dense ball reaches 0.55 + 0.3 = 0.85 of the radius and so lies within
                    // the faint one; the maximum keeps its value at 60 instead of adding up to 66.
                    val = std::max(val, w * b.value);
                }
                v[(size_t(k) * VolumeSide + size_t(j)) * VolumeSide + size_t(i)] = static_cast<uint8_t>(std::lround(val));
            }
    return v;
}

} // namespace voren::views
