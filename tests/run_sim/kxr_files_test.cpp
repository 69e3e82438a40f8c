// The fast engine's files: "preKXR.in", "KXR.in" and the "dynaSQ.dat"
// variant against golden files made from the file tables by
// tools/kxr_golden.py, the source phase-space checks and the progress line.
#include "sim_support.h"

#include "support/iaea_generator.h"
#include "model/Machine.h"
#include "model/ResultFiles.h"
#include "run/KXRFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace voren;
using namespace simtest;
namespace gen = vtest::iaea;

namespace {

fs::path KXRGolden() {
    return vtest::fixturesDir() / "run_sim" / "kxr";
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// One golden "<name>.KXR.in". s3Active and split3 are set apart from each other, so splitting can
// be on while its segment is off.
struct EngineCase {
    const char* name;
    int32_t model;
    int32_t opMode;
    bool coarse;
    bool s3Active;
    TSplitting split3;
    double hist;
    double eabsMeV;
    const char* stem;
};

} // namespace

TEST(KXRFiles, HeadGroupsOfTheSupportedLinacs) {
    struct Row {
        int32_t id, opMode;
        char group;
        std::size_t materials;
        int32_t absorber;
    };
    for (const Row& r : {Row{3, 2, 'A', 22, 14}, Row{4, 1, 'A', 22, 14}, Row{5, 2, 'A', 22, 14},
                         Row{6, 2, 'B', 23, 14}, Row{7, 2, 'B', 23, 14}, Row{6, 1, 'C', 17, 15},
                         Row{7, 1, 'C', 17, 15}, Row{8, 2, 'D', 24, 14}}) {
        SCOPED_TRACE(r.id * 10 + r.opMode);
        const auto h = KXRHeadOf(r.id, r.opMode);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->group, r.group);
        EXPECT_EQ(h->materials.size(), r.materials);
        EXPECT_EQ(h->absorber, r.absorber);
        // Only group A ends in lead; the others end in air, group D because of its two extra
        // layers.
        EXPECT_EQ(h->materials.back(), r.group == 'C' ? "Air.mat" : (r.group == 'A' ? "Lead.mat" : "Air.mat"));
    }
    for (int32_t id : {0, 1, 2, 9, 10}) EXPECT_FALSE(KXRHeadOf(id, 2)) << id;
    // Group D is group A with two more air layers after the lead.
    const auto a = KXRHeadOf(3, 2), d = KXRHeadOf(8, 2);
    // Compares the first 22 of group D's 24 materials with all 22 of group A, in order.
    EXPECT_EQ(std::vector<std::string>(d->materials.begin(), d->materials.begin() + 22), a->materials);
}

TEST(KXRFiles, PreprocessorInputOfAnElectronClinac) {
    vtest::TempDir tmp;
    ProjectOptions o;
    o.model = 6;
    o.opMode = 1;
    auto project = MakeProject(tmp / "project", o);
    std::vector<std::string> lines;
    std::string why;
    ASSERT_TRUE(PreprocessorInputLines(project->Linac(), {"Muscle.mat", "Bone.mat", "Lung.mat", "Adipose.mat"},
                                       lines, &why))
        << why;
    // The 17 head materials of model 6 in mode 1 and the four voxel materials given above make 21.
    // These two lines are checked by themselves so that a failure names the value before the whole
    // text is compared.
    EXPECT_EQ(lines[10], "21");
    EXPECT_EQ(lines[8], " 0.3  0.3   12.0e6");
    EXPECT_EQ(Joined(lines), vtest::readFile(KXRGolden() / "electron4.preKXR.in"));
}

TEST(KXRFiles, UnsupportedLinacWritesNoLines) {
    vtest::TempDir tmp;
    ProjectOptions o;
    o.model = 9;
    auto project = MakeProject(tmp / "project", o);
    // Filled beforehand, and again below, to show that a refusal empties the list; otherwise a
    // caller could write out old lines.
    std::vector<std::string> lines{"stale"};
    std::string why;
    EXPECT_FALSE(PreprocessorInputLines(project->Linac(), {"Muscle.mat"}, lines, &why));
    EXPECT_EQ(why, "The Linac model is not supported");
    EXPECT_TRUE(lines.empty());
    lines = {"stale"};
    EXPECT_FALSE(KXREngineInputLines(*project, TSimParams{}, "/x/y", false, lines, &why));
    // The two writers refuse the same linac with different texts, so each message is matched to
    // its writer.
    EXPECT_EQ(why, "Linac model not supported");
    EXPECT_TRUE(lines.empty());
}

