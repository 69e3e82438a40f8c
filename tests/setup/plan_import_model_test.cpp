// The plan import against RT Plans written by tools/make_rtplan_fixtures.py.
#include "dose/PatientAxes.h"
#include "dose/Volume.h"
#include "geometry/DicomHelpers.h"
#include "geometry/PatientFrame.h"
#include "model/Format.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "setup/PlanImportModel.h"
#include "setup/SRSConeModel.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace voren;

namespace {

fs::path Plan(const std::string& name) { return vtest::fixturesDir() / "rtplan" / name; }

struct Line {
    KindOfOutput kind;
    std::string text;
};

// A CT of 40 x 40 x 40 cm about the origin whose orientation is that of the
// CT import for the given image cosines and position.
std::unique_ptr<TVolume> CT(std::array<double, 4> cos = {1, 0, 0, 1}, bool feetFirst = false) {
    auto v = std::make_unique<TVolume>("", "ct");
    v->xMin = v->yMin = v->zMin = -20;
    v->xMax = v->yMax = v->zMax = 20;
    v->resX = v->resY = v->resZ = 0.2;
    const double s1 = (cos[0] * cos[3] < 0 || cos[2] * cos[1] < 0) ? -1 : 1;
    v->vTransform.Orientation = {cos[0], cos[1], s1, cos[2], cos[3], feetFirst ? -1.0 : 1.0};
    return v;
}

class PlanImport : public ::testing::Test {
protected:
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
    TProject p{"Case1", "Case 1", "", 7, 2};
    std::vector<Line> lines;
    std::unique_ptr<TVolume> ct = CT();
    std::vector<VORENMessage> sent;
    MessageManager::Subscription sub =
        MessageManager::Default().Subscribe([this](const VORENMessage& m) { sent.push_back(m); });

    std::unique_ptr<PlanImportModel> Model(const std::string& name, bool macro = false) {
        auto m = std::make_unique<PlanImportModel>(p, [this](KindOfOutput k, const std::string& t) {
            lines.push_back({k, t});
        });
        m->PlanFileName = Plan(name).string();
        m->CTVol = ct.get();
        m->Macro = macro;
        return m;
    }
    bool Said(const std::string& part) const {
        for (const Line& l : lines)
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }
    double WeightSum() const {
        double w = 0;
        for (int32_t i = 0; i < p.Linac().nFields(); ++i) w += p.Linac().Field(i).weight;
        return w;
    }
};

// ---- checks ----

TEST_F(PlanImport, CheckPlanPerFixture) {
    const struct {
        const char* file;
        bool ok;
        const char* message; // a line the checks write ("" none expected)
        KindOfOutput kind;
    } cases[] = {
        {"static_mlc60.dcm", true, "", koText},
        {"rtplan.dcm", true, "Warning: The imported linac manufacturer (Linac co.) does not match \rthe linac model",
         koWarning},
        {"setup_single.dcm", true,
         "Warning: There are 1 fields in the plan uncorrectly indentified as type TREATMENT. Those fields will be "
         "discarded",
         koWarning},
        {"mixed_energy.dcm", false,
         "Error: The plan contains beams with different nominal energy. The plan cannot be imported.", koError},
        {"cp3000.dcm", true, "", koText},
        {"cp3001.dcm", false,
         "Error: The number of control points exceeds the maximum allowed. The plan will be not imported", koError},
        {"iso_out.dcm", true,
         "Warning: The Isocenter position is out the CT volume \rand will be relocated at position (0,0,0)", koWarning},
        {"nojaws.dcm", false, "Error: The plan has no jaw positions. The plan will be not imported", koError},
        // A beam with a Y device whose first control point lacks Y, and one
        // without an X device whose control point 1 lists X: broken, not open.
        {"nojaws_y.dcm", false, "Error: The plan has no jaw positions. The plan will be not imported",
         koError},
        {"nojaws_listed.dcm", false, "Error: The plan has no jaw positions. The plan will be not imported",
         koError},
        {"electron.dcm", false, "", koText}, // 9 MeV is not in the list: an error line, the checks go on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        lines.clear();
        auto m = Model(c.file);
        m->ResetPlanDialog();
        ASSERT_TRUE(m->Decode());
        m->InvertJawSigns();
        const bool ok = m->CheckPlan();
        if (std::string(c.file) == "electron.dcm") {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(Said("Warning: The nominal energy of the imported plan 0 (9.0 MV/MeV) is not supported"));
            EXPECT_EQ(lines.back().kind, koError);
            continue;
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(m->ImportOk, c.ok);
        if (*c.message) {
            bool found = false;
            for (const Line& l : lines)
                if (l.text.find(c.message) == 0 && l.kind == c.kind) found = true;
            EXPECT_TRUE(found) << c.message;
        } else {
            for (const Line& l : lines) EXPECT_NE(l.kind, koError) << l.text;
        }
    }
}

TEST_F(PlanImport, IsocentreOnTheBoundIsInside) {
    const T3DFPoint iso = PatientFrame::FromVolume(*ct).ToModel({10, -20, 30});
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        lines.clear();
        ct->xMax = side == 0 ? iso.X : iso.X - 1e-6; // on the bound, then just beyond it
        auto m = Model("static_mlc60.dcm");
        ASSERT_TRUE(m->DecodePlan());
        EXPECT_EQ(m->IsoReset, side == 1);
        EXPECT_EQ(Said("Warning: The Isocenter position is out the CT volume"), side == 1);
    }
}

TEST_F(PlanImport, SetupOnlyPlanHasNoTreatmentBeams) {
    auto m = Model("setup_single.dcm");
    m->ResetPlanDialog();
    ASSERT_TRUE(m->Decode());
    for (auto& b : m->dp->Attrib.Beams) b->DeliveryType = "SETUP";
    EXPECT_FALSE(m->CheckPlan());
    EXPECT_TRUE(Said("Error: No treatment beams were found in the plan. The plan will be not imported"));
}

TEST_F(PlanImport, RelabelledBeamIsNotImported) {
    auto m = Model("setup_single.dcm");
    ASSERT_TRUE(m->DecodePlan());
    EXPECT_EQ(m->badfields, 1);
    EXPECT_EQ(m->FieldCount(1), 1); // the 4-point beam only, static: one field
    ASSERT_TRUE(m->DoImport(0));
    EXPECT_EQ(p.Linac().nFields(), 1);
    EXPECT_EQ(p.Linac().nBeams, 1);
}

TEST_F(PlanImport, CorruptPlanRefusedOnBothPaths) {
    for (bool macro : {false, true}) {
        lines.clear();
        auto m = Model("rtplan_truncated.dcm", macro);
        EXPECT_FALSE(m->DecodePlan());
        EXPECT_FALSE(m->ImportOk);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].kind, koError);
        // The macro console has no decoding log: the decoder's reason follows.
        EXPECT_EQ(lines[0].text, macro ? "Error: The file is not a DICOM RTPLAN formatted file! (The file is not DICOM "
                                         "or is corrupt)"
                                       : "Error: The file selected is not a DICOM RTPLAN formatted file or it is "
                                         "corrupt!");
    }
}

