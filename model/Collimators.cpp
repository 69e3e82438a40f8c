/*
 * Keeps the jaw, leaf, cone and applicator values of one field and does the arithmetic on them.
 * Jaws and cone hold plain numbers that are copied directly. The MLC and the applicator instead
 * pass a code to the field through Ancestor when they are assigned or reset, and the MLC then
 * copies leaf positions on top. Editing leaves goes through InRange, which rejects a bad range
 * whole, while the two scans clamp the range and work on what remains. applyLOT leaves the stored
 * positions alone and writes corrected copies for the engine input.
 */
#include "Collimators.h"

#include "Field.h"
#include "LinacCatalogue.h"

#include <algorithm>
#include <cmath>

namespace voren {

// ---------------------------------------------------------------- TJaws

TJaws::TJaws(TField* AClass) : Ancestor(AClass) {
    SetDefaults();
}

TJaws::TJaws(TField* AClass, double x01, double x02, double y01, double y02) : Ancestor(AClass) {
    Move(x01, x02, y01, y02);
}

void TJaws::Move(double xn1, double xn2, double yn1, double yn2) {
    x1 = xn1;
    x2 = xn2;
    y1 = yn1;
    y2 = yn2;
}

// The size test matters on the low side: jaws at -2 and 1 are both within their travel, but their
// sum of -1 means they cross, so the field is refused. Jaws at -2 and 5 pass with a size of 3. A
// NaN fails every comparison and is refused too.
bool TJaws::Validate() const {
    auto jawOk = [](double v) { return v >= MinPosition && v <= MaxPosition; };
    auto sizeOk = [](double v) { return v >= 0.0 && v <= MaxFieldSize; };
    return jawOk(x1) && jawOk(x2) && jawOk(y1) && jawOk(y2) && sizeOk(FieldsizeX()) && sizeOk(FieldsizeY());
}

// ---------------------------------------------------------------- TMLC

TMLC::TMLC(TField* AClass) : Ancestor(AClass) {}

TMLC::TMLC(TField* AClass, int32_t Code0, std::string_view Name0, const mlcBank& bA0, const mlcBank& bB0,
           int32_t nL, int32_t Or0)
    : Ancestor(AClass), Code(Code0), Name(Name0) {
    // The clamp keeps both copies inside the fixed arrays; entries from NLeaves on stay 0.
    NLeaves = std::clamp(nL, 0, limits::MaxLeavesPerBank);
    if (NLeaves != 0) {
        std::copy_n(bA0.begin(), NLeaves, bA.begin());
        std::copy_n(bB0.begin(), NLeaves, bB.begin());
        Orientation = Or0;
    }
}

void TMLC::Assign(const TMLC& NewObj) {
    if (&NewObj == this) return;
    Ancestor->ChangeMLC(NewObj.Code);
    // Read after ChangeMLC, so that the leaf count it leaves here decides how many positions are
    // copied, not the earlier one.
    const int32_t n = std::clamp(NLeaves, 0, limits::MaxLeavesPerBank);
    std::copy_n(NewObj.bA.begin(), n, bA.begin());
    std::copy_n(NewObj.bB.begin(), n, bB.begin());
}

void TMLC::SetDefaults() {
    Ancestor->ChangeMLC(0);
}

bool TMLC::InRange(int32_t bnk, int32_t l1, int32_t l2) const {
    // With NLeaves = 0 no range passes. The last test is needed because NLeaves is a public field
    // and could be set beyond the size of the banks.
    return (bnk == 1 || bnk == 2) && l1 >= 0 && l2 >= 0 && l1 < NLeaves && l2 < NLeaves && l1 <= l2 &&
           NLeaves <= limits::MaxLeavesPerBank;
}

void TMLC::PosLeaves(int32_t bnk, int32_t l1, int32_t l2, double newpos) {
    if (!InRange(bnk, l1, l2)) return;
    mlcBank& b = bnk == 1 ? bA : bB;
    for (int32_t i = l1; i <= l2; ++i) b[static_cast<size_t>(i)] = newpos;
}

void TMLC::Move(int32_t bnk, int32_t l1, int32_t l2, double Delta) {
    if (!InRange(bnk, l1, l2)) return;
    mlcBank& b = bnk == 1 ? bA : bB;
    // Delta is added as it is, with no limit at 0 or ParkPosition.
    for (int32_t i = l1; i <= l2; ++i) b[static_cast<size_t>(i)] += Delta;
}

void TMLC::Park() {
    // Without leaves the range is 0..-1, which InRange rejects, so nothing is written.
    PosLeaves(1, 0, NLeaves - 1, ParkPosition);
    PosLeaves(2, 0, NLeaves - 1, ParkPosition);
}

void TMLC::Close() {
    PosLeaves(1, 0, NLeaves - 1, 0.0);
    PosLeaves(2, 0, NLeaves - 1, 0.0);
}

void TMLC::GetMostOpened(int32_t bnk, int32_t l1, int32_t l2, int32_t& lMin, double& dMin) const {
    dMin = 1e30;
    lMin = -1;
    if (bnk != 1 && bnk != 2) return;
    const mlcBank& b = bnk == 1 ? bA : bB;
    const int32_t last = std::min(NLeaves, limits::MaxLeavesPerBank) - 1;
    const int32_t from = std::max(l1, 0);
    const int32_t to = std::min(l2, last);
    for (int32_t i = from; i <= to; ++i) {
        // Positions 3, 12, 12 give distances 17, 8, 8, so the result is the second leaf with dMin
        // = 8. A leaf beyond 20 has a negative distance and wins over a parked one.
        const double d = ParkPosition - b[static_cast<size_t>(i)];
        if (d < dMin) {
            dMin = d;
            lMin = i;
        }
    }
}

void TMLC::GetOverlap(int32_t l1, int32_t l2, int32_t& Leaf, double& maxOverlap) const {
    const int32_t last = std::min(NLeaves, limits::MaxLeavesPerBank) - 1;
    const int32_t from = std::max(l1, 0);
    const int32_t to = std::min(l2, last);
    bool found = false;
    double best = 0.0; // the overlapping sum closest to zero
    for (int32_t i = from; i <= to; ++i) {
        const double sum = bA[static_cast<size_t>(i)] + bB[static_cast<size_t>(i)];
        // The flag is needed because best starts at 0, which no negative sum exceeds. Sums of
        // -0.5, -0.2 and 1 give the second pair and an overlap of 0.2; a pair that just touches
        // (sum 0) does not count.
        if (sum < 0.0 && (!found || sum > best)) {
            best = sum;
            Leaf = i;
            found = true;
        }
    }
    maxOverlap = found ? std::fabs(best) : 0.0;
}

void TMLC::applyLOT(mlcBank& mlca, mlcBank& mlcb) const {
    const int32_t n = std::clamp(NLeaves, 0, limits::MaxLeavesPerBank);
    const std::array<double, 42>* table = nullptr;
    if (Code == 300) table = &LeafOffsetTable300;
    if (Code == 400) table = &LeafOffsetTable400;
    // In cm and added to each bank, so a pair opens by 0.01 cm beyond what the table gives.
    constexpr double LeafOffsetConstant = 0.005;
    for (int32_t i = 0; i < n; ++i) {
        const auto k = static_cast<size_t>(i);
        mlca[k] = bA[k];
        mlcb[k] = bB[k];
        if (table) {
            // The table is looked up at the uncorrected position, since the right side is
            // evaluated before the sum is stored.
            mlca[k] += LeafOffsetAt(*table, mlca[k]) + LeafOffsetConstant;
            mlcb[k] += LeafOffsetAt(*table, mlcb[k]) + LeafOffsetConstant;
        }
    }
}

// ---------------------------------------------------------------- TRSCone

TRSCone::TRSCone(TField* AClass, std::string_view Name0, int32_t Code0, double Top0, double Len0,
                 double NomAp0)
    : Ancestor(AClass), Name(Name0), Code(Code0), Top(Top0), Len(Len0), NomAp(NomAp0) {}

// Copies the values without asking the field's machine; Ancestor stays, so the cone remains with
// its own field.
void TRSCone::Assign(const TRSCone& MObj) {
    if (&MObj == this) return;
    Name = MObj.Name;
    Code = MObj.Code;
    Top = MObj.Top;
    Len = MObj.Len;
    NomAp = MObj.NomAp;
}

// ---------------------------------------------------------------- TApplicator

TApplicator::TApplicator(TField* AClass) : Ancestor(AClass) {}

TApplicator::TApplicator(TField* AClass, std::string_view Name0, int32_t Code0, int32_t Width0, int32_t Len0,
                         double He0)
    : Ancestor(AClass) {
    Set(Name0, Code0, Width0, Len0, He0);
}

void TApplicator::Set(std::string_view Name0, int32_t Code0, int32_t Width0, int32_t Len0, double He0) {
    Name = Name0;
    Code = Code0;
    Width = Width0;
    Len = Len0;
    Height = He0;
}

void TApplicator::Assign(const TApplicator& NewObj) {
    if (&NewObj == this) return;
    // Only the code is taken from the source; its name, sizes and height are not read here.
    Ancestor->ChangeApplicator(NewObj.Code);
}

void TApplicator::SetDefaults() {
    Ancestor->ChangeApplicator(0);
}

} // namespace voren
