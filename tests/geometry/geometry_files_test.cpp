#include "geometry/GeometryFiles.h"
#include "geometry_testing.h"
#include "model/Format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace voren;
using gtest_geo::GeometryFixtures;
using gtest_geo::ProgramFolder;
using gtest_geo::RecordingUi;
namespace fs = std::filesystem;

namespace {

// The segmentation of the golden files (as the ".seg" stores it) and the grown curve.
ShortMaterialList SmallMaterials() {
    ShortMaterialList s;
    ClearShortMaterialList(s);
    s.Entry[0] = {true, "Air", "Air.mat", 0.0012, 0, 32, 0};
    s.Entry[1] = {true, "Lung", "Lung.mat", 0.26, 32, 629.6296, 0};
    s.Entry[2] = {true, "Water", "Water.mat", 1.0, 629.6296, 1550, 0};
    s.Entry[3] = {true, "Bone", "Bone.mat", 1.85, 1550, 2100, 0};
    s.Count = 4;
    return s;
}

TCTCalibration SmallCurve() {
    TCTCalibration c;
    const double ct[] = {0, 1000, 2000, 2100};
    const double d[] = {0.001, 1.0, 1.6, 1.85};
    EXPECT_TRUE(c.SetPoints(ct, d, 4));
    return c;
}

std::unique_ptr<TCTVolume> SmallCT() {
    const std::string raw = vtest::readFile(GeometryFixtures() / "small" / "ct.raw");
    std::vector<int16_t> v(raw.size() / 2);
    std::memcpy(v.data(), raw.data(), raw.size());
    return gtest_geo::MakeCT(4, 3, 2, 0.2, 0.25, 0.3, v);
}

std::string Golden(const std::string& name) {
    std::string text = vtest::readFile(GeometryFixtures() / "small" / name);
    for (size_t at; (at = text.find("@VERSION@")) != std::string::npos;)
        text.replace(at, 9, GetFileVersionString());
    return text;
}

// Names of the files in a folder, sorted.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(AbsorptionEnergy, WorkedValues) {
    struct {
        double voxel;
        const char* text;
    } cases[] = {{0.2, "3.362E+005"}, {0.01, "5.434E+004"},   {0.608, "7.500E+005"},
                 {2.0, "7.500E+005"}, {0.0001, "1.000E+004"}, {0.0005, "1.000E+004"}};
    for (auto c : cases) EXPECT_EQ(Format("%9.4e", {AbsorptionEnergyForVoxel(c.voxel)}), c.text) << c.voxel;
}

TEST(AbsorptionEnergy, RangeTableRowsAndEnds) {
    ASSERT_EQ(ElectronRangeTable.size(), 55u);
    EXPECT_DOUBLE_EQ(ElectronRangeTable[0].Range, 0.0002515);
    EXPECT_DOUBLE_EQ(ElectronRangeTable[32].Energy, 1.0);
    EXPECT_DOUBLE_EQ(ElectronRangeTable[32].Range, 0.4367);
    EXPECT_DOUBLE_EQ(ElectronRangeTable[54].Range, 13.17);
    for (size_t i = 1; i < ElectronRangeTable.size(); ++i) {
        EXPECT_GT(ElectronRangeTable[i].Energy, ElectronRangeTable[i - 1].Energy);
        EXPECT_GT(ElectronRangeTable[i].Range, ElectronRangeTable[i - 1].Range);
    }
    EXPECT_DOUBLE_EQ(ElectronEnergyFromCSDARange(0), 0.01);
    EXPECT_DOUBLE_EQ(ElectronEnergyFromCSDARange(0.0002515), 0.01);
    EXPECT_DOUBLE_EQ(ElectronEnergyFromCSDARange(0.4367), 1.0);
    EXPECT_DOUBLE_EQ(ElectronEnergyFromCSDARange(14), 30.0);
    EXPECT_NEAR(ElectronEnergyFromCSDARange((0.4367 + 0.5717) / 2), 1.125, 1e-12);
}

