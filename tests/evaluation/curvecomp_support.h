/*
 * Builds small dose grids from closed-form functions and reads back the numbers expected for them,
 * so that tests can compare computed results with an independent source. MakeVolume samples one of
 * the depth, profile or blob formulas at the voxel centres of a named grid. Reference parses the
 * fixture text into a multimap, One picks a single entry from it, and ExpectCell compares a
 * formatted table cell with such a number. The formulas and grid sizes must stay in step with the
 * reference script, or the stored values no longer apply.
 */
#pragma once
// The analytic dose volumes of tools/curve_compare_reference.py and its
// reference values (tests/fixtures/curvecomp/reference.txt).
#include "dose/DosVolume.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace curvetest {

using namespace voren;

inline std::filesystem::path Dir() {
    return std::filesystem::path(VOREN_FIXTURES_DIR) / "curvecomp";
}

// A rising build-up term times a slow exponential fall-off: 2.0 at z = 0, with the peak near z =
// 2.7.
inline double PhotonDepth(double z) {
    return 100.0 * (1.0 - std::exp(-z / 0.8)) * std::exp(-0.045 * z) + 2.0;
}
inline double ElectronDepth(double z) {
    return (1.0 - 0.6 * std::exp(-z / 0.7)) * 0.5 * std::erfc((z - 6.0) / 1.0) + 0.02;
}
inline double FieldProfile(double x) {
    return 0.97 * 0.5 * (std::erf((5.0 - x) / 0.4) + std::erf((5.0 + x) / 0.4)) + 0.03;
}
inline double SmoothBlob(double x, double y, double z) {
    return 50.0 + 30.0 * std::exp(-((x - 0.3) * (x - 0.3) + (y + 0.2) * (y + 0.2)) / 2.0) * std::exp(-0.1 * z) +
           5.0 * std::sin(z);
}

// The volumes of the reference script, by name.
inline std::unique_ptr<TDosVolume> MakeVolume(const std::string& name) {
    struct Spec {
        double x0, y0, z0, x1, y1, z1;
        int nx, ny, nz;
        std::function<double(double, double, double)> f;
    };
    std::map<std::string, Spec> specs{
        {"photon",
         {-3, -3, 0, 3, 3, 32, 6, 6, 64,
          [](double x, double y, double z) { return PhotonDepth(z) * (1.0 - 0.01 * x * x - 0.01 * y * y); }}},
        {"electron",
         {-3, -3, 0, 3, 3, 13, 6, 6, 52,
          [](double x, double, double z) { return ElectronDepth(z) * (1.0 - 0.01 * x * x); }}},
        {"profile",
         {-12, -2, 0, 12, 2, 20, 48, 4, 20,
          [](double x, double, double z) { return FieldProfile(x) * PhotonDepth(z); }}},
        {"fine", {-2, -2, 0, 2, 2, 6, 20, 20, 30, SmoothBlob}},
        {"coarse",
         {-10, -2, 0, 10, 2, 10, 40, 8, 20,
          [](double x, double y, double z) { return FieldProfile(x) * (1.0 + 0.02 * y) * PhotonDepth(z); }}},
    };
    // An unknown name makes at() throw std::out_of_range.
    const Spec& s = specs.at(name);
    // Spec lists both lower and upper corners as x, y, z, whereas Bounds takes a low/high pair per
    // axis, hence the reordering.
    auto v = std::make_unique<TDosVolume>("", name, TVolume::Bounds{s.x0, s.x1, s.y0, s.y1, s.z0, s.z1}, s.nx,
                                          s.ny, s.nz, kodRaw);
    // x runs fastest, then y, then z. The half-voxel offset samples centres: "coarse" has 0.5 wide
    // voxels in x, so its first sample lies at -9.75.
    for (int k = 0; k < s.nz; ++k)
        for (int j = 0; j < s.ny; ++j)
            for (int i = 0; i < s.nx; ++i)
                v->dose()[i + int64_t(j) * s.nx + int64_t(k) * s.nx * s.ny] =
                    s.f(s.x0 + (i + 0.5) * v->resX, s.y0 + (j + 0.5) * v->resY, s.z0 + (k + 0.5) * v->resZ);
    v->SetMaxMin();
    return v;
}

// key -> numbers ("nan" for a value that does not exist); a key may repeat
// (the gamma points), its lines in order.
inline std::multimap<std::string, std::vector<double>> Reference() {
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadTextLines(Dir() / "reference.txt", lines));
    std::multimap<std::string, std::vector<double>> m;
    for (const auto& l : lines) {
        if (l.empty() || l[0] == '#') continue;
        const auto w = SplitWords(l);
        std::vector<double> v;
        for (size_t i = 1; i < w.size(); ++i) {
            // Stays NaN for the word "nan", which ExpectCell later takes to mean "n.a.".
            double d = std::numeric_limits<double>::quiet_NaN();
            if (w[i] != "nan") { EXPECT_TRUE(ParseDouble(w[i], d)) << l; }
            v.push_back(d);
        }
        // emplace puts an equal key after those already present, which keeps repeated lines in
        // file order.
        m.emplace(w[0], v);
    }
    return m;
}

// A missing key records a non-fatal failure and yields an empty vector.
inline std::vector<double> One(const std::multimap<std::string, std::vector<double>>& m, const std::string& key) {
    auto it = m.find(key);
    EXPECT_NE(it, m.end()) << key;
    return it == m.end() ? std::vector<double>{} : it->second;
}

// A grid cell against a reference value: "n.a." for NaN, else the number
// within the rounding of two decimals.
inline void ExpectCell(const std::string& cell, double ref, const std::string& what) {
    if (std::isnan(ref)) {
        EXPECT_EQ(cell, "n.a.") << what;
        return;
    }
    double v = 0;
    ASSERT_TRUE(ParseDouble(cell, v)) << what << ": " << cell;
    // Rounding to two decimals shifts a value by up to 0.005; the extra 0.0001 absorbs
    // floating-point error at that limit.
    EXPECT_NEAR(v, ref, 0.0051) << what;
}

} // namespace curvetest
