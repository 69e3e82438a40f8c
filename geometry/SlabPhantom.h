#pragma once
// The slab phantom: up to ten parallel slabs of database materials stacked
// along z become the project's CT volume, with its segmentation, transport
// table and voxel geometry. TSlabPhantom is the model of the "Slab phantom
// definition" dialog and of the macro command "phantom".
//
// The new volume and its files are built in a staging folder inside the
// project folder; only when the whole build succeeded are they committed
// with the project file (ICTImportProject::CommitCT), and the project's
// current CT data deleted after that, so a failed build or save leaves the
// project as it was.
#include "dose/CTVolume.h"
#include "geometry/CTImport.h"
#include "geometry/GeometryFiles.h"
#include "geometry/Materials.h"
#include "model/EditCheck.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace voren {

inline constexpr int32_t MaxSlabs = 10;
inline constexpr double NewSlabThickness = 10.0; // cm
inline constexpr double MaxSlabVoxels = 1e10;

// What the slab phantom needs of the project beyond the CT import's view.
class ISlabPhantomProject : public ICTImportProject {
public:
    // Deletes the current CT data without asking; the jaws of the first field
    // (when there is one) are given to every field of the rebuilt linac.
    virtual bool DeleteCurrentCTKeepJaws() = 0;
    // Every field's iso-centre position to (0, 0, 0).
    virtual void ChangeIsoCenter() = 0;
    // Macro path: the project is marked changed and the main window asked to
    // save it (message 1047); false when it was not written (the reason has
    // been reported).
    virtual bool RequestSave() = 0;
    // The default goes through the calls above in turn: the deletion (keeping
    // the jaws when asked), the move, the isocentres and, in macro mode, the
    // save request, else SaveProject.
    CTCommitResult CommitCT(const CTCommit& c) override;
};

struct SlabEntry {
    double thick = NewSlabThickness; // cm
    MaterialListData matEntry;
};

class TSlabPhantom {
public:
    TSlabPhantom();

    // ---- the dialog's state
    std::vector<SlabEntry> slabList; // from the top (z = 0)
    ShortMaterialList ssList;        // the phantom's distinct materials
    double xSize = 40.2, ySize = 40.2, zSize = 0;
    double xBin = 0.2, yBin = 0.2, zBin = 0.2;
    double Nx = 0, Ny = 0, Nz = 0; // unrounded ratios of VoxelCount
    bool IsValid = true;
    std::string Status;       // the first validation problem; empty when valid
    int32_t SelectedRow = -1; // 0-based slab row selected in the grid
    // Largest CT volume the build allocates (bytes); the memory budget.
    uint64_t MemoryBudget = 0;

    // Opening the dialog: no slab, the default sizes, validated.
    void FormShow();

    // The size and voxel size edits: the text in the program-wide number
    // format. A text that does not convert sets the status ("Invalid size X",
    // ...) and clears IsValid.
    EditCheck SetSizeX(const std::string& text);
    EditCheck SetSizeY(const std::string& text);
    EditCheck SetBinX(const std::string& text);
    EditCheck SetBinY(const std::string& text);
    EditCheck SetBinZ(const std::string& text);
    // The thickness cell of a slab row (committing the edit). A text that is
    // not a number is refused: the slab keeps its thickness and the row stays
    // marked until a number is entered (Ok waits for it).
    EditCheck SetThickness(int32_t row, const std::string& text);

    // Algorithm of the dialog's validation: fills Status and IsValid.
    bool ValidateInput();
    // Sets Nx, Ny, Nz to the unrounded ratios and returns their product.
    double VoxelCount();
    // False when an existing slab of another material has the same density,
    // or a density whose CT number on the default curve is the same.
    bool DensityIsFree(const MaterialListData& m) const;
    // Appends a slab of 10 cm (false at ten slabs) and validates.
    bool AddSlab(const MaterialListData& m);
    // The dialog's "Add a slab" after the material selection: refuses a taken
    // density with "Two different materials with the same mass density are not allowed".
    bool AddSlabChecked(const MaterialListData& m);
    // Removes the selected slab; the later ones move up.
    bool DeleteSlab();
    void UpdateTotalThickness();
    // The z layers of slab i and of the whole phantom: Round(thick / zBin).
    int32_t SlabLayers(size_t i) const;
    int32_t TotalLayers() const;

    struct Row {
        std::string Thickness, Material, Density;
        bool Bad = false; // the last text typed into the thickness did not convert
    };
    struct View {
        std::string SizeX, SizeY, SizeZ, BinX, BinY, BinZ;
        std::string Status;
        std::vector<Row> Rows; // one per slab
        bool AddEnabled = false, CutEnabled = false, OkEnabled = false;
    };
    View GetView() const;

    // ---- building
    // The volume of the current slabs in `where` (not saved); null after a
    // message when it cannot be made.
    std::unique_ptr<TCTVolume> BuildSlabVolume(const ProjectGeometry& where);
    // Sets the layers of every slab to its CT number on the default curve.
    bool FillSlabVolume(TCTVolume& vol);
    // ssList := the slab materials by ascending density; then the repeated names removed.
    void SortSlabMaterials(ShortMaterialList& list) const;
    static void RemoveDuplicateMaterials(ShortMaterialList& list);

    // "Ok": asks before replacing a CT (a declined question builds nothing),
    // builds, and on success replaces the project's CT. Progress reports the
    // voxel writer's percentage.
    enum class OkResult { Built, Declined, Failed };
    OkResult Ok(ISlabPhantomProject& project, const GeometryProgress& progress = {});

    // ---- macro command "phantom"
    // sizes x, y; voxel sizes x, y, z; names and thicknesses.
    bool Auto_Process(ISlabPhantomProject& project, const std::vector<double>& numbers,
                      const std::vector<std::string>& names);

    // The texts shown.
    static constexpr const char* SameDensityMessage = "Two different materials with the same mass density are not allowed";
    static constexpr const char* NoMemoryMessage = "Error: Not enough memory to create the CT volume";

private:
    bool CheckRange(double Value, double Min, double Max, const char* Name);
    EditCheck SetNumber(const std::string& text, double& field, const char* invalid);
    // Builds and writes everything into a staging folder, then commits it
    // with the project. `deleteOld`: the current CT data are replaced.
    bool Build(ISlabPhantomProject& project, bool macro, bool deleteOld, const GeometryProgress& progress);
    bool InitFunction(const std::vector<double>& numbers, const std::vector<std::string>& names);
    void ShowSlabMessage(const std::string& text, KindOfOutput kind) const;

    std::vector<bool> badRows_;
    TCTCalibration CTCal;
};

// The macro command "phantom" on the current macro line: numbers
// "\dim=", "\bin=", "\thicks=", names "\mats=". A failure sets "Script.Error".
bool SlabPhantomCommand(ISlabPhantomProject& project);

} // namespace voren
