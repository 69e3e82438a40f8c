#pragma once
// The import of a DICOM RT Plan into the project's linac: decoding, the
// decoding log, the checks, the MLC model match, the radiosurgery (cone)
// case, the multiplication of control points with interpolation, the field
// weights, the isocentre in CT coordinates and the DICOM reference data.
// Shared by the import dialog and the macro command "import.plan".
//
// The patient position of the plan is checked against the CT's frame: a
// gantry-0 beam must come from the model's top (-z) with the room's lateral
// and longitudinal axes along model x and y (or both reversed, which a couch
// turn of 180 degrees represents); any other position is refused.
#include "geometry/RTPlanDecoder.h"
#include "model/Records.h"
#include "model/UiServices.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace voren {

class TProject;
class TVolume;

// The cone given to every field of a radiosurgery plan (cm).
struct PlanCone {
    double Top = 62.5;
    double Len = 11.0;
    double NomAp = 0.4;
};

// One shape of the beam's-eye preview, in image pixels.
struct PreviewShape {
    std::array<std::array<double, 2>, 4> Corners{};
    bool Filled = false;
    std::array<uint8_t, 3> Fill{};
    std::array<uint8_t, 3> Outline{};
};

// A beam modifier of the plan that the imported fields do not carry as the
// plan gives it (or an electron applicator taken from the catalogue).
struct PlanBeamNote {
    int32_t Beam = 0;         // beam number
    std::string BeamName;
    std::string Kind;         // "WEDGE", "BLOCK", "COMPENSATOR", "APPLICATOR", "JAWS"
    KindOfOutput Level = koWarning; // koWarning: not represented; koText: represented
    std::string Text;
    int32_t ApplicatorCode = 0; // APPLICATOR: the catalogue's code taken, 0 none
};

// A jaw moving more than this from one imported field to the next (cm) is
// not represented.
inline constexpr double kMaxJawStepCm = 1.0;

class PlanImportModel {
public:
    using Reporter = std::function<void(KindOfOutput, const std::string&)>;

    // `report` receives the errors and warnings (ReportToUser when empty).
    PlanImportModel(TProject& project, Reporter report = {});
    ~PlanImportModel();

    static constexpr int32_t kMaxPlanFields = 3000;

    std::string PlanFileName;
    const TVolume* CTVol = nullptr; // for the isocentre and its bounds; not owned
    bool Macro = false;             // macro mode: codes from the command, console lines
    std::unique_ptr<dicom::RTPlanDecoder> dp;
    bool ImportOk = true;
    bool IsoReset = false;
    int32_t badfields = 0;
    int32_t AutoCode = 300;
    int32_t cpf = 1;
    bool SRSfound = false;
    PlanCone SRSCone0;
    int32_t SRScp = 9;
    // Names and codes of the linac's MLC models matching the plan (interactive).
    std::vector<std::string> CandidateNames;
    std::vector<int32_t> CandidateCodes;
    // 180 degrees added to the couch: the CT lies reversed along the room's
    // lateral and longitudinal axes.
    bool CouchTurned = false;

    // New decoder on PlanFileName, factor 1, no radiosurgery, ImportOk.
    void ResetPlanDialog();
    // Decodes the file. False, with the error reported, when it cannot be
    // opened, is corrupt or is not an RT Plan ("interactive" picks the text).
    // A beam without any X (or Y) jaw device, as an Elekta Agility head's
    // whose MLC shapes X, gets that pair open at TJaws::MaxPosition on both
    // sides; the log and, in macro mode, the console say so.
    bool Decode();
    // Step by step as the dialog does, without the preview: decode, jaw
    // signs, match, checks and radiosurgery detection. Sets ImportOk.
    bool DecodePlan();

    // The decoding log, one entry per line.
    std::vector<std::string> BuildLog() const;

    bool CheckPlan();
    bool MatchMLCModel();
    void InvertJawSigns();
    // Sets SRSfound (and, in macro mode, SRScp and writes the cone lines).
    bool DetectSRS();
    // Truncated average number of control points per treatment beam.
    int32_t AverageControlPoints() const;

    // M: control points of all treatment beams.
    int32_t ControlPointTotal() const;
    // Fields the import makes with factor f: the sum over the treatment beams of
    // f (n - 1) + 1, a static beam (StaticBeam) counting one.
    int64_t FieldCount(int32_t f) const;
    // True when no control point of the beam after the first changes anything
    // but the cumulative meterset (angles, jaws, leaves, isocentre, wedge): the
    // beam is one field with the beam's whole weight.
    bool StaticBeam(const dicom::RTPlanBeam& b) const;
    // The factor's up-down: a change to f is allowed while the count stays below the limit.
    bool FactorAllowed(int32_t f) const;

    // Replaces the project linac's fields (mlcCode: the MLC model's code)
    // and gives the project the DICOM reference data of the plan, which its
    // next save commits with the project file (dicom::SetPendingDICOMInternalData);
    // then asks for that save. `checkAbort` runs after each beam and may raise
    // MacroAborted; the project is untouched then. False when the fields
    // would exceed the limit (nothing changed), and in macro mode when the
    // project was not saved (the import stays with it, unsaved).
    bool DoImport(int32_t mlcCode, const std::function<void()>& checkAbort = {});

    // DICOM patient point (mm) to the CT model frame (cm); (0, 0, 0) without a CT.
    T3DFPoint PlanToCT(const std::array<double, 3>& iso) const;

    // The preview of control point k of beam slot b on a w x h image (y down):
    // the field as seen from the source, X2 to the right and Y2 up.
    std::vector<PreviewShape> PreviewOf(int32_t b, int32_t k, int32_t w, int32_t h) const;

    // What the fields do not carry as the plan gives it, per treatment beam:
    // wedges, blocks, compensators, electron applicators (taken from the catalogue by their size
    // where one matches), and, from DoImport, jaws that move further between
    // two fields than kMaxJawStepCm. Filled by CheckPlan (said there) and
    // DoImport; the warnings among them are what a macro puts into DEX.
    std::vector<PlanBeamNote> Notes;
    // The notes of the wedges, blocks, compensators and the applicator of beam slot b (none for a
    // beam that is not imported).
    std::vector<PlanBeamNote> BeamNotes(size_t b) const;

    // Helpers on the decoded plan.
    static bool IsTreatment(const dicom::RTPlanBeam& b);
    static int32_t CodeOfLeafPairs(int32_t pairs);
    int32_t PointsOf(const dicom::RTPlanBeam& b) const;
    int32_t LeafPairs() const; // L
    double TotalMeterset() const { return total_; }
    TProject& Project() { return project_; }

private:
    void Say(KindOfOutput kind, const std::string& text) const;
    bool CheckPosition();
    void LogPoint(std::vector<std::string>& out, const dicom::RTPlanBeam& b, int32_t k) const;
    void OpenAbsentJaws();
    std::vector<std::string> OpenedJawsWarnings(size_t slot) const;

    TProject& project_;
    Reporter report_;
    double total_ = 0;
    bool unitBeamDose_ = false;
    std::map<int32_t, double> assumedMeterset_; // beam number -> meterset given to a beam without one
    bool signsInverted_ = false;
    std::vector<std::array<bool, 2>> openedJaws_; // per beam slot: the X, the Y pair opened (no such device)
    bool gantryTurned_ = false; // 180 degrees added to the gantry, the couch mirrored
};

} // namespace voren
