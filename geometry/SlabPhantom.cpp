/*
 * Turns a list of slabs, entered in a dialog or given by a macro command, into a layered CT volume
 * and the geometry files derived from it. Both ways end in Build, which allocates the volume,
 * fills it slab by slab, writes the segmentation, transport table and voxel geometry into a
 * staging folder, and hands the result to the project in one CommitCT call. The edits share
 * slabList, zSize and Status: each change of a thickness has to be followed by
 * UpdateTotalThickness, because validation and the volume bounds read the stored sum. The
 * calibration curve is extended in the same way for the density check and for the fill, so both
 * see the same CT numbers.
 */
#include "geometry/SlabPhantom.h"
#include "geometry/CTReplace.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "model/StagedFile.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

namespace voren {

namespace {

// Only a to z are changed; other bytes, accented letters included, pass through whatever the
// locale.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string UpperNoBlanks(const std::string& s) {
    std::string out;
    for (char c : Upper(s))
        if (c != ' ') out.push_back(c);
    return out;
}


// Appends the curve points of densities past its end in ascending order, so
// that the fill and the segmentation see the same curve.
void ExtendCurve(TCTCalibration& cal, std::vector<double> densities) {
    // Ascending order gives each density past the end its own point; with the largest first, the
    // smaller ones would already lie inside the curve. The vector is a copy, so the caller's order
    // is kept.
    std::sort(densities.begin(), densities.end());
    for (double d : densities) cal.GetHU(d, true);
}

} // namespace

// The memory budget is read once, here; FormShow does not refresh it.
TSlabPhantom::TSlabPhantom() : MemoryBudget(MemoryBudgetBytes()) {
    ClearShortMaterialList(ssList);
    ssList.Count = 0;
}

// ---- editing ----

void TSlabPhantom::FormShow() {
    slabList.clear();
    badRows_.clear();
    ClearShortMaterialList(ssList);
    ssList.Count = 0;
    xBin = yBin = zBin = 0.2;
    xSize = ySize = 40.2;
    zSize = 0;
    SelectedRow = -1;
    CTCal = TCTCalibration(true);
    // With no slab the total thickness is 0, which the range check refuses, so a freshly opened
    // dialog already shows a status.
    ValidateInput();
}

// The lower limit is exclusive and the upper one inclusive: with 0 and 10, a value of 0 fails and
// 10 passes. Success clears Status, so a caller must stop at the first failure or its message is
// lost.
bool TSlabPhantom::CheckRange(double Value, double Min, double Max, const char* Name) {
    if (Min >= Value) {
        Status = Format("%s is lower than the minimum allowed %3.2f", {Name, Min});
        return false;
    }
    if (Value > Max) {
        Status = Format("%s exceeds the maximum allowed %3.2f", {Name, Max});
        return false;
    }
    Status.clear();
    return true;
}

double TSlabPhantom::VoxelCount() {
    Nx = xSize / xBin;
    Ny = ySize / yBin;
    Nz = zSize / zBin;
    return Nx * Ny * Nz;
}

// The order of the checks matters. The voxel sizes come first, so zBin is above 0 before any
// thickness is divided by it, and the voxel count comes last, when all three divisors are known to
// be positive.
bool TSlabPhantom::ValidateInput() {
    Status.clear();
    IsValid = CheckRange(xBin, 0, 10, "The voxel size by X") && CheckRange(yBin, 0, 10, "The voxel size by Y") &&
              CheckRange(zBin, 0, 10, "The voxel size by Z") && CheckRange(xSize, 0, 200, "The size by X") &&
              CheckRange(ySize, 0, 200, "The size by Y");
    if (!IsValid) return false;
    for (const SlabEntry& s : slabList) {
        if (s.thick < zBin) {
            Status = "One slab thickness is smaller than the voxel size Z";
            IsValid = false;
            return false;
        }
        const double ratio = s.thick / zBin;
        // The tolerance absorbs floating-point error in the division. A slab of 10 cm with zBin
        // 0.2 gives 50 and passes; with zBin 0.3 it gives 33.33, which is 0.33 away from a whole
        // number, and is refused.
        if (std::fabs(ratio - std::round(ratio)) > 0.0001) {
            Status = "Slab thickness must be a multiple of the voxel size Z";
            IsValid = false;
            return false;
        }
    }
    IsValid = CheckRange(zSize, 0, 500, "The total thickness");
    if (IsValid && VoxelCount() > MaxSlabVoxels) Status = "The number of voxels is larger than allowed";
    return Status.empty();
}

