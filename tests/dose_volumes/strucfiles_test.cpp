#include "dose/CTVolume.h"
#include "dose/PatientAxes.h"
#include "dose/StrucSlice.h"
#include "dose/StrucVolume.h"
#include "model/FileUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// 6 x 4 x 5 voxels of 1 cm over x -3..3, y 0..4, z -1..4.
TCTVolume SmallCT() {
    return TCTVolume("p", "id", {-3, 3, 0, 4, -1, 4}, 6, 4, 5, lbCT, 1000, TCTVolume::Margin::None);
}

// Structures 0 and 1 overlap, structure 63 is the body; all boxes.
struct Boxes {
    TCTVolume ct = SmallCT();
    std::unique_ptr<TStrucVolume> s;
    Boxes(const fs::path& dir, const std::string& id) {
        s = std::make_unique<TStrucVolume>(ct, dir.string(), id);
        s->StrCount = 64;
        for (int32_t k = 0; k < 5; ++k)
            for (int32_t j = 0; j < 4; ++j)
                for (int32_t i = 0; i < 6; ++i) {
                    if (i >= 1 && i <= 3 && k >= 1 && k <= 3) s->SetStrucValueAtVoxel(i, j, k, 0, true);
                    if (i >= 2 && i <= 4 && k >= 2 && k <= 4 && j >= 1)
                        s->SetStrucValueAtVoxel(i, j, k, 1, true);
                    if (k >= 1) s->SetStrucValueAtVoxel(i, j, k, 63, true);
                }
        for (int32_t n = 0; n < 64; ++n) {
            StructureItem& it = s->StrList[n];
            it.ID = "S" + std::to_string(n);
            it.Name = "Structure number " + std::to_string(n);
            it.ROIType = n == 63 ? "EXTERNAL" : "ORGAN";
            it.HU = 1000 + n;
            it.ColorIndex = n;
            it.ColorR = static_cast<uint8_t>(n * 3);
            it.ColorG = 200;
            it.ColorB = 7;
        }
    }
};

std::vector<uint64_t> Masks(const TStrucVolume& s) {
    return std::vector<uint64_t>(s.masks(), s.masks() + s.VoxelCount());
}

// The pixels (c, r) of plane p rebuilt from the contour of that plane: the
// traced boundary of a box runs through its corner pixels, so the box is the
// bounding rectangle of the vertices.
std::vector<uint64_t> MasksFromContours(const TStrucVolume& s) {
    std::vector<uint64_t> m(static_cast<size_t>(s.VoxelCount()), 0);
    for (int32_t n = 0; n < s.StrCount; ++n)
        for (const T2DContour& c : s.StrList[n].cpolyg) {
            double x0 = 1e9, x1 = -1e9, z0 = 1e9, z1 = -1e9;
            for (const T3DFPoint& v : c.pVertices) {
                x0 = std::min(x0, v.X), x1 = std::max(x1, v.X);
                z0 = std::min(z0, v.Y), z1 = std::max(z1, v.Y);
            }
            const int32_t j = static_cast<int32_t>(std::lround((c.pVertices[0].Z - s.yMin) / s.resY));
            for (int32_t k = 0; k < s.SizeZ; ++k)
                for (int32_t i = 0; i < s.SizeX; ++i) {
                    const double x = s.xMin + i * s.resX, z = s.zMin + k * s.resZ;
                    if (x >= x0 - 1e-9 && x <= x1 + 1e-9 && z >= z0 - 1e-9 && z <= z1 + 1e-9)
                        m[i + j * s.SizeX + k * s.SizeX * s.SizeY] |= uint64_t{1} << n;
                }
        }
    return m;
}

