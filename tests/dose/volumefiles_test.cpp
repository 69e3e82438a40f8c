/*
 * Checks how TVolume stores itself as a pair of files, a text header (.ctvh) and raw voxels
 * (.ctvb), and how it reads them back. The tests save a small volume in a temporary folder, alter
 * the files or their folder, then open them through a fresh TVolume and compare its fields, Error
 * and ErrorMessage. Damage is done to the header's text by line prefix or byte by byte, and the
 * expected line numbers are counted in the undamaged text. The undamaged text is therefore kept in
 * memory and put back before each case that edits the files on disk.
 */
#include "dose/PatientAxes.h"
#include "dose/Volume.h"

#include "model/Format.h"
#include "model/TextFile.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

using namespace voren;
using B = TVolume::Bounds;

namespace {
std::vector<std::string> Lines(const std::filesystem::path& p) {
    std::vector<std::string> l;
    ReadTextLines(p, l);
    return l;
}
// Replaces the whole line, not just the prefix, and does so for each line that starts with it. A
// replacement of "\x01" is a marker for deletion.
void ReplaceLine(const std::filesystem::path& p, const std::string& prefix, const std::string& with) {
    auto l = Lines(p);
    for (auto& s : l)
        if (s.rfind(prefix, 0) == 0) s = with;
    // Runs after the loop, because erasing inside it would invalidate the iteration. Only lines
    // that are exactly the marker go.
    l.erase(std::remove(l.begin(), l.end(), std::string("\x01")), l.end());
    SaveTextLines(p, l, LineEnd::CRLF);
}
} // namespace

TEST(VolumeFiles, HeaderLayoutAndRoundTrip) {
    vtest::TempDir dir;
    // Fractional arguments are voxel sizes, where the integer ones in later tests are voxel
    // counts. An extent of 10 at 3.0 gives 3.33, rounded up to 4 voxels; 10 at 2.5 gives 4 and 6
    // at 2.0 gives 3.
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
    // The header records the size asked for, 3.0, although 4 voxels over an extent of 10 are 2.5
    // wide. The reloaded volume below gets 2.5, so this line does not decide its resolution.
    EXPECT_NE(header.find("Pixel-Size-X=3.00000\r\n"), std::string::npos);
    // 4 * 4 * 3 voxels of 2 bytes make 96, and the voxel file must have just that length, with no
    // preamble of its own.
    EXPECT_NE(header.find("Size-in-Bytes=96\r\n"), std::string::npos);
    // The blank after the equals sign is part of the format, as the value is padded to a fixed
    // width. It shows up again in the refusals that quote a value, such as " 0.50000".
    EXPECT_NE(header.find("Transform-or-(0)= 1.00000\r\n"), std::string::npos);
    EXPECT_NE(header.find("UIDCOUNT=2\r\nUIDs=\r\n1.2.3.4\r\n1.2.3.5\r\n"), std::string::npos);
    EXPECT_EQ(vtest::readFile(dir / "ct.ctvb").size(), 96u);

    // Built with other bounds and counts on purpose, so that the values checked below can only
    // come from the files.
    TVolume back(dir.path().string(), "ct", B{-10, 10, -10, 10, -10, 10}, 10, 10, 10, lbCT);
    back.LoadFromFile();
    ASSERT_EQ(back.Error, 0);
    EXPECT_EQ(back.BytesPerVox, lbCT);
    EXPECT_DOUBLE_EQ(back.resX, 2.5) << "voxel sizes from extent / count";
    EXPECT_EQ(back.GetValueAtVoxel(3, 3, 2), 1234);
    ASSERT_TRUE(back.UIDList);
    EXPECT_EQ(*back.UIDList, (std::vector<std::string>{"1.2.3.4", "1.2.3.5"}));
    // The y range starts at -1, which is 0.4 of a 2.5 voxel from the origin, so the origin falls
    // in voxel 0.
    EXPECT_EQ(back.jOrg, 0);
}