// Text that does not convert leaves the field as it was. A number is stored before it is
// validated, since the checks combine several fields, so a rejected number stays in the field
// until it is edited again.
EditCheck TSlabPhantom::SetNumber(const std::string& text, double& field, const char* invalid) {
    double v = 0;
    if (!ParseDouble(text, v)) {
        Status = invalid;
        IsValid = false;
        return EditCheck::Reject(invalid);
    }
    field = v;
    if (!ValidateInput()) return EditCheck::Reject(Status);
    return EditCheck::Accept();
}

EditCheck TSlabPhantom::SetSizeX(const std::string& text) { return SetNumber(text, xSize, "Invalid size X"); }
EditCheck TSlabPhantom::SetSizeY(const std::string& text) { return SetNumber(text, ySize, "Invalid size Y"); }
EditCheck TSlabPhantom::SetBinX(const std::string& text) { return SetNumber(text, xBin, "Invalid voxel size X"); }
EditCheck TSlabPhantom::SetBinY(const std::string& text) { return SetNumber(text, yBin, "Invalid voxel size Y"); }
EditCheck TSlabPhantom::SetBinZ(const std::string& text) { return SetNumber(text, zBin, "Invalid voxel size Z"); }

EditCheck TSlabPhantom::SetThickness(int32_t row, const std::string& text) {
    if (row < 0 || row >= int32_t(slabList.size())) return EditCheck::Reject("No slab in this row");
    // Brings the marks to one per slab before indexing, since InitFunction fills slabList without
    // touching them.
    badRows_.resize(slabList.size(), false);
    double v = 0;
    if (!ParseDouble(text, v)) {
        badRows_[size_t(row)] = true;
        return EditCheck::Reject("Invalid slab thickness");
    }
    badRows_[size_t(row)] = false;
    slabList[size_t(row)].thick = v;
    // Must precede ValidateInput, which checks the stored zSize and does not add up the slabs
    // itself.
    UpdateTotalThickness();
    if (!ValidateInput()) return EditCheck::Reject(Status);
    return EditCheck::Accept();
}

void TSlabPhantom::UpdateTotalThickness() {
    zSize = 0;
    for (const SlabEntry& s : slabList) zSize += s.thick;
}

// Slabs with the candidate's name are skipped, so one material may be used in several slabs. The
// trial works on a copy of the curve, extended with the candidate and all present densities, and
// leaves CTCal unchanged.
bool TSlabPhantom::DensityIsFree(const MaterialListData& m) const {
    TCTCalibration cal = CTCal;
    std::vector<double> densities{m.density};
    for (const SlabEntry& s : slabList) densities.push_back(s.matEntry.density);
    if (cal.dPoints > 0) ExtendCurve(cal, densities);
    for (const SlabEntry& s : slabList) {
        if (s.matEntry.Name == m.Name) continue;
        if (s.matEntry.density == m.density) return false;
        // Compares truncated values because FillSlabVolume stores truncated CT numbers: 100.2 and
        // 100.9 would both be written as 100, and the two materials could not be told apart in the
        // volume.
        if (cal.dPoints > 0 && Trunc(cal.GetHU(s.matEntry.density, false)) == Trunc(cal.GetHU(m.density, false)))
            return false;
    }
    return true;
}

// Returns true once the slab is appended, even if validation then finds a problem; that outcome is
// left in Status.
bool TSlabPhantom::AddSlab(const MaterialListData& m) {
    if (int32_t(slabList.size()) >= MaxSlabs) return false;
    slabList.push_back({NewSlabThickness, m});
    badRows_.resize(slabList.size(), false);
    UpdateTotalThickness();
    ValidateInput();
    return true;
}

bool TSlabPhantom::AddSlabChecked(const MaterialListData& m) {
    if (int32_t(slabList.size()) >= MaxSlabs) return false;
    if (!DensityIsFree(m)) {
        ReportToUser(koError, SameDensityMessage);
        return false;
    }
    return AddSlab(m);
}

