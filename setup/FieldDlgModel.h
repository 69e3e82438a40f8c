#pragma once
// "Field Edit" without Qt: one field (control point) of a machine edited on a
// working copy of that machine. The caller's machine receives the whole copy
// only on Ok; Cancel drops it. The macro path and the widget call the same
// setters.
#include "model/EditCheck.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

class TMachine;
class TField;

class TFieldDlgModel {
public:
    // The line edits of the dialog, named as the controls.
    enum Edit : int32_t {
        leGantry,
        leColl,
        leCouch,
        leIsoX,
        leIsoY,
        leIsoZ,
        leSID,
        leX,
        lex1,
        leX2,
        leY,
        leY1,
        leY2,
        lezpos,
        leLen,
        leAp,
    };
    static constexpr int32_t EditCount = leAp + 1;
    static const char* EditName(Edit e);
    static const char* EditLabel(Edit e);
    // The range an edit accepts, shown as its hint.
    static const char* EditHint(Edit e);

    // The dialog's rules, shared with the macro command config.field (cm, deg).
    static bool AngleOk(double deg);                     // 0..360
    static bool JawOk(double cm);                        // -2..20
    static bool FieldSizeOk(double cm);                  // 0..40
    static bool SidOk(double cm);                        // 100..600
    static bool IsoZOk(double cm);                       // |z| < 100
    static bool ConePlacementOk(double top, double len); // top >= 57, top + len <= 79.9
    static bool ApertureOk(double cm);                   // 0 < a <= 5

    static constexpr std::string_view Caption = "Field Edit";
    static constexpr std::string_view MsgCannotOpen = "Error: Cannot open the file";
    static constexpr std::string_view MsgBadFormat = "Error: The file format is not correct";
    static constexpr std::string_view MsgLeafCount =
        "Error: The number of leaves in the file does not match that of the selected MLC";
    static constexpr std::string_view MsgLeavesRead = "MLC leaves positions read sucessfully!";

    // Outcome of LoadLeafPositions.
    enum class LeafLoad { Loaded, CannotOpen, BadFormat, CountMismatch };

    struct View {
        std::string Title; // "Field: %d"
        std::array<std::string, EditCount> Text;
        std::array<bool, EditCount> Ok{};      // false: painted red
        std::array<bool, EditCount> Enabled{}; // per edit
        std::vector<std::string> MLCItems;
        int32_t MLCIndex = -1;
        std::vector<std::string> ApplItems;
        int32_t ApplIndex = -1;
        bool MLCEnabled = false;
        bool ApplEnabled = false;
        bool ConePanelEnabled = false;
        bool ConeChecked = false;
        bool GroupEnabled = false;
        bool GroupChecked = false;
        bool OkEnabled = false;
        bool LoadEnabled = false;
    };

    // Builds the working copy (a machine of orgLinac's class) and fills the
    // view. `ctModel`: the project's patient model is a CT model. `orgLinac`
    // must outlive the model; it is changed only by Ok. A field index outside
    // the plan selects field 0.
    TFieldDlgModel(TMachine& orgLinac, int32_t eFn, bool ctModel);
    ~TFieldDlgModel();
    TFieldDlgModel(const TFieldDlgModel&) = delete;
    TFieldDlgModel& operator=(const TFieldDlgModel&) = delete;

    // One setter per control. A text edit validates (the jaw and field size
    // edits with their coupling); the answer is the edit's own check.
    EditCheck SetText(Edit e, std::string_view text);
    void SetMLC(int32_t item);
    void SetAppl(int32_t item);
    void SetCone(bool checked);
    void SetGroup(bool checked);
    // The opposite field: gantry + 180, collimator 360 - C, couch (360 - T)
    // mod 360, X1 and X2 exchanged.
    void OppositeField();
    // Reads a leaf-positions file into field eFn's MLC; messages through UiServices.
    LeafLoad LoadLeafPositions(const std::filesystem::path& file);
    // The same reader on any field: nothing changes unless the whole file is good.
    static LeafLoad LoadLeafPositionsInto(TField& f, const std::filesystem::path& file);

    // Validates the fourteen values and writes them into the working copy when all pass.
    bool ValidateAndConvert();

    // Ok: the working copy is assigned to the caller's machine.
    void Ok();

    const View& GetView() const { return view_; }
    int32_t FieldIndex() const { return eFn_; }
    bool IsValid() const { return IsValid_; }
    const TMachine& WorkingCopy() const { return *eLinac_; }
    // For dialogs that edit the working copy in place (the leaf board);
    // FieldChanged refreshes the view afterwards.
    TMachine& WorkingMachine() { return *eLinac_; }
    void FieldChanged();
    // "MLC Configuration": the edited field has an MLC with leaves.
    bool BoardEnabled() const;

private:
    void ShowField();
    void ShowJaws();
    void ShowAngles();
    void UpdateLoadEnabled();
    void Put(Edit e, double v, const char* fmt);

    TMachine& orgLinac_;
    std::unique_ptr<TMachine> eLinac_;
    int32_t eFn_ = 0;
    bool ct_ = false;
    bool IsValid_ = true;
    View view_;
};

} // namespace voren