TEST_F(PlanImport, ZeroMetersetGivesEveryBeamOne) {
    auto m = Model("two_beams.dcm");
    m->ResetPlanDialog();
    ASSERT_TRUE(m->Decode());
    for (auto& d : m->dp->Attrib.BeamDose) d.Meterset = 0;
    m->InvertJawSigns();
    ASSERT_TRUE(m->MatchMLCModel());
    ASSERT_TRUE(m->CheckPlan());
    EXPECT_TRUE(Said("Warning: The total reference dose of the plan is zero or negative.\n\rIt will be set to 1.0"));
    ASSERT_TRUE(m->DoImport(0));
    ASSERT_EQ(p.Linac().nFields(), 2); // two static beams
    EXPECT_DOUBLE_EQ(p.Linac().Field(0).weight, 0.5);
    EXPECT_DOUBLE_EQ(p.Linac().Field(1).weight, 0.5);
}

// ---- MLC match ----

TEST_F(PlanImport, MLCMatchInteractiveAndMacro) {
    const struct {
        const char* file;
        int32_t linac;
        bool macro;
        int32_t code;
        bool ok;
        std::vector<std::string> names;
    } cases[] = {
        {"static_mlc60.dcm", 7, false, 0, true, {"Millennium 120 MLC", "HD 120 MLC"}},
        {"static_mlc60.dcm", 7, true, 300, true, {"Millennium 120 MLC", "HD 120 MLC"}},
        {"static_mlc60.dcm", 7, true, 400, true, {"Millennium 120 MLC", "HD 120 MLC"}},
        {"static_mlc60.dcm", 7, true, 100, false, {"Millennium 120 MLC", "HD 120 MLC"}},
        {"mlc26.dcm", 7, false, 0, true, {"MLC-52"}},
        {"mlc40.dcm", 7, false, 0, false, {}},
        {"mlc40.dcm", 2, false, 0, true, {"40-pairs"}},
        {"mlc40.dcm", 2, true, 1, true, {"40-pairs"}},
        {"electron.dcm", 7, true, 300, true, {"None"}},
        {"rtplan.dcm", 7, true, 300, true, {"None"}}, // no leaves: no MLC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.macro ? " macro" : ""));
        lines.clear();
        ASSERT_TRUE(p.ReCreateLinac(c.linac, 2));
        auto m = Model(c.file, c.macro);
        m->AutoCode = c.code;
        m->ResetPlanDialog();
        ASSERT_TRUE(m->Decode());
        EXPECT_EQ(m->MatchMLCModel(), c.ok);
        EXPECT_EQ(m->CandidateNames, c.names);
        EXPECT_EQ(Said("Error: None of the supported MLC models matches the one in the plan."), !c.ok);
        if (c.names == std::vector<std::string>{"None"}) { EXPECT_EQ(m->AutoCode, 0); }
    }
}

// ---- import ----

TEST_F(PlanImport, StaticPlanWithFactorThree) {
    auto m = Model("static_mlc60.dcm");
    ASSERT_TRUE(m->DecodePlan());
    EXPECT_EQ(m->ControlPointTotal(), 6);
    m->cpf = 3;
    ASSERT_TRUE(m->DoImport(300));
    const TMachine& L = p.Linac();
    ASSERT_EQ(L.nFields(), 2 * (3 * 2 + 1));
    EXPECT_EQ(L.nBeams, 2);
    EXPECT_NEAR(WeightSum(), 1.0, 1e-12);
    EXPECT_EQ(L.Field(6).weight, 0.0); // last point of beam 1
    EXPECT_EQ(L.Field(13).weight, 0.0);
    // Beam meterset 100 against 50, equal steps.
    EXPECT_NEAR(L.Field(0).weight / L.Field(7).weight, 2.0, 1e-12);
    EXPECT_EQ(L.Field(7).beamg, 1);
    EXPECT_EQ(L.Field(7).Direction.G, 90.0);
    EXPECT_EQ(L.Field(0).Direction.T, 0.0); // the plan's couch 0
    EXPECT_EQ(L.Field(0).bdose, 100.0);
    EXPECT_EQ(L.Field(0).MLC.Code, 300);
    // Leaves: bank B -(-10 - k - 0.1 i) / 10, bank A (20 + k + 0.1 i) / 10, k the
    // control point; the sub-steps of 0 -> 1 at 0, 1/3, 2/3.
    for (int s = 0; s < 3; ++s) {
        EXPECT_NEAR(L.Field(s).MLC.bB[5], (10 + 0.5 + s / 3.0) / 10, 1e-9);
        EXPECT_NEAR(L.Field(s).MLC.bA[5], (20 + 0.5 + s / 3.0) / 10, 1e-9);
    }
    EXPECT_NEAR(L.Field(6).MLC.bB[0], 1.2, 1e-9);
    // Jaws: distances from the axis.
    EXPECT_DOUBLE_EQ(L.Field(0).Jaws.x1, 10.0);
    EXPECT_DOUBLE_EQ(L.Field(0).Jaws.y1, 10.0);
    EXPECT_DOUBLE_EQ(L.Field(0).Jaws.y2, 10.0);
    // Isocentre (10, -20, 30) mm through the CT's frame.
    const T3DFPoint iso = PatientFrame::FromVolume(*ct).ToModel({10, -20, 30});
    EXPECT_DOUBLE_EQ(L.Field(3).IsoPos.X, iso.X);
    EXPECT_DOUBLE_EQ(L.Field(3).IsoPos.Y, iso.Y);
    EXPECT_DOUBLE_EQ(L.Field(3).IsoPos.Z, iso.Z);
    // Dynamic: the fast engine for s2, s2e and s3; the project changed.
    for (size_t s = 1; s <= 3; ++s) EXPECT_EQ(p.SimData.SimSetups[s].SimEngine, 1);
    EXPECT_EQ(p.SimData.SimSetups[0].SimEngine, 0);
    EXPECT_TRUE(p.Changed);
    EXPECT_EQ(p.InvalidDose, 1);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().MsgCode, 1047);
    EXPECT_EQ(sent.back().Param1, 1);
    EXPECT_EQ(sent.back().dParam1, 0.0);
    EXPECT_EQ(L.PlanName, m->dp->Attrib.ID);
    EXPECT_EQ(L.PlanFractions, 30);
    EXPECT_EQ(L.PlanUID, dicom::UIDToString(m->dp->cAttrib.IUID));
}