bool TSlabPhantom::DeleteSlab() {
    if (SelectedRow < 0 || SelectedRow >= int32_t(slabList.size())) return false;
    slabList.erase(slabList.begin() + SelectedRow);
    // The marks are first sized to the slab count before the deletion, so that the erased position
    // exists and the later marks move up together with their slabs.
    badRows_.resize(slabList.size() + 1, false);
    badRows_.erase(badRows_.begin() + SelectedRow);
    // The selection stays on the same row, or moves to the new last one: deleting row 2 of three
    // slabs selects row 1, and deleting the only slab gives -1.
    if (SelectedRow >= int32_t(slabList.size())) SelectedRow = int32_t(slabList.size()) - 1;
    UpdateTotalThickness();
    return true;
}

int32_t TSlabPhantom::SlabLayers(size_t i) const {
    if (i >= slabList.size() || !(zBin > 0)) return 0;
    // Rounds because a quotient can fall just below the whole number: 0.6 / 0.2 gives
    // 2.9999999999999996 in double arithmetic, which truncation would turn into 2 layers instead
    // of 3.
    return ClampRoundToInt32(slabList[i].thick / zBin, 0, INT32_MAX);
}

// Adds the rounded layers of the slabs rather than rounding zSize / zBin, so the volume gets as
// many layers as FillSlabVolume steps through. The sum is kept in 64 bits and capped on return.
int32_t TSlabPhantom::TotalLayers() const {
    int64_t n = 0;
    for (size_t i = 0; i < slabList.size(); ++i) n += SlabLayers(i);
    return int32_t(std::min<int64_t>(n, INT32_MAX));
}

TSlabPhantom::View TSlabPhantom::GetView() const {
    View v;
    v.SizeX = Format("%3.2f", {xSize});
    v.SizeY = Format("%3.2f", {ySize});
    v.SizeZ = Format("%3.2f", {zSize});
    v.BinX = Format("%3.3f", {xBin});
    v.BinY = Format("%3.3f", {yBin});
    v.BinZ = Format("%3.3f", {zBin});
    v.Status = Status;
    bool bad = false;
    for (size_t i = 0; i < slabList.size(); ++i) {
        const SlabEntry& s = slabList[i];
        Row r{Format("%3.3f", {s.thick}), s.matEntry.Name, Format("%3.4f", {s.matEntry.density}),
              i < badRows_.size() && badRows_[i]};
        bad = bad || r.Bad;
        v.Rows.push_back(std::move(r));
    }
    v.AddEnabled = int32_t(slabList.size()) < MaxSlabs;
    v.CutEnabled = !slabList.empty();
    // A marked row blocks Ok separately from Status, because its slab still holds the previous
    // valid thickness and would pass validation.
    v.OkEnabled = !slabList.empty() && Status.empty() && !bad;
    return v;
}

// ---- building ----

void TSlabPhantom::ShowSlabMessage(const std::string& text, KindOfOutput kind) const {
    // Outside macro mode the given kind is ignored and the text is reported as an error.
    ReportToUser(MacroMode() ? kind : koError, text);
}

std::unique_ptr<TCTVolume> TSlabPhantom::BuildSlabVolume(const ProjectGeometry& where) {
    // Refreshes Nx and Ny, which ValidateInput computes only when its earlier checks pass. Nz is
    // not used below; the layer count comes from TotalLayers.
    VoxelCount();
    const int32_t nx = ClampTruncToInt32(Nx, 0, INT32_MAX);
    const int32_t ny = ClampTruncToInt32(Ny, 0, INT32_MAX);
    const int32_t nz = TotalLayers();
    // Two bytes per voxel, multiplied in 64 bits: 40.2 cm at 0.2 cm gives 201 by 201 columns, and
    // one 10 cm slab gives 50 layers, so 4,040,100 bytes.
    const uint64_t bytes = uint64_t(nx) * uint64_t(ny) * uint64_t(nz) * sizeof(int16_t);
    if (nx < 1 || ny < 1 || nz < 1 || bytes > MemoryBudget) {
        ShowSlabMessage(NoMemoryMessage, koText);
        return nullptr;
    }
    // The phantom is centred on x = 0 and y = 0, while z starts at 0 on the top surface and runs
    // down to the total thickness.
    const TVolume::Bounds b{-xSize / 2, xSize / 2, -ySize / 2, ySize / 2, 0, zSize};
    auto vol = std::make_unique<TStagedCTVolume>(where.Folder.string(), where.Id, b, nx, ny, nz, lbCT, 1,
                                                  TCTVolume::Margin::None);
    if (vol->Error != 0 || !vol->ct()) {
        ShowSlabMessage(NoMemoryMessage, koText);
        return nullptr;
    }
    vol->UIDCount = 0;
    return vol;
}

