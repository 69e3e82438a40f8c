#pragma once
// The four collimation parts of a field: jaws, multileaf collimator,
// radiosurgery cone and electron applicator. Each is owned by its field
// (`Ancestor`, never null); the MLC and the applicator take their identity
// from the catalogue lists of the field's machine. Positions in cm.
#include "Limits.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace voren {

class TField;
class TStreamedList;

using mlcBank = std::array<double, limits::MaxLeavesPerBank>;

// Jaw positions: distance of each jaw from the beam axis, positive towards
// the open side; a symmetric 10 x 10 cm field is (5, 5, 5, 5).
class TJaws {
public:
    explicit TJaws(TField* AClass);
    TJaws(TField* AClass, double x01, double x02, double y01, double y02);
    TJaws(const TJaws&) = delete;
    TJaws& operator=(const TJaws&) = delete;

    // Travel of each jaw (cm): MinPosition is past the axis, MaxPosition the
    // widest opening; a field size is at most MaxFieldSize.
    static constexpr double MinPosition = -2.0;
    static constexpr double MaxPosition = 20.0;
    static constexpr double MaxFieldSize = 2 * MaxPosition;

    TField* Ancestor;
    double x1 = 5.0;
    double x2 = 5.0;
    double y1 = 5.0;
    double y2 = 5.0;

    void SetDefaults() { Move(5.0, 5.0, 5.0, 5.0); }
    void Move(double xn1, double xn2, double yn1, double yn2);
    void Assign(const TJaws& NewObj) { Move(NewObj.x1, NewObj.x2, NewObj.y1, NewObj.y2); }
    double FieldsizeX() const { return x1 + x2; }
    double FieldsizeY() const { return y1 + y2; }
    // True when every jaw lies in MinPosition..MaxPosition and both field
    // sizes in 0..MaxFieldSize (inclusive).
    bool Validate() const;

    void Textify(int32_t fn, TStreamedList& Lines) const;
    bool BuildFromText(int32_t fn, TStreamedList& Lines);
};

// Multileaf collimator: identity from the machine's MLC list and the leaf
// positions of banks A and B (entries 0..NLeaves-1 are meaningful). A pair is
// closed when bA[i] + bB[i] = 0 and overlaps when the sum is negative; 20 cm
// is the parked (fully open) position.
class TMLC {
public:
    static constexpr double ParkPosition = 20.0;

    explicit TMLC(TField* AClass);
    // nL is limited to 0..120; with nL = 0 no positions are copied and the orientation stays 0.
    TMLC(TField* AClass, int32_t Code0, std::string_view Name0, const mlcBank& bA0, const mlcBank& bB0,
         int32_t nL, int32_t Or0);
    TMLC(const TMLC&) = delete;
    TMLC& operator=(const TMLC&) = delete;

    TField* Ancestor;
    int32_t Code = 0;
    std::string Name = "None";
    int32_t NLeaves = 0; // leaves per bank, 0..120
    mlcBank bA{};
    mlcBank bB{};
    int32_t Orientation = 0; // 1 Elekta, 0 Varian

    // Takes name, code, leaf count and orientation from the machine's MLC list
    // (the entry of the source's code, or the selected one when the code is not
    // listed), then the leaf positions 0..NLeaves-1 of both banks.
    void Assign(const TMLC& NewObj);
    // The "None" MLC of the machine's list; positions are not changed.
    void SetDefaults();

    // Bank 1 = A, 2 = B. Leaves l1..l2 when both lie in 0..NLeaves-1 and
    // l1 <= l2; otherwise nothing changes.
    void PosLeaves(int32_t bnk, int32_t l1, int32_t l2, double newpos);
    void Move(int32_t bnk, int32_t l1, int32_t l2, double Delta);
    void Park();  // all leaves of both banks to 20
    void Close(); // all leaves of both banks to 0

    // The leaf of l1..l2 of bank bnk nearest to the parked position: dMin = 20 -
    // position (1e30 and lMin = -1 when no leaf is scanned); the first of equal
    // leaves wins. The range is clamped to the bank.
    void GetMostOpened(int32_t bnk, int32_t l1, int32_t l2, int32_t& lMin, double& dMin) const;
    // Among the overlapping pairs of l1..l2 the one whose sum is closest to
    // zero: Leaf := its index, maxOverlap := |sum|. Without overlap maxOverlap
    // := 0 and Leaf is unchanged. The range is clamped to the bank.
    void GetOverlap(int32_t l1, int32_t l2, int32_t& Leaf, double& maxOverlap) const;
    // Leaf positions for the engine input: entries 0..NLeaves-1 get the
    // positions, corrected by the leaf offset table plus 0.005 cm for the
    // Millennium (300) and HD (400) MLCs; later entries are not written.
    void applyLOT(mlcBank& mlca, mlcBank& mlcb) const;

    void Textify(int32_t fn, TStreamedList& Lines) const;
    bool BuildFromText(int32_t fn, TStreamedList& Lines);

private:
    bool InRange(int32_t bnk, int32_t l1, int32_t l2) const;
};

// Radiosurgery cone.
class TRSCone {
public:
    TRSCone(TField* AClass, std::string_view Name0, int32_t Code0, double Top0, double Len0, double NomAp0);
    TRSCone(const TRSCone&) = delete;
    TRSCone& operator=(const TRSCone&) = delete;

    TField* Ancestor;
    std::string Name;
    int32_t Code = 0; // 0 = no cone
    double Top = 0.0;
    double Len = 0.0;
    double NomAp = 0.0; // nominal aperture

    void Assign(const TRSCone& MObj);

    void Textify(int32_t fn, TStreamedList& Lines) const;
    bool BuildFromText(int32_t fn, TStreamedList& Lines);
};

// Electron applicator.
class TApplicator {
public:
    explicit TApplicator(TField* AClass);
    TApplicator(TField* AClass, std::string_view Name0, int32_t Code0, int32_t Width0, int32_t Len0,
                double He0);
    TApplicator(const TApplicator&) = delete;
    TApplicator& operator=(const TApplicator&) = delete;

    TField* Ancestor;
    std::string Name = "None";
    int32_t Code = 0; // 0 = none
    int32_t Width = 0;
    int32_t Len = 0;
    double Height = 0.0;

    // Sets the five values directly.
    void Set(std::string_view Name0, int32_t Code0, int32_t Width0, int32_t Len0, double He0);
    // All five values from the machine's applicator list entry of the source's
    // code (which is selected there).
    void Assign(const TApplicator& NewObj);
    // The "None" entry of the machine's list.
    void SetDefaults();

    void Textify(int32_t fn, TStreamedList& Lines) const;
    bool BuildFromText(int32_t fn, TStreamedList& Lines);
};

} // namespace voren