// Beams whose control points change only the cumulative meterset are one field
// each: the plan stays static (editable, the main engine kept), weighted by
// the beam metersets 120 and 80, the couch at the plan's 0. An arc of two
// points stays dynamic.
TEST_F(PlanImport, StaticBeamsAreOneFieldEach) {
    struct Case {
        const char* file;
        int32_t fields, beams;
        bool dynamic;
    };
    for (const Case& c : {Case{"static_fields.dcm", 2, 2, false}, Case{"arc_2cp.dcm", 2, 1, true}}) {
        SCOPED_TRACE(c.file);
        TProject q{"Case2", "Case 2", "", 7, 2};
        PlanImportModel m(q, [this](KindOfOutput k, const std::string& t) { lines.push_back({k, t}); });
        m.PlanFileName = Plan(c.file).string();
        m.CTVol = ct.get();
        ASSERT_TRUE(m.DecodePlan());
        EXPECT_EQ(m.FieldCount(1), c.fields);
        EXPECT_EQ(m.FieldCount(4), c.dynamic ? 5 : 2) << "a static beam is not multiplied";
        ASSERT_TRUE(m.DoImport(300));
        const TMachine& L = q.Linac();
        ASSERT_EQ(L.nFields(), c.fields);
        EXPECT_EQ(L.nBeams, c.beams);
        EXPECT_EQ(L.IsPlanDynamic(), c.dynamic);
        for (size_t s = 1; s <= 3; ++s) EXPECT_EQ(q.SimData.SimSetups[s].SimEngine, c.dynamic ? 1 : 0);
        for (int32_t i = 0; i < L.nFields(); ++i) {
            EXPECT_EQ(L.Field(i).Direction.T, 0.0) << i;
            EXPECT_EQ(L.Field(i).MLC.bB[0], 3.0) << i; // leaves -30 and 40 mm
            EXPECT_EQ(L.Field(i).MLC.bA[59], 4.0) << i;
        }
        if (c.dynamic) continue;
        EXPECT_NEAR(L.Field(0).weight, 120.0 / 200, 1e-12);
        EXPECT_NEAR(L.Field(1).weight, 80.0 / 200, 1e-12);
        EXPECT_EQ(L.Field(0).Direction.G, 0.0);
        EXPECT_EQ(L.Field(1).Direction.G, 90.0);
        EXPECT_EQ(L.Field(1).beamg, 1);
        const std::vector<std::string> log = m.BuildLog();
        EXPECT_EQ(std::count(log.begin(), log.end(), "Rotations (collimator, gantry, table) [deg]: 0.00 90.00 0.00"), 1);
    }
}

TEST_F(PlanImport, FinalWeightsNormalisedPerBeam) {
    auto m = Model("weights_1_100.dcm");
    ASSERT_TRUE(m->DecodePlan());
    ASSERT_TRUE(m->DoImport(0));
    const TMachine& L = p.Linac();
    ASSERT_EQ(L.nFields(), 6);
    EXPECT_NEAR(L.GetTotalWeight(0), 0.5, 1e-12);
    EXPECT_NEAR(L.GetTotalWeight(1), 0.5, 1e-12);
    EXPECT_NEAR(L.Field(0).weight, L.Field(3).weight, 1e-12);
}

// The arc's second point gives the gantry and the meterset only.
TEST_F(PlanImport, AbsentValuesTakeTheFirstPoint) {
    auto m = Model("arc_2cp.dcm");
    ASSERT_TRUE(m->DecodePlan());
    ASSERT_TRUE(m->DoImport(300));
    const TMachine& L = p.Linac();
    ASSERT_EQ(L.nFields(), 2);
    EXPECT_EQ(L.Field(0).Direction.G, 200.0);
    EXPECT_EQ(L.Field(1).Direction.G, 160.0);
    EXPECT_EQ(L.Field(1).Direction.C, L.Field(0).Direction.C);
    EXPECT_EQ(L.Field(1).Jaws.x1, 10.0);
    EXPECT_EQ(L.Field(1).Jaws.y2, 10.0);
    EXPECT_EQ(L.Field(1).MLC.bA[7], 4.0);
    EXPECT_EQ(L.Field(1).IsoPos.X, L.Field(0).IsoPos.X);
    EXPECT_EQ(L.Field(0).weight, 1.0);
    EXPECT_EQ(L.Field(1).weight, 0.0);
}

// Control points list only the jaw pairs that move: each pair is the one last
// listed, its sign turned once, in the fields, the decoding log and the preview.
TEST_F(PlanImport, JawPairsListedApartKeepTheirSigns) {
    const struct {
        int32_t k;
        double x1, x2, y1, y2;
    } cases[] = {
        {0, 5.0, 5.0, 6.0, 4.0}, // ASYMX [-50, 50], ASYMY [-60, 40]
        {1, 5.0, 5.0, 4.5, 2.5}, // ASYMY [-45, 25] and MLCX, no ASYMX
        {2, 3.0, 3.5, 4.5, 2.5}, // ASYMX [-30, 35] and MLCX, no ASYMY
        {3, 3.0, 3.5, 4.5, 2.5}, // MLCX only
    };
    auto m = Model("jaws_partial.dcm");
    ASSERT_TRUE(m->DecodePlan());
    const std::vector<std::string> log = m->BuildLog();
    std::vector<std::string> logged;
    for (const std::string& l : log)
        if (l.rfind("Jaws (x1,x2,y1,y2) [cm]:", 0) == 0) logged.push_back(l);
    ASSERT_TRUE(m->DoImport(300));
    const TMachine& L = p.Linac();
    ASSERT_EQ(L.nFields(), 4);
    ASSERT_EQ(logged.size(), 3u); // the last point is not logged
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        const TJaws& j = L.Field(c.k).Jaws;
        EXPECT_DOUBLE_EQ(j.x1, c.x1);
        EXPECT_DOUBLE_EQ(j.x2, c.x2);
        EXPECT_DOUBLE_EQ(j.y1, c.y1);
        EXPECT_DOUBLE_EQ(j.y2, c.y2);
        if (c.k < 3) {
            EXPECT_EQ(logged[size_t(c.k)],
                      "Jaws (x1,x2,y1,y2) [cm]:" + Format("%3.2f %3.2f %3.2f %3.2f", {c.x1, c.x2, c.y1, c.y2}));
        }
        // Preview on 400 x 400 pixels (10 per cm), seen from the source: the
        // region beyond y1 ends y1 below the centre, the one beyond y2 y2 above it.
        const auto shapes = m->PreviewOf(0, c.k, 400, 400);
        ASSERT_GE(shapes.size(), 4u);
        EXPECT_NEAR(shapes[0].Corners[2][1], 200 + 10 * c.y1, 1e-9);
        EXPECT_NEAR(shapes[1].Corners[0][1], 200 - 10 * c.y2, 1e-9);
    }
}