TEST(StrucFiles, RoundTripWithOverlapsAndStructure63) {
    vtest::TempDir dir;
    Boxes b(dir.path(), "P1");
    b.s->CreateContoursFromMasks(-1);
    ASSERT_GT(b.s->StrList[0].npolyg(), 0);
    ASSERT_GT(b.s->StrList[63].npolyg(), 0);
    // Back to masks from the contours: the same boxes.
    EXPECT_EQ(MasksFromContours(*b.s), Masks(*b.s));

    b.s->SaveToFile();
    ASSERT_EQ(b.s->Error, 0);
    EXPECT_TRUE(fs::exists(dir / "P1.sth"));
    EXPECT_TRUE(fs::exists(dir / "P1.con"));
    EXPECT_EQ(fs::file_size(dir / "P1.stb"), 8u * 6 * 4 * 5);

    TStrucVolume r(dir.path().string(), "P1");
    r.LoadFromFile();
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.StrCount, 64);
    EXPECT_EQ(r.SizeX, 6);
    EXPECT_EQ(r.SizeY, 4);
    EXPECT_EQ(r.SizeZ, 5);
    EXPECT_EQ(r.BytesPerVox, lbStruct);
    EXPECT_DOUBLE_EQ(r.xMin, -3);
    EXPECT_DOUBLE_EQ(r.zMax, 4);
    EXPECT_DOUBLE_EQ(r.resZ, 1);
    EXPECT_EQ(r.iOrg, 3);
    EXPECT_EQ(r.kOrg, 1);
    EXPECT_EQ(Masks(r), Masks(*b.s));
    for (int32_t n = 0; n < 64; ++n) {
        const StructureItem &a = b.s->StrList[n], &c = r.StrList[n];
        EXPECT_EQ(c.ID, a.ID);
        EXPECT_EQ(c.Name, a.Name);
        EXPECT_EQ(c.ROIType, a.ROIType);
        EXPECT_EQ(c.HU, a.HU);
        EXPECT_EQ(c.ColorIndex, a.ColorIndex);
        EXPECT_EQ(c.ColorR, a.ColorR);
        EXPECT_EQ(c.ColorG, a.ColorG);
        EXPECT_EQ(c.ColorB, a.ColorB);
        ASSERT_EQ(c.npolyg(), a.npolyg()) << n;
        for (int32_t p = 0; p < a.npolyg(); ++p) {
            ASSERT_EQ(c.cpolyg[p].nVertices, a.cpolyg[p].nVertices);
            ASSERT_EQ(c.cpolyg[p].pVertices.size(), a.cpolyg[p].pVertices.size());
            for (size_t v = 0; v < a.cpolyg[p].pVertices.size(); ++v) {
                EXPECT_EQ(c.cpolyg[p].pVertices[v].X, a.cpolyg[p].pVertices[v].X);
                EXPECT_EQ(c.cpolyg[p].pVertices[v].Y, a.cpolyg[p].pVertices[v].Y);
                EXPECT_EQ(c.cpolyg[p].pVertices[v].Z, a.cpolyg[p].pVertices[v].Z);
            }
        }
    }
    EXPECT_EQ(MasksFromContours(r), Masks(r));
}

TEST(StrucFiles, NoContourFileWhenStructureZeroHasNone) {
    vtest::TempDir dir;
    Boxes b(dir.path(), "P2");
    b.s->StrCount = 3;
    for (int64_t n = 0; n < b.s->VoxelCount(); ++n)
        if (b.s->masks()[n] >> 63) b.s->masks()[n] |= 4; // structure 2: the body
    b.s->CreateContoursFromMasks(-1);
    b.s->StrList[0].cpolyg.clear();
    b.s->SaveToFile();
    ASSERT_EQ(b.s->Error, 0);
    EXPECT_FALSE(fs::exists(dir / "P2.con"));
    // A contour file left from before is ignored: all contours come from the masks.
    vtest::writeFile(dir / "P2.con", std::string(48, 'x'));
    TStrucVolume r(dir.path().string(), "P2");
    r.LoadFromFile();
    ASSERT_EQ(r.Error, 0);
    // One contour per y plane holding the structure.
    EXPECT_EQ(r.StrList[0].npolyg(), 4);
    EXPECT_EQ(r.StrList[1].npolyg(), 3);
    EXPECT_EQ(r.StrList[2].npolyg(), 4);
    EXPECT_EQ(r.StrList[0].cpolyg[0].pVertices[0].X, -2.0); // corner of pixel 1
    std::vector<uint64_t> inUse = Masks(r);
    for (uint64_t& m : inUse) m &= 7;
    EXPECT_EQ(MasksFromContours(r), inUse);
}

