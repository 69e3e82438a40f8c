/*
 * Drives the macro commands that edit or list a plan and compares the linac in memory, the console
 * text and the number of saves with what each line should give. Accepted edits are mostly checked
 * against the saved file too, while the refused lines of the table must leave the project's text
 * identical and request no save. Macro lines count fields and energies from 1 and the model counts
 * from 0, so \field=2 is Field(1). The limits are tested from both sides: the table holds values
 * past them, and separate tests hold values that still pass.
 */
#include "macro_fixture.h"

#include "geometry/Materials.h"
#include "model/Format.h"
#include "model/Linacs.h"

namespace fs = std::filesystem;
using namespace voren;
using namespace macrotest;

namespace {

using PlanTest = MacroProjectTest;

TEST_F(PlanTest, ConfigBeamDefaultsTakeTheFirstEnergy) {
    // The energy at index 0 is read further down, so an empty list has to end the test here.
    ASSERT_GE(project.Linac().EnergyList.Count(), 1);
    EXPECT_EQ(runner.Exec({"config.beam"}), RunOutcome::Finished) << Command();
    TMachine& l = project.Linac();
    EXPECT_EQ(l.EnergyList.GetSelection(), 0);
    // The expected energy is not written as a number: a fresh beam on the same linac works out its
    // own default. It is built after the command, when energy 0 is already selected.
    TBeam expect(&l);
    expect.SetDefaults();
    EXPECT_DOUBLE_EQ(l.Beam.Einitial, expect.Einitial);
    EXPECT_EQ(l.Beam.eFWHM, 0.0);
    EXPECT_EQ(l.Beam.Radius, 0.0);
    EXPECT_EQ(l.Beam.rFWHM, 0.0);
    EXPECT_TRUE(Has("Nominal energy [MeV] = " + l.EnergyList[0].Name));
    EXPECT_TRUE(Has(Format("Initial energy [MeV] = %3.3f", {expect.Einitial})));
    EXPECT_TRUE(Has("The project was saved!"));
    EXPECT_TRUE(Has("Beam configuration...OK!"));
    EXPECT_EQ(saves, 1);
    ExpectSavedEqualsCurrent();
}

// Option names and fields cross over: \focal=0.1 ends up in rFWHM and \div=1 in Radius. The number
// 2 for \nominal gives selection 1. An energy of 29.5 with a width of 1 reaches 29.5 + 0.5 = 30
// MeV and passes, while 29.6 in the table below reaches 30.1 and is refused.
TEST_F(PlanTest, ConfigBeamFocalSpotGoesToTheSpotFieldAndDivergenceToTheAngle) {
    EXPECT_EQ(runner.Exec({"config.beam \\nominal=2 \\energy=29.5 \\efwhm=1 \\focal=0.1 \\div=1"}),
              RunOutcome::Finished)
        << Command();
    const TMachine& l = project.Linac();
    EXPECT_EQ(l.EnergyList.GetSelection(), 1);
    EXPECT_DOUBLE_EQ(l.Beam.Einitial, 29.5);
    EXPECT_DOUBLE_EQ(l.Beam.eFWHM, 1.0);
    EXPECT_DOUBLE_EQ(l.Beam.rFWHM, 0.1);
    EXPECT_DOUBLE_EQ(l.Beam.Radius, 1.0);
    EXPECT_TRUE(Has("Focal spot radius [cm] = 0.10"));
    EXPECT_TRUE(Has("Beam divergence [deg] = 1.0"));
    EXPECT_TRUE(Has("Initial energy FWHM [MeV] = 1.000"));
    ExpectSavedEqualsCurrent();
    // The interval may reach 1 MeV.
    EXPECT_EQ(runner.Exec({"config.beam \\energy=6 \\efwhm=10"}), RunOutcome::Finished) << Command();
    // Half the width lies on each side: 6 - 5 = 1 MeV still passes, and a width of 10.2 would
    // reach 6 - 5.1 = 0.9 MeV.
    EXPECT_DOUBLE_EQ(project.Linac().Beam.eFWHM, 10.0);
}

// One refused macro line and the text it must print. Both point at string literals, which live as
// long as the program.
struct Refusal {
    const char* line;
    const char* error;
};

class PlanRefused : public MacroProjectTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PlanRefused, ProjectStaysAsItWas) {
    // A selection that no line in the table asks for. With \nominal=1 and a bad focal spot, a
    // command that selected the energy before checking the rest would move it to 0.
    project.Linac().EnergyList.Select(2);
    const auto before = TextOf(project);
    EXPECT_EQ(runner.Exec({GetParam().line}), RunOutcome::Error);
    EXPECT_TRUE(Has(GetParam().error)) << Command();
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(TextOf(project), before);
}

