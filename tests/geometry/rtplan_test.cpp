// RT Plan decoder on pydicom's sample plans and edits of them
// (tools/make_rtplan_fixtures.py).
#include "geometry/RTPlanDecoder.h"
#include "geometry_testing.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace voren::dicom;
namespace fs = std::filesystem;

namespace {

fs::path Plan(const std::string& name) { return vtest::fixturesDir() / "rtplan" / (name + ".dcm"); }

// The report callback is attached before decEngine runs, because lines are emitted during
// decoding. It keeps the report pointer, so the caller's vector must outlive the call, and each
// line is copied into a string of its own. The decoder is returned whole so that a test can read
// Status, ErrorText and Attrib together.
std::unique_ptr<RTPlanDecoder> Decode(const std::string& name, std::vector<std::string>* report = nullptr) {
    auto d = std::make_unique<RTPlanDecoder>(Plan(name));
    if (report) d->Output = [report](std::string_view line, uint32_t) { report->emplace_back(line); };
    d->decEngine();
    return d;
}

TEST(RTPlan, PydicomSamplePlan) {
    std::vector<std::string> report;
    auto d = Decode("rtplan", &report);
    // ASSERT ends the test here on a failed decode. The lines below index Beams and CP, which may
    // then be empty.
    ASSERT_EQ(d->Status, 0) << d->ErrorText;
    const RTPlanAttributes& p = d->Attrib;
    EXPECT_EQ(d->cAttrib.Modality, "RTPLAN");
    ASSERT_EQ(p.nbeams, 1);
    const RTPlanBeam& b = *p.Beams[0];
    EXPECT_EQ(b.Number, 1);
    EXPECT_EQ(b.BeamType, 1);
    EXPECT_EQ(b.RadiationType, 1);
    ASSERT_EQ(b.nCP, 2);
    EXPECT_EQ(b.CP[0].X1, -100);
    EXPECT_EQ(b.CP[0].X2, 100);
    EXPECT_EQ(b.CP[0].Y1, -100);
    EXPECT_EQ(b.CP[0].Y2, 100);
    EXPECT_EQ(b.CP[0].Energy, 6);
    EXPECT_EQ(b.CP[0].DoseRate, 650);
    EXPECT_EQ(b.CP[0].GantryAngle, 0);
    EXPECT_NEAR(b.CP[0].SSD, 898.429664831309, 1e-9);
    EXPECT_NEAR(b.CP[0].Isocenter[0], 235.711172833292, 1e-9);
    EXPECT_NEAR(b.CP[0].Isocenter[2], -724.97815409918, 1e-9);
    // The second control point gives no angles and no jaws.
    EXPECT_EQ(b.CP[1].Index, 1);
    // A value the file leaves out reads as kPlanNoValue. It is not carried over from control point
    // 0, whose gantry angle is 0 and whose X1 is -100.
    EXPECT_EQ(b.CP[1].GantryAngle, kPlanNoValue);
    EXPECT_EQ(b.CP[1].X1, kPlanNoValue);
    EXPECT_EQ(b.CP[1].CumMetersetWeight, 1);
    EXPECT_EQ(b.CP[1].DoseCoefficient, 1); // the last referenced dose's coefficient
    EXPECT_EQ(p.Fractions, 30);
    EXPECT_EQ(p.nBeamDose, 1);
    // MetersetOf takes a beam number, not an index into Beams. Number 1 is the plan's one beam,
    // and number 2, which the plan lacks, gives kPlanNoValue.
    EXPECT_DOUBLE_EQ(p.MetersetOf(1), 116.0036697);
    EXPECT_EQ(p.MetersetOf(2), kPlanNoValue);
    // Matches part of a line, so indentation or other text around the expected words does not
    // matter.
    auto has = [&](const std::string& line) {
        return std::any_of(report.begin(), report.end(),
                           [&](const std::string& l) { return l.find(line) != std::string::npos; });
    };
    EXPECT_TRUE(has("CP(0) X Jaws position: -100.0,100.0 mm / 2"));
    EXPECT_TRUE(has("Control Point Index: 1"));
    EXPECT_TRUE(has("SQ: REFERENCE BEAM"));
    EXPECT_TRUE(has("Number of fractions: 30"));
}

TEST(RTPlan, TruncatedPlanIsCorruptWithoutCrashing) {
    auto d = Decode("rtplan_truncated");
    // Damaged input is reported through Status. Decode still returns an object that can be read.
    EXPECT_EQ(d->Status, -1);
}

TEST(RTPlan, TwoBeamsKeepTheirOwnControlPointsAndMetersets) {
    auto d = Decode("two_beams");
    ASSERT_EQ(d->Status, 0) << d->ErrorText;
    const RTPlanAttributes& p = d->Attrib;
    ASSERT_EQ(p.nbeams, 2);
    EXPECT_EQ(p.Beams[0]->CP[0].GantryAngle, 0);
    // The gantry angles 0 and 90 tell the beams apart. If the second beam's control points were
    // written into the first, one of these two lines would fail.
    EXPECT_EQ(p.Beams[1]->CP[0].GantryAngle, 90);
    EXPECT_EQ(p.Beams[1]->Number, 2);
    EXPECT_EQ(p.Beams[1]->nCP, 2);
    EXPECT_DOUBLE_EQ(p.MetersetOf(1), 116.0036697);
    EXPECT_DOUBLE_EQ(p.MetersetOf(2), 50);
}

TEST(RTPlan, LaterFractionGroupsKeepEarlierMetersets) {
    auto d = Decode("two_groups");
    ASSERT_EQ(d->Status, 0) << d->ErrorText;
    const RTPlanAttributes& p = d->Attrib;
    EXPECT_EQ(p.Fractions, 30);
    // The count runs over both fraction groups. Were it restarted at the second group, the
    // meterset of beam 1 would be lost.
    EXPECT_EQ(p.nBeamDose, 2);
    EXPECT_DOUBLE_EQ(p.MetersetOf(1), 116.0036697);
    EXPECT_DOUBLE_EQ(p.MetersetOf(2), 50);
}

TEST(RTPlan, LeafPositionsAndPairs) {
    // An even and an odd number of leaf positions. Both give 60 pairs, since 121 / 2 rounds down,
    // but Leaves still keeps all 121 values.
    for (const auto& [name, n] : {std::pair{"mlc120", 120}, std::pair{"mlc121", 121}}) {
        SCOPED_TRACE(name);
        auto d = Decode(name);
        ASSERT_EQ(d->Status, 0) << d->ErrorText;
        const RTPlanControlPoint& c = d->Attrib.Beams[0]->CP[0];
        EXPECT_EQ(c.nLeafPairs, 60);
        ASSERT_EQ(int(c.Leaves.size()), n);
        EXPECT_EQ(c.Leaves[0], -60);
        // The positions rise by 0.5 from -60, so the last is -0.5 for 120 values and 0 for 121.
        // Halves are exact in binary, which is why a plain equality check holds.
        EXPECT_EQ(c.Leaves[size_t(n - 1)], -60 + 0.5 * (n - 1));
        // The jaws before the leaves are kept.
        EXPECT_EQ(c.X1, -100);
        EXPECT_EQ(c.Y2, 100);
    }
}

// Every attribute of a beam is optional: a beam is its Beam Sequence item.
TEST(RTPlan, BeamsStartAtTheirItemWithOrWithoutSourceAxisDistance) {
    for (const char* name : {"no_sad", "no_sad_last", "static_mlc60"}) {
        SCOPED_TRACE(name);
        auto d = Decode(name);
        ASSERT_EQ(d->Status, 0) << d->ErrorText;
        const RTPlanAttributes& p = d->Attrib;
        // The static_mlc60 plan has two beams of three control points, the other two plans have
        // three beams of two. The checks below pick the control point count from the beam count.
        const int32_t beams = std::string(name) == "static_mlc60" ? 2 : 3;
        ASSERT_EQ(p.nbeams, beams);
        for (int32_t i = 0; i < beams; ++i) {
            const RTPlanBeam& b = *p.Beams[size_t(i)];
            EXPECT_EQ(b.Number, i + 1);
            EXPECT_EQ(b.nCP, beams == 3 ? 2 : 3);
            // Beam i stands at 90 * i degrees, so 0, 90 and 180. A beam that was skipped, or
            // joined to the one before it, would show up as a wrong angle.
            EXPECT_EQ(b.CP[0].GantryAngle, 90.0 * i);
            EXPECT_NE(b.DeliveryType.find("TREATMENT"), std::string::npos);
        }
    }
}

TEST(RTPlan, JawPairsAreMarkedWhereListed) {
    auto d = Decode("jaws_partial");
    ASSERT_EQ(d->Status, 0) << d->ErrorText;
    const RTPlanBeam& b = *d->Attrib.Beams[0];
    ASSERT_EQ(b.nCP, 4);
    // Entry k tells what control point k lists: both pairs, Y alone, X alone, then neither. The
    // four points cover each combination once.
    const bool x[] = {true, false, true, false}, y[] = {true, true, false, false};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(b.CP[k].HasX, x[k]) << k;
        EXPECT_EQ(b.CP[k].HasY, y[k]) << k;
    }
    EXPECT_EQ(b.CP[1].Y1, -45);
    EXPECT_EQ(b.CP[1].Y2, 25);
    EXPECT_EQ(b.CP[2].X1, -30);
}