TEST(StrucFiles, DescriptorTexts) {
    vtest::TempDir dir;
    TCTVolume ct("p", "id", {0, 12.345678, 0, 2, 0, 2}, 3, 2, 2, lbCT, 0, TCTVolume::Margin::None);
    TStrucVolume s(ct, dir.path().string(), "P3");
    s.StrCount = 5;
    s.StrList[0].ID = "BODY";   // Name and type empty
    s.StrList[1].ID = "PTV #2"; // "#" would make the line a comment
    s.StrList[1].Name = "PTV #2 boost";
    s.StrList[1].ROIType = "#PTV";
    s.StrList[2].ID = ""; // an empty line would be skipped
    s.StrList[3].ID = "Line\r\nbreak";
    s.StrList[4].ID = "LAST";
    s.StrList[4].HU = -5;
    s.SaveToFile();
    ASSERT_EQ(s.Error, 0);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(dir / "P3.sth", lines));
    EXPECT_EQ(lines[5], "0.0000");
    EXPECT_EQ(lines[6], "12.3457");
    EXPECT_EQ(vtest::readFile(dir / "P3.sth").find("\r\n"), lines[0].size()); // CR LF

    TStrucVolume r(dir.path().string(), "P3");
    r.LoadFromFile();
    ASSERT_EQ(r.Error, 0);
    ASSERT_EQ(r.StrCount, 5);
    EXPECT_EQ(r.StrList[0].Name, "BODY");
    EXPECT_EQ(r.StrList[0].ROIType, "CONTOUR");
    EXPECT_EQ(r.StrList[1].ID, "PTV _2");
    EXPECT_EQ(r.StrList[1].Name, "PTV _2 boost");
    EXPECT_EQ(r.StrList[1].ROIType, "_PTV");
    EXPECT_EQ(r.StrList[2].ID, "Structure 2");
    EXPECT_EQ(r.StrList[3].ID, "Line  break");
    EXPECT_EQ(r.StrList[4].ID, "LAST");
    EXPECT_EQ(r.StrList[4].HU, -5);
    // Voxel sizes come from the bounds as written.
    EXPECT_DOUBLE_EQ(r.xMax, 12.3457);
    EXPECT_DOUBLE_EQ(r.resX, 12.3457 / 3);
}

// Lines of a valid descriptor of one structure with one contour of 3 vertices.
std::vector<std::string> ValidDescriptor() {
    return {"C:\\old\\folder",
            "P4",
            "2",
            "2",
            "2",
            "0.0000",
            "2.0000",
            "0.0000",
            "2.0000",
            "0.0000",
            "2.0000",
            "1.0000",
            "1.0000",
            "1.0000",
            "64",
            "1",
            "BODY",
            "Body",
            "EXTERNAL",
            "1000",
            "1 255 0 0",
            "contour data",
            "1",
            "3",
            "# trailing comment"};
}

TEST(StrucFiles, MalformedDescriptorsAreRefused) {
    struct Case {
        const char* what;
        size_t line;
        std::string value;
        std::string why; // after "<file>, line <line + 1>: "
    };
    const Case cases[] = {
        {"too many structures", 15, "65", "the structure count is not between 0 and 64"},
        {"negative structure count", 15, "-1", "the structure count is not between 0 and 64"},
        {"too many contours", 22, "3047", "the contour count is not between 0 and 3046"},
        {"negative vertex count", 23, "-4", "a vertex count below 0"},
        {"mask size disagrees with the counts", 14, "32", "the grid and the mask size do not agree"},
        {"zero count", 2, "0", ""},
        {"colour line short", 20, "1 255 0", "the colour line is not four whole numbers"},
        {"HU not a number", 19, "water", "\"water\" is not a number"},
        {"count not a number", 3, "2.5", "\"2.5\" is not a number"},
    };
    for (const Case& c : cases) {
        vtest::TempDir dir;
        auto lines = ValidDescriptor();
        lines[c.line] = c.value;
        ASSERT_TRUE(SaveTextLines(dir / "P4.sth", lines, LineEnd::CRLF));
        std::vector<T3DFPoint> v(3);
        ASSERT_TRUE(WriteBufferToFile(dir / "P4.con", v.data(), 72));
        std::vector<uint64_t> m(8, 1);
        ASSERT_TRUE(WriteBufferToFile(dir / "P4.stb", m.data(), 64));
        TStrucVolume r(dir.path().string(), "P4");
        r.StrCount = 7;
        r.LoadFromFile();
        EXPECT_EQ(r.Error, 40) << c.what;
        EXPECT_EQ(r.StrCount, 0) << c.what;
        EXPECT_FALSE(r.HasBuffer()) << c.what;
        // The refusal names the file, and the line where the reading stopped.
        EXPECT_EQ(r.ErrorMessage().rfind("Error: The structure file is damaged: " + (dir / "P4.sth").string() + ", line ", 0),
                  0u)
            << r.ErrorMessage();
        if (!c.why.empty()) {
            EXPECT_NE(r.ErrorMessage().find(", line " + std::to_string(c.line + 1) + ": " + c.why), std::string::npos)
                << c.what << ": " << r.ErrorMessage();
        }
    }
    // Counts whose mask size does not fit in 64 bits.
    {
        vtest::TempDir d;
        auto big = ValidDescriptor();
        big[2] = big[3] = big[4] = "2000000000";
        big[14] = "0";
        ASSERT_TRUE(SaveTextLines(d / "P4.sth", big, LineEnd::CRLF));
        TStrucVolume r(d.path().string(), "P4");
        r.LoadFromFile();
        EXPECT_EQ(r.Error, 40);
        EXPECT_EQ(r.StrCount, 0);
    }
    // A descriptor cut after the structure count: the ID reads "EOF" and the HU fails.
    vtest::TempDir dir;
    auto lines = ValidDescriptor();
    lines.resize(16);
    ASSERT_TRUE(SaveTextLines(dir / "P4.sth", lines, LineEnd::CRLF));
    TStrucVolume r(dir.path().string(), "P4");
    r.LoadFromFile();
    EXPECT_EQ(r.Error, 40);
    EXPECT_EQ(r.StrCount, 0);
}