// A beam without any X (Y) jaw device, as an Elekta Agility head's whose
// devices are ASYMY and MLCX: the pair is open to the widest opening on both
// sides, with a warning in the decoding log and, in macro mode, on the console.
TEST_F(PlanImport, BeamWithoutAJawDeviceGetsThePairOpen) {
    const struct {
        const char* file;
        const char* warning;
        std::array<std::array<double, 4>, 3> jaws; // x1, x2, y1, y2 per field
    } cases[] = {
        // ASYMY [-60, 40], then [-45, 25]; the last point lists MLCX only.
        {"agility.dcm",
         "Warning: Beam 1 has no X jaws in the plan. They are set open at \u00B120.0 cm",
         {{{20, 20, 6, 4}, {20, 20, 4.5, 2.5}, {20, 20, 4.5, 2.5}}}},
        // ASYMX [-50, 30] at the first point.
        {"no_y_jaws.dcm",
         "Warning: Beam 1 has no Y jaws in the plan. They are set open at \u00B120.0 cm",
         {{{5, 3, 20, 20}, {5, 3, 20, 20}, {5, 3, 20, 20}}}},
    };
    // Stands in for the main window, which saves the project the macro imported into.
    MessageManager::Subscription saver = MessageManager::Default().Subscribe([](const VORENMessage& msg) {
        if (msg.MsgCode == msg::SaveRequest) AnswerVorenRequest(true);
    });
    for (const auto& c : cases)
        for (bool macro : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (macro ? " macro" : ""));
            lines.clear();
            ASSERT_TRUE(p.ReCreateLinac(2, 2)); // Elekta, its 40-pair MLC has code 1
            auto m = Model(c.file, macro);
            m->AutoCode = 1;
            if (macro) { // the order of import.plan
                m->ResetPlanDialog();
                ASSERT_TRUE(m->Decode());
                ASSERT_TRUE(m->MatchMLCModel());
                ASSERT_TRUE(m->CheckPlan());
                EXPECT_FALSE(m->DetectSRS());
                m->InvertJawSigns();
            } else {
                ASSERT_TRUE(m->DecodePlan());
            }
            for (const Line& l : lines) EXPECT_NE(l.kind, koError) << l.text;
            int said = 0;
            for (const Line& l : lines)
                if (l.text == c.warning) {
                    ++said;
                    EXPECT_EQ(l.kind, koWarning);
                }
            EXPECT_EQ(said, macro ? 1 : 0); // the console; the dialog shows the log
            const std::vector<std::string> log = m->BuildLog();
            EXPECT_NE(std::find(log.begin(), log.end(), c.warning), log.end());
            std::vector<std::string> logged;
            for (const std::string& l : log)
                if (l.rfind("Jaws (x1,x2,y1,y2) [cm]:", 0) == 0) logged.push_back(l);
            ASSERT_EQ(logged.size(), 2u); // the last point is not logged
            ASSERT_TRUE(m->DoImport(1));
            const TMachine& L = p.Linac();
            ASSERT_EQ(L.nFields(), 3);
            for (size_t k = 0; k < 3; ++k) {
                SCOPED_TRACE(k);
                const auto& w = c.jaws[k];
                const TJaws& j = L.Field(int32_t(k)).Jaws;
                EXPECT_DOUBLE_EQ(j.x1, w[0]);
                EXPECT_DOUBLE_EQ(j.x2, w[1]);
                EXPECT_DOUBLE_EQ(j.y1, w[2]);
                EXPECT_DOUBLE_EQ(j.y2, w[3]);
                EXPECT_TRUE(j.Validate());
                EXPECT_EQ(L.Field(int32_t(k)).MLC.Code, 1);
                if (k < 2) {
                    EXPECT_EQ(logged[k], "Jaws (x1,x2,y1,y2) [cm]:" +
                                             Format("%3.2f %3.2f %3.2f %3.2f", {w[0], w[1], w[2], w[3]}));
                }
                // Preview on 400 x 400 pixels (10 per cm): the left region ends x1 left of the centre.
                const auto shapes = m->PreviewOf(0, int32_t(k), 400, 400);
                ASSERT_GE(shapes.size(), 4u);
                EXPECT_NEAR(shapes[2].Corners[1][0], 200 - 10 * w[0], 1e-9);
                EXPECT_NEAR(shapes[0].Corners[2][1], 200 + 10 * w[2], 1e-9);
            }
            EXPECT_NEAR(WeightSum(), 1.0, 1e-12);
        }
}

// Beam Meterset is optional: a beam without one keeps its fields' relative
// weights and weighs as the mean of the other beams, with a warning.
TEST_F(PlanImport, BeamWithoutMetersetKeepsItsRelativeWeights) {
    auto m = Model("no_meterset.dcm");
    ASSERT_TRUE(m->DecodePlan());
    EXPECT_TRUE(Said("Warning: Beam 2 has no meterset in the plan. Its fields keep their relative weights and the "
                     "beam is weighted as the mean of the other beams (60.0 MU)"));
    for (const Line& l : lines) EXPECT_NE(l.kind, koError) << l.text;
    ASSERT_TRUE(m->DoImport(0));
    const TMachine& L = p.Linac();
    ASSERT_EQ(L.nBeams, 3);
    ASSERT_EQ(L.nFields(), 1 + 3 + 1); // static beams 1 and 3, the arc 2
    EXPECT_NEAR(WeightSum(), 1.0, 1e-12);
    // Beam metersets 100, (60), 20.
    EXPECT_NEAR(L.GetTotalWeight(0) / L.GetTotalWeight(1), 100.0 / 60.0, 1e-12);
    EXPECT_NEAR(L.GetTotalWeight(2) / L.GetTotalWeight(1), 20.0 / 60.0, 1e-12);
    // Within beam 2: cumulative weights 0, 0.25, 1.
    EXPECT_NEAR(L.Field(2).weight / L.Field(1).weight, 3.0, 1e-12);
    EXPECT_EQ(L.Field(3).weight, 0.0);
    EXPECT_DOUBLE_EQ(L.Field(1).bdose, 60.0);
}

TEST_F(PlanImport, StereotacticArcsCrossingZero) {
    for (const char* file : {"srs_cw.dcm", "srs_cc.dcm"}) {
        SCOPED_TRACE(file);
        const bool cw = std::string(file) == "srs_cw.dcm";
        auto m = Model(file);
        ASSERT_TRUE(m->DecodePlan());
        EXPECT_TRUE(m->SRSfound);
        m->SRScp = 10 - 1; // 10 points per arc in the cone dialog
        m->SRSCone0 = PlanCone{60, 12, 1.0};
        ASSERT_TRUE(m->DoImport(0));
        const TMachine& L = p.Linac();
        ASSERT_EQ(L.nFields(), 20);
        for (int arc = 0; arc < 2; ++arc) {
            const double g0 = (arc == 0) == cw ? 350 : 10;
            const double step = ((arc == 0) == cw ? 20.0 : -20.0) / 9;
            for (int s = 0; s < 10; ++s) {
                const TField& f = L.Field(arc * 10 + s);
                double want = std::fmod(g0 + step * s + 360, 360.0);
                EXPECT_NEAR(f.Direction.G, want, 1e-9) << arc << " " << s;
                EXPECT_GE(f.Direction.G, 0.0);
                EXPECT_LT(f.Direction.G, 360.0);
                EXPECT_EQ(f.RSCone.Code, 1);
                EXPECT_EQ(f.RSCone.Top, 60.0);
                EXPECT_EQ(f.RSCone.NomAp, 1.0);
            }
        }
    }
}

