// Dose grids: the grid frame offsets every frame needs, and pixel values read
// as the Pixel Representation says.
#include "dicom_bytes.h"
#include "geometry/DicomDecoder.h"

#include <gtest/gtest.h>

using namespace voren::dicom;
using namespace dtest;

namespace {

// An explicit little-endian dose grid of `frames` frames of 2 x 1 pixels.
std::string Dose(int frames, const std::string& gfov, uint16_t bits, int pixRep, const std::string& pixels) {
    // DICOM values have an even length, so odd texts get one trailing blank: "0\2" (3 characters)
    // becomes "0\2 " and a frame count of 3 becomes "3 ".
    std::string g = gfov, f = std::to_string(frames);
    if (g.size() & 1) g.push_back(' ');
    if (f.size() & 1) f.push_back(' ');
    std::string s = preamble("1.2.840.10008.1.2.1") + ex(0x0008, 0x0060, "CS", "RTDOSE") +
                    ex(0x0028, 0x0008, "IS", f) + ex(0x0028, 0x0010, "US", u16(1)) +
                    ex(0x0028, 0x0011, "US", u16(2)) + ex(0x0028, 0x0100, "US", u16(bits));
    // A negative pixRep or an empty gfov leaves its element out altogether, so the tests can tell
    // an absent element from one that holds a value.
    if (pixRep >= 0) s += ex(0x0028, 0x0103, "US", u16(uint16_t(pixRep)));
    if (!gfov.empty()) s += ex(0x3004, 0x000C, "DS", g);
    // The scaling of 0.5 is why expected doses are half the stored number: a pixel of 3 reads as
    // 1.5.
    return s + ex(0x3004, 0x000E, "DS", "0.5 ") + ex(0x7FE0, 0x0010, "OW", pixels);
}

// A 32-bit pixel is passed as two words, low word first: {0xFFFE, 0xFFFF} stands for 0xFFFFFFFE,
// which is 4294967294 unsigned and -2 signed.
std::string Pixels16(std::initializer_list<uint16_t> v) {
    std::string s;
    for (uint16_t x : v) put16(s, x);
    return s;
}

} // namespace

TEST(DoseGrid, EveryFrameNeedsItsOffset) {
    struct Case {
        const char* name;
        int frames;
        std::string gfov;
        std::string error; // empty: accepted
    } cases[] = {
        {"three frames, three offsets", 3, "0\\2\\4", ""},
        {"three frames, two offsets", 3, "0\\2", "The Grid Frame Offset Vector has 2 values for 3 frames"},
        {"three frames, none", 3, "", "The Grid Frame Offset Vector has 0 values for 3 frames"},
        {"one frame, none", 1, "", ""},
        {"two frames, more offsets", 2, "0\\2\\4", ""},
    };
    for (const Case& c : cases) {
        // Each frame takes 2 pixels of 2 bytes, so three frames need 12 bytes. The pixel data fits
        // the frame count in each case, which leaves the offsets as the only thing that can fail.
        const std::string bytes = Dose(c.frames, c.gfov, 16, 0, std::string(size_t(c.frames) * 4, '\x01'));
        RTDoseDecoder d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        d.decEngine();
        // Too few offsets fail with -1 and a message naming both counts. Surplus offsets pass, and
        // a single frame needs none.
        EXPECT_EQ(d.Status, c.error.empty() ? 0 : -1) << c.name;
        EXPECT_EQ(d.ErrorText, c.error) << c.name;
    }
}

TEST(DoseGrid, PixelRepresentationIsHonoured) {
    struct Case {
        const char* name;
        uint16_t bits;
        int pixRep;
        std::string pixels;
        double first, second;
    } cases[] = {
        {"16 bits unsigned", 16, 0, Pixels16({0xFFFF, 0x8000}), 65535 * 0.5, 32768 * 0.5},
        {"16 bits signed", 16, 1, Pixels16({0xFFFF, 0x8000}), -0.5, -32768 * 0.5},
        {"16 bits, not given: unsigned", 16, -1, Pixels16({0xFFFF, 3}), 65535 * 0.5, 1.5},
        {"32 bits unsigned", 32, 0, Pixels16({0xFFFE, 0xFFFF, 10, 0}), 4294967294.0 * 0.5, 5},
        {"32 bits signed", 32, 1, Pixels16({0xFFFE, 0xFFFF, 10, 0}), -1, 5},
    };
    for (const Case& c : cases) {
        const std::string bytes = Dose(1, "0", c.bits, c.pixRep, c.pixels);
        RTDoseDecoder d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        d.decEngine();
        // A failed decode ends the test here, before any pixel is looked up in its attributes.
        ASSERT_EQ(d.Status, 0) << c.name << ": " << d.ErrorText;
        // When the element is absent, pixRep stays at -1 and is not changed to 0, although the
        // pixels are then read as unsigned.
        EXPECT_EQ(d.Attrib.pixRep, c.pixRep) << c.name;
        EXPECT_DOUBLE_EQ(DosePixelValue(d.Attrib, 0), c.first) << c.name;
        EXPECT_DOUBLE_EQ(DosePixelValue(d.Attrib, 1), c.second) << c.name;
        // The grid holds two pixels, so 2 is the first index beyond it. An index out of range on
        // either side gives 0.
        EXPECT_EQ(DosePixelValue(d.Attrib, 2), 0) << c.name << ": past the end";
        EXPECT_EQ(DosePixelValue(d.Attrib, -1), 0) << c.name;
    }
    // A representation of 2 is refused with an error, not quietly read as signed or unsigned.
    const std::string bytes = Dose(1, "0", 16, 2, Pixels16({1, 2}));
    RTDoseDecoder d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    d.decEngine();
    EXPECT_EQ(d.Status, -1);
    EXPECT_EQ(d.ErrorText, "Pixel Representation 2 is not supported for dose grids");
}