// Keys are read without regard to case; a header of an earlier version,
// which wrote none of the offset and orientation lines, reads their defaults.
TEST(VolumeFiles, KeysCaseOrientationAndKinds) {
    vtest::TempDir dir;
    TVolume v(dir.path().string(), "d", B{0, 2, 0, 2, 0, 2}, 2, 2, 2, lbDose);
    v.vTransform.ax = 5;
    v.vTransform.Orientation = {0, 1, 1, 1, 0, -1};
    v.SaveToFile();
    auto h = dir / "d.ctvh";
    auto l = Lines(h);
    // Changes one key that carries a value and the one that opens the identifier list, as the
    // reader has to recognise both in lower case.
    for (auto& s : l) {
        if (s.rfind("SIZEX=", 0) == 0) s = "sizex=2";
        if (s == "UIDs=") s = "uids=";
    }
    SaveTextLines(h, l, LineEnd::CRLF);
    TVolume cased(dir.path().string(), "d");
    cased.LoadFromFile();
    ASSERT_EQ(cased.Error, 0) << cased.ErrorMessage();
    EXPECT_EQ(cased.BytesPerVox, lbDose);
    EXPECT_EQ(cased.vTransform.ax, 5);
    EXPECT_EQ(cased.vTransform.Orientation, (std::array<double, 6>{0, 1, 1, 1, 0, -1}));
    // Works on the same list, so the second header lacks the lines and still has its lower case
    // keys. Both groups go completely, since a group present only in part is refused.
    std::erase_if(l, [](const std::string& s) {
        return s.rfind("Transform-a", 0) == 0 || s.rfind("Transform-or-", 0) == 0;
    });
    SaveTextLines(h, l, LineEnd::CRLF);
    TVolume back(dir.path().string(), "d");
    back.LoadFromFile();
    ASSERT_EQ(back.Error, 0) << back.ErrorMessage();
    EXPECT_EQ(back.vTransform.ax, 0);
    // The saved orientation was a different one, so these numbers can only be the defaults.
    EXPECT_EQ(back.vTransform.Orientation, (std::array<double, 6>{1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(back.vTransform.FrameRule, 0);
}

namespace {
// The header of a CT of a decubitus position (rows along patient y, placed
// by the current frame rule), with offsets of either sign, saved in `dir`.
TransformData SaveTurnedCT(const vtest::TempDir& dir) {
    TVolume v(dir.path().string(), "ct", B{0, 2, 0, 2, 0, 2}, 2, 2, 2, lbCT);
    v.vTransform.ax = 1.25;
    v.vTransform.ay = 0;
    v.vTransform.az = -3.5;
    v.vTransform.Orientation = {0, -1, -1, 1, 0, 1}; // head first, decubitus left
    v.vTransform.FrameRule = CurrentFrameRule;
    v.UIDList = std::make_unique<std::vector<std::string>>(std::vector<std::string>{"1.2.3.4"});
    v.UIDCount = 1;
    v.SaveToFile();
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
    // in a function that returns one.
    EXPECT_EQ(v.Error, 0);
    return v.vTransform;
}
// Exact comparison of doubles works here because 1.25, -3.5 and the whole numbers survive the five
// decimals of the text unchanged.
bool SameRecord(const TransformData& a, const TransformData& b) {
    return a.ax == b.ax && a.ay == b.ay && a.az == b.az && a.Orientation == b.Orientation && a.FrameRule == b.FrameRule;
}
// The line number n of a refusal "..., line n: why".
int64_t RefusedLine(const std::string& message) {
    // Gives -1 when the message names no line, which matches no real line number. The 7 skips the
    // length of ", line ", and atoll stops at the colon after the digits.
    const std::size_t at = message.find(", line ");
    return at == std::string::npos ? -1 : std::atoll(message.c_str() + at + 7);
}
} // namespace

// Every byte of the offset, orientation and frame rule lines of a CT of a
// decubitus position changed, one at a time: the header is refused with its
// file and the line, or it reads with the record as written. Only an offset
// whose changed value still spells a number as the program writes it (a
// digit for a digit, a digit for its sign) is another offset that nothing in
// the file can tell; it is read as it stands, never as a default.
TEST(VolumeFiles, AnOrientationLineChangedByAByteIsRefusedOrReadAsWritten) {
    vtest::TempDir dir;
    const TransformData want = SaveTurnedCT(dir);
    const auto h = dir / "ct.ctvh";
    const std::string good = vtest::readFile(h);
    {
        // The undamaged header has to read as the wanted record first, otherwise the comparisons
        // in the loop below would mean nothing.
        TVolume t(dir.path().string(), "ct");
        t.LoadHeaderFromFile();
        ASSERT_EQ(t.Error, 0) << t.ErrorMessage();
        ASSERT_TRUE(SameRecord(t.vTransform, want));
    }
    // Where a key's line lies in the undamaged text: offset is the position of the key's first
    // byte, length leaves out the line end, and number counts from 1.
    struct KeyLine {
        std::string key;
        std::size_t offset = 0, length = 0;
        int64_t number = 0;
    };
    std::vector<KeyLine> keyLines;
    for (std::string key : {"Transform-ax", "Transform-ay", "Transform-az"}) keyLines.push_back({key});
    for (int n = 0; n < 6; ++n) keyLines.push_back({"Transform-or-(" + std::to_string(n) + ")"});
    keyLines.push_back({"Frame-Rule"});
    for (KeyLine& k : keyLines) {
        // The leading line end ties the match to the start of a line, and the equals sign keeps a
        // longer key from matching. The 2 steps over the line end to the key itself.
        k.offset = good.find("\r\n" + k.key + "=") + 2;
        // A failed search returns npos, and adding 2 wraps it to 1. A real match gives at least 2,
        // so the two cannot be confused.
        ASSERT_NE(k.offset, std::string::npos + 2) << k.key;
        k.length = good.find("\r\n", k.offset) - k.offset;
        k.number = std::count(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(k.offset), '\n') + 1;
    }
    // The three offset keys were added first, so entries 3 to 8 are the six orientation lines.
    const int64_t firstOr = keyLines[3].number, lastOr = keyLines[8].number;
    // The special characters are appended one by one, since a zero byte inside the literal would
    // end the string there.
    const std::string others = std::string("0189-+ .=()xTe#~") + '\t' + '\0' + '\x7f' + '\xa0' + '\n';
    int refused = 0, asWritten = 0;
    for (const KeyLine& k : keyLines) {
        const bool offset = k.key.rfind("Transform-a", 0) == 0;
        const bool orientation = k.number >= firstOr && k.number <= lastOr;
        for (std::size_t p = k.offset; p < k.offset + k.length; ++p) {
            std::string bytes = others;
            // For a hyphen (0x2D) this gives a carriage return (0x0D). That is why the check of
            // the named line allows for a cut line with '\r' as well as '\n'.
            bytes += static_cast<char>(good[p] ^ 0x20); // another case, or a control character
            // Turns one key into another: the x of Transform-ax becomes y, so the header then has
            // Transform-ay twice and lacks Transform-ax.
            bytes += static_cast<char>(good[p] + 1);
            for (const char r : bytes) {
                // A replacement equal to the byte there is no damage and would count as a header
                // read as written.
                if (r == good[p]) continue;
                std::string text = good;
                text[p] = r;
                SCOPED_TRACE(k.key + ": byte " + std::to_string(p - k.offset) + " \"" +
                             std::string(1, good[p]) + "\" changed to code " + std::to_string(int(uint8_t(r))) +
                             ": \"" + text.substr(k.offset, k.length) + "\"");
                // The lines as the header's reader gets them from the file.
                TVolume t(dir.path().string(), "ct");
                // Parses the damaged text straight from memory, which spares a file write for each
                // of the many variants. The path in a refusal still has to be that of the header,
                // as checked below.
                t.Numerify(SplitTextLines(text));
                if (t.Error == 0) {
                    if (SameRecord(t.vTransform, want)) {
                        ++asWritten;
                        continue;
                    }
                    // Only an offset whose value still spells a number as the
                    // program writes it, read as it stands; the rest as written.
                    EXPECT_TRUE(offset && p > k.offset + k.key.size()) << "read with another record";
                    TransformData other = t.vTransform;
                    // Refers into the copy, so that assigning to it later changes the copy's
                    // field. Only the three offset keys should get this far, hence the plain fall
                    // through to az.
                    double& changed =
                        k.key == "Transform-ax" ? other.ax : k.key == "Transform-ay" ? other.ay : other.az;
                    // Writing the value again must give the very text that was read. "1.25000"
                    // changed to "1.95000" passes, while "-.25000" would be written as "-0.25000"
                    // and so must not be accepted by the reader.
                    EXPECT_EQ(Format("%3.5f", {changed}), text.substr(k.offset + k.key.size() + 1,
                                                                      k.length - k.key.size() - 1));
                    // Puts the expected value back into the changed field, so that the next
                    // comparison covers all the other fields of the record.
                    changed = k.key == "Transform-ax" ? want.ax : k.key == "Transform-ay" ? want.ay : want.az;
                    EXPECT_TRUE(SameRecord(other, want)) << "more than the changed offset differs";
                    continue;
                }
                ++refused;
                EXPECT_EQ(t.Error, 105);
                const std::string message = t.ErrorMessage();
                EXPECT_EQ(message.rfind("Error: The volume header is damaged: " + h.string() + ", line ", 0), 0u)
                    << message;
                // The line changed, or the other line of a key now there twice;
                // an orientation that is none of images, at its lines; a line
                // cut in two, at either piece.
                const int64_t line = RefusedLine(message);
                // With a key there twice, the refusal may be placed at either of its lines and
                // mention the other, so both wordings are accepted.
                const bool named = line == k.number ||
                                   message.find("also on line " + std::to_string(k.number)) != std::string::npos ||
                                   (orientation && line >= firstOr && line <= lastOr) ||
                                   ((r == '\n' || r == '\r') && line == k.number + 1);
                EXPECT_TRUE(named) << message;
            }
        }
    }
    // Both outcomes must occur, or the loop would pass without having tested one of them. A letter
    // in another case, for instance, reads as written.
    EXPECT_GT(refused, 0);
    EXPECT_GT(asWritten, 0);
}

// Whole lines: a group of the record in part, values that convert but
// cannot be, and a key twice.
TEST(VolumeFiles, AnOrientationRecordInPartOrThatCannotBeIsRefused) {
    vtest::TempDir dir;
    SaveTurnedCT(dir);
    const auto h = dir / "ct.ctvh";
    const std::string good = vtest::readFile(h);
    // The match starts at the line end before the key, so that newline is not counted. One is
    // added for it and one for counting from 1: a key on the second line has 0 newlines before the
    // match and gives 2.
    const auto lineOf = [&](const std::string& key) {
        const std::size_t at = good.find("\r\n" + key);
        return std::to_string(std::count(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 2);
    };
    // The header ends with a line end, so the number of newlines is the number of its last line.
    const std::string last = std::to_string(std::count(good.begin(), good.end(), '\n'));
    const std::string drop = "\x01";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> changes; // line prefix, new line
        // Line numbers refer to the damaged file. With one line dropped its last line is one less
        // than before, and with the six orientation lines dropped the Frame-Rule line moves up by
        // 6.
        std::string why;                                          // ", line n: why"
    } cases[] = {
        {"an orientation line missing", {{"Transform-or-(3)", drop}},
         ", line " + std::to_string(std::stoi(last) - 1) +
             ": no line Transform-or-(3), though the header has the other orientation lines"},
        {"an offset line missing", {{"Transform-ay", drop}},
         ", line " + std::to_string(std::stoi(last) - 1) +
             ": no line Transform-ay, though the header has the other offset lines"},
        {"an offset that is no number", {{"Transform-ay=", "Transform-ay=abc"}},
         ", line " + lineOf("Transform-ay=") + ": the value \"abc\" of Transform-ay is not a number"},
        {"an orientation value that is no cosine of an axis", {{"Transform-or-(1)", "Transform-or-(1)= 0.50000"}},
         ", line " + lineOf("Transform-or-(1)") + ": the value \" 0.50000\" of Transform-or-(1) is not -1, 0 or 1"},
        {"rows and columns along one axis", {{"Transform-or-(3)", "Transform-or-(3)= 0.00000"},
                                            {"Transform-or-(4)", "Transform-or-(4)= 1.00000"}},
         ", line " + lineOf("Transform-or-(0)") + ": the orientation (0, -1, -1, 0, 1, 1) of lines " +
             lineOf("Transform-or-(0)") + " to " + lineOf("Transform-or-(5)") +
             " is no orientation of images on the patient's axes"},
        {"a mirror sign the rows and columns do not give", {{"Transform-or-(2)", "Transform-or-(2)= 1.00000"}},
         ", line " + lineOf("Transform-or-(0)") + ": the orientation (0, -1, 1, 1, 0, 1) of lines " +
             lineOf("Transform-or-(0)") + " to " + lineOf("Transform-or-(5)") +
             " is no orientation of images on the patient's axes"},
        {"a frame rule no version records", {{"Frame-Rule=", "Frame-Rule=1"}},
         ", line " + lineOf("Frame-Rule=") + ": the value \"1\" of Frame-Rule is not a frame rule"},
        {"a frame rule of a later version", {{"Frame-Rule=", "Frame-Rule=3"}},
         ", line " + lineOf("Frame-Rule=") + ": the value \"3\" of Frame-Rule is not a frame rule"},
        {"a frame rule without the orientation lines",
         {{"Transform-or-(0)", drop}, {"Transform-or-(1)", drop}, {"Transform-or-(2)", drop},
          {"Transform-or-(3)", drop}, {"Transform-or-(4)", drop}, {"Transform-or-(5)", drop}},
         ", line " + std::to_string(std::stoi(lineOf("Frame-Rule=")) - 6) +
             ": a frame rule without the orientation lines it was recorded with"},
        {"a key twice", {{"Transform-zx=", "Transform-or-(0)= 0.00000"}},
         ", line " + lineOf("Transform-or-(0)") + ": the key Transform-or-(0) is also on line " +
             lineOf("Transform-zx=")},
    };
    for (const Case& c : cases) {
        // Starts from the undamaged header again, so that the changes of one case do not reach the
        // next.
        vtest::writeFile(h, good);
        for (const auto& [prefix, with] : c.changes) ReplaceLine(h, prefix, with);
        TVolume t(dir.path().string(), "ct");
        t.LoadHeaderFromFile();
        EXPECT_EQ(t.Error, 105) << c.what;
        EXPECT_EQ(t.ErrorMessage(), "Error: The volume header is damaged: " + h.string() + c.why) << c.what;
    }
}

TEST(VolumeFiles, BrokenFilesGiveTheirErrorAndChangeNothing) {
    vtest::TempDir dir;
    TVolume v(dir.path().string(), "c", B{0, 2, 0, 2, 0, 2}, 2, 2, 2, lbCT);
    v.SaveToFile();
    const auto h = dir / "c.ctvh", b = dir / "c.ctvb";
    // Two voxels along each axis at 2 bytes make 16 bytes, so the 15 kept by the short file case
    // are one too few. No identifiers were set, so a UIDCOUNT of 1 already asks for more than the
    // header holds.
    const std::string goodHeader = vtest::readFile(h), goodVox = vtest::readFile(b);
    // The line of a key in the good header (from 1).
    const auto lineOf = [&](const std::string& key) {
        const std::size_t at = goodHeader.find("\r\n" + key);
        return std::to_string(std::count(goodHeader.begin(), goodHeader.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 2);
    };
    const std::string lines = std::to_string(std::count(goodHeader.begin(), goodHeader.end(), '\n'));
    struct Case {
        const char* what;
        // Runs after both files have been restored, so a case may delete or rewrite either of
        // them.
        std::function<void()> damage;
        // 104 stands for a file that is missing or too short, 105 for a header whose lines are
        // malformed or contradict each other, and 100 for an extent of zero.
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
             // Each count alone fits in 32 bits, but the three multiplied, times 2 bytes, make
             // 1.6e28, far beyond 64 bits. The refusal must not depend on a product that has
             // wrapped.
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
        // Holds also where the header is good and only the voxel file fails: no half-loaded voxels
        // remain.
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
    // The original must differ from the copy from here on. If both still held 5, reading the wrong
    // folder would go unnoticed.
    TVolume w(a.path().string(), "p");
    w.LoadFromFile();
    w.SetValueAtVoxel(0, 0, 0, 9);
    w.SaveToFile(); // the original changes
    TVolume copy(b.path().string(), "p");
    copy.LoadFromFile();
    ASSERT_EQ(copy.Error, 0);
    // The folder comes from the constructor, whatever the header says.
    EXPECT_EQ(copy.Path, b.path().string());
    EXPECT_EQ(copy.GetValueAtVoxel(0, 0, 0), 5) << "the copy reads its own voxels, not the original's";
    // A third value, so that a save into the wrong folder would show as 7 in place of 9.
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
    // Other bounds and counts than those saved, so that the 6 voxels below must come from the
    // header.
    TVolume probe(dir.path().string(), "h", B{-10, 10, -10, 10, -10, 10}, 10, 10, 10, lbCT);
    probe.LoadHeaderFromFile();
    // Accepts 0 and negative codes; the failures in these tests are positive.
    EXPECT_LE(probe.Error, 0);
    EXPECT_EQ(probe.SizeX, 6);
    // Six voxels over -3 to 3 are 1 wide, so the origin lies 3 voxels from the lower edge.
    EXPECT_EQ(probe.iOrg, 3);
    EXPECT_FALSE(probe.HasBuffer());

    TVolume m(dir.path().string(), "missing");
    // Without source files the call fails and leaves nothing in the target folder, not even an
    // empty file.
    EXPECT_FALSE(m.ChangePath(other.path().string(), "new"));
    EXPECT_TRUE(std::filesystem::is_empty(other.path()));
    // Not loaded by the test beforehand. The files of the old name must still exist afterwards, so
    // this copies and does not move.
    TVolume c(dir.path().string(), "h");
    EXPECT_TRUE(c.ChangePath(other.path().string(), "new"));
    EXPECT_TRUE(std::filesystem::exists(other / "new.ctvb"));
    EXPECT_TRUE(std::filesystem::exists(dir / "h.ctvb"));
}