TEST_F(PlanImport, MacroStereotacticSubSteps) {
    auto m = Model("srs_cw.dcm", true);
    ASSERT_TRUE(m->DecodePlan());
    EXPECT_EQ(m->SRScp, 9); // average 2 points: at least 10 per arc
    EXPECT_TRUE(Said("SRS cone found"));
    EXPECT_TRUE(Said("   Source to cone distance [cm]: 62.5"));
    EXPECT_TRUE(Said("   Nominal aperture at isocenter [cm]: 0.40"));
}

TEST_F(PlanImport, FieldLimit) {
    auto m = Model("vmat178.dcm");
    ASSERT_TRUE(m->DecodePlan());
    EXPECT_EQ(m->ControlPointTotal(), 178);
    EXPECT_EQ(m->FieldCount(16), 16 * 177 + 1);
    EXPECT_TRUE(m->FactorAllowed(16));
    EXPECT_FALSE(m->FactorAllowed(17)); // 3010
    EXPECT_FALSE(m->FactorAllowed(0));
    m->cpf = 17;
    const int32_t before = p.Linac().nFields();
    EXPECT_FALSE(m->DoImport(300));
    EXPECT_EQ(p.Linac().nFields(), before);
    m->cpf = 16;
    ASSERT_TRUE(m->DoImport(300));
    EXPECT_EQ(p.Linac().nFields(), 2833);
    EXPECT_NEAR(WeightSum(), 1.0, 1e-9);
    // VMAT: leaves interpolated, the gantry of the control point kept.
    EXPECT_EQ(p.Linac().Field(1).Direction.G, p.Linac().Field(0).Direction.G);
    EXPECT_NEAR(p.Linac().Field(8).MLC.bB[0], (10 + 0.5) / 10, 1e-9);
}

TEST_F(PlanImport, AbortLeavesTheProjectUntouched) {
    auto m = Model("static_mlc60.dcm", true);
    m->AutoCode = 300;
    ASSERT_TRUE(m->DecodePlan());
    const int32_t before = p.Linac().nFields();
    p.Changed = false;
    EXPECT_THROW(m->DoImport(300, [] { throw MacroAborted(); }), MacroAborted);
    EXPECT_EQ(p.Linac().nFields(), before);
    EXPECT_FALSE(p.Changed);
}

// The plan's DICOM reference data go with the project file that holds the
// plan: the import leaves the folder's file as it is and gives the data to
// the project, whose next save writes them; a read of the project file
// drops them with the plan.
TEST_F(PlanImport, ReferenceDataGoWithTheProjectsNextSave) {
    p.Path = dir.path().string();
    ASSERT_TRUE(p.SaveToFile());
    dicom::DICOMInternalData old = dicom::DefaultDICOMInternalData();
    old.ixPatientLName = "Before";
    old.ixFrameUID = "1.2.3.4";
    ASSERT_TRUE(dicom::SaveDICOMInternalData(dir.path() / p.Id, old));
    const std::string oldFile = vtest::readFile(dicom::DICOMInternalDataFile(dir.path() / p.Id));
    const std::string oldProject = vtest::readFile(p.Filename);
    auto m = Model("static_mlc60.dcm");
    ASSERT_TRUE(m->DecodePlan());
    ASSERT_TRUE(m->DoImport(300));
    EXPECT_EQ(vtest::readFile(dicom::DICOMInternalDataFile(dir.path() / p.Id)), oldFile);
    EXPECT_EQ(vtest::readFile(p.Filename), oldProject);
    ASSERT_TRUE(dicom::HasPendingDICOMInternalData(p));
    dicom::DICOMInternalData d;
    ASSERT_TRUE(dicom::LoadProjectDICOMInternalData(p, d));
    // The project's patient and CT stay; the plan is the one imported.
    EXPECT_EQ(d.ixPatientLName, "Before");
    EXPECT_EQ(d.ixFrameUID, "1.2.3.4");
    EXPECT_EQ(d.ixPlanIns, dicom::UIDToDotted(m->dp->cAttrib.IUID));
    EXPECT_EQ(d.ixPlanSOP, "1.2.840.10008.5.1.4.1.1.481.5");
    EXPECT_EQ(d.ixPlanFrame, Format("%d", {CurrentFrameRule}));

    ASSERT_TRUE(p.SaveToFile());
    EXPECT_FALSE(dicom::HasPendingDICOMInternalData(p));
    dicom::DICOMInternalData saved;
    ASSERT_TRUE(dicom::LoadDICOMInternalData(dir.path() / p.Id, saved));
    EXPECT_EQ(dicom::DICOMInternalDataText(saved), dicom::DICOMInternalDataText(d));

    // Imported again and read over: the data go with the plan.
    auto again = Model("static_fields.dcm");
    ASSERT_TRUE(again->DecodePlan());
    ASSERT_TRUE(again->DoImport(300));
    ASSERT_TRUE(dicom::HasPendingDICOMInternalData(p));
    ASSERT_TRUE(p.LoadFromFile(p.Filename));
    EXPECT_FALSE(dicom::HasPendingDICOMInternalData(p));
    EXPECT_EQ(p.Linac().PlanUID, dicom::UIDToString(m->dp->cAttrib.IUID));
    ASSERT_TRUE(p.SaveToFile());
    ASSERT_TRUE(dicom::LoadDICOMInternalData(dir.path() / p.Id, saved));
    EXPECT_EQ(saved.ixPlanIns, dicom::UIDToDotted(m->dp->cAttrib.IUID));
}

// Without reference data in the folder the plan gives the patient and study.
TEST_F(PlanImport, ReferenceDataOfAProjectWithoutThemComeFromThePlan) {
    p.Path = dir.path().string();
    auto m = Model("static_mlc60.dcm");
    ASSERT_TRUE(m->DecodePlan());
    ASSERT_TRUE(m->DoImport(300));
    EXPECT_FALSE(fs::exists(dicom::DICOMInternalDataFile(dir.path() / p.Id)));
    ASSERT_TRUE(p.SaveToFile());
    dicom::DICOMInternalData d;
    ASSERT_TRUE(dicom::LoadDICOMInternalData(dir.path() / p.Id, d));
    EXPECT_EQ(d.ixPlanIns, dicom::UIDToDotted(m->dp->cAttrib.IUID));
    EXPECT_EQ(d.ixPlanSOP, "1.2.840.10008.5.1.4.1.1.481.5");
    EXPECT_EQ(d.ixStudyUID, dicom::UIDToDotted(m->dp->cAttrib.sUID));
    EXPECT_EQ(d.ixPatientID, m->dp->cAttrib.PatientID);
}

