#pragma once
// Shared set-up of the materials, geometry file and CT import tests: a copy
// of the test program folder (curve (0, 0.001), (1000, 1), (2000, 1.6) and
// the materials air, lung, water, bone by default) installed as the
// program's folders, and recording user-interface services.
#include "dose/CTVolume.h"
#include "geometry/Materials.h"
#include "model/PathsConfig.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace gtest_geo {

inline std::filesystem::path GeometryFixtures() {
    return vtest::fixturesDir() / "geometry";
}

// A writable copy of the test program folder, loaded as the program's folders.
class ProgramFolder {
public:
    ProgramFolder() {
        std::filesystem::copy(GeometryFixtures() / "programfolder", dir_.path(),
                              std::filesystem::copy_options::recursive);
        EXPECT_TRUE(voren::LoadPathsConfig(dir_.path().string()));
    }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path MatBase() const {
        return dir_.path() / "zelLinvex" / "CTMaterials" / "MatBase.dat";
    }
    std::filesystem::path DefCTDen() const { return dir_.path() / "DefCTDen.dat"; }

private:
    vtest::TempDir dir_;
};

// Records messages and console lines; macro mode as asked.
class RecordingUi {
public:
    explicit RecordingUi(bool macro = false) : scope_(ui) { ui.SetMacroMode(macro); }
    voren::HeadlessUiServices ui;

    std::vector<std::string> Errors() const {
        std::vector<std::string> out;
        for (const auto& m : ui.Messages)
            if (m.Kind == voren::MessageKind::Error) out.push_back(m.Text);
        for (const auto& l : ui.ConsoleLog.Lines)
            if (l.Kind == voren::koError) out.push_back(l.Text);
        return out;
    }

private:
    voren::ScopedUiServices scope_;
};

// The test curve of the program folder.
inline voren::TCTCalibration TestCurve() {
    voren::TCTCalibration c;
    const double ct[] = {0, 1000, 2000};
    const double d[] = {0.001, 1.0, 1.6};
    EXPECT_TRUE(c.SetPoints(ct, d, 3));
    return c;
}

// A CT volume of the given counts and voxel sizes with its voxels set from `values`.
inline std::unique_ptr<voren::TCTVolume> MakeCT(int nx, int ny, int nz, double rx, double ry, double rz,
                                                const std::vector<int16_t>& values) {
    voren::TVolume::Bounds b{0, nx * rx, 0, ny * ry, 0, nz * rz};
    auto v = std::make_unique<voren::TCTVolume>("", "ct", b, nx, ny, nz, voren::lbCT);
    EXPECT_EQ(v->Error, 0);
    if (v->ct())
        for (size_t i = 0; i < values.size() && i < size_t(v->VoxelCount()); ++i) v->ct()[i] = values[i];
    v->SetMaxMin();
    return v;
}

} // namespace gtest_geo
