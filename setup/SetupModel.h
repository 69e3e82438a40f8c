#pragma once
// The "Simulation Setup" workspace without Qt: which segments are active, the
// primary beam (s1), the fields grid (s2), the patient-model grid (s3) and the
// three run logs. Unlike the dialogs it writes every valid change straight
// into the project and announces it with message 1040.
#include "model/EditCheck.h"
#include "model/SimData.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

class TProject;
class TMachine;

// The enabled rules of the segment boxes.
struct SegmentState {
    bool Active = false;
    bool Simulated = false;
    bool Calculated = false;
};
// s2 (or s3) may be checked when the segment before it is active or has results.
bool CanActivateSeg(const SegmentState& before);
// s2 may be cleared unless s3 is active and (s2 has no results or s1 is active).
bool CanDeactivateSeg(const SegmentState& s1, const SegmentState& s2, const SegmentState& s3);
// s3 may be cleared unless s2 is active and s3 runs on the fast engine.
bool CanDeactivateS3(const SegmentState& s2, int32_t s3SimEngine);

// The three groups of the primary beam.
struct S1Check {
    bool Energy = false;  // E and W
    bool Radius = false;  // focal spot
    bool Theta = false;   // divergence
    bool All() const { return Energy && Radius && Theta; }
};
S1Check ValidateS1(std::string_view E, std::string_view W, std::string_view r, std::string_view theta);

// "STATIC", "ARC" or "IMRT".
std::string TechniqueOf(const TMachine& m);

class TSetupModel {
public:
    static constexpr int32_t FieldCols = 19;
    static constexpr int32_t PatientCols = 6;
    static constexpr int32_t PatientRows = 4;
    static const std::array<const char*, FieldCols>& FieldHeaders();
    static const std::array<int32_t, FieldCols>& FieldWidths();
    static const std::array<const char*, PatientCols>& PatientHeaders();
    static constexpr std::string_view PageHint =
        "Range: 1.0 MeV < Initial Energy \xC2\xB1 FWHM < 30.0 MeVRange: 0.0 cm < Initial Beam Radius \xC2\xB1 FWHM < 1.0 cm ";
    static const char* S1Hint(int32_t edit); // 0 E, 1 W, 2 r, 3 theta
    static std::string AreYouSureText(std::string_view projectId);

    enum S1Edit : int32_t { InEnergy, EWidth, InRadius, edTheta };

    struct Segment {
        bool Checked = false;
        bool Enabled = true;
        bool SimulatedLit = false;  // "This segment has been simulated"
        bool CalculatedLit = false; // "This segment has produced simulation results"
    };
    struct Log {
        std::string Caption; // "s1.log" ...
        bool Visible = false;
        std::string Text;
    };
    struct View {
        std::array<Segment, 3> Segments; // s1, s2, s3
        bool PhotonMode = true;
        std::array<bool, 3> Highlight{}; // of the mode's picture, s1..s3
        int32_t ActivePage = 0;          // 0 primary beam, 1 fields, 2 patient model
        // primary beam
        std::vector<std::string> NomEItems;
        int32_t NomEIndex = -1;
        std::string NomELabel;
        std::array<std::string, 4> S1Text;
        std::array<bool, 4> S1Ok{true, true, true, true};
        // fields grid: one row per beam
        std::vector<std::array<std::string, FieldCols>> FieldRows;
        int32_t SelectedRow = 1; // grid row, 1 = first beam
        bool FieldEditFlg = false;
        bool EditEnabled = false, AddEnabled = false, DelEnabled = false, CPEnabled = false;
        // patient-model grid, [row][col]
        std::array<std::array<std::string, PatientCols>, PatientRows> Patient{};
        bool CtRowHeights = false; // 40 / 20 pixel rows after a CT header
        // logs
        std::array<Log, 3> Logs;
        bool LogsShown = false;
    };

    explicit TSetupModel(TProject& project);

    // The project was replaced or changed elsewhere: rebuild. Its unsaved
    // changes stay marked (the save question still asks about them).
    void RefreshProject(TProject& project);
    void InitInterface();
    void InitLogs();
    void UpdateS1();
    void UpdateS2();
    void UpdateS3();
    void UpdateLinacImage();
    // Enabled states of the boxes, indicators and field commands.
    void UpdateEnabled();

    // An Active box was clicked (`checked` = its new state); s: 0..2. The
    // question goes through UiServices.
    void SetSegmentActive(int32_t s, bool checked);

    // Primary beam.
    void NomEListChange(int32_t item);
    void ApplyDefaults();
    EditCheck SetS1Text(S1Edit e, std::string_view text);

    // Fields. The grid's selected row (1 = first beam).
    void SelectRow(int32_t row);
    // "Edit Field": the field index the dialog gets (row-1 fallback); -1 when disabled.
    int32_t EditFieldIndex() const;
    // After the Field Edit dialog closed with Ok (it assigned the project's linac).
    void FieldEdited();
    void AddField();
    void DeleteField();

    // A page was chosen; ignored while the application closes.
    void SetPage(int32_t page);
    std::function<bool()> AppClosing;

    const View& GetView() const { return view_; }
    TProject& Project() { return *project_; }
    bool FirstTime() const { return FirstTime_; }

private:
    void InitEditors();
    void Changed();
    void RetrieveValuesS1();

    TProject* project_;
    bool FirstTime_ = true;
    View view_;
};

} // namespace voren