// ---- patient position ----

// A gantry-0 beam of a plan in each position must come from the room's top:
// the source side of the imported field, taken back into patient
// coordinates, is the anatomy the plan's position puts up.
TEST_F(PlanImport, GantryZeroEntersFromAboveInEveryPosition) {
    const struct {
        const char* pos;
        std::array<double, 4> cos; // row x, y; column x, y
        bool feetFirst;
        bool representable;
        double up; // patient y of the room's top: -1 anterior, 1 posterior
    } cases[] = {
        // The cosines plastimatch writes (tests/fixtures/ctseries).
        {"HFS", {1, 0, 0, 1}, false, true, -1},
        {"FFS", {1, 0, 0, 1}, true, true, -1},
        {"HFP", {-1, 0, 0, -1}, false, true, 1},
        {"FFP", {1, 0, 0, 1}, true, true, 1},
        // The cosines scanners write: the CT lies turned half round about the
        // gantry axis (FFS) or as in the room (FFP), never mirrored.
        {"FFS", {-1, 0, 0, 1}, true, true, -1},
        {"FFP", {1, 0, 0, -1}, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        lines.clear();
        ct = CT(c.cos, c.feetFirst);
        auto m = Model(std::string("pos_") + c.pos + ".dcm");
        const bool ok = m->DecodePlan();
        EXPECT_EQ(ok, c.representable);
        if (!c.representable) {
            EXPECT_TRUE(Said(std::string("Error: The patient position of the plan (") + c.pos +
                             ") cannot be represented in the project. The plan will be not imported"));
            continue;
        }
        ASSERT_TRUE(m->DoImport(0));
        const TField& f = p.Linac().Field(0);
        // The engine's beam at gantry G travels along +z at 0, -z at 180.
        ASSERT_TRUE(f.Direction.G == 0 || f.Direction.G == 180) << f.Direction.G;
        const double towardsSource = f.Direction.G == 0 ? -1 : 1;
        const PatientFrame frame = PatientFrame::FromVolume(*ct);
        const T3DFPoint a = frame.ToPatient(f.IsoPos);
        const T3DFPoint b = frame.ToPatient({f.IsoPos.X, f.IsoPos.Y, f.IsoPos.Z + towardsSource});
        EXPECT_NEAR(b.X - a.X, 0, 1e-9);
        EXPECT_NEAR(b.Z - a.Z, 0, 1e-9);
        EXPECT_NEAR((b.Y - a.Y) / 10, c.up, 1e-9);
        // The isocentre is the plan's.
        EXPECT_NEAR(a.X, 60, 1e-9);
        EXPECT_NEAR(a.Y, -40, 1e-9);
        EXPECT_NEAR(a.Z, -90, 1e-9);
    }
}

// On a CT whose image rows run along x a patient lying on the side lies
// turned a quarter round: the position is the cause named.
TEST_F(PlanImport, DecubitusPositionRefused) {
    auto m = Model("pos_HFDR.dcm");
    EXPECT_FALSE(m->DecodePlan());
    EXPECT_TRUE(Said("Error: The plan cannot be represented on the project's CT: its patient position HFDR (lying on "
                     "the side) turns the patient a quarter round about the couch's long axis against the CT's images "
                     "(image orientation 1\\0\\0\\0\\1\\0)"));
}

// ---- against pydicom ----

// Split at blanks and colons.
std::vector<std::string> Words(const std::string& line, char sep) {
    std::vector<std::string> out(1);
    for (char c : line)
        if (c == sep) out.emplace_back();
        else out.back() += c;
    return out;
}

TEST_F(PlanImport, PlanValuesAgreeWithPydicom) {
    std::ifstream in(Plan("pydicom_values.txt"));
    ASSERT_TRUE(in);
    int plans = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const std::vector<std::string> w = Words(line, ' ');
        SCOPED_TRACE(w[0]);
        ASSERT_GE(w.size(), 4u);
        auto m = Model(w[0]);
        m->ResetPlanDialog();
        ASSERT_TRUE(m->Decode());
        const auto& a = m->dp->Attrib;
        std::string id = a.ID;
        while (!id.empty() && id.back() == ' ') id.pop_back();
        EXPECT_EQ(id, w[1]);
        int32_t fractions = 0;
        ASSERT_TRUE(ParseInt(w[2], fractions));
        EXPECT_EQ(a.Fractions, fractions);
        ASSERT_EQ(size_t(a.nbeams), w.size() - 3);
        for (size_t b = 3; b < w.size(); ++b) {
            const std::vector<std::string> v = Words(w[b], ':');
            ASSERT_EQ(v.size(), 4u);
            int32_t number = 0, points = 0;
            double meterset = 0, energy = 0;
            ASSERT_TRUE(ParseInt(v[0], number) && ParseInt(v[1], points) && ParseDouble(v[2], meterset) &&
                        ParseDouble(v[3], energy));
            const auto& beam = *a.Beams[b - 3];
            EXPECT_EQ(beam.Number, number);
            EXPECT_EQ(m->PointsOf(beam), points);
            const double ours = a.MetersetOf(number);
            EXPECT_NEAR(ours == dicom::kPlanNoValue ? 0 : ours, meterset, 1e-3 * std::max(1.0, meterset));
            EXPECT_EQ(beam.CP[0].Energy, energy);
        }
        ++plans;
    }
    EXPECT_GE(plans, 5);
}

// ---- beam modifiers ----

// pydicom's reading of the modifier plans: file -> beam number -> the words
// (wedges, Y2 positions in mm, applicator ID, opening).
std::map<std::string, std::map<int32_t, std::vector<std::string>>> ModifierValues() {
    std::map<std::string, std::map<int32_t, std::vector<std::string>>> out;
    std::ifstream in(Plan("modifier_values.txt"));
    EXPECT_TRUE(in);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const std::vector<std::string> w = Words(line, ' ');
        EXPECT_EQ(w.size(), 8u) << line;
        int32_t beam = 0;
        EXPECT_TRUE(ParseInt(w[1], beam));
        out[w[0]][beam] = std::vector<std::string>(w.begin() + 2, w.end());
    }
    return out;
}