TEST(GeometryFiles, GoldenFilesOfASmallCT) {
    ProgramFolder pf;
    vtest::TempDir proj;
    const ProjectGeometry project{proj.path(), "small", 7};
    const auto ct = SmallCT();
    const auto materials = SmallMaterials();
    const auto curve = SmallCurve();
    RecordingUi rec;
    ASSERT_TRUE(WriteSegmentationFile(project, materials, curve));
    ASSERT_TRUE(WriteTransportTable(project, std::min({ct->resX, ct->resY, ct->resZ}), materials));
    ASSERT_TRUE(WriteZelVoxFile(project, curve, *ct, materials));
    for (const char* f :
         {"small.seg", "small.dspt", "small.vox", "small.vxh", "Material.bin", "Density.bin"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(vtest::readFile(proj / f), Golden(f));
    }
    EXPECT_EQ(Listing(proj.path()), (std::vector<std::string>{"Density.bin", "Material.bin", "small.dspt",
                                                              "small.seg", "small.vox", "small.vxh"}));

    // The fast engine's set: the same bytes under its own names, in another folder.
    vtest::TempDir other;
    ASSERT_TRUE(WriteApiVoxelFiles(project, other.path(), curve, *ct, materials));
    EXPECT_EQ(vtest::readFile(other / "small-API.vxh"), Golden("small.vxh"));
    EXPECT_EQ(vtest::readFile(other / "small.gmat"), Golden("Material.bin"));
    EXPECT_EQ(vtest::readFile(other / "small.gden"), Golden("Density.bin"));
    EXPECT_EQ(Listing(other.path()), (std::vector<std::string>{"small-API.vxh", "small.gden", "small.gmat"}));
    EXPECT_TRUE(rec.Errors().empty());
}

TEST(GeometryFiles, TwoVoxelVolume) {
    vtest::TempDir proj;
    const ProjectGeometry project{proj.path(), "two", 3};
    const auto ct = gtest_geo::MakeCT(2, 1, 1, 0.5, 0.5, 0.5, {1000, 3000});
    ASSERT_EQ(ct->Error, 0);
    const auto materials = SmallMaterials();
    ASSERT_TRUE(WriteZelVoxFile(project, SmallCurve(), *ct, materials));
    std::vector<std::string> lines;
    const std::string vox = vtest::readFile(proj / "two.vox");
    EXPECT_EQ(std::count(vox.begin(), vox.end(), '\n'), 13);
    // CT 3000 lies above every interval: the last material, numbered Count + offset.
    EXPECT_NE(vox.find("\r\n[END OF VXH SECTION]\r\n6 1.000E+000\r\n7 1.850E+000\r\n"), std::string::npos);
    EXPECT_EQ(fs::file_size(proj / "Material.bin"), 8u);
    EXPECT_EQ(fs::file_size(proj / "Density.bin"), 8u);
}

TEST(GeometryFiles, VoxLinesMatchTheFormatterForEveryCTNumber) {
    // The writer's table of lines against the formatter, over the whole 16-bit range.
    const auto materials = SmallMaterials();
    TCTCalibration curve = SmallCurve();
    const VoxelLookup lookup(materials, curve, -32768, 32767, 11);
    for (int32_t ct = -32768; ct <= 32767; ct += (ct > -2000 && ct < 4000) ? 1 : 97) {
        const std::string want =
            Format("%d %6.4e", {MaterialIndexOfCT(materials, ct) + 1 + 11, curve.GetDensity(ct)}) + "\r\n";
        ASSERT_EQ(std::string(lookup.Line(ct), lookup.LineLength(ct)), want) << ct;
        ASSERT_EQ(lookup.Density(ct), static_cast<float>(curve.GetDensity(ct)));
    }
}

TEST(GeometryFiles, MacroModeProgressLine) {
    vtest::TempDir proj;
    std::vector<int16_t> v(40 * 30 * 20);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(i % 2500);
    const auto ct = gtest_geo::MakeCT(40, 30, 20, 0.1, 0.1, 0.1, v);
    RecordingUi rec(true);
    ASSERT_TRUE(WriteZelVoxFile({proj.path(), "m", 0}, SmallCurve(), *ct, SmallMaterials()));
    const auto& lines = rec.ui.ConsoleLog.Lines;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().Text.rfind("Segmenting: ", 0), 0u);
    EXPECT_NE(lines.back().Text.find(" 100 %"), std::string::npos);
    EXPECT_FALSE(ProgressLineOpen());
}