bool TSlabPhantom::FillSlabVolume(TCTVolume& vol) {
    // Starts again from the stored curve, dropping points added by an earlier build, so the result
    // depends only on the present slabs.
    CTCal = TCTCalibration(true);
    if (CTCal.Error != 0) {
        ShowSlabMessage("Error loading CT calibration curve", koError);
        return false;
    }
    std::vector<double> densities;
    for (const SlabEntry& s : slabList) densities.push_back(s.matEntry.density);
    // All densities are added before the first lookup; extending slab by slab would make the curve
    // depend on the stacking order.
    ExtendCurve(CTCal, densities);
    int16_t* ct = vol.ct();
    const int64_t plane = int64_t(vol.SizeX) * vol.SizeY;
    int64_t a = 0;
    for (size_t i = 0; i < slabList.size(); ++i) {
        const int64_t n = SlabLayers(i);
        // The CT number is truncated and then clamped to the 16-bit range, so a very dense
        // material saturates instead of wrapping to a negative value.
        const int16_t value =
            static_cast<int16_t>(std::clamp<int64_t>(Trunc(CTCal.GetHU(slabList[i].matEntry.density, true)),
                                                     INT16_MIN, INT16_MAX));
        // Slab i fills the layers from a up to, not including, end: 10 cm and 5 cm at 0.2 cm take
        // layers 0 to 49 and 50 to 74. The limit SizeZ keeps the fill inside the buffer.
        const int64_t end = std::min<int64_t>(a + n, vol.SizeZ);
        if (a < end) std::fill(ct + a * plane, ct + end * plane, value);
        a += n;
    }
    // The voxels were written straight through the pointer, so the extremes have to be taken
    // again; Build later uses the volume's CT range to read the segmentation.
    vol.SetMaxMin();
    return true;
}

// Sorts indices, leaving slabList in its stacking order. The sort is stable, so materials of equal
// density keep their order from the top.
void TSlabPhantom::SortSlabMaterials(ShortMaterialList& list) const {
    std::vector<size_t> order(slabList.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return slabList[a].matEntry.density < slabList[b].matEntry.density;
    });
    ClearShortMaterialList(list);
    list.Count = 0;
    for (size_t i : order) {
        if (list.Count >= MaxSegmentMaterials) break;
        list.Entry[size_t(list.Count++)] = slabList[i].matEntry;
    }
}

// Compacts the list in place, keeping the first entry of each name: A, B, A becomes A, B. Only the
// kept part, below out, is searched, and the names behind it are cleared so no stale entry looks
// occupied.
void TSlabPhantom::RemoveDuplicateMaterials(ShortMaterialList& list) {
    int32_t out = 0;
    for (int32_t i = 0; i < list.Count && i < MaxSegmentMaterials; ++i) {
        bool seen = false;
        for (int32_t k = 0; k < out; ++k) seen = seen || list.Entry[size_t(k)].Name == list.Entry[size_t(i)].Name;
        if (seen) continue;
        if (out != i) list.Entry[size_t(out)] = list.Entry[size_t(i)];
        ++out;
    }
    for (int32_t k = out; k < MaxSegmentMaterials; ++k) list.Entry[size_t(k)].Name.clear();
    list.Count = out;
}

