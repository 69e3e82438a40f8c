#include "model/Project.h"

#include "model/FileUtils.h"
#include "model/LinacCatalogue.h"
#include "model/Linacs.h"
#include "model/PathsConfig.h"

#include <algorithm>

namespace voren {

bool IsValidProjectId(std::string_view id) {
    if (id.empty() || id == "." || id.find("..") != std::string_view::npos) return false;
    return std::none_of(id.begin(), id.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

namespace {

// A new linac of the same class as `src` with its model code and operation
// mode, owned by `owner` (the class decides the construction, not the code:
// a linac whose name moved its code to another model keeps its class).
std::unique_ptr<TMachine> SameClassLinac(TTextStream* owner, const TMachine& src) {
    if (dynamic_cast<const TElektaLinac*>(&src))
        return std::make_unique<TElektaLinac>(owner, src.Id, src.OpMode);
    if (dynamic_cast<const TCl600Linac*>(&src))
        return std::make_unique<TCl600Linac>(owner, src.Id, src.OpMode);
    if (dynamic_cast<const TCl2300Linac*>(&src))
        return std::make_unique<TCl2300Linac>(owner, src.Id, src.OpMode);
    return CreateLinac(owner, src.Id, src.OpMode);
}

} // namespace

TProject::TProject(std::string id0, std::string Name0, std::string fname0, int32_t lincode, int32_t OpMode0)
    : TTextStream(nullptr), Name(std::move(Name0)), Id(std::move(id0)), Filename(std::move(fname0)),
      Patient(pmPhantom), SimData(this) {
    Patient.Ancestor = this;
    if (!ReCreateLinac(lincode, OpMode0)) ReCreateLinac(FirstLinacId, OpMode0);
    MatSimTable.BuildFromText(Paths().VORENPath, GetDefSPT());
    Changed = true;
    sChFlg.fill(false);
    ForcedToSave = false;
}

TProject::TProject(Scratch) : TTextStream(nullptr), Patient(pmPhantom), SimData(this) {
    Patient.Ancestor = this;
}

TProject::~TProject() = default;

void TProject::AdoptLinac(std::unique_ptr<TMachine> linac) {
    Linac_ = std::move(linac);
    Linac_->Ancestor = this;
    Linac_->OnChanged = [this] {
        Changed = true;
        ++planEpoch_;
    };
    ++planEpoch_;
}

bool TProject::ReCreateLinac(int32_t lincode, int32_t OpMode) {
    std::unique_ptr<TMachine> linac = CreateLinac(this, lincode, OpMode);
    if (!linac) return false;
    AdoptLinac(std::move(linac));
    return true;
}

void TProject::Assign(const TTextStream& NewObj) {
    const auto* src = dynamic_cast<const TProject*>(&NewObj);
    if (!src || src == this) return;
    Id = src->Id;
    Name = src->Name;
    Filename = src->Filename;
    Path = src->Path;
    SimProcs = src->SimProcs;
    InvalidDose = src->InvalidDose;
    DosePlan = src->DosePlan;
    ResultsPlan = src->ResultsPlan;
    Notes = src->Notes;
    SimData.Assign(src->SimData);
    Patient.Assign(src->Patient);
    MatSimTable.Assign(src->MatSimTable);
    PendingFiles = src->PendingFiles;
    std::unique_ptr<TMachine> linac = SameClassLinac(this, src->Linac());
    if (linac) {
        linac->Assign(src->Linac());
        AdoptLinac(std::move(linac));
        // A copy of the plan has its digest.
        if (src->planNow_ && src->planNowEpoch_ == src->planEpoch_) NotePlanNow(*src->planNow_);
    }
    Changed = true;
    sChFlg = src->sChFlg;
}

void TProject::SetDefaults() {
    ++planEpoch_;
    Linac_->SetDefaults();
    Patient.SetDefaults();
    SimData.SetDefaults();
    sChFlg.fill(true);
    Changed = true;
}

void TProject::IdToFilename() {
    // An existing project file keeps its spelling (it may have come from Windows).
    Filename = ResolveFileName(Path, Id + ".vpj").string();
}

std::string TProject::GetDefSPT() const {
    const bool electrons = Linac_->OpMode == OpModeElectron;
    switch (Linac_->Id) {
    case 1:
    case 2:
        return "Elekta.ZEL";
    case 3:
    case 4:
    case 5:
        return "C600C.ZEL "; // the trailing blank is part of the name; Windows name rules find the file
    case 6:
    case 7:
        return electrons ? "C2100e.ZEL" : "C2100x.ZEL";
    case 8:
        return "TBx.ZEL";
    case 9:
        return electrons ? "C2100e.ZEL" : "TBFFx.ZEL";
    default:
        return {};
    }
}

bool TProject::LoadMatTable(std::string* why) {
    MatSimTable.BuildFromText(Path, Id + ".spt");
    if (!MatSimTable.Error) return true;
    // The project's own table, cut or damaged, is never replaced by the
    // default: a save would then write the default over it.
    if (!MatSimTable.Missing) {
        if (why) *why = MatSimTable.ErrorText;
        return false;
    }
    MatSimTable.BuildFromText(Paths().VORENPath, GetDefSPT());
    return true;
}

// ---------------------------------------------------------------- the current project

namespace {
TProject* installedProject = nullptr;
} // namespace

TProject& CurrentProject() {
    if (installedProject) return *installedProject;
    static TProject placeholder(std::string(EmptyProjectId), "Default", "Default", 1, 1);
    return placeholder;
}

void SetCurrentProject(TProject* p) {
    installedProject = p;
}

bool ProjectIsOpen() {
    return CurrentProject().Id != EmptyProjectId;
}

ScopedCurrentProject::ScopedCurrentProject(TProject& p) : previous_(installedProject) {
    installedProject = &p;
}

ScopedCurrentProject::~ScopedCurrentProject() {
    installedProject = previous_;
}

} // namespace voren
