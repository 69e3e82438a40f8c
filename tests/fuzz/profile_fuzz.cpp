// Reads the input as a measured dose profile file the way the measured-versus-
// calculated profile window does: the profile is read, the project's dose is
// loaded and sampled at its points, and both are charted. A file that does not
// read leaves the profile shown before; one that reads has a point per data
// line, its extrema and bounding box among its points, and writes out as text.
#include "FuzzSupport.h"
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "model/Project.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "phasespace/PTestModel.h"

#include <cmath>

using namespace voren;
using namespace voren::phasespace;

namespace {
// A CT project whose folder holds its binary dose of 4 x 3 x 5 voxels.
const TProject& DoseProject() {
    static const TProject* p = [] {
        auto* project = new TProject("pt", "Fuzz", "", 7, 2);
        project->Path = fuzz::ScratchDir().string();
        project->Patient.Model = pmCT;
        const TVolume::Bounds b{-2, 2, 0, 3, -2.5, 2.5};
        TCTVolume ct(project->Path, "pt", b, 4, 3, 5, lbCT);
        ct.SaveToFile();
        TDosVolume dose(project->Path, "pt", b, 4, 3, 5, kodRaw),
            unc(project->Path, "pt", b, 4, 3, 5, kodSTU);
        for (int64_t i = 0; i < dose.VoxelCount(); ++i) {
            dose.dose()[i] = 1.0 + 0.25 * double(i % 7);
            unc.dose()[i] = 0.01;
        }
        dose.SaveBinary(std::filesystem::path(project->Path) / "pt-dose.bin", unc);
        fuzz::Check(ct.Error == 0 && dose.Error == 0, "cannot write the project's dose");
        // The project claims it, as the run that made it leaves it.
        project->ChangeStatusF(Segments::s3, project->SimData.Setup(Segments::s3).Active, true, true);
        project->SetAllAsUnchanged();
        return project;
    }();
    return *p;
}

size_t DataLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    ReadTextLines(file, lines);
    size_t n = 0;
    for (const std::string& l : lines) n += !(IsCommentLine(l) || IsBlankLine(l));
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const TProject& project = DoseProject();
    PTestModel model;
    // The profile shown before.
    fuzz::WriteInput("before.dat", "0 0 0 1\n1 0 0 2\n");
    fuzz::Check(model.OpenMeasured(fuzz::ScratchDir() / "before.dat"), "the first profile does not read");
    const TProfile* before = model.mprof();
    const auto file = fuzz::WriteInput("measured.dat", data, size);
    if (!model.OpenMeasured(file)) {
        fuzz::Check(model.mprof() == before && before->count() == 2,
                    "a profile that does not read replaced the one shown");
        return 0;
    }
    const TProfile& m = *model.mprof();
    fuzz::Check(static_cast<size_t>(m.count()) == DataLines(file), "a point per data line");
    for (int32_t i = 0; i < m.count(); ++i) {
        const profdat p = m.Get(i);
        fuzz::Check(p.v <= m.vMax && p.v >= m.vMin, "a value beyond the extrema");
        fuzz::Check(p.x >= m.MinP.X && p.x <= m.MaxP.X && p.y >= m.MinP.Y && p.y <= m.MaxP.Y &&
                        p.z >= m.MinP.Z && p.z <= m.MaxP.Z,
                    "a point outside the bounding box");
    }
    if (m.count() > 0)
        fuzz::Check(m.Get(static_cast<int32_t>(m.iMax)).v == m.vMax &&
                        m.Get(static_cast<int32_t>(m.iMin)).v == m.vMin,
                    "the extrema's indexes are not theirs");
    std::vector<std::string> text;
    m.Textify(text, true, "Gy", "Dose");
    fuzz::Check(model.LoadDose(project), "the project's dose does not load");
    fuzz::Check(model.BuildCalculated(), "no calculated profile with a dose");
    fuzz::Check(model.cprof()->count() <= m.count(), "calculated points that are not measured ones");
    (void)model.Get();
    return 0;
}