// Many values lie just past a limit, such as 0.81 for the focal spot or 2.1 for the divergence.
// Jaws of -2.1 and 5 still leave an opening of 2.9, so that line is refused for the jaw position
// itself, while 0 and -0.1 are refused for a negative opening. The line with a valid \iso and an
// unsupported \mlc shows that checking comes before applying: the good half must not reach the
// project.
INSTANTIATE_TEST_SUITE_P(
    Lines, PlanRefused,
    ::testing::Values(
        Refusal{"config.beam \\nominal=-1", "Error: The nominal energy index is out of range"},
        Refusal{"config.beam \\nominal=99", "Error: The nominal energy index is out of range"},
        Refusal{"config.beam \\energy=6 \\efwhm=10.2", "Error: The initial energy interval is out of range"},
        Refusal{"config.beam \\energy=6 \\efwhm=-1", "Error: The initial energy interval is out of range"},
        Refusal{"config.beam \\energy=29.6 \\efwhm=1", "Error: The initial energy interval is out of range"},
        Refusal{"config.beam \\nominal=1 \\focal=0.81", "Error: The focal spot radius is out of range"},
        Refusal{"config.beam \\nominal=1 \\div=2.1", "Error: The divergence is out of range"},
        Refusal{"config.field \\field=0", "Error: The field number 0 is out of range"},
        Refusal{"config.field \\field=2", "Error: The field number 2 is out of range"},
        Refusal{"config.field \\rotations=10,400,0", "Error: Rotations are out of range"},
        Refusal{"config.field \\jaws=25,5,5,5", "Error: Jaws apperture is out of range"},
        Refusal{"config.field \\iso=1,2,3 \\mlc=7", "Error: The MLC model is not supported"},
        Refusal{"config.field \\eappl=0 \\jaws=5,5,5,-3", "Error: Jaws apperture is out of range"},
        Refusal{"config.field \\jaws=0,-0.1,5,5", "Error: Jaws apperture is out of range"},
        Refusal{"config.field \\jaws=0,5,-2.1,5", "Error: Jaws apperture is out of range"},
        Refusal{"config.field \\jaws=20,20,20,20.5", "Error: Jaws apperture is out of range"},
        Refusal{"config.field \\iso=0,0,100", "Error: The isocenter position is out of range"},
        Refusal{"config.field \\iso=0,0,-100", "Error: The isocenter position is out of range"},
        Refusal{"config.field \\cone=56.9,10,1", "Error: The SRS cone is out of range"},
        Refusal{"config.field \\cone=57,23,1", "Error: The SRS cone is out of range"},
        Refusal{"config.field \\cone=60,10,5.01", "Error: The SRS cone is out of range"},
        Refusal{"config.field \\mlc=300 \\cone=60,10,0", "Error: The SRS cone is out of range"},
        Refusal{"remove.field \\field=1", "Error: There is only one field in the plan and cannot be removed "}));