// Every byte of the frame rule line changed, one at a time: the descriptor
// is refused with its file and the line (or the next, for a line cut in two),
// or it reads with the rule as written; never as an earlier version's file
// without a rule.
TEST(StrucFiles, AFrameRuleLineChangedByAByteIsRefusedOrReadAsWritten) {
    vtest::TempDir dir;
    Boxes b(dir.path(), "P5");
    b.s->StrCount = 2;
    b.s->FrameRule = CurrentFrameRule;
    b.s->SaveToFile();
    ASSERT_EQ(b.s->Error, 0);
    const fs::path sth = dir / "P5.sth";
    const std::string good = vtest::readFile(sth);
    const std::string ruleLine = "# Frame-Rule=" + std::to_string(CurrentFrameRule) + "\r\n";
    ASSERT_TRUE(good.ends_with(ruleLine));
    const std::size_t offset = good.size() - ruleLine.size();
    const int64_t number = std::count(good.begin(), good.end(), '\n');
    const std::string others = std::string("0139-+ .=#xFe_") + '\t' + '\0' + '\x7f' + '\xa0' + '\n';
    int refused = 0;
    for (std::size_t p = offset; p < good.size() - 2; ++p) {
        std::string bytes = others;
        bytes += static_cast<char>(good[p] ^ 0x20);
        bytes += static_cast<char>(good[p] + 1);
        for (const char r : bytes) {
            if (r == good[p]) continue;
            std::string text = good;
            text[p] = r;
            SCOPED_TRACE("byte " + std::to_string(p - offset) + " changed to code " + std::to_string(int(uint8_t(r))) +
                         ": \"" + text.substr(offset) + "\"");
            vtest::writeFile(sth, text);
            TStrucVolume t(dir.path().string(), "P5");
            t.LoadDescriptor();
            if (t.Error == 0) {
                EXPECT_EQ(t.FrameRule, CurrentFrameRule);
                EXPECT_EQ(t.StrCount, 2);
                continue;
            }
            ++refused;
            EXPECT_EQ(t.Error, 40);
            const std::string prefix = "Error: The structure file is damaged: " + sth.string() + ", line ";
            const std::string message = t.ErrorMessage();
            ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
            const int64_t line = std::atoll(message.c_str() + prefix.size());
            EXPECT_TRUE(line == number || (r == '\n' && line == number + 1)) << message;
        }
    }
    EXPECT_GT(refused, 0);
    // The rule written again, and a second rule line.
    vtest::writeFile(sth, good);
    TStrucVolume again(dir.path().string(), "P5");
    again.LoadDescriptor();
    EXPECT_EQ(again.Error, 0);
    EXPECT_EQ(again.FrameRule, CurrentFrameRule);
    vtest::writeFile(sth, good + ruleLine);
    TStrucVolume twice(dir.path().string(), "P5");
    twice.LoadDescriptor();
    EXPECT_EQ(twice.ErrorMessage(), "Error: The structure file is damaged: " + sth.string() + ", line " +
                                        std::to_string(number + 1) + ": the Frame-Rule line is also on line " +
                                        std::to_string(number));
}