bool TSlabPhantom::Build(ISlabPhantomProject& project, bool macro, bool deleteOld,
                         const GeometryProgress& progress) {
    // The project itself is not changed before CommitCT; each earlier return only drops the
    // staging folder.
    const ProjectGeometry target = project.Geometry();
    // The staging folder of this build; removed with whatever is left in it.
    StagingFolder staging(target.Folder, StagingKind::Slabs);
    if (staging.Path().empty()) {
        ShowSlabMessage("Error: Cannot write into the project folder " + target.Folder.string(), koError);
        return false;
    }
    const ProjectGeometry where{staging.Path(), target.Id, target.LinacMaterials};
    std::unique_ptr<TCTVolume> vol = BuildSlabVolume(where);
    if (!vol) {
        if (!macro) Status = "Not enough memory to create the CT volume";
        return false;
    }
    // The files are written to the staging folder but will lie in the project folder after the
    // commit, so that path is set before saving. The cast holds because BuildSlabVolume creates
    // this very type.
    static_cast<TStagedCTVolume&>(*vol).StoredPath = target.Folder.string();
    if (!FillSlabVolume(*vol)) return false;
    vol->SaveToFile(); // shows its own message
    if (vol->Error != 0) return false;

    SortSlabMaterials(ssList);
    RemoveDuplicateMaterials(ssList);
    ShortMaterialList materials = ssList;
    if (!CreateDefaultSegmentation(where, materials)) {
        ShowSlabMessage("Error: Cannot create the default segmentation", koError);
        return false;
    }
    ssList = materials;
    // The engines get the curve and intervals exactly as the segmentation stores them.
    TCTCalibration cal;
    if (!ReadSegmentationFile(where, {}, materials, &cal, vol->iMin, vol->iMax)) {
        ShowSlabMessage("Error: Cannot create the default segmentation", koError);
        return false;
    }
    if (!WriteTransportTable(where, zBin, materials)) return false;
    if (!WriteZelVoxFile(where, cal, *vol, materials, macro ? GeometryProgress{} : progress)) {
        ShowSlabMessage("Error: Cannot write the voxel geometry files", koError);
        return false;
    }

    // Everything is written: the new files take the place of the old CT data
    // with the project file.
    std::string notMoved;
    CTCommit c;
    c.Staging = &staging;
    c.NotMovedWhy = &notMoved;
    c.ReplaceModel = deleteOld;
    c.KeepJaws = !macro;
    c.CentreFields = true;
    // The distance from the volume's lower corner to the coordinate origin: a 40.2 cm square
    // phantom starts at -20.1 in x and y and at 0 in z, giving (20.1, 20.1, 0).
    c.CommonIso = {-vol->xMin, -vol->yMin, -vol->zMin};
    switch (project.CommitCT(c)) {
    case CTCommitResult::Done:
        break;
    case CTCommitResult::NotDeleted:
        ShowSlabMessage("Current files were not deleted!", koError);
        return false;
    case CTCommitResult::NotMoved:
        ShowSlabMessage("Error: The phantom files could not be moved into the project folder" +
                            NotMovedReason(notMoved),
                        koError);
        return false;
    case CTCommitResult::NotSaved:
        return false; // the save has said why
    }
    if (macro && deleteOld) ReportDeletedCTData();
    return true;
}

// Each step runs only if the one before succeeded, and the result names the step that stopped. The
// isocentres are touched only once the new files are in place.
CTCommitResult ISlabPhantomProject::CommitCT(const CTCommit& c) {
    if (c.ReplaceModel && !(c.KeepJaws ? DeleteCurrentCTKeepJaws() : DeleteCurrentCTFiles()))
        return CTCommitResult::NotDeleted;
    if (!MoveStagedFiles(c.Staging->Path(), Geometry().Folder, c.NotMovedWhy))
        return CTCommitResult::NotMoved;
    if (c.CentreFields) ChangeIsoCenter();
    SetCommonIso(c.CommonIso);
    const bool saved = MacroMode() ? RequestSave() : SaveProject();
    return saved ? CTCommitResult::Done : CTCommitResult::NotSaved;
}

TSlabPhantom::OkResult TSlabPhantom::Ok(ISlabPhantomProject& project, const GeometryProgress& progress) {
    // Repeats the condition of the Ok button, so a direct call cannot build from an empty, invalid
    // or marked slab list.
    if (!GetView().OkEnabled) return OkResult::Failed;
    // The answer also serves as deleteOld: without a CT model there is no question and no
    // deletion.
    const bool replace = project.HasCTModel();
    if (replace && !project.ConfirmDeleteCurrentCT()) return OkResult::Declined;
    return Build(project, false, replace, progress) ? OkResult::Built : OkResult::Failed;
}

