#pragma once
// A patient project for the tests that read its dose from the outside: made
// by the program from the CT of tests/fixtures/gammashift/ct (a batch
// "import.ct"), with a structure PTV over the high region of the plan's RT
// Dose (tests/fixtures/gammashift/plan/dose.dcm) and a dose in eV/g, that RT
// Dose over its factor (one field of 100 MU, one fraction, no calibration),
// claimed by the project file as a run leaves it.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/StrucVolume.h"
#include "geometry/DoseImport.h"
#include "model/UiServices.h"
#include "support/plandoseproject.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace vtest {

struct RTDoseProject {
    std::filesystem::path rtdose; // the folder of the RT Dose it was made from
    double plane = 0;             // a plane position through the middle of the dose (cm, along z)
};

// Makes the project `id` in `dir` (the batch's outputs in `logs`); a failure
// is a fatal test failure.
inline void MakeRTDoseProject(const std::filesystem::path& dir, const std::filesystem::path& logs,
                              RTDoseProject& made, const std::string& id = "p") {
    const std::filesystem::path fixture = fixturesDir() / "gammashift";
    made.rtdose = fixture / "plan";
    writeFile(dir / "make.vma", "set.dicom.repository \\path=" + (fixture / "ct").string() + "\nimport.ct\n");
    const BatchOutcome r = RunBatch({id + ".vpj", "make.vma"}, dir, logs);
    std::filesystem::remove(dir / "make.vma");
    ASSERT_EQ(r.exit, 0) << r.out;
    voren::HeadlessUiServices ui;
    voren::ScopedUiServices scope(ui);
    voren::TCTVolume ct(dir.string(), id);
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    voren::TDoseImport imp;
    imp.CTVol = &ct;
    imp.DCMFileName = made.rtdose / "dose.dcm";
    ASSERT_TRUE(imp.DecodeDoseFile());
    voren::TDosVolume d(dir.string(), id, ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, voren::kodRaw);
    voren::TDosVolume u(dir.string(), id, ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, voren::kodSTU);
    imp.exDosVol->SetMaxMin();
    const double top = imp.exDosVol->fMax;
    ASSERT_GT(top, 0);
    voren::TStrucVolume sv(ct, dir.string(), id);
    for (int32_t k = 0; k < ct.SizeZ; ++k)
        for (int32_t j = 0; j < ct.SizeY; ++j)
            for (int32_t i = 0; i < ct.SizeX; ++i) {
                const double g = imp.exDosVol->GetValueAtVoxel(i, j, k);
                d.SetValueAtVoxel(i, j, k, g / 100);
                u.SetValueAtVoxel(i, j, k, 0.005 * g / 100);
                if (g > 0.5 * top) sv.SetStrucValueAtVoxel(i, j, k, 0, true);
            }
    d.SaveBinary(dir / (id + "-dose.bin"), u);
    ASSERT_EQ(d.Error, 0);
    ClaimDoseInProjectFile(dir / (id + ".vpj"));
    sv.StrCount = 1;
    sv.StrList[0].ID = "PTV";
    sv.StrList[0].Name = "PTV";
    sv.StrList[0].ROIType = "PTV";
    sv.StrList[0].IsActive = true;
    sv.SaveToFile();
    // At a position a binary double holds exactly.
    made.plane = std::round((ct.zMin + ct.zMax) / 2 * 4) / 4;
    ASSERT_GT(made.plane, ct.zMin);
    ASSERT_LT(made.plane, ct.zMax);
}

} // namespace vtest
