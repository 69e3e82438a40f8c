#pragma once
// The markers of a frame case (tests/fixtures/frame/<case>/markers.txt,
// tools/make_frame_fixtures.py) and the affine map fitted through them:
// where a CT holds each marker's CT number tells how it lies against the
// patient, independently of the program's own mapping.
#include "dose/CTVolume.h"
#include "model/Format.h"
#include "model/StringUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace frametest {

using Vec = std::array<double, 3>;
using Mat = std::array<Vec, 3>;

struct Marker {
    int hu = 0;
    Vec p{};        // patient position, mm
    double gy = 0;  // dose on it
};

inline std::vector<Marker> Markers(const std::filesystem::path& data) {
    std::vector<Marker> out;
    std::ifstream in(data / "markers.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto w = voren::SplitWords(line);
        EXPECT_EQ(w.size(), 6u) << line;
        if (w.size() != 6) continue;
        Marker m;
        double v[5];
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(voren::ParseDouble(w[size_t(i + 1)], v[i])) << line;
        m.hu = int(v[0]);
        m.p = {v[1], v[2], v[3]};
        m.gy = v[4];
        out.push_back(m);
    }
    return out;
}

// Per marker the voxel (i, j, k) that holds its CT number (HU + 1000):
// exactly one each (a failure otherwise, and fewer voxels than markers).
inline std::vector<std::array<int64_t, 3>> MarkerVoxels(const voren::TCTVolume& ct,
                                                        const std::vector<Marker>& markers) {
    std::vector<std::array<int64_t, 3>> out;
    for (const Marker& m : markers) {
        std::vector<std::array<int64_t, 3>> found;
        for (int64_t k = 0; k < ct.SizeZ; ++k)
            for (int64_t j = 0; j < ct.SizeY; ++j)
                for (int64_t i = 0; i < ct.SizeX; ++i)
                    if (ct.ct()[i + ct.SizeX * (j + ct.SizeY * k)] == m.hu + 1000) found.push_back({i, j, k});
        EXPECT_EQ(found.size(), 1u) << "HU " << m.hu;
        if (found.size() != 1) return out;
        out.push_back(found[0]);
    }
    return out;
}

// The centre of voxel v (cm).
inline Vec VoxelCentre(const voren::TCTVolume& ct, const std::array<int64_t, 3>& v) {
    return {ct.xMin + (double(v[0]) + 0.5) * ct.resX, ct.yMin + (double(v[1]) + 0.5) * ct.resY,
            ct.zMin + (double(v[2]) + 0.5) * ct.resZ};
}

// The affine map v = A p + b through four points (p in mm, v in cm), by
// Gaussian elimination on [p 1].
inline bool Fit(const std::vector<Vec>& p, const std::vector<Vec>& v, Mat& A, Vec& b) {
    for (size_t out = 0; out < 3; ++out) {
        double m[4][5];
        for (size_t r = 0; r < 4; ++r) {
            for (size_t c = 0; c < 3; ++c) m[r][c] = p[r][c];
            m[r][3] = 1;
            m[r][4] = v[r][out];
        }
        for (size_t c = 0; c < 4; ++c) {
            size_t piv = c;
            for (size_t r = c + 1; r < 4; ++r)
                if (std::fabs(m[r][c]) > std::fabs(m[piv][c])) piv = r;
            if (std::fabs(m[piv][c]) < 1e-9) return false;
            for (size_t k = 0; k < 5; ++k) std::swap(m[c][k], m[piv][k]);
            for (size_t r = 0; r < 4; ++r) {
                if (r == c) continue;
                const double f = m[r][c] / m[c][c];
                for (size_t k = 0; k < 5; ++k) m[r][k] -= f * m[c][k];
            }
        }
        for (size_t c = 0; c < 3; ++c) A[out][c] = m[c][4] / m[c][c];
        b[out] = m[3][4] / m[3][3];
    }
    return true;
}

inline double Det(const Mat& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

} // namespace frametest