TEST(StrucFiles, StoredFolderNeverRedirects) {
    vtest::TempDir here, other;
    // The descriptor names another folder that holds other masks.
    auto lines = ValidDescriptor();
    lines[0] = other.path().string();
    for (const fs::path& d : {here.path(), other.path()})
        ASSERT_TRUE(SaveTextLines(d / "P4.sth", lines, LineEnd::CRLF));
    std::vector<T3DFPoint> v = {{0, 0, 0.5}, {1, 0, 0.5}, {1, 1, 0.5}};
    ASSERT_TRUE(WriteBufferToFile(here / "P4.con", v.data(), 72));
    std::vector<uint64_t> mine(8, 1), theirs(8, 2);
    ASSERT_TRUE(WriteBufferToFile(here / "P4.stb", mine.data(), 64));
    ASSERT_TRUE(WriteBufferToFile(other / "P4.stb", theirs.data(), 64));
    TStrucVolume r(here.path().string(), "P4");
    r.LoadFromFile();
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(r.Path, here.path().string());
    EXPECT_EQ(r.MaskAt(0), 1u);
    // A save goes to the folder it was loaded from.
    r.masks()[0] = 5;
    r.SaveToFile();
    uint64_t back = 0;
    ASSERT_TRUE(ReadBufferFromFile(other / "P4.stb", &back, 8));
    EXPECT_EQ(back, 2u);
    ASSERT_TRUE(ReadBufferFromFile(here / "P4.stb", &back, 8));
    EXPECT_EQ(back, 5u);
}

TEST(StrucFiles, MissingFiles) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    vtest::TempDir dir;
    TStrucVolume none(dir.path().string(), "P4");
    none.LoadFromFile();
    EXPECT_EQ(none.Error, 104);
    EXPECT_FALSE(none.ChangePath((dir / "new").string(), "P9"));
    EXPECT_FALSE(fs::exists(dir / "new"));

    ASSERT_TRUE(SaveTextLines(dir / "P4.sth", ValidDescriptor(), LineEnd::CRLF));
    std::vector<T3DFPoint> v(3);
    ASSERT_TRUE(WriteBufferToFile(dir / "P4.con", v.data(), 72));
    std::vector<uint64_t> m(8, 1);
    // Masks short: 104.
    ASSERT_TRUE(WriteBufferToFile(dir / "P4.stb", m.data(), 63));
    TStrucVolume shortMasks(dir.path().string(), "P4");
    shortMasks.LoadFromFile();
    EXPECT_EQ(shortMasks.Error, 104);
    // No structure is kept without its masks.
    EXPECT_EQ(shortMasks.StrCount, 0);
    EXPECT_EQ(shortMasks.StrList[0].npolyg(), 0);
    EXPECT_FALSE(shortMasks.HasBuffer());
    EXPECT_TRUE(ui.Messages.empty());
    EXPECT_EQ(shortMasks.ErrorMessage(), "Error: The structure mask file is damaged: " + (dir / "P4.stb").string() +
                                             ": it holds 63 bytes, the structure file counts 64");
    // Contours that do not fit the descriptor (one of them was cut) refuse
    // the structures, naming both files; the caller reports it.
    ASSERT_TRUE(WriteBufferToFile(dir / "P4.stb", m.data(), 64));
    for (const size_t bytes : {71u, 96u}) {
        SCOPED_TRACE(bytes);
        std::vector<T3DFPoint> c(4);
        ASSERT_TRUE(WriteBufferToFile(dir / "P4.con", c.data(), bytes));
        TStrucVolume damaged(dir.path().string(), "P4");
        damaged.LoadFromFile();
        EXPECT_EQ(damaged.Error, 41);
        EXPECT_EQ(damaged.StrCount, 0);
        EXPECT_EQ(damaged.StrList[0].npolyg(), 0);
        EXPECT_FALSE(damaged.HasBuffer());
        EXPECT_EQ(damaged.ErrorMessage(), "Error: The structure contour file is damaged: " + (dir / "P4.con").string() +
                                              ": it holds " + std::to_string(bytes) + " bytes, the structure file " +
                                              (dir / "P4.sth").string() + " counts 3 vertices (72 bytes)");
    }
    EXPECT_TRUE(ui.Messages.empty());
}

TEST(StrucFiles, ChangePathCopiesToTheNewFolderAndId) {
    vtest::TempDir dir;
    Boxes b(dir.path(), "OLD");
    b.s->StrCount = 2;
    b.s->CreateContoursFromMasks(-1);
    b.s->SaveToFile();
    fs::create_directory(dir / "copy");
    TStrucVolume v(dir.path().string(), "OLD");
    ASSERT_TRUE(v.ChangePath((dir / "copy").string(), "NEW"));
    for (const char* ext : {".sth", ".con", ".stb"}) {
        EXPECT_TRUE(fs::exists(dir / ("OLD" + std::string(ext))));
        EXPECT_TRUE(fs::exists(dir / "copy" / ("NEW" + std::string(ext))));
    }
    TStrucVolume r((dir / "copy").string(), "NEW");
    r.LoadFromFile();
    ASSERT_EQ(r.Error, 0);
    EXPECT_EQ(Masks(r), Masks(*b.s));
    EXPECT_EQ(r.StrList[1].npolyg(), b.s->StrList[1].npolyg());
}

} // namespace
