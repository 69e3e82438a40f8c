// The alignment warning names its shifts in the patient's terms, and DEX.xml
// gives them along the patient's axes: for the CT series of
// tests/fixtures/frame in every patient position (head or feet
// first, supine, prone, decubitus; the orientations scanners write and
// others), the patient direction of each volume axis is fitted from where the
// markers' CT numbers ended up, independently of the program's own mapping,
// and the warning must name that direction.
#include "dose/CTVolume.h"
#include "dose/DoseShift.h"
#include "geometry/CTImport.h"
#include "model/Format.h"
#include "model/PathsConfig.h"
#include "model/UiServices.h"
#include "support/ctimportproject.h"
#include "support/testsupport.h"

#include "marker_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace fs = std::filesystem;
using namespace voren;

namespace {

class Project : public vtest::ScratchCTProject {
public:
    explicit Project(fs::path folder) : ScratchCTProject(std::move(folder), "frame", 5) {}
};

// DICOM's patient axes, towards + and towards -.
const char* Towards(size_t patientAxis, bool plus) {
    static constexpr const char* names[3][2] = {{"towards the patient's right", "towards the patient's left"},
                                                {"anterior", "posterior"},
                                                {"towards the feet", "towards the head"}};
    return names[patientAxis][plus ? 1 : 0];
}

TEST(AlignmentDirections, TheWarningNamesThePatientDirectionTheMarkersGive) {
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    ui.SetMacroMode(true);
    vtest::TempDir program;
    fs::copy(vtest::fixturesDir() / "geometry" / "programfolder", program.path(), fs::copy_options::recursive);
    ASSERT_TRUE(LoadPathsConfig(program.path().string()));
    for (const char* folder : {"hfs", "ffs", "ffs-identity", "hfp", "hfp-identity", "ffp", "ffp-identity", "hfdr",
                               "hfdl", "ffdr", "ffdl", "hfs-flipped", "hfs-transposed", "hfdl-rect", "ffdr-rect"}) {
        SCOPED_TRACE(folder);
        const fs::path data = vtest::fixturesDir() / "frame" / folder;
        vtest::TempDir dir;
        Project project(dir.path());
        TDicomImport ctImport(project);
        ASSERT_TRUE(ctImport.Auto_Process({false, false, false}, data / "ct")) << ui.ConsoleLog.Text();
        TCTVolume ct(dir.path().string(), "frame");
        ct.LoadFromFile();
        ASSERT_EQ(ct.Error, 0);
        const std::vector<frametest::Marker> markers = frametest::Markers(data);
        const auto voxels = frametest::MarkerVoxels(ct, markers);
        ASSERT_EQ(voxels.size(), 4u);
        std::vector<frametest::Vec> P, V;
        for (size_t k = 0; k < 4; ++k) {
            P.push_back(markers[k].p);
            V.push_back(frametest::VoxelCentre(ct, voxels[k]));
        }
        frametest::Mat A{};
        frametest::Vec b{};
        ASSERT_TRUE(frametest::Fit(P, V, A, b));
        // Volume axis a follows the patient axis whose coefficient in row a is not 0, with its sign.
        for (size_t a = 0; a < 3; ++a) {
            size_t p = 0;
            for (size_t j = 1; j < 3; ++j)
                if (std::fabs(A[a][j]) > std::fabs(A[a][p])) p = j;
            ASSERT_GT(std::fabs(A[a][p]), 0.05);
            for (const double mm : {1.5, -0.75}) {
                std::array<double, 3> shift{};
                shift[a] = mm;
                const std::string want = Format("%.2f mm ", {std::fabs(mm)}) + Towards(p, (mm > 0) == (A[a][p] > 0));
                EXPECT_EQ(AlignmentPatientText(shift, ct.vTransform.Orientation), want) << "volume axis " << a;
                // The same shift along DICOM's patient axes, as DEX.xml gives it.
                std::array<double, 3> patient{};
                patient[p] = A[a][p] > 0 ? mm : -mm;
                EXPECT_EQ(AlignmentPatientMm(shift, ct.vTransform.Orientation), patient) << "volume axis " << a;
            }
        }
        // A shift along every axis names each in turn; the volume's axes follow in parentheses.
        AlignShifts s;
        s.x = s.y = s.z = -1;
        const std::array<double, 3> mm = AlignmentMm(s, ct);
        std::string each;
        for (size_t a = 0; a < 3; ++a) {
            std::array<double, 3> one{};
            one[a] = mm[a];
            each += (a ? ", " : "") + AlignmentPatientText(one, ct.vTransform.Orientation);
        }
        EXPECT_EQ(AlignmentWarning(s, ct, ct.vTransform.Orientation),
                  "Warning: The alignment moved the external dose by " + each + " (along the volume's axes " +
                      AlignmentMmText(mm) + ") before the comparison");
    }
}

} // namespace