// ---- macro ----

bool TSlabPhantom::InitFunction(const std::vector<double>& numbers, const std::vector<std::string>& names) {
    slabList.clear();
    badRows_.clear();
    ClearShortMaterialList(ssList);
    ssList.Count = 0;
    zSize = 0;
    if (names.size() > size_t(MaxSlabs)) {
        MacroOutput("Error: At most 10 slabs can be defined", false, koError);
        return false;
    }
    // The numbers are two sizes, three voxel sizes and then one thickness per name, so two slabs
    // need at least 7. Surplus numbers are ignored.
    if (numbers.size() < 5 + names.size()) {
        MacroOutput("Error: One thickness per material is needed", false, koError);
        return false;
    }
    xSize = numbers[0];
    ySize = numbers[1];
    xBin = numbers[2];
    yBin = numbers[3];
    zBin = numbers[4];
    MacroOutput("Materials found in data base:", false, koText);
    MaterialList db;
    if (!LoadMaterialDatabase(db)) return false;
    bool all = true;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string want = Upper(names[i]);
        const MaterialListData* found = nullptr;
        // Blanks are removed from the database name only, so a macro writes the name without them:
        // "softtissue" finds "Soft Tissue". The first match wins.
        for (int32_t k = 0; k < db.Count && k < MaxDatabaseMaterials && !found; ++k)
            if (UpperNoBlanks(db.Entry[size_t(k)].Name) == want) found = &db.Entry[size_t(k)];
        if (!found) {
            MacroOutput(Format("  - %s not found ", {names[i]}), false, koText);
            all = false;
            // The loop goes on after a miss so that one run reports every unknown name; the
            // failure is returned after the loop.
            continue;
        }
        ssList.Entry[size_t(ssList.Count++)] = *found;
        // The thickness is indexed by the position of the name, not by the number of slabs so far,
        // so it stays with its material even when an earlier name was not found.
        slabList.push_back({numbers[5 + i], *found});
        zSize += numbers[5 + i];
        MacroOutput(Format("  - %s found as %s with density %3.4f g/cm3 ", {names[i], found->Name, found->density}),
                    false, koText);
    }
    if (!all) {
        MacroOutput("Error: Some materials were not found in the data base", false, koError);
        return false;
    }
    MacroOutput(Format("Total phantom thicknes: %3.1f cm ", {zSize}), false, koText);
    return true;
}

bool TSlabPhantom::Auto_Process(ISlabPhantomProject& project, const std::vector<double>& numbers,
                                const std::vector<std::string>& names) {
    if (!MacroMode()) return false;
    MacroOutput("", false, koText);
    MacroOutput(Format("%-80s", {"Slab phantom creation"}), false, koUnderLined);
    try {
        if (!InitFunction(numbers, names)) return false;
        // The dialog's checks, before anything of the project changes.
        if (!ValidateInput()) {
            MacroOutput("Error: " + Status, false, koError);
            return false;
        }
        if (!Build(project, true, true, {})) return false;
        MacroOutput("The new phantom was added to the project!", false, koText);
        MacroOutput("Slab phantom creation...OK!", false, koText);
        MacroOutput("", false, koText);
        return true;
    } catch (const MacroAborted&) {
        // An abort is passed on to the caller instead of becoming an ordinary failure; this
        // handler has to stay ahead of the general one.
        throw;
    } catch (const std::exception& e) {
        MacroOutput(std::string("Error: ") + e.what(), false, koError);
        return false;
    }
}

bool SlabPhantomCommand(ISlabPhantomProject& project) {
    TSCRIPTparams& params = CurrentScriptParams();
    std::vector<double> numbers;
    for (int32_t i = 0; i < params.SP_fCount && i < MaxScriptParams; ++i) numbers.push_back(params.SP_floats[size_t(i)]);
    // A new object for each command, so no slabs or sizes carry over from an earlier macro line.
    TSlabPhantom phantom;
    const bool ok = phantom.Auto_Process(project, numbers, params.SP_Strings);
    if (!ok) params.SetError();
    return ok;
}

} // namespace voren
