/*
 * Puts a measured dose curve beside the project's calculated dose at the same points. Run leads
 * from the measured file to the dose volume and on to the sampled curve, stopping at the first
 * step that fails. Each step builds its result in a local object and moves it into its member
 * last, so a failed step leaves that member as it was.
 */
#include "phasespace/PTestModel.h"

#include "dose/ProjectVolumes.h"
#include "model/Project.h"

namespace voren::phasespace {

bool ProjectHasDoseFile(const std::filesystem::path& folder, const std::string& id) {
    // With an error code, a path that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    for (const char* ext : {"-dose.f0", "-dose.bin", "-dose.dat"})
        if (std::filesystem::is_regular_file(folder / (id + ext), ec)) return true;
    return false;
}

bool PTestModel::OpenMeasured(const std::filesystem::path& file) {
    int32_t err = 0;
    auto p = std::make_unique<TProfile>(file, err);
    if (err != 0) return false;
    mprof_ = std::move(p);
    return true;
}

bool PTestModel::LoadDose(const TProject& project) {
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = false, loadUnc = false;
    bool loadDose = !project.Path.empty() && ProjectHasDoseFile(project.Path, project.Id);
    if (!loadDose) return false;
    if (!LoadProjectVolumes(project, ct, dose, unc, loadCT, loadDose, loadUnc, 0, 0) || !loadDose || !dose)
        return false;
    dose_ = std::move(dose);
    outdated_ = project.DoseIsOutdated();
    return true;
}

bool PTestModel::BuildCalculated() {
    if (!mprof_ || !dose_) return false;
    auto c = std::make_unique<TProfile>("Calculated");
    c->Clone(*mprof_);
    c->From3DVol(dose_.get(), nullptr);
    // One hundredth of the maximum is the unit, so a vMax of 2.5 gives 0.025. Without points there
    // is no maximum to take.
    if (c->count() > 0) c->Normalize(c->vMax / 100);
    cprof_ = std::move(c);
    return true;
}

bool PTestModel::Run(const std::filesystem::path& file, const TProject& project) {
    return OpenMeasured(file) && LoadDose(project) && BuildCalculated();
}

void PTestModel::Close() {
    mprof_.reset();
    cprof_.reset();
    dprof_.reset();
    dose_.reset();
}

PTestModel::View PTestModel::Get() const {
    View v;
    if (mprof_)
        if (auto g = mprof_->graph()) v.Measured = std::move(*g);
    if (cprof_)
        if (auto g = cprof_->graph()) v.Calculated = std::move(*g);
    // Close leaves outdated_ as it was, so the flag counts only while a dose is held.
    if (dose_ && outdated_) v.Outdated = OutdatedDoseWarning();
    return v;
}

} // namespace voren::phasespace
