#pragma once
// The variance reduction / transport parameters dialog without Qt. One model,
// two faces:
//  - variance reduction: splitting above the jaws (s1's splitting record),
//    interaction forcing in the target (s2's), splitting in the phantom or CT
//    (s3's) and the fast engine's electron absorption energy in the linac
//    (s1's first Eabs); Apply writes them into the project;
//  - transport: the per-material transport table as a grid of texts; the
//    caller hands in a copy of the project's table and, when ReadTable
//    succeeds, takes `Table()` back.
//
// Splitting models of s1: 0 none, 1 simple, 2 rotational fitted to the field
// of s2, 5 rotational biggest region, 4 splitting-roulette fitted, 6
// splitting-roulette biggest. s2's model 7 is forcing, s3's model 1 splitting.
// Splitting-roulette excludes forcing; simple and rotational splitting exclude
// splitting in the phantom.
#include "model/EditCheck.h"
#include "model/MaterialTable.h"
#include "model/Project.h"
#include "model/SimData.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

class VRDialogModel {
public:
    // Items of the splitting radio group and of the size group.
    enum VrItem : int32_t { vrNone = 0, vrSimple = 1, vrRotational = 2, vrRoulette = 3 };
    enum SizeItem : int32_t { sizeBiggest = 0, sizeFitted = 1 };

    static constexpr int32_t GridColumns = 10;
    // Column captions and widths of the transport grid (column 0 hidden).
    static const std::array<const char*, GridColumns> Headers;
    static const std::array<int32_t, GridColumns> Widths;
    static constexpr const char* EmptyTableText =
        "The simulation parameters table is empty for this project.\nIt probably has been erased or corrupted.";
    static constexpr const char* OutOfRangeText = "Some parameters are out of range";
    static constexpr const char* DsMaxText = "dsMax must be greater than zero";

    // ---- variance reduction face
    struct Edit {
        std::string Text;
        bool Enabled = true;
        bool Valid = true;
    };
    struct VrView {
        int32_t rgVR = vrNone;
        int32_t rgSize = sizeBiggest;
        bool rgVREnabled = true, rgSizeEnabled = false;
        bool cbForce = false, cbForceEnabled = true;
        bool cbSplit = false, cbSplitEnabled = true;
        Edit leForce, leFactor, leEABS;
        bool OkEnabled = true;
    };

    // The splitting model of s1 for a splitting item and a size item.
    static int32_t SplittingModel(int32_t item, int32_t size);
    // A forcing or splitting factor: a whole number of at least 1.
    static EditCheck CheckFactor(int64_t factor);
    // The electron absorption energy in MeV: 0 (off) or more.
    static EditCheck CheckEabs(double mev);

    // Showing the variance reduction face: working copies from the project.
    void BeginVR(const TProject& p);
    EditCheck ClickVr(int32_t item);
    EditCheck ClickSize(int32_t item);
    EditCheck ClickForce(bool checked);
    EditCheck ClickSplit(bool checked);
    EditCheck SetForceFactor(std::string_view text);
    EditCheck SetSplitFactor(std::string_view text);
    EditCheck SetEabs(std::string_view text);
    VrView GetVrView() const;
    // Writes the three splitting records, s1's first Eabs and the Changed flag;
    // false (nothing written) while an edit is invalid.
    bool ApplyVR(TProject& p) const;

    const TSplitting& Splitting1() const { return splts1_; }
    const TSplitting& Splitting2() const { return splts2_; }
    const TSplitting& Splitting3() const { return splts3_; }
    // The project's Changed flag as OK would leave it (Cancel leaves it as shown).
    bool ChangedFlag() const { return changed_; }

    // ---- transport face
    struct Row {
        int32_t Number = 0;
        std::string Name;
        std::array<std::string, 8> Cells; // columns 2..9 as the grid holds them
        std::array<std::string, 8> Shown; // as filled, to tell edited cells
    };
    struct TransportView {
        std::vector<Row> Rows;
        bool cbEdit = false;
        bool GridEnabled = false;
        bool DefaultsEnabled = false;
        bool CloseAtOnce = false; // the table was empty: the dialog closes itself
    };

    // Showing the transport face over a copy of `table`; `changed` is the
    // project's Changed flag. An empty table is reported and sets CloseAtOnce.
    void BeginTransport(const TMatTable& table, bool changed);
    // "Enable Editing": editing marks the project changed.
    void SetEditMode(bool on);
    // A cell of columns 2..9 (refused for columns 0 and 1 and while not editing).
    EditCheck SetCell(int32_t row, int32_t col, std::string_view text);
    // "Load default values": the linac's default table from the program folder.
    // A table that cannot be read is reported and the working table kept.
    EditCheck LoadDefaults(const std::filesystem::path& folder, std::string_view file);
    // Reads the grid back into the working table: per row its material by
    // number, then columns 2..9; a cell only when its text was edited (so
    // untouched values keep their full precision). A text that does not
    // convert, or a dsMax not above zero, is reported for its row; false then,
    // and the dialog stays open.
    bool ReadTable();
    TransportView GetTransportView() const;
    const TMatTable& Table() const { return table_; }

    // The grid text of a row as FillTable writes it.
    static Row RowOf(const SimParamTable& r);

private:
    void SelectVr(int32_t item); // rgVrClick
    void DisableForcing();
    void DisableSplittingRoulette();
    void PhantomSplittingOff();
    void FillTable();
    void CheckEdits();

    // variance reduction
    TSplitting splts1_, splts2_, splts3_;
    bool as1_ = false, as2_ = false, as3_ = false;
    int32_t opmode_ = 2;
    bool changed_ = false;
    int32_t rgVR_ = vrNone, rgSize_ = sizeBiggest;
    bool vrEnabled_ = true, sizeEnabled_ = false;
    bool forceEnabled_ = true; // cbForce and (with the box) leForce
    bool cbForce_ = false, cbSplit_ = false, splitEnabled_ = true;
    Edit leForce_, leFactor_, leEabs_;
    double eabs_ = 0.0;

    // transport
    TMatTable table_;
    std::vector<Row> rows_;
    bool editMode_ = false;
    bool closeAtOnce_ = false;
};

} // namespace voren