// The beam's own jaw devices come from its Beam Limiting Device Sequence, not
// from what its control points list.
TEST(RTPlan, JawDevicesOfTheBeam) {
    // A beam's devices and the pairs its control points list are checked apart because they can
    // disagree. In nojaws_listed the beam has no X device, yet a control point lists an X pair.
    const struct {
        const char* plan;
        bool x, y;    // the beam's devices
        bool listedX; // some control point lists an X pair
    } cases[] = {
        {"rtplan", true, true, true},         // X and Y
        {"jaws_partial", true, true, true},   // ASYMX and ASYMY
        {"agility", false, true, false},      // ASYMY and MLCX
        {"no_y_jaws", true, false, true},     // ASYMX and MLCX
        {"nojaws_listed", false, true, true}, // ASYMY and MLCX, ASYMX at control point 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        auto d = Decode(c.plan);
        ASSERT_EQ(d->Status, 0) << d->ErrorText;
        ASSERT_EQ(d->Attrib.nbeams, 1);
        const RTPlanBeam& b = *d->Attrib.Beams[0];
        EXPECT_EQ(b.XDevice, c.x);
        EXPECT_EQ(b.YDevice, c.y);
        // One control point with an X pair is enough, so the flags are joined with OR over the
        // whole beam.
        bool listed = false;
        for (const RTPlanControlPoint& p : b.CP) listed = listed || p.HasX;
        EXPECT_EQ(listed, c.listedX);
    }
    // Agility: Y listed at control points 0 and 1 with the plan's signs, leaves at every point.
    auto d = Decode("agility");
    const RTPlanBeam& b = *d->Attrib.Beams[0];
    ASSERT_EQ(b.nCP, 3);
    EXPECT_EQ(b.CP[0].Y1, -60);
    EXPECT_EQ(b.CP[0].Y2, 40);
    EXPECT_TRUE(b.CP[1].HasY);
    EXPECT_FALSE(b.CP[2].HasY);
    // The leaves do not depend on the jaws: control point 2 lists no Y pair and still has its 40
    // leaf pairs.
    for (const RTPlanControlPoint& p : b.CP) EXPECT_EQ(p.nLeafPairs, 40);
}

