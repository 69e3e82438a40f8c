#pragma once
// The linac model classes: each constructor fills the machine from the
// catalogue (energies, MLCs, applicators), sets the beam to the defaults of
// the first energy, creates field 1 and sets the engine geometry numbers.
#include "Machine.h"

#include <memory>

namespace voren {

// Elekta SL (model 1) and Elekta MLCi (model 2).
class TElektaLinac : public TMachine {
public:
    TElektaLinac(TTextStream* AClass, int32_t Model, int32_t OpMode0);
    // Electron mode: the jaw opening of the selected applicator width and energy
    // from the model's electron jaw table (last matching row); unchanged without one.
    void CalcFieldForAppl(double& x1, double& x2, double& y1, double& y2) override;
};

// Varian Clinac 600C, 600CD and Unique (models 3-5): photons only.
class TCl600Linac : public TMachine {
public:
    TCl600Linac(TTextStream* AClass, int32_t Model, int32_t OpMode0);
    bool PhotonOnly() const override { return true; }
};

// Varian Clinac 2100, 2300, FakeBeam and TrueBeam FF (models 6-9).
class TCl2300Linac : public TMachine {
public:
    TCl2300Linac(TTextStream* AClass, int32_t Model, int32_t OpMode0);
    // Electron mode: all four jaws from the Clinac 2300 applicator table (10.0
    // for pairs not listed).
    void CalcFieldForAppl(double& x1, double& x2, double& y1, double& y2) override;
};

// A machine of the class for the model code (1-2 Elekta, 3-5 Clinac 600,
// 6-9 Clinac 2300); null for other codes.
std::unique_ptr<TMachine> CreateLinac(TTextStream* AClass, int32_t Model, int32_t OpMode0);

// A working copy of a machine: a machine of the same class, model code and
// operation mode without an owner, assigned from `src`; null when the model
// code lies outside 1..9.
std::unique_ptr<TMachine> CloneLinac(const TMachine& src);

} // namespace voren