TEST_F(PlanImport, WedgesAreSaidNotRepresented) {
    const auto values = ModifierValues();
    for (const bool macro : {false, true}) {
        for (const char* file : {"wedge30.dcm", "wedge_out.dcm"}) {
            SCOPED_TRACE(std::string(file) + (macro ? " macro" : ""));
            lines.clear();
            auto m = Model(file, macro);
            ASSERT_TRUE(m->DecodePlan());
            // pydicom: "W30:30:IN,IN" for beam 1, no wedge for beam 2.
            const std::vector<std::string> w = Words(values.at(file).at(1)[0], ':');
            ASSERT_EQ(w.size(), 3u);
            EXPECT_EQ(values.at(file).at(2)[0], "-");
            const bool in = w[2].find("IN") != std::string::npos;
            const std::string text = "Warning: Beam 1 (Beam 1): the wedge " + w[0] + " (STANDARD, " + w[1] +
                                     " deg) is not represented: the fields are imported without it";
            int said = 0;
            for (const Line& l : lines) said += l.text == text && l.kind == koWarning;
            EXPECT_EQ(said, in ? 1 : 0);
            std::vector<std::string> notes;
            for (const PlanBeamNote& n : m->Notes) notes.push_back(n.Kind + " " + std::to_string(n.Beam) + " " + n.Text);
            if (in) {
                EXPECT_EQ(notes, std::vector<std::string>{"WEDGE 1 " + text});
            } else {
                EXPECT_TRUE(notes.empty());
            }
            const std::vector<std::string> log = m->BuildLog();
            EXPECT_EQ(std::count(log.begin(), log.end(), text), in ? 1 : 0);
            if (macro) continue; // the macro's import asks the main window to save
            ASSERT_TRUE(m->DoImport(0));
            EXPECT_EQ(p.Linac().nFields(), 2); // two static beams
        }
    }
}

TEST_F(PlanImport, BlocksAndCompensatorsAreSaidNotRepresented) {
    const std::vector<std::string> v = ModifierValues().at("block_compensator.dcm").at(1);
    auto m = Model("block_compensator.dcm");
    ASSERT_TRUE(m->DecodePlan());
    std::vector<std::string> want, got;
    for (const auto& [count, what] : {std::pair{v[4], "blocks"}, std::pair{v[5], "compensators"}})
        want.push_back("Warning: Beam 1 (Beam 1): the beam's " + std::string(what) + " (" + count +
                       ") are not represented: the fields are imported without them");
    for (const Line& l : lines)
        if (l.kind == koWarning && l.text.find("are not represented") != std::string::npos) got.push_back(l.text);
    EXPECT_EQ(got, want);
    ASSERT_EQ(m->Notes.size(), 2u);
    EXPECT_EQ(m->Notes[0].Kind, "BLOCK");
    EXPECT_EQ(m->Notes[1].Kind, "COMPENSATOR");
}

// The Y2 jaw closes from 50 to -45 mm over one control point interval
// (pydicom's values): the fields sample the sweep, and when one field to the
// next is more than a centimetre apart the import says it.
TEST_F(PlanImport, SweepingJawIsSampledOrSaidNotRepresented) {
    const std::vector<std::string> y2mm = Words(ModifierValues().at("jaw_sweep.dcm").at(1)[1], ',');
    ASSERT_EQ(y2mm.size(), 2u);
    double y0 = 0, y1 = 0;
    ASSERT_TRUE(ParseDouble(y2mm[0], y0) && ParseDouble(y2mm[1], y1));
    for (const int32_t factor : {1, 9, 10}) {
        SCOPED_TRACE(factor);
        lines.clear();
        auto m = Model("jaw_sweep.dcm");
        ASSERT_TRUE(m->DecodePlan());
        m->cpf = factor;
        ASSERT_TRUE(m->DoImport(0));
        const TMachine& L = p.Linac();
        ASSERT_EQ(L.nFields(), factor + 1);
        for (int32_t s = 0; s <= factor; ++s)
            EXPECT_NEAR(L.Field(s).Jaws.y2, (y0 + (y1 - y0) * s / factor) / 10, 1e-9) << s;
        const double step = std::fabs(y1 - y0) / 10 / factor;
        const std::string text =
            Format("Warning: Beam 1 (Beam 1): jaw Y2 moves %.1f cm from one field to the next: its motion between "
                   "control points is not represented (increase the control points)",
                   {step});
        bool said = false;
        for (const Line& l : lines) said = said || (l.text == text && l.kind == koWarning);
        EXPECT_EQ(said, step > 1.0);
        bool noted = false;
        for (const PlanBeamNote& n : m->Notes) noted = noted || (n.Kind == "JAWS" && n.Text == text);
        EXPECT_EQ(noted, step > 1.0);
    }
}

// Electron applicators go to the catalogue's applicator of their size; one
// of a size the catalogue lacks is said not represented.
TEST_F(PlanImport, ElectronApplicatorsByTheirSize) {
    TProject e{"E1", "Electrons", "", 7, 1};
    const auto values = ModifierValues();
    const struct {
        const char* file;
        int32_t code; // 0: none matches
        int32_t width, length;
    } cases[] = {
        {"electron_A10.dcm", 1010, 10, 10},
        {"electron_geometry.dcm", 610, 6, 10},
        {"electron_A12.dcm", 0, 0, 0},
    };
    for (const bool macro : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (macro ? " macro" : ""));
            lines.clear();
            PlanImportModel m(e, [this](KindOfOutput k, const std::string& t) { lines.push_back({k, t}); });
            m.PlanFileName = Plan(c.file).string();
            m.CTVol = ct.get();
            m.Macro = macro;
            ASSERT_TRUE(m.DecodePlan());
            const std::vector<std::string>& v = values.at(c.file).at(1);
            const std::string id = v[2];
            // The size pydicom reads: the opening, else the number in the ID.
            if (v[3] != "-") {
                EXPECT_EQ(v[3], Format("%dx%d", {c.width * 10, c.length * 10}));
            } else if (c.code != 0) {
                EXPECT_EQ(id, Format("A%d", {c.width}));
            }
            ASSERT_EQ(m.Notes.size(), 1u);
            EXPECT_EQ(m.Notes[0].Kind, "APPLICATOR");
            EXPECT_EQ(m.Notes[0].ApplicatorCode, c.code);
            const std::string taken = c.code != 0 ? Format("Beam 1 (Beam 1): the electron applicator %s is the linac "
                                                           "model's %dx%d",
                                                           {id, c.width, c.length})
                                                  : "Warning: Beam 1 (Beam 1): the electron applicator " + id +
                                                        " matches none of the linac model's applicators: the fields "
                                                        "are imported without an applicator";
            EXPECT_EQ(m.Notes[0].Text, taken);
            EXPECT_EQ(m.Notes[0].Level, c.code == 0 ? koWarning : koText);
            // A warning is said on both paths, the applicator taken on the console only.
            bool said = false;
            for (const Line& l : lines) said = said || (l.text == taken && l.kind == m.Notes[0].Level);
            EXPECT_EQ(said, macro || c.code == 0);
            const std::vector<std::string> log = m.BuildLog();
            EXPECT_EQ(std::count(log.begin(), log.end(), taken), 1);
            if (macro) continue; // the macro's import asks the main window to save
            ASSERT_TRUE(m.DoImport(0));
            const TMachine& L = e.Linac();
            ASSERT_EQ(L.nFields(), 1); // one static beam
            for (int32_t i = 0; i < L.nFields(); ++i) {
                EXPECT_EQ(L.Field(i).eAppl.Code, c.code) << i;
                if (c.code != 0) {
                    EXPECT_EQ(L.Field(i).eAppl.Width, c.width);
                    EXPECT_EQ(L.Field(i).eAppl.Len, c.length);
                }
            }
            EXPECT_DOUBLE_EQ(L.OutputPlane, L.ScreenPlane + L.Field(0).eAppl.Height);
        }
}

