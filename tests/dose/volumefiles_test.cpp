#include "dose/Volume.h"

#include "model/TextFile.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace voren;
using B = TVolume::Bounds;

namespace {
std::vector<std::string> Lines(const std::filesystem::path& p) {
    std::vector<std::string> l;
    ReadTextLines(p, l);
    return l;
}
void ReplaceLine(const std::filesystem::path& p, const std::string& prefix, const std::string& with) {
    auto l = Lines(p);
    for (auto& s : l)
        if (s.rfind(prefix, 0) == 0) s = with;
    l.erase(std::remove(l.begin(), l.end(), std::string("\x01")), l.end());
    SaveTextLines(p, l, LineEnd::CRLF);
}
} // namespace

TEST(VolumeFiles, HeaderLayoutAndRoundTrip) {
    vtest::TempDir dir;
    TVolume v(dir.path().string(), "ct", B{0, 10, -1, 9, 0, 6}, 3.0, 2.5, 2.0, lbCT);
    ASSERT_EQ(v.SizeX, 4);
    v.UIDList = std::make_unique<std::vector<std::string>>(std::vector<std::string>{"1.2.3.4", "1.2.3.5"});
    v.UIDCount = 2;
    v.SetValueAtVoxel(3, 3, 2, 1234);
    v.SaveToFile();
    ASSERT_EQ(v.Error, 0);
    const std::string header = vtest::readFile(dir / "ct.ctvh");
    EXPECT_NE(
        header.find("SIZEX=4\r\nSIZEY=4\r\nSIZEZ=3\r\nBytes-Per-Voxel=2\r\nxMin=0.000\r\nxMax=10.000\r\n"),
        std::string::npos);
    EXPECT_NE(header.find("Pixel-Size-X=3.00000\r\n"), std::string::npos);
    EXPECT_NE(header.find("Size-in-Bytes=96\r\n"), std::string::npos);
    EXPECT_NE(header.find("Transform-or-(0)= 1.00000\r\n"), std::string::npos);
    EXPECT_NE(header.find("UIDCOUNT=2\r\nUIDs=\r\n1.2.3.4\r\n1.2.3.5\r\n"), std::string::npos);
    EXPECT_EQ(vtest::readFile(dir / "ct.ctvb").size(), 96u);

    TVolume back(dir.path().string(), "ct", B{-10, 10, -10, 10, -10, 10}, 10, 10, 10, lbCT);
    back.LoadFromFile();
    ASSERT_EQ(back.Error, 0);
    EXPECT_EQ(back.BytesPerVox, lbCT);
    EXPECT_DOUBLE_EQ(back.resX, 2.5) << "voxel sizes from extent / count";
    EXPECT_EQ(back.GetValueAtVoxel(3, 3, 2), 1234);
    ASSERT_TRUE(back.UIDList);
    EXPECT_EQ(*back.UIDList, (std::vector<std::string>{"1.2.3.4", "1.2.3.5"}));
    EXPECT_EQ(back.jOrg, 0);
}

TEST(VolumeFiles, KeysCaseOrientationAndKinds) {
    vtest::TempDir dir;
    TVolume v(dir.path().string(), "d", B{0, 2, 0, 2, 0, 2}, 2, 2, 2, lbDose);
    v.vTransform.ax = 5;
    v.SaveToFile();
    auto h = dir / "d.ctvh";
    auto l = Lines(h);
    for (auto& s : l) {
        if (s.rfind("SIZEX=", 0) == 0) s = "sizex=2";
        if (s == "UIDs=") s = "uids=";
        if (s.rfind("Transform-ay=", 0) == 0) s = "Transform-ay=abc";
    }
    l.erase(std::remove_if(l.begin(), l.end(),
                           [](const std::string& s) { return s.rfind("Transform-or-(3)", 0) == 0; }),
            l.end());
    SaveTextLines(h, l, LineEnd::CRLF);
    TVolume back(dir.path().string(), "d");
    back.LoadFromFile();
    ASSERT_EQ(back.Error, 0);
    EXPECT_EQ(back.BytesPerVox, lbDose);
    EXPECT_EQ(back.vTransform.ax, 0) << "a malformed ay zeroes ax, ay, az";
    EXPECT_EQ(back.vTransform.Orientation, (std::array<double, 6>{1, 0, 1, 0, 1, 0}));
}