TEST(GeometryFiles, ProgressCallbackOutsideMacroMode) {
    vtest::TempDir proj;
    std::vector<int16_t> v(64 * 64 * 200, 1000);
    const auto ct = gtest_geo::MakeCT(64, 64, 200, 0.1, 0.1, 0.1, v);
    std::vector<int32_t> seen;
    ASSERT_TRUE(WriteZelVoxFile({proj.path(), "p", 0}, SmallCurve(), *ct, SmallMaterials(),
                                [&](int32_t p) { seen.push_back(p); }));
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i] - seen[i - 1], 5);
}

TEST(GeometryFiles, MacroAbortReplacesNothing) {
    vtest::TempDir proj;
    const ProjectGeometry project{proj.path(), "a", 0};
    for (const auto& f : GeometryFileNames(project)) vtest::writeFile(f, "old");
    std::vector<int16_t> v(64 * 64 * 200, 500);
    const auto ct = gtest_geo::MakeCT(64, 64, 200, 0.1, 0.1, 0.1, v);
    RecordingUi rec(true);
    rec.ui.SetMacroRunning(true);
    rec.ui.SetMacroAbortRequested(true);
    EXPECT_THROW(WriteZelVoxFile(project, SmallCurve(), *ct, SmallMaterials()), MacroAborted);
    for (const auto& f : GeometryFileNames(project)) {
        if (f.extension() == ".seg") continue;
        EXPECT_EQ(vtest::readFile(f), "old") << f;
    }
    EXPECT_EQ(Listing(proj.path()).size(), 5u); // no temporary file left
    EXPECT_FALSE(ProgressLineOpen());
}

TEST(GeometryFiles, FullDiskLeavesTheOldGeometry) {
    // A file size limit makes every write past 64 KiB fail as a full disk would.
    vtest::TempDir proj;
    const ProjectGeometry project{proj.path(), "full", 0};
    for (const auto& f : GeometryFileNames(project)) vtest::writeFile(f, "old");
    std::vector<int16_t> v(50 * 50 * 10, 1000);
    const auto ct = gtest_geo::MakeCT(50, 50, 10, 0.1, 0.1, 0.1, v);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        const bool ok = WriteZelVoxFile(project, SmallCurve(), *ct, SmallMaterials());
        const bool msg =
            ui.Messages.size() == 1 && ui.Messages[0].Text == "Error: Unable to create the geometry file";
        _exit(!ok && msg ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const auto& f : GeometryFileNames(project)) EXPECT_EQ(vtest::readFile(f), "old") << f;
    EXPECT_EQ(Listing(proj.path()).size(), 5u);
}

TEST(GeometryFiles, UnwritableFolderGivesTheMessages) {
    const ProjectGeometry project{"/nonexistent-voren-folder", "x", 0};
    const auto ct = gtest_geo::MakeCT(2, 2, 2, 0.1, 0.1, 0.1, std::vector<int16_t>(8, 0));
    RecordingUi rec;
    EXPECT_FALSE(WriteZelVoxFile(project, SmallCurve(), *ct, SmallMaterials()));
    EXPECT_FALSE(WriteTransportTable(project, 0.1, SmallMaterials()));
    EXPECT_FALSE(WriteSegmentationFile(project, SmallMaterials(), SmallCurve()));
    EXPECT_FALSE(WriteBinaryVoxelFiles(project, {}, SmallCurve(), *ct, SmallMaterials()));
    EXPECT_EQ(rec.Errors(), (std::vector<std::string>{"Error: Unable to create the geometry file",
                                                      "Error: Unable to create the simulation transport file",
                                                      "Unable to create x.vxh file"}));
}