// ---- log and preview ----

TEST_F(PlanImport, DecodingLogGolden) {
    auto m = Model("static_mlc60.dcm");
    ASSERT_TRUE(m->DecodePlan());
    std::vector<std::string> log = m->BuildLog();
    ASSERT_GT(log.size(), 2u);
    log[1] = "VOREN version x"; // the build's version
    if (std::getenv("VOREN_GOLDEN")) { // rewrites the golden file
        std::ofstream out(vtest::fixturesDir() / "planimport" / "static_mlc60.log", std::ios::binary);
        for (const std::string& s : log) out << s << '\n';
    }
    std::ifstream in(vtest::fixturesDir() / "planimport" / "static_mlc60.log");
    ASSERT_TRUE(in);
    std::vector<std::string> want;
    for (std::string s; std::getline(in, s);) want.push_back(s);
    EXPECT_EQ(log, want);
}

TEST_F(PlanImport, PreviewAtCollimatorZeroAndNinety) {
    auto m = Model("static_mlc60.dcm");
    ASSERT_TRUE(m->DecodePlan());
    auto shapes = m->PreviewOf(0, 0, 250, 250);
    ASSERT_EQ(shapes.size(), 4u + 2 * 60);
    // Seen from the source (y down on the image): jaws 10 cm each side, the
    // region beyond y1 starts 10 cm below the centre, the one beyond y2 10 cm above.
    const double px = 250 / 40.0;
    EXPECT_NEAR(shapes[0].Corners[2][1], 125 + 10 * px, 1e-9);
    EXPECT_NEAR(shapes[1].Corners[0][1], 125 - 10 * px, 1e-9);
    EXPECT_TRUE(shapes[0].Filled);
    EXPECT_EQ(shapes[0].Fill, (std::array<uint8_t, 3>{70, 70, 10}));
    EXPECT_EQ(shapes[2].Fill, (std::array<uint8_t, 3>{100, 100, 10}));
    EXPECT_NEAR(shapes[2].Corners[1][0], 125 - 10 * px, 1e-9); // left region ends at -x1
    // Leaves: green outlines, bank B from the left edge to its tip (-1.0 cm at
    // pair 0). The plan's pairs run from the Y1 side to the Y2 side: pair 0 is
    // the outermost at the bottom, the last pair the outermost at the top.
    const PreviewShape& leaf = shapes[4 + 2 * 29]; // pair 0
    EXPECT_FALSE(leaf.Filled);
    EXPECT_EQ(leaf.Outline, (std::array<uint8_t, 3>{0, 255, 0}));
    EXPECT_NEAR(leaf.Corners[0][0], 125 - 20 * px, 1e-9);
    EXPECT_NEAR(leaf.Corners[1][0], 125 - 1.0 * px, 1e-9);
    double lowest = 0, highest = 1e9;
    for (size_t i = 4; i < shapes.size(); ++i)
        for (const auto& corner : shapes[i].Corners) {
            lowest = std::max(lowest, corner[1]);
            highest = std::min(highest, corner[1]);
        }
    EXPECT_NEAR(std::max({leaf.Corners[0][1], leaf.Corners[2][1]}), lowest, 1e-9);
    const PreviewShape& last = shapes[4 + 2 * 59]; // pair 59
    EXPECT_NEAR(std::min({last.Corners[0][1], last.Corners[2][1]}), highest, 1e-9);
    // Collimator 90: the shapes turn a quarter round counter-clockwise about the centre.
    m->dp->Attrib.Beams[0]->CP[0].CollimatorAngle = 90;
    auto turned = m->PreviewOf(0, 0, 250, 250);
    ASSERT_EQ(turned.size(), shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i)
        for (size_t k = 0; k < 4; ++k) {
            const double dx = shapes[i].Corners[k][0] - 125, dy = shapes[i].Corners[k][1] - 125;
            // On the image (y down) a counter-clockwise quarter turn maps (dx, dy) to (dy, -dx).
            EXPECT_NEAR(turned[i].Corners[k][0] - 125, dy, 1e-9);
            EXPECT_NEAR(turned[i].Corners[k][1] - 125, -dx, 1e-9);
        }
}

// ---- cone dialog ----

TEST(SRSCone, EdgeList) {
    SRSConeModel c;
    const auto shown = c.Show(PlanCone{62.5, 11, 0.4}, 12);
    EXPECT_EQ(shown.Top, "62.50");
    EXPECT_EQ(shown.Cp, "12");
    const struct {
        SRSConeModel::Texts t;
        bool parsed, dist, ap, cp;
    } cases[] = {
        {{"57.0", "22.9", "1", "12"}, true, true, true, true},
        {{"57.0", "23.0", "1", "12"}, true, false, true, true},
        {{"60", "0", "1", "12"}, true, true, true, true},
        {{"56.9", "1", "1", "12"}, true, false, true, true},
        {{"60", "1", "5.0", "120"}, true, true, true, true},
        {{"60", "1", "0", "12"}, true, true, false, true},
        {{"60", "1", "1", "121"}, true, true, true, false},
        {{"60", "1", "1", "11"}, true, true, true, false},
        {{"60", "x", "1", "12"}, false, true, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.t.Top + " " + k.t.Len + " " + k.t.Ap + " " + k.t.Cp);
        const auto r = c.Validate(k.t);
        EXPECT_EQ(r.Parsed, k.parsed);
        if (!k.parsed) continue;
        EXPECT_EQ(r.Distance, k.dist);
        EXPECT_EQ(r.Aperture, k.ap);
        EXPECT_EQ(r.Points, k.cp);
    }
    // The last valid state: 60 / 1 / 5.0 / 120.
    EXPECT_EQ(c.Cone.Top, 60.0);
    EXPECT_EQ(c.Cone.Len, 1.0);
    EXPECT_EQ(c.Cone.NomAp, 5.0);
    EXPECT_EQ(c.acp, 120);
}

} // namespace
