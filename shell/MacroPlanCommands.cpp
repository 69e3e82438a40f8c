/*
 * Reads and edits the current linac from macro parameters. The four editing commands share one
 * course: title, checks, change, save request, closing lines and Succeed, with an early return at
 * the first check that fails. Parameters are found by position in the integer, float and bool
 * arrays. config.field works on a clone and assigns it at the end, whereas the other three change
 * the live linac. list leaves the plan as it is and prints the codes and indexes that the editing
 * commands and new.project take.
 */
#include "shell/MacroPlanCommands.h"

#include "geometry/Materials.h"
#include "model/Format.h"
#include "model/LinacCatalogue.h"
#include "model/Linacs.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "setup/FieldDlgModel.h"
#include "shell/MacroCommandFrame.h"

#include <memory>

namespace voren {

namespace {

using namespace macroframe;

void Text(const std::string& s) { MacroOutput(s, false, koText); }

// Rotations and jaws come from the field, but the isocentre comes from the linac, since the plan
// shares one.
void FieldLines(const TMachine& linac, const TField& f) {
    Text(Format("Rotations [Gantry,Collimator,Table]= %3.2f, %3.2f, %3.2f",
                {f.Direction.G, f.Direction.C, f.Direction.T}));
    Text(Format("Apperture [x1,x2]= %3.2f, %3.2f", {f.Jaws.x1, f.Jaws.x2}));
    Text(Format("Apperture [y1,y2]= %3.2f, %3.2f", {f.Jaws.y1, f.Jaws.y2}));
    Text(Format("Isocenter position [x,y,z]= %3.2f, %3.2f, %3.2f",
                {linac.CommonIso.X, linac.CommonIso.Y, linac.CommonIso.Z}));
}

// The save and, when it was written, its lines; false after a failed save.
[[nodiscard]] bool SavedLines(const char* saveLine) {
    if (!RequestSave()) return false;
    Text(saveLine);
    MacroOutput(LostWarning, false, koWarning);
    return true;
}

constexpr const char* IMRTError = "Error: IMRT fields cannot be modified ";

constexpr MacroHandlerEntry kPlanCommands[] = {
    {mc::ConfigBeam, ConfigBeamCommand}, {mc::ConfigField, ConfigFieldCommand},
    {mc::AddField, AddFieldCommand},     {mc::RemoveField, RemoveFieldCommand},
    {mc::List, ListCommand},
};

} // namespace

// Returns a reference to a function-local static, so a caller can assign another reader and later
// list commands will use it. The default is built on the first call.
std::function<bool(MaterialList&)>& ListMaterialReader() {
    static std::function<bool(MaterialList&)> reader = [](MaterialList& l) { return LoadMaterialDatabase(l); };
    return reader;
}

// Selects the nominal energy on the live linac, prepares a separate beam and checks the values
// against it. A bad value puts the energy list back; otherwise ChangeBeam hands the new beam to
// the linac.
void ConfigBeamCommand() {
    Title("Beam configuration");
    TMachine& linac = CurrentProject().Linac();
    const TSCRIPTparams& p = Params();
    const int32_t index = p.SP_Integers[0];
    double energy = p.SP_floats[0];
    const double fwhm = p.SP_floats[1], focal = p.SP_floats[2], divergence = p.SP_floats[3];
    // The index counts from 1, as list prints it, hence the index - 1 below. 0 is accepted as well
    // and reaches Select as -1.
    if (index < 0 || index > linac.EnergyList.Count()) {
        Fail("Error: The nominal energy index is out of range");
        return;
    }
    // Select changes the live list before the values are checked, so a copy is kept for the error
    // path.
    TEnergyList saved;
    saved.Assign(linac.EnergyList);
    linac.EnergyList.Select(index - 1);
    TBeam beam(&linac);
    beam.Assign(linac.Beam);
    beam.SetDefaults();
    // A negative energy asks for the default. It is read from Einitial after SetDefaults, so this
    // must follow that call and come before the interval check.
    if (energy < 0) energy = beam.Einitial;
    const char* error = nullptr;
    // The whole FWHM interval must lie within 1 to 30 MeV, not just its centre: 6 with a width of
    // 1 spans 5.5 to 6.5 and passes, while 1.2 with a width of 0.6 starts at 0.9 and fails. When
    // several values are bad, the first in this chain is the one reported.
    if (fwhm < 0 || energy - fwhm / 2 < 1 || energy + fwhm / 2 > 30)
        error = "Error: The initial energy interval is out of range";
    else if (focal < 0 || focal > 0.8)
        error = "Error: The focal spot radius is out of range";
    else if (divergence < 0 || divergence > 2)
        error = "Error: The divergence is out of range";
    if (error) {
        linac.EnergyList.Assign(saved);
        Fail(error);
        return;
    }
    beam.Einitial = energy;
    beam.eFWHM = fwhm;
    // The engine input takes rFWHM as the focal spot (cm) and Radius as the divergence (deg).
    beam.rFWHM = focal;
    beam.Radius = divergence;
    linac.ChangeBeam(beam);
    // Without a selected item there is no name to print, so an empty one is shown.
    const TEnergyItem* nominal = linac.EnergyList.Selected();
    Text(Format("Nominal energy [MeV] = %s", {nominal ? nominal->Name : std::string()}));
    Text(Format("Initial energy [MeV] = %3.3f", {energy}));
    Text(Format("Initial energy FWHM [MeV] = %3.3f", {fwhm}));
    Text(Format("Focal spot radius [cm] = %3.2f", {focal}));
    Text(Format("Beam divergence [deg] = %3.1f", {divergence}));
    if (!SavedLines("The project was saved!")) return;
    Text("Beam configuration...OK!");
    Succeed();
}

// Applies up to six groups of settings to a clone of the linac: rotations, jaws, isocentre, MLC,
// applicator and cone. The first value of a group decides whether it is applied. A later group can
// fail after earlier ones were accepted, and since the clone is then dropped, the live linac never
// holds half of a request.
void ConfigFieldCommand() {
    Title("Field configuration");
    TMachine& linac = CurrentProject().Linac();
    const TSCRIPTparams& p = Params();
    if (linac.IsPlanDynamic()) {
        Fail(IMRTError);
        return;
    }
    // Field numbers start at 1 for the macro and at 0 in the linac.
    const int32_t fn = p.SP_Integers[0];
    if (fn < 1 || fn > linac.nFields()) {
        Fail(Format("Error: The field number %d is out of range", {fn}));
        return;
    }
    Text(Format("Configuring field number %d", {fn}));
    std::unique_ptr<TMachine> work = CloneLinac(linac);
    if (!work) {
        Fail("Error: The linac model is not supported");
        return;
    }
    TField& field = work->Field(fn - 1);
    const double* f = p.SP_floats.data();
    // Every value is checked by the field edit dialog's rules.
    using Dlg = TFieldDlgModel;
    // Rotations
    if (f[0] >= 0) {
        if (!Dlg::AngleOk(f[0]) || !Dlg::AngleOk(f[1]) || !Dlg::AngleOk(f[2])) {
            Fail("Error: Rotations are out of range");
            return;
        }
        field.Direction.G = f[0];
        field.Direction.C = f[1];
        field.Direction.T = f[2];
    }
    // Jaws
    if (f[3] >= 0) {
        if (!Dlg::JawOk(f[3]) || !Dlg::JawOk(f[4]) || !Dlg::JawOk(f[5]) || !Dlg::JawOk(f[6]) ||
            !Dlg::FieldSizeOk(f[3] + f[4]) || !Dlg::FieldSizeOk(f[5] + f[6])) {
            Fail("Error: Jaws apperture is out of range");
            return;
        }
        field.Jaws.Move(f[3], f[4], f[5], f[6]);
    }
    // Common isocentre
    if (f[7] >= 0) {
        if (!Dlg::IsoZOk(f[9])) {
            Fail("Error: The isocenter position is out of range");
            return;
        }
        // The common isocentre and that of each field are set together, so that they do not drift
        // apart, even though the command names one field.
        work->CommonIso = T3DFPoint{f[7], f[8], f[9]};
        for (int32_t i = 0; i < work->nFields(); ++i) work->Field(i).SetIsocenter(f[7], f[8], f[9]);
    }
    // MLC of every field
    int32_t mlc = p.SP_Integers[1];
    // A negative code keeps the present MLC. Other codes reach all fields of the plan, not just
    // the one named. In electron mode a positive code is replaced by 0 with a warning, and that 0
    // must still be in the linac's list.
    if (mlc >= 0) {
        if (work->OpMode == OpModeElectron && mlc > 0) {
            MacroOutput("Warning: The linac is operating in electron mode. The requested MLC model is ignored", false,
                        koWarning);
            mlc = 0;
        }
        if (work->mlcList.IndexOfCode(mlc) < 0) {
            Fail("Error: The MLC model is not supported");
            return;
        }
        for (int32_t i = 0; i < work->nFields(); ++i) {
            TField& fi = work->Field(i);
            fi.ChangeMLC(mlc);
            // Both leaf banks are set to 20.0 after ChangeMLC, so that positions meant for the
            // former model are not kept.
            fi.MLC.bA.fill(20.0);
            fi.MLC.bB.fill(20.0);
        }
        Text(Format("MLC model = %s", {field.MLC.Name}));
        if (mlc > 0) Text("Leaves moved to the position of full aperture");
    }
    // Electron applicator
    int32_t appl = p.SP_Integers[2];
    // A negative code keeps the applicator. In photon mode a positive code becomes 0 with a
    // warning, so the command goes on instead of failing.
    if (appl >= 0) {
        if (work->OpMode == OpModePhoton && appl > 0) {
            MacroOutput("Warning: The linac is operating in photon mode. The requested electron applicator is ignored",
                        false, koWarning);
            appl = 0;
        }
        const int32_t at = work->eAppList.IndexOfCode(appl);
        if (at < 0) {
            Fail("Error: The electron applicator is not supported");
            return;
        }
        field.ChangeApplicator(appl);
        // The output plane belongs to the whole linac and is measured from the screen plane, so it
        // is derived again from the height of the chosen applicator, code 0 included.
        work->OutputPlane = work->ScreenPlane + work->eAppList[at].Height;
        if (appl > 0) {
            // The present jaws go in, and the recommended ones come back in the same four
            // variables. As this runs after the jaw group, the applicator overrides jaws given in
            // the same command. Code 0 leaves them alone.
            double x1 = field.Jaws.x1, x2 = field.Jaws.x2, y1 = field.Jaws.y1, y2 = field.Jaws.y2;
            work->CalcFieldForAppl(x1, x2, y1, y2);
            field.Jaws.Move(x1, x2, y1, y2);
            Text(Format("Electron applicator = %s", {field.eAppl.Name}));
            MacroOutput("Warning: The field apperture has been modified to the recommended for the applicator", false,
                        koWarning);
        }
    }
    // SRS cone
    if (f[10] > 0) {
        if (work->OpMode == OpModeElectron) {
            MacroOutput("Warning: The linac is operating in electron mode. The requested SRS cone is ignored", false,
                        koWarning);
        } else if (!TFieldDlgModel::ConePlacementOk(f[10], f[11]) || !TFieldDlgModel::ApertureOk(f[12])) {
            Fail("Error: The SRS cone is out of range");
            return;
        } else {
            // A Code above 0 is what marks the cone as present; the report below tests it.
            field.RSCone.Code = 1;
            field.RSCone.Top = f[10];
            field.RSCone.Len = f[11];
            field.RSCone.NomAp = f[12];
        }
    }
    // The single point where the live linac changes. The reference taken earlier points into the
    // clone, so the field is read again from the linac for the report.
    linac.Assign(*work);
    const TField& done = linac.Field(fn - 1);
    FieldLines(linac, done);
    if (done.RSCone.Code > 0) {
        Text("SRS cone added");
        Text("  Cone parameters:");
        Text(Format("   Source to cone distance [cm]: %3.1f", {done.RSCone.Top}));
        Text(Format("   Cone length [cm]: %2.1f", {done.RSCone.Len}));
        Text(Format("   Nominal aperture at isocenter [cm]: %1.2f", {done.RSCone.NomAp}));
    }
    if (!SavedLines(" The project was saved!")) return;
    Text("Field configuration...OK!");
    Succeed();
}

// Appends a field to the live linac and starts it from the field before it. Dynamic plans are
// refused, as in the other commands that edit fields.
void AddFieldCommand() {
    Title("New field");
    TMachine& linac = CurrentProject().Linac();
    if (linac.IsPlanDynamic()) {
        Fail(IMRTError);
        return;
    }
    if (!linac.AddField()) {
        Fail("Error: The plan cannot hold more fields");
        return;
    }
    const int32_t last = linac.nFields() - 1;
    // With three fields the new one has index 3 and takes its values from index 2. A first field
    // has no predecessor, hence the guard.
    if (last > 0) linac.ChangeField(linac.Field(last - 1), last);
    FieldLines(linac, linac.Field(last));
    if (!RequestSave()) return;
    Text(Format(" Current number of fields in the plan= %d", {linac.nFields()}));
    Text(" The project was saved!");
    MacroOutput(LostWarning, false, koWarning);
    Text("New field...OK!");
    Succeed();
}

// The checks run from the plan to the number: a dynamic plan, then a plan with a single field,
// then the range. A plan with one field is therefore refused whatever number is given, and at
// least one field remains after a removal.
void RemoveFieldCommand() {
    Title("Remove field");
    TMachine& linac = CurrentProject().Linac();
    const int32_t fn = Params().SP_Integers[0];
    if (linac.IsPlanDynamic()) return Fail(IMRTError);
    if (linac.nFields() <= 1) return Fail("Error: There is only one field in the plan and cannot be removed ");
    if (fn < 1) return Fail("Error: The field number must be specified ");
    if (fn > linac.nFields()) return Fail("Error: The field number is out of range ");
    linac.DeleteField(fn - 1);
    if (!RequestSave()) return;
    Text(Format(" Field %d was removed", {fn}));
    Text(Format(" Current number of fields in the plan= %d", {linac.nFields()}));
    Text(" The project was saved!");
    MacroOutput(LostWarning, false, koWarning);
    Text("Field remove...OK!");
    Succeed();
}

void ListCommand() {
    const TSCRIPTparams& p = Params();
    // With no flag set all five tables are printed; otherwise just those whose flag is set. The
    // line with the current linac is printed in both cases.
    const bool none = !(p.SP_bools[0] || p.SP_bools[1] || p.SP_bools[2] || p.SP_bools[3] || p.SP_bools[4]);
    auto want = [&](int i) { return none || p.SP_bools[static_cast<std::size_t>(i)]; };
    const std::string tab = "\t";
    const TMachine& linac = CurrentProject().Linac();
    auto section = [](const std::string& caption, const std::string& header) {
        Text("");
        Text(caption);
        MacroOutput(header, false, koUnderLined);
    };
    if (want(0)) {
        section("Supported linacs: ", Format("%-26s %-10s", {"Model", tab + "Code"}));
        // Codes 3 to 8 are the range that new.project and config.linac accept, so the two must be
        // kept in step.
        for (int32_t m = 3; m <= 8; ++m)
            Text(Format("%-26s %s %-10d", {std::string(LinacName(m)), tab, m}));
    }
    Text("");
    MacroOutput(Format("Current linac: %-50s %s mode",
                       {linac.Name, std::string(linac.OpMode == OpModeElectron ? "Electron" : "Photon")}),
                false, koUnderLined);
    if (want(1)) {
        section("Supported nominal energies: ",
                Format("%-8s %-15s %-8s", {"Name", tab + "Energy [MeV]", tab + "Index"}));
        for (int32_t i = 0; i < linac.EnergyList.Count(); ++i) {
            const TEnergyItem& e = linac.EnergyList[i];
            // Printed from 1, because config.beam subtracts 1 from the index it is given.
            Text(Format("  %-8s  %s %-9.1f %s %-8d", {e.Name, tab, e.Value, tab, i + 1}));
        }
    }
    if (want(2)) {
        section("Supported mlc models: ",
                Format("%-26s %-10s %-10s", {"Name", tab + "Code", tab + "No. of leaves"}));
        // The code, not the position in this list, is what config.field looks up. The same holds
        // for the applicators below.
        for (const TMLCItem& m : linac.mlcList.Items())
            Text(Format("  %-24s  %s %-10d  %s %-10d", {m.Name, tab, m.Code, tab, m.NLeaves}));
    }
    if (want(3)) {
        section("Supported electron applicators: ",
                Format("%-8s %-10s %-10s %-10s", {"Name", tab + "Code", tab + "Width", tab + "Length"}));
        for (const TApplicatorItem& a : linac.eAppList.Items())
            Text(Format("  %-8s %s  %-10d %s  %-10d %s  %-10d", {a.Name, tab, a.Code, tab, a.Width, tab, a.Len}));
    }
    if (want(4)) {
        section("Supported materials (space characters removed from the name): ",
                Format("%-16s %-10s", {"Name", tab + "Mass density [g/cm3]"}));
        auto list = std::make_unique<MaterialList>();
        // An empty reader is tested before the call, since calling an empty std::function throws.
        if (!ListMaterialReader() || !ListMaterialReader()(*list)) {
            // Nothing listed is a failed step, not a success.
            Text("Error: Cannot read the material list");
            Params().SetError();
            return;
        }
        // Count bounds the loop, so entries past it are not read.
        for (int32_t i = 0; i < list->Count; ++i) {
            const MaterialListData& m = list->Entry[static_cast<std::size_t>(i)];
            std::string name;
            for (char c : m.Name)
                if (c != ' ') name += c;
            Text(Format("  %-16s %s  %-10.3f ", {name, tab, m.density}));
        }
    }
    Text("OK!");
    Succeed();
}

void RegisterPlanCommands(TMacroRunner& runner) { RegisterTable(runner, kPlanCommands); }

} // namespace voren