TEST(KXRFiles, EngineInputOverItsBranches) {
    const std::vector<EngineCase> cases{
        {"photons_coarse_split", 6, 2, true, true, {true, 1, 2, 3}, 5e6, 0.7, "/data/my project/projs2"},
        {"electrons_fine", 6, 1, false, true, {false, 1, 2, 3}, 123456, 0.0, "/data/my project/projs1"},
        // Splitting on, but the segment off: no splitting in the voxels.
        {"photons_s3_split_off", 7, 2, false, false, {true, 1, 2, 4}, 1e9, 0.25, "/data/my project/projs2"},
        {"elekta_coarse", 4, 2, true, true, {false, 0, 2, 1}, 250000, 0.0, "/data/my project/projs1"},
    };
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir tmp;
        ProjectOptions o;
        o.model = c.model;
        o.opMode = c.opMode;
        o.s3 = c.s3Active;
        auto project = MakeProject(tmp / "project", o);
        project->Linac().SimGeoData.TranspMat = 9;
        project->Linac().SimGeoData.TransfMat = 21;
        // Set whether or not s3 is active, so in the third case the writer itself has to leave the
        // splitting out.
        project->SimData.Setup(Segments::s3).Splitting = c.split3;
        project->SimData.Setup(Segments::s1).Eabs = {c.eabsMeV, 0.0, 0.0};
        TSimParams sP;
        sP.sHist = c.hist;
        sP.s1 = 11;
        sP.s2 = 22;
        std::vector<std::string> lines;
        std::string why;
        ASSERT_TRUE(KXREngineInputLines(*project, sP, c.stem, c.coarse, lines, &why)) << why;
        // The branches change the content of lines, not their number: all four cases give 60.
        EXPECT_EQ(lines.size(), 60u);
        EXPECT_EQ(Joined(lines), vtest::readFile(KXRGolden() / (std::string(c.name) + ".KXR.in")));
    }
}

// The source phase space: the count lowers the histories, a missing pair and
// a missing header are refused with the runner's texts, and so is one the
// project file does not claim.
TEST(KXRFiles, SourcePhaseSpaceChecks) {
    vtest::TempDir tmp;
    ProjectOptions o;
    o.s1 = false;
    auto project = MakeProject(tmp / "project", o);
    // The segment is off in the options, so its status is set by hand; without it the project
    // would not claim the phase space, as the last part of this test shows.
    project->ChangeStatus(Segments::s1, StatusSimulated, false);
    const std::string source = GetSourcePSFName(*project, 0, false);
    ASSERT_EQ(source, "projs1");
    TSimParams sP;
    sP.sHist = 1e9;
    KXRSource src;
    std::string why;
    EXPECT_FALSE(ResolveKXRSource(*project, sP, src, &why));
    EXPECT_EQ(why, "Unable to access the source phase space file: projs1");
    EXPECT_EQ(sP.sHist, 1e9);

    gen::GenOptions go;
    go.histories = 3000;
    const gen::Layout L = gen::Layout::Linac(project->Linac().ScreenPlane);
    const auto recs = gen::Generate(L, go);
    gen::HeaderOptions h;
    // The header states the histories the source stands for, and this count is what cuts the 1e9
    // asked for down to 3000.
    h.origHistories = go.histories;
    gen::WriteFile(tmp / "project" / (source + ".IAEAheader"), gen::MakeHeader(L, recs, h));
    gen::WriteFile(tmp / "project" / (source + ".IAEAphsp"), gen::Encode(L, recs));
    ASSERT_TRUE(ResolveKXRSource(*project, sP, src, &why)) << why;
    EXPECT_EQ(sP.sHist, 3000);
    // A name without a folder lies in the project folder.
    EXPECT_EQ(src.stem, (tmp / "project" / "projs1").string());
    std::vector<std::string> lines;
    ASSERT_TRUE(KXREngineInputLines(*project, sP, src.stem, false, lines));
    // The lowered count, not the 1e9 first asked for, reaches the engine input, padded with blanks
    // on the left.
    EXPECT_EQ(lines[1], "           3000");
    EXPECT_EQ(lines[5], src.stem);

    // More histories asked than the source holds are kept when fewer.
    sP.sHist = 1000;
    // The smaller of 1000 and 3000 is kept, so the source does not raise a request.
    ASSERT_TRUE(ResolveKXRSource(*project, sP, src, &why));
    EXPECT_EQ(sP.sHist, 1000);

    // The same pair, once the project file no longer claims it (s1 not simulated).
    project->ChangeStatus(Segments::s1, StatusClearSimulated, false);
    // Both files still lie in the folder; the refusal comes from the project's status alone.
    EXPECT_FALSE(ResolveKXRSource(*project, sP, src, &why));
    EXPECT_EQ(why, "The segment S1 of the project proj is not simulated: the file " +
                       (tmp / "project" / (source + ".IAEAheader")).string() + " is not the project's phase space");
    EXPECT_EQ(sP.sHist, 1000);
}