TEST(RTPlan, BlankPaddedDynamicBeamType) {
    auto d = Decode("dynamic");
    ASSERT_EQ(d->Status, 0);
    // DICOM pads text values to an even length, so the seven letters of DYNAMIC carry a trailing
    // blank. The blank has to be dropped before the comparison, or the type would not be
    // recognised.
    EXPECT_EQ(d->Attrib.Beams[0]->BeamType, 2);
}

TEST(RTPlan, PlansBeyondTheLimitsAreRefusedAsCorrupt) {
    // Each plan breaks one limit. The texts are compared in full, so a changed limit or wording in
    // the decoder has to be changed here too.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"cpindex5000", "Control Point Index 5000 of beam 1 is outside its 2 control points"},
        {"cp1e9", "Beam 1 has 1000000000 control points (at most 4660)"},
        {"mlc161", "A control point has 161 leaf positions (at most 160)"},
        {"beams129", "The plan has more than 128 beams"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> report;
        auto d = Decode(c.name, &report);
        EXPECT_EQ(d->Status, -1);
        EXPECT_EQ(d->ErrorText, c.text);
        // Calling back() on an empty vector is undefined, so the test must stop here if nothing
        // was reported.
        ASSERT_FALSE(report.empty());
        EXPECT_EQ(report.back(), std::string("Error: ") + c.text);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(RTPlan, HugeControlPointCountAllocatesNothingUnderAnAddressSpaceLimit) {
    // The limit is set in a child process, because it would otherwise stay in force for the tests
    // that run after this one.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Reading the present limits first keeps the hard limit as it is. Only the soft one is
        // lowered.
        rlimit lim{};
        getrlimit(RLIMIT_AS, &lim);
        // 1 GiB of address space: 10^9 control point records would need far more.
        lim.rlim_cur = rlim_t(1) << 30;
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
        RTPlanDecoder d(Plan("cp1e9"));
        d.decEngine();
        // The beam itself is entered, but its control point list must still be empty, which shows
        // that the count is refused before storage is made for it. The child reports by exit code:
        // 0 for the expected result, 1 for another, 3 if the limit could not be set. _exit skips
        // the exit handlers and buffered output inherited from the parent.
        _exit(d.Status == -1 && d.Attrib.nbeams == 1 && d.Attrib.Beams[0]->CP.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this has to hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

} // namespace