// The field edit dialog's limits, reached from a macro.
TEST_F(PlanTest, ConfigFieldAcceptsTheDialogsLimits) {
    // Several of these values have a refused neighbour in the table: y1 of -2.1, a z of -100, a
    // cone length of 23 and a cone aperture of 5.01.
    EXPECT_EQ(runner.Exec({"config.field \\rotations=360,0,360 \\jaws=0,0,-2,20 \\iso=500,-500,-99.99 "
                           "\\cone=57,22.9,5"}),
              RunOutcome::Finished)
        << Command();
    const TField& f = project.Linac().Field(0);
    EXPECT_EQ(f.Jaws.y1, -2);
    EXPECT_EQ(f.Jaws.FieldsizeX(), 0);
    // The size is the sum of the two jaw positions, so a jaw past the axis counts as negative: -2
    // + 20 = 18.
    EXPECT_EQ(f.Jaws.FieldsizeY(), 18);
    EXPECT_EQ(f.IsoPos.X, 500);
    EXPECT_EQ(f.IsoPos.Z, -99.99);
    EXPECT_EQ(f.RSCone.Len, 22.9);
    EXPECT_EQ(f.RSCone.NomAp, 5);
    ExpectSavedEqualsCurrent();
}

TEST_F(PlanTest, ConfigFieldSetsRotationsJawsIsocentreMlcAndCone) {
    // The project starts with one field, so \field=2 needs this one first.
    ASSERT_EQ(runner.Exec({"add.field"}), RunOutcome::Finished) << Command();
    ASSERT_EQ(project.Linac().nFields(), 2);
    // The options differ in reach. Rotations, jaws and cone go to the chosen field, whereas the
    // isocentre and the MLC go to both, as the loop below checks.
    EXPECT_EQ(runner.Exec({"config.field \\field=2 \\rotations=90,10,350 \\jaws=4,6,3,7 \\iso=1,2,3 \\mlc=300 "
                           "\\cone=60,10,0.5"}),
              RunOutcome::Finished)
        << Command();
    const TMachine& l = project.Linac();
    const TField& f = l.Field(1);
    EXPECT_EQ(f.Direction.G, 90);
    EXPECT_EQ(f.Direction.C, 10);
    EXPECT_EQ(f.Direction.T, 350);
    EXPECT_EQ(f.Jaws.x1, 4);
    EXPECT_EQ(f.Jaws.y2, 7);
    EXPECT_EQ(l.CommonIso.X, 1);
    EXPECT_EQ(l.CommonIso.Z, 3);
    for (int i = 0; i < l.nFields(); ++i) {
        EXPECT_EQ(l.Field(i).IsoPos.Y, 2);
        EXPECT_EQ(l.Field(i).MLC.Code, 300);
        // Index 0 of one array and index 59 of the other, the last of 60, stand for the fully
        // opened leaves.
        EXPECT_EQ(l.Field(i).MLC.bA[0], 20.0);
        EXPECT_EQ(l.Field(i).MLC.bB[59], 20.0);
    }
    // Field 1 of the macro was not named in the line, so its gantry angle and cone must be
    // untouched.
    EXPECT_EQ(l.Field(0).Direction.G, 0);
    EXPECT_EQ(f.RSCone.Code, 1);
    EXPECT_EQ(f.RSCone.Top, 60);
    EXPECT_EQ(l.Field(0).RSCone.Code, 0);
    for (const char* line :
         {"Configuring field number 2", "MLC model = Millennium 120 MLC", "Leaves moved to the position of full aperture",
          "Rotations [Gantry,Collimator,Table]= 90.00, 10.00, 350.00", "Apperture [x1,x2]= 4.00, 6.00",
          "Apperture [y1,y2]= 3.00, 7.00", "Isocenter position [x,y,z]= 1.00, 2.00, 3.00", "SRS cone added",
          "   Source to cone distance [cm]: 60.0", "   Cone length [cm]: 10.0",
          "   Nominal aperture at isocenter [cm]: 0.50", " The project was saved!", "Field configuration...OK!"})
        EXPECT_TRUE(Has(line)) << line;
    ExpectSavedEqualsCurrent();

    // MLC code 0 takes the MLC off every field and leaves the rest.
    EXPECT_EQ(runner.Exec({"config.field \\field=1 \\mlc=0"}), RunOutcome::Finished) << Command();
    // The reference l was taken before this second run, so reading it here relies on config.field
    // editing the linac in place.
    for (int i = 0; i < l.nFields(); ++i) EXPECT_EQ(l.Field(i).MLC.Code, 0);
    EXPECT_EQ(l.Field(1).Direction.G, 90);
    EXPECT_EQ(l.CommonIso.X, 1);
    EXPECT_TRUE(Has("MLC model = None"));
}

