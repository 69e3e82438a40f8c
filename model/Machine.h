#pragma once
// The linac of a project: model and operation mode, planes, catalogue lists,
// the primary beam and the plan (up to 3000 fields; consecutive fields with
// the same beam index form one beam).
#include "Field.h"
#include "Limits.h"
#include "MachineProps.h"
#include "Records.h"
#include "TextStream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// Engine geometry numbers of the model's linac geometry.
struct TSimGeoData {
    int32_t Id = 0;
    std::string FileName;
    int32_t TranspBody = 0;
    int32_t TranspMat = 0;
    int32_t AbsBody = 0;
    int32_t AbsMat = 0;
    int32_t TransfBody = 0;
    int32_t TransfMat = 0;
    int32_t Materials = 0;
    int32_t AirMat = 0;
    std::array<int32_t, 3> psfmats{};
    int32_t IFmat = 0;
    int32_t RotSplMat = 0;

    bool operator==(const TSimGeoData&) const = default;
};

class TMachine : public TTextStream {
public:
    // Ancestor := AClass (the owning project, or null); lists with "None"
    // applicator and MLC selected, an empty energy list (selection -1), the
    // planes of the model, a default beam and no field.
    TMachine(TTextStream* AClass, int32_t Model, int32_t OpMode0);
    ~TMachine() override;
    TMachine(const TMachine&) = delete;
    TMachine& operator=(const TMachine&) = delete;

    std::string Name;
    int32_t Id = 0;
    int32_t OpMode = 2; // 1 electrons, 2 photons
    bool VRIFOnTarget = false;
    double ScreenPlane = 0.0; // cm
    double OutputPlane = 0.0; // cm
    std::array<double, 3> ScorePlane{};
    double exSID = 100.0; // source-to-isocentre distance, cm
    TEnergyList EnergyList{-1};
    TMLCList mlcList{0};
    TApplicatorList eAppList{0};
    bool ocuAppl = false;
    TBeam Beam;
    int32_t nBeams = 0;
    T3DFPoint CommonIso{};
    std::string PlanUID;
    std::string PlanName = "Plan1";
    int32_t PlanFractions = 1;
    int32_t actF = 0; // field selected in the set-up window's field grid
    TSimGeoData SimGeoData;

    // Called by the plan edits that mark the owning project as changed
    // (ChangeENominal, ChangeBeam, ChangeField); the project sets it. Not copied by Assign.
    std::function<void()> OnChanged;

    // The plan. Field(i) requires 0 <= i < nFields(); FieldAt gives null outside.
    int32_t nFields() const { return static_cast<int32_t>(Fields_.size()); }
    TField& Field(int32_t i) { return *Fields_[static_cast<size_t>(i)]; }
    const TField& Field(int32_t i) const { return *Fields_[static_cast<size_t>(i)]; }
    TField* FieldAt(int32_t i);
    const TField* FieldAt(int32_t i) const;
    // Replaces the plan by n new default fields (each its own beam, beamg = index);
    // false (plan unchanged) when n lies outside 0..3000.
    bool ResetFields(int32_t n);

    // TTextStream
    void Assign(const TTextStream& NewObj) override;
    void Textify(TStreamedList& Lines) const override;
    // The machine section, every line by its key; false with the failing line
    // in Lines.Failure (the machine is then partly read: read into a scratch).
    bool BuildFromText(TStreamedList& Lines) override;
    void SetDefaults() override;

    // Plan editing
    void ChangeENominal(int32_t NewENominal);
    void ChangeBeam(const TBeam& NewBeam);
    void ChangeField(const TField& NewField, int32_t fn);
    // Appends a default field as a new beam; false (nothing changed) when the
    // plan already holds 3000 fields.
    bool AddField();
    // Removes field n and renumbers the fields after it by their index; false
    // (nothing changed) for an index outside the plan or the last remaining field.
    bool DeleteField(int32_t n);

    // Plan queries
    int32_t GetNumberOfBeams() const;
    bool IsNewBeam(int32_t f) const;
    int32_t GetFirstCP(int32_t b) const;
    int32_t GetLastCP(int32_t b) const;
    bool IsPlanDynamic() const { return nBeams < nFields(); }
    bool IsVMAT() const;
    bool IsRotational() const;
    int32_t GetBeamDir(int32_t b) const;
    double GetStartAngle(int32_t b) const;
    double GetEndAngle(int32_t b) const;
    double GetTotalWeight(int32_t b) const;
    double GetMaxWeight(int32_t b) const;
    bool AreFieldsGrouped() const;
    void GetMaxFieldSize(double& x1, double& x2, double& y1, double& y2) const;

    // Catalogue queries
    bool IdFromName();
    static int32_t gMLCID(int32_t Code);
    static double gLWidth(int32_t MLCID, int32_t L);
    std::string gMLCName(int32_t Code) const;
    // Jaw opening of the selected electron applicator and energy: 5.0 each here.
    virtual void CalcFieldForAppl(double& x1, double& x2, double& y1, double& y2);
    // Models without electron beams: their operation mode is always photons.
    virtual bool PhotonOnly() const { return false; }

protected:
    // Appends a field built by the model constructors; nBeams grows with it.
    TField& AppendField(std::unique_ptr<TField> f);

private:
    void MarkChanged();

    std::vector<std::unique_ptr<TField>> Fields_;
};

} // namespace voren