TEST(VolumeFiles, BrokenFilesGiveTheirErrorAndChangeNothing) {
    vtest::TempDir dir;
    TVolume v(dir.path().string(), "c", B{0, 2, 0, 2, 0, 2}, 2, 2, 2, lbCT);
    v.SaveToFile();
    const auto h = dir / "c.ctvh", b = dir / "c.ctvb";
    const std::string goodHeader = vtest::readFile(h), goodVox = vtest::readFile(b);
    // The line of a key in the good header (from 1).
    const auto lineOf = [&](const std::string& key) {
        const std::size_t at = goodHeader.find("\r\n" + key);
        return std::to_string(std::count(goodHeader.begin(), goodHeader.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 2);
    };
    const std::string lines = std::to_string(std::count(goodHeader.begin(), goodHeader.end(), '\n'));
    struct Case {
        const char* what;
        std::function<void()> damage;
        int error;
        std::string why; // a damaged header: ", line n: why"
    } cases[] = {
        {"missing header", [&] { std::filesystem::remove(h); }, 104, ""},
        {"short voxel file", [&] { vtest::writeFile(b, goodVox.substr(0, 15)); }, 104, ""},
        {"missing voxel file", [&] { std::filesystem::remove(b); }, 104, ""},
        {"size disagrees with counts", [&] { ReplaceLine(h, "Size-in-Bytes=", "Size-in-Bytes=8"); }, 105,
         ", line " + lineOf("Size-in-Bytes=") + ": Size-in-Bytes does not agree with the sizes and Bytes-Per-Voxel"},
        {"malformed count", [&] { ReplaceLine(h, "SIZEY=", "SIZEY=two"); }, 105,
         ", line " + lineOf("SIZEY=") + ": the value \"two\" of SIZEY is not a number"},
        {"bad UIDCOUNT", [&] { ReplaceLine(h, "UIDCOUNT=", "UIDCOUNT=x"); }, 105,
         ", line " + lineOf("UIDCOUNT=") + ": the value \"x\" of UIDCOUNT is not a number"},
        {"no UIDs line", [&] { ReplaceLine(h, "UIDs=", "nothing"); }, 105, ", line " + lines + ": no line UIDs="},
        {"fewer identifiers than counted (a cut header)", [&] { ReplaceLine(h, "UIDCOUNT=", "UIDCOUNT=1"); }, 105,
         ", line " + lines + ": the file ends before its 1 identifiers"},
        {"a frame rule that is no rule", [&] { ReplaceLine(h, "Filename=", "Frame-Rule=two"); }, 105,
         ", line " + lineOf("Filename=") + ": the value \"two\" of Frame-Rule is not a frame rule"},
        {"a frame rule of 0", [&] { ReplaceLine(h, "Filename=", "Frame-Rule=0"); }, 105,
         ", line " + lineOf("Filename=") + ": the value \"0\" of Frame-Rule is not a frame rule"},
        {"zero extent", [&] { ReplaceLine(h, "xMax=", "xMax=0.000"); }, 100, ""},
        {"counts whose byte size overflows",
         [&] {
             for (const char* key : {"SIZEX=", "SIZEY=", "SIZEZ="})
                 ReplaceLine(h, key, std::string(key) + "2000000000");
             ReplaceLine(h, "Size-in-Bytes=", "Size-in-Bytes=0");
         },
         105, ", line " + lineOf("Size-in-Bytes=") + ": Size-in-Bytes does not agree with the sizes and Bytes-Per-Voxel"},
    };
    for (auto& c : cases) {
        vtest::writeFile(h, goodHeader);
        vtest::writeFile(b, goodVox);
        c.damage();
        TVolume t(dir.path().string(), "c");
        t.LoadFromFile();
        EXPECT_EQ(t.Error, c.error) << c.what;
        EXPECT_FALSE(t.HasBuffer()) << c.what;
        if (!c.why.empty()) {
            EXPECT_EQ(t.ErrorMessage(), "Error: The volume header is damaged: " + h.string() + c.why) << c.what;
        }
    }
    // A longer voxel file loads.
    vtest::writeFile(h, goodHeader);
    vtest::writeFile(b, goodVox + "extra");
    TVolume t(dir.path().string(), "c");
    t.LoadFromFile();
    EXPECT_EQ(t.Error, 0);
}

TEST(VolumeFiles, StoredPathNeverRedirects) {
    vtest::TempDir a, b;
    TVolume v(a.path().string(), "p", B{0, 2, 0, 2, 0, 2}, 2, 2, 2, lbCT);
    v.SetValueAtVoxel(0, 0, 0, 5);
    v.SaveToFile();
    // The project folder was copied: its header still names the old folder.
    std::filesystem::copy(a / "p.ctvh", b / "p.ctvh");
    std::filesystem::copy(a / "p.ctvb", b / "p.ctvb");
    TVolume w(a.path().string(), "p");
    w.LoadFromFile();
    w.SetValueAtVoxel(0, 0, 0, 9);
    w.SaveToFile(); // the original changes
    TVolume copy(b.path().string(), "p");
    copy.LoadFromFile();
    ASSERT_EQ(copy.Error, 0);
    EXPECT_EQ(copy.Path, b.path().string());
    EXPECT_EQ(copy.GetValueAtVoxel(0, 0, 0), 5) << "the copy reads its own voxels, not the original's";
    copy.SetValueAtVoxel(0, 0, 0, 7);
    copy.SaveToFile();
    TVolume orig(a.path().string(), "p");
    orig.LoadFromFile();
    EXPECT_EQ(orig.GetValueAtVoxel(0, 0, 0), 9) << "saving the copy never writes into the original";
}

TEST(VolumeFiles, HeaderOnlyAndChangePath) {
    vtest::TempDir dir, other;
    TVolume v(dir.path().string(), "h", B{-3, 3, -3, 3, 0, 4}, 6, 6, 4, lbCT);
    v.SaveToFile();
    TVolume probe(dir.path().string(), "h", B{-10, 10, -10, 10, -10, 10}, 10, 10, 10, lbCT);
    probe.LoadHeaderFromFile();
    EXPECT_LE(probe.Error, 0);
    EXPECT_EQ(probe.SizeX, 6);
    EXPECT_EQ(probe.iOrg, 3);
    EXPECT_FALSE(probe.HasBuffer());

    TVolume m(dir.path().string(), "missing");
    EXPECT_FALSE(m.ChangePath(other.path().string(), "new"));
    EXPECT_TRUE(std::filesystem::is_empty(other.path()));
    TVolume c(dir.path().string(), "h");
    EXPECT_TRUE(c.ChangePath(other.path().string(), "new"));
    EXPECT_TRUE(std::filesystem::exists(other / "new.ctvb"));
    EXPECT_TRUE(std::filesystem::exists(dir / "h.ctvb"));
}