// An option that does not suit the operating mode is skipped with a warning, not an error, so the
// run still finishes.
TEST_F(PlanTest, ApplicatorOnAPhotonLinacWarnsAndTakesNone) {
    EXPECT_EQ(runner.Exec({"config.field \\eappl=1010"}), RunOutcome::Finished) << Command();
    EXPECT_TRUE(
        Has("Warning: The linac is operating in photon mode. The requested electron applicator is ignored"));
    EXPECT_EQ(project.Linac().Field(0).eAppl.Code, 0);
    EXPECT_DOUBLE_EQ(project.Linac().OutputPlane, project.Linac().ScreenPlane + 27.1);
}

TEST_F(PlanTest, ApplicatorOnAnElectronLinacOpensTheRecommendedJaws) {
    // Both lines go in one run, and their order matters: the applicator is accepted only once the
    // linac is in electron mode. The MLC and the cone are asked for on purpose, to see them
    // ignored.
    ASSERT_EQ(runner.Exec({"config.linac \\linac=6 \\mode=1", "config.field \\eappl=1010 \\mlc=300 \\cone=60,10,0.5"}),
              RunOutcome::Finished)
        << Command();
    const TMachine& l = project.Linac();
    EXPECT_EQ(l.Field(0).eAppl.Code, 1010);
    EXPECT_EQ(l.Field(0).MLC.Code, 0);
    EXPECT_EQ(l.Field(0).RSCone.Code, 0);
    // The recommended jaws come from the model instead of fixed numbers. They are calculated on a
    // clone, which leaves the linac under test as the command left it.
    std::unique_ptr<TMachine> ref = CloneLinac(l);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    ref->CalcFieldForAppl(x1, x2, y1, y2);
    EXPECT_EQ(l.Field(0).Jaws.x1, x1);
    EXPECT_EQ(l.Field(0).Jaws.y2, y2);
    EXPECT_TRUE(Has("Electron applicator = 10x10"));
    EXPECT_TRUE(Has("Warning: The linac is operating in electron mode. The requested MLC model is ignored"));
    EXPECT_TRUE(Has("Warning: The linac is operating in electron mode. The requested SRS cone is ignored"));
    EXPECT_TRUE(Has("Warning: The field apperture has been modified to the recommended for the applicator"));
    ExpectSavedEqualsCurrent();
}

TEST_F(PlanTest, AddAndRemoveFields) {
    // With a single field this error comes before the one about the missing number, which shows up
    // further down once there are three fields.
    EXPECT_EQ(runner.Exec({"remove.field"}), RunOutcome::Error);
    EXPECT_TRUE(Has("Error: There is only one field in the plan and cannot be removed "));
    ASSERT_EQ(runner.Exec({"config.field \\rotations=45,0,0", "add.field", "add.field"}), RunOutcome::Finished)
        << Command();
    const TMachine& l = project.Linac();
    ASSERT_EQ(l.nFields(), 3);
    // A new field starts as a copy of the existing setup: 45 degrees was set before either was
    // added.
    EXPECT_EQ(l.Field(2).Direction.G, 45);
    EXPECT_TRUE(Has(" Current number of fields in the plan= 3"));
    EXPECT_TRUE(Has("New field...OK!"));
    ExpectSavedEqualsCurrent();
    EXPECT_EQ(runner.Exec({"remove.field"}), RunOutcome::Error);
    EXPECT_TRUE(Has("Error: The field number must be specified "));
    // One past the end, as the plan has three fields at this point.
    EXPECT_EQ(runner.Exec({"remove.field \\field=4"}), RunOutcome::Error);
    EXPECT_TRUE(Has("Error: The field number is out of range "));
    EXPECT_EQ(runner.Exec({"remove.field \\field=2"}), RunOutcome::Finished) << Command();
    EXPECT_EQ(l.nFields(), 2);
    EXPECT_TRUE(Has(" Field 2 was removed"));
    EXPECT_TRUE(Has(" Current number of fields in the plan= 2"));
    EXPECT_TRUE(Has("Field remove...OK!"));
    ExpectSavedEqualsCurrent();
}