// A material row of the transport table whose file name is blank (a run of
// tabs, other white space, a folder with no name after it) or holds a
// control character names no material file: the table is refused with its
// file and the row's line, not taken with that name.
TEST(TransportTable, ARowWhoseFileNameNamesNoFileIsRefused) {
    vtest::TempDir dir;
    const fs::path file = dir / "p.dspt";
    const std::string head = "MAT# FILE(max_20_char___) EABS(e-)     EABS(ph)  EABS(e+)     C1    C2    WCC          "
                             "WCR      DSMAX DESCRIPTION\r\n"
                             " 1   Air.mat              1.0000E+005   5.000e4   1.0000E+004   0.1   0.1   "
                             "1.0000E+005   4.000e4  0.5   AIR\r\n";
    const std::string numbers = "  1.0000E+005   5.000e4   1.0000E+004   0.1   0.1   1.0000E+005   4.000e4  0.5   "
                                "WATER\r\n";
    const std::string end = " 0   (SET MAT=0 TO END LIST)\r\n";
    const struct {
        const char* what;
        std::string name;
        bool taken;
    } cases[] = {
        {"a plain name", "Water.mat", true},
        {"a name with a folder", "ct/Water.mat", true},
        {"a run of tabs", "\t\t\t", false},
        {"one tab", "\t", false},
        {"tabs, vertical tab and form feed", "\t\v\f\t", false},
        {"no-break spaces", "\u00A0\u00A0", false},
        {"wide and ideographic spaces", "\u2003\u3000\u2009", false},
        {"a tab in a name", "Wat\ter.mat", false},
        {"a control character in a name", std::string("Water.mat\x01"), false},
        {"a folder and no name", "ct/", false},
        {"a folder and a blank name", "ct\\\t", false},
        {"the folder itself", "..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vtest::writeFile(file, head + " 2   " + c.name + numbers + end);
        std::vector<std::string> rows;
        std::string error;
        EXPECT_EQ(ReadTransportTable(file, rows, error), c.taken) << error;
        if (c.taken) {
            EXPECT_EQ(rows.size(), 2u);
            continue;
        }
        EXPECT_TRUE(rows.empty());
        EXPECT_EQ(error, "Error: The simulation parameters file is damaged: " + file.string() +
                             ", line 3: a material row is a number, a file name and eight numbers; its file name "
                             "names no file");
    }
}

TEST(DeleteGeometryFiles, TriesAllFilesAndTreatsMissingAsDeleted) {
    vtest::TempDir proj;
    const ProjectGeometry project{proj.path(), "d", 0};
    const auto names = GeometryFileNames(project);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[2].filename(), "Density.bin");
    EXPECT_EQ(names[4].filename(), "Material.bin");
    for (size_t i = 1; i < names.size(); ++i) vtest::writeFile(names[i], "x"); // ".vox" missing
    vtest::writeFile(proj / "d.dspt", "keep");
    EXPECT_TRUE(DeleteGeometryFiles(project));
    EXPECT_EQ(Listing(proj.path()), std::vector<std::string>{"d.dspt"});

    // A name that cannot be removed (a folder with content) fails, the others still go.
    fs::create_directories(proj / "d.vxh" / "inner");
    for (size_t i : {0u, 2u, 3u, 4u}) vtest::writeFile(names[i], "x");
    EXPECT_FALSE(DeleteGeometryFiles(project));
    EXPECT_EQ(Listing(proj.path()), (std::vector<std::string>{"d.dspt", "d.vxh"}));
}

TEST(SegmentationFile, RoundTripAndFractions) {
    ProgramFolder pf;
    vtest::TempDir proj;
    const ProjectGeometry project{proj.path(), "s", 0};
    ASSERT_TRUE(WriteSegmentationFile(project, SmallMaterials(), SmallCurve()));
    ShortMaterialList s;
    TCTCalibration c;
    ASSERT_TRUE(ReadSegmentationFile(project, {}, s, &c, 12, 3000));
    EXPECT_EQ(s.Count, 4);
    EXPECT_DOUBLE_EQ(s.Entry[0].slow, 12); // 0 is a fraction: CTMin
    EXPECT_DOUBLE_EQ(s.Entry[0].shi, 32);
    EXPECT_DOUBLE_EQ(s.Entry[1].shi, 629.6296);
    EXPECT_EQ(s.Entry[2].Name, "Water");
    EXPECT_EQ(s.Entry[2].FileExt, "Water.mat");
    EXPECT_EQ(c.dPoints, 4);
    EXPECT_DOUBLE_EQ(c.density[3], 1.85);
    // Without a calibration only the materials are read.
    ShortMaterialList s2;
    EXPECT_TRUE(ReadSegmentationFile(project, proj / "s.seg", s2, nullptr, 0, 100));
    EXPECT_EQ(s2.Count, 4);
}