TEST(KXRFiles, ProgressLine) {
    struct Row {
        const char* line;
        int32_t cpTotal;
        double sHist;
        bool ok;
        const char* cp;
        const char* elapsed;
        const char* hist;
        const char* unc;
        int32_t percent;
    };
    // A line has five fields. The first is set over cpTotal ("3/4"), the third and fourth are
    // passed on as text, and 5000 of 10000 histories give 50 percent. The second shows nowhere in
    // the results, and text after the fifth is ignored. A fifth field that is 0 or no number
    // becomes "-". With sHist 0 the percent is 0 instead of a division by zero. Too few fields, or
    // no number in the first or fourth, give no result.
    const Row rows[] = {
        {"3 0 12.5 5000 1.8", 4, 10000, true, "3/4", "12.5", "5000", "1.8", 50},
        {"3 0 12.5 5000 1.8 extra\r\n", 4, 10000, true, "3/4", "12.5", "5000", "1.8", 50},
        {"1 0 2.0 3333 0", 2, 10000, true, "1/2", "2.0", "3333", "-", 33},
        {"1 0 2.0 3335 nan?", 2, 10000, true, "1/2", "2.0", "3335", "-", 33},
        {"1 0 2.0 6667 0.5", 2, 10000, true, "1/2", "2.0", "6667", "0.5", 67}, // 66.67 % rounds up
        {"1 0 2.0 125 0.5", 2, 1000, true, "1/2", "2.0", "125", "0.5", 12}, // halves go to the even percent
        {"1 0 2.0 135 0.5", 2, 1000, true, "1/2", "2.0", "135", "0.5", 14},
        {"2 7 9 100 4.5", 2, 0, true, "2/2", "9", "100", "4.5", 0},
        {"3 0 12.5 5000", 4, 10000, false, "", "", "", "", 0},
        {"x 0 12.5 5000 1.8", 4, 10000, false, "", "", "", "", 0},
        {"3 0 12.5 many 1.8", 4, 10000, false, "", "", "", "", 0},
        {"", 4, 10000, false, "", "", "", "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const auto p = ParseProgressLine(r.line, r.cpTotal, r.sHist);
        ASSERT_EQ(p.has_value(), r.ok);
        if (!p) continue;
        EXPECT_EQ(p->cpText, r.cp);
        EXPECT_EQ(p->elapsed, r.elapsed);
        EXPECT_EQ(p->histories, r.hist);
        EXPECT_EQ(p->uncertainty, r.unc);
        EXPECT_EQ(p->percent, r.percent);
    }
}

// The geometry's voxels and the dose file's size: counts whose product (or its
// 16 bytes a voxel) leaves 64 bits are no grid, so no dose file is whole.
TEST(KXRFiles, DoseFileAgainstTheGeometryHeader) {
    vtest::TempDir dir;
    const std::string head = "# VOREN\n# version 1\n# ZelVox file\n#\n[SECTION VOXELS HEADER v.2008-04-13]\n";
    struct Row {
        const char* counts;
        std::optional<int64_t> voxels;
    };
    // A zero or a lacking count is no grid. In the sixth row the product, just under 2^63, still
    // fits a signed 64-bit number, but its 16 bytes a voxel do not. The last row is a large grid
    // that passes: 2^20 * 2^20 * 2^10 is 2^50 voxels and 2^54 bytes.
    const Row rows[] = {
        {"4 3 2", 24},
        {"4 3 2\r", 24},
        {"4 0 2", std::nullopt},
        {"4 3", std::nullopt},
        {"2147483647 2147483647 2147483647", std::nullopt},
        {"2147483647 2147483647 2", std::nullopt}, // 16 bytes a voxel leave 64 bits
        {"1048576 1048576 1024", int64_t{1} << 50},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.counts);
        // The counts are followed by LF, so the row ending in \r makes a CR LF line.
        vtest::writeFile(dir / "g.vox", head + r.counts + "\n0.2 0.2 0.2\n");
        EXPECT_EQ(GeometryVoxels(dir / "g.vox"), r.voxels);
    }
    // Lines end as in any text file: LF, CR LF or CR.
    std::string cr = head + "4 3 2\n0.2 0.2 0.2\n";
    // Turns each line end into a lone CR, so the whole file holds no LF.
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    vtest::writeFile(dir / "cr.vox", cr);
    EXPECT_EQ(GeometryVoxels(dir / "cr.vox"), 24);
    // Written again because the loop left its last row, the 2^50 grid, in this file.
    vtest::writeFile(dir / "g.vox", head + "4 3 2\n0.2 0.2 0.2\n");
    // 24 voxels of 16 bytes make 384 bytes; one byte less is an unfinished file.
    vtest::writeFile(dir / "dose.bin", std::string(24 * 16, '\0'));
    EXPECT_TRUE(KXRDoseComplete(dir / "g.vox", dir / "dose.bin"));
    vtest::writeFile(dir / "dose.bin", std::string(24 * 16 - 1, '\0'));
    EXPECT_FALSE(KXRDoseComplete(dir / "g.vox", dir / "dose.bin"));
    // Without a readable geometry there is no size to compare with, so the dose file does not
    // count as whole.
    EXPECT_FALSE(KXRDoseComplete(dir / "missing.vox", dir / "dose.bin"));
}