TEST_F(PlanTest, DynamicPlansRefuseFieldEdits) {
    project.Linac().AddField();
    // Fields and beams together decide whether a plan is dynamic; two fields with two beams would
    // be editable.
    project.Linac().nBeams = 1; // two control points of one beam
    ASSERT_TRUE(project.Linac().IsPlanDynamic());
    for (const char* line : {"add.field", "remove.field \\field=1", "config.field \\field=1"}) {
        // Taken anew for each line, so a failure points at the command that changed the project.
        // The field numbers are valid ones, which leaves the dynamic plan as the reason for the
        // refusal.
        const auto before = TextOf(project);
        EXPECT_EQ(runner.Exec({line}), RunOutcome::Error) << line;
        EXPECT_TRUE(Has("Error: IMRT fields cannot be modified ")) << line;
        EXPECT_EQ(TextOf(project), before);
    }
    EXPECT_EQ(saves, 0);
}

// The expected rows are built with padded columns, so widths and tabs count. The last column shows
// 1 for EnergyList[0], the number that \nominal takes.
TEST_F(PlanTest, ListEnergiesPrintsTheCurrentLinacAndTheEnergyTable) {
    EXPECT_EQ(runner.Exec({"list \\energies"}), RunOutcome::Finished) << Command();
    const TMachine& l = project.Linac();
    EXPECT_TRUE(Has(Format("Current linac: %-50s %s mode", {l.Name, std::string("Photon")})));
    EXPECT_TRUE(Has("Supported nominal energies: "));
    EXPECT_TRUE(Has(Format("%-8s %-15s %-8s", {"Name", "\tEnergy [MeV]", "\tIndex"})));
    EXPECT_TRUE(Has(Format("  %-8s  %s %-9.1f %s %-8d", {l.EnergyList[0].Name, "\t", l.EnergyList[0].Value, "\t", 1})));
    // Naming one section must keep the others out of the output.
    EXPECT_FALSE(Has("Supported linacs: "));
    EXPECT_FALSE(Has("Supported mlc models: "));
    EXPECT_TRUE(Has("OK!"));
    EXPECT_EQ(saves, 0);
}

TEST_F(PlanTest, ListAllSections) {
    // Without an option every section is wanted. The numbers in the rows are those a macro line
    // uses: 7 for \linac and 300 for \mlc, followed by the 60 leaves.
    EXPECT_EQ(runner.Exec({"list"}), RunOutcome::Finished) << Command();
    EXPECT_TRUE(Has(Format("%-26s %s %-10d", {"Varian Clinac 2300", "\t", 7})));
    EXPECT_TRUE(Has(Format("  %-24s  %s %-10d  %s %-10d", {"Millennium 120 MLC", "\t", 300, "\t", 60})));
    EXPECT_TRUE(Has("Supported electron applicators: "));
    EXPECT_TRUE(Has("Supported materials (space characters removed from the name): "));
    EXPECT_TRUE(Has("OK!"));
}

TEST_F(PlanTest, ListWithoutMaterialDatabaseFails) {
    // The reader is a replaceable function shared by the process. The replacement refers to the
    // local path missing, so the saved one goes back right after the run, before the results are
    // checked.
    auto saved = ListMaterialReader();
    const fs::path missing = dir.path() / "nowhere" / "MatBase.dat";
    ListMaterialReader() = [&](MaterialList& l) { return LoadMaterialDatabase(missing, l); };
    const RunOutcome r = runner.Exec({"list \\materials"});
    ListMaterialReader() = saved;
    EXPECT_EQ(r, RunOutcome::Error);
    EXPECT_TRUE(Has("Error: Cannot read the material list"));
    EXPECT_FALSE(Has("OK!"));
}

} // namespace