TEST(SegmentationFile, BrokenFiles) {
    const std::string head = "# c\r\n";
    const std::string mats = "2\r\n0.0012 0 32 Air.mat\r\n1.0 32 2000 Water.mat\r\n";
    const std::string points = "2\r\n0 0.001\r\n2000 1.6\r\n";
    struct {
        const char* label;
        std::string text;
        bool ok;
        std::string message;
    } cases[] = {
        {"sound, last point line at the end", head + mats + "# p\r\n2\r\n0 0.001\r\n2000 1.6", true, ""},
        {"count missing", head, false, ""},
        {"count is the last line", "2", false, ""},
        {"count not an integer", "two\r\n0.0012 0 32 Air.mat\r\n", false, ""},
        {"eleven materials", "11\r\n0.0012 0 32 Air.mat\r\n", false, "The segmentation file is corrupted"},
        {"material line with three fields", "2\r\n0.0012 0 32\r\n1.0 32 2000 Water.mat\r\n" + points, false,
         "The segmentation file is corrupted"},
        {"material line is the last line", "2\r\n0.0012 0 32 Air.mat\r\n1.0 32 2000 Water.mat", false,
         "The segmentation file is corrupted"},
        {"material value not a number", "2\r\n0.0012 zero 32 Air.mat\r\n1.0 32 2000 Water.mat\r\n" + points,
         false, ""},
        {"no point count", mats + "# end\r\n", false, "The segmentation file is corrupted"},
        {"point count not an integer", mats + "2.5\r\n0 0.001\r\n2000 1.6\r\n", false,
         "The segmentation file is corrupted"},
        {"33 points", mats + "33\r\n0 0.001\r\n2000 1.6\r\n", false, "The segmentation file is corrupted"},
        {"too few point lines", mats + "3\r\n0 0.001\r\n2000 1.6\r\n", false,
         "The segmentation file is corrucpted"},
        {"point line with one field", mats + "2\r\n0\r\n2000 1.6\r\n", false,
         "The segmentation file is corrucpted"},
        {"point value not a number", mats + "2\r\n0 x\r\n2000 1.6\r\n", false,
         "The segmentation file is corrupted"},
        {"curve decreasing", mats + "2\r\n2000 1.6\r\n0 0.001\r\n", false,
         std::string(CurveNotIncreasingMessage)},
        {"unknown material file", "1\r\n1.0 0 2000 Unobtainium.mat\r\n" + points, false,
         "The segmentation file is corrupt"},
    };
    ProgramFolder pf;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        vtest::TempDir dir;
        vtest::writeFile(dir / "x.seg", c.text);
        ShortMaterialList s = SmallMaterials();
        TCTCalibration cal = SmallCurve();
        RecordingUi rec;
        EXPECT_EQ(ReadSegmentationFile({dir.path(), "x", 0}, {}, s, &cal, 0, 3000), c.ok);
        if (c.message.empty())
            EXPECT_TRUE(rec.Errors().empty());
        else
            EXPECT_EQ(rec.Errors(), std::vector<std::string>{c.message});
        if (!c.ok) { // nothing changed
            EXPECT_EQ(s.Count, 4);
            EXPECT_EQ(s.Entry[3].Name, "Bone");
            EXPECT_EQ(cal.dPoints, 4);
        } else {
            EXPECT_EQ(s.Count, 2);
            EXPECT_EQ(cal.dPoints, 2);
        }
    }
    // A missing file fails quietly.
    vtest::TempDir dir;
    ShortMaterialList s;
    RecordingUi rec;
    EXPECT_FALSE(ReadSegmentationFile({dir.path(), "none", 0}, {}, s, nullptr, 0, 1));
    EXPECT_TRUE(rec.Errors().empty());
}
