#pragma once
// Shared set-up of the project tests: the fake program folder and a project
// that uses every part of the project file.
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace vproj {

// The dynamic type of a project's linac (typeid of a call would evaluate it
// inside typeid, which clang warns about).
inline const std::type_info& LinacType(const voren::TProject& p) {
    const voren::TMachine& m = p.Linac();
    return typeid(m);
}

// The process-wide folders point at the fake program folder (loaded each
// time: another test may have pointed them elsewhere).
inline void UseProgramFolder() {
    voren::HeadlessUiServices ui;
    voren::ScopedUiServices scope(ui);
    ASSERT_TRUE(voren::LoadPathsConfig((vtest::fixturesDir() / "programfolder").string()));
}

// Adds fields of 60 leaves a bank until the plan has `count` fields, in beams
// of 200 control points after the plan's own: a large plan.
inline void AddLeafFields(voren::TProject& p, int32_t count) {
    voren::TMachine& m = p.Linac();
    const int32_t first = m.nFields();
    while (m.nFields() < count) ASSERT_TRUE(m.AddField());
    for (int32_t f = first; f < count; ++f) {
        voren::TField& fld = m.Field(f);
        fld.beamg = 2 + (f - first) / 200;
        fld.Direction.G = 181.0 + 0.25 * (f % 200);
        fld.ChangeMLC(300);
        ASSERT_EQ(fld.MLC.NLeaves, 60);
        for (int32_t i = 0; i < 60; ++i) {
            fld.MLC.bA[static_cast<size_t>(i)] = 0.01 * ((f * 7 + i * 13) % 500) - 1.0 + 1e-9 * i;
            fld.MLC.bB[static_cast<size_t>(i)] = 0.01 * ((f * 11 + i * 5) % 500) - 1.0;
        }
    }
    m.nBeams = m.GetNumberOfBeams();
}

// A Clinac 2300 photon project with three notes, two beams (an arc of two
// control points and a static field with a cone), a 60-leaf MLC and every
// optional value away from its default. Values are exact at the decimals
// the file keeps.
inline void BuildGoldenProject(voren::TProject& p) {
    using voren::Segments;
    p.Notes = {"Arc and cone test plan", "Prescription: dose=2 Gy", ""};
    p.SimProcs = 8;
    p.ProcPerField = 4;
    p.InvalidDose = 1;

    voren::TMachine& m = p.Linac();
    m.EnergyList.Select(1);
    m.VRIFOnTarget = true;
    m.exSID = 100.0;
    m.CommonIso = {0.5, -1.25, 2.0};
    m.Beam.Particle = 1;
    m.Beam.Einitial = 6.125;
    m.Beam.eFWHM = 0.25;
    m.Beam.Radius = 0.075;
    m.Beam.rFWHM = 0.1;
    m.Beam.PSFname = "external-source";
    ASSERT_TRUE(m.AddField());
    ASSERT_TRUE(m.AddField());
    for (int32_t f = 0; f < 3; ++f) {
        voren::TField& fld = m.Field(f);
        fld.ChangeMLC(300);
        ASSERT_EQ(fld.MLC.NLeaves, 60);
        for (int32_t i = 0; i < 60; ++i) {
            fld.MLC.bA[static_cast<size_t>(i)] = 0.125 * (i % 9) - 0.5 + 0.00000001 * i + f;
            fld.MLC.bB[static_cast<size_t>(i)] = 1.23456789 - 0.0625 * (i % 7) + f;
        }
        fld.IsoPos = {0.5, -1.25, 2.0};
        fld.simStatus = f;
    }
    // Beam 0: an arc of two control points; beam 1: a static field with a cone.
    m.Field(0).beamg = 0;
    m.Field(1).beamg = 0;
    m.Field(2).beamg = 1;
    m.Field(0).weight = 0.5;
    m.Field(1).weight = 0.5;
    m.Field(2).weight = 1.0;
    m.Field(0).bdose = 150.0;
    m.Field(1).bdose = 150.0;
    m.Field(2).bdose = 75.25;
    m.Field(0).Direction = {10.0, 180.5, 0.0};
    m.Field(1).Direction = {10.0, 220.0, 0.0};
    m.Field(2).Direction = {0.0, 90.0, 15.0};
    m.Field(0).Jaws.Move(4.0, 4.5, 6.0, 6.25);
    m.Field(1).Jaws.Move(4.0, 4.5, 6.0, 6.25);
    m.Field(2).Jaws.Move(2.5, 2.5, 2.5, 2.5);
    voren::TRSCone& cone = m.Field(2).RSCone;
    cone.Code = 3;
    cone.Name = "Cone-12.5mm";
    cone.Top = 60.25;
    cone.Len = 12.5;
    cone.NomAp = 1.25;
    m.nBeams = m.GetNumberOfBeams();
    m.actF = 2;
    m.ocuAppl = true;
    m.PlanUID = "1.2.826.0.1.3680043.2.1125.7";
    m.PlanName = "Arc+Cone";
    m.PlanFractions = 30;

    p.Patient.Model = voren::pmPhantom;
    p.Patient.Sigma = 1.5;
    voren::TPhantom& ph = p.Patient.Phantom;
    ph.SSD = 90.0;
    ph.refX = 0.25;
    ph.refY = -0.5;
    ph.refZ = 10.0;
    ph.Xmin = -15.125;
    ph.Xmax = 15.125;
    ph.Ymin = -12.5;
    ph.Ymax = 12.5;
    ph.Zmin = 0.25;
    ph.Zmax = 30.25;
    ph.Nx = 121;
    ph.Ny = 100;
    ph.Nz = 60;
    ph.zShift = true;

    auto& s1 = p.SimData.Setup(Segments::s1);
    s1.Active = false;
    s1.Simulated = true;
    s1.Calculated = true;
    s1.Seed1 = 12345;
    s1.Seed2 = 67890;
    s1.StopMode = 2;
    s1.nHistories = 250000000.0;
    s1.tTime = 86400.0;
    s1.tRefresh = 120;
    s1.Splitting = {true, 2, 2, 20};
    auto& s2 = p.SimData.Setup(Segments::s2);
    s2.Active = true;
    s2.Seed1 = 2147483562;
    s2.Seed2 = 2147483398;
    s2.StopMode = 1;
    s2.nHistories = 1e12;
    s2.tTime = 7200.0;
    s2.tRefresh = 30;
    s2.Splitting = {true, 7, 2, 32};
    s2.Eabs = {200000.0, 10000.0, 200000.0};
    auto& s3 = p.SimData.Setup(Segments::s3);
    s3.Active = true;
    s3.StopMode = 3;
    s3.SimEngine = 1;
    s3.Coarse = true;
    s3.Eabs = {100000.0, 5000.0, 100000.0};
}

} // namespace vproj
