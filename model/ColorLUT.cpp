/*
 * Turns values of 0..255 into packed colours, through a table read from a text file or through a
 * plain gray or green ramp chosen by two flags. Loading splits each line into words, parses four
 * integers and stores them as index, red, green and blue. The process-wide tables live in the
 * unique_ptrs of this file, and the public pointers only refer to them. Each creator therefore
 * sets its public pointer again after replacing the object. CreateGrayLUT has to run before
 * UseImageLUTForDose, which copies the pointer as it is then.
 */
#include "model/ColorLUT.h"

#include "model/Format.h"
#include "model/TextFile.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace voren {

void TColorLUT::FillGray() {
    Gray = true;
    for (int i = 0; i < 256; ++i) LUT[static_cast<size_t>(i)] = {i, i, i};
}

void TColorLUT::FillColor(uint8_t R, uint8_t G, uint8_t B, int32_t c) {
    // An index outside the table is ignored. The flags are not touched, and GetColor reads the
    // entry only while Gray and Green are both false.
    if (c < 0 || c > 255) return;
    LUT[static_cast<size_t>(c)] = {R, G, B};
}

TColor TColorLUT::GetColor(int32_t pos) const {
    if (pos < 0 || pos > 255) return 0;
    const uint32_t p = static_cast<uint32_t>(pos);
    // Gray is tested before Green, so it wins when both are set. Position 128 gives 0x808080 in
    // gray and 0x008000 in green.
    if (Gray) return p * 0x010101u;
    if (Green) return p * 0x100u;
    const cRGB& e = LUT[p];
    // The masks keep each component within its own byte, because loaded values are not range
    // checked: 300 becomes 44 rather than spilling into the next colour.
    return (static_cast<uint32_t>(e.Red) & 0xFF) | ((static_cast<uint32_t>(e.Green) & 0xFF) << 8) |
           ((static_cast<uint32_t>(e.Blue) & 0xFF) << 16);
}

namespace {
// Only the space separates words, so a tab stays part of its word.
std::vector<std::string> BlankWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) words.emplace_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}
} // namespace

void TColorLUT::LoadFromFile(const std::filesystem::path& Filename, int32_t& Error) {
    // Set before anything can fail, so that each early return leaves the table in gray mode.
    Gray = true;
    SkippedLines.clear();
    // Opened only to learn the error number, which the bool of ReadTextLines cannot tell.
    int fd = ::open(Filename.c_str(), O_RDONLY);
    if (fd < 0) {
        Error = errno;
        return;
    }
    ::close(fd);
    std::vector<std::string> lines;
    if (!ReadTextLines(Filename, lines)) {
        Error = EIO;
        return;
    }
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        // A '#' anywhere drops the whole line, even after valid numbers, and such a line is not
        // listed in SkippedLines.
        if (line.find('#') != std::string::npos) continue;
        std::vector<std::string> w = BlankWords(line);
        if (w.empty()) continue;
        int32_t v[4];
        bool ok = w.size() >= 4;
        for (int k = 0; ok && k < 4; ++k) ok = ParseInt(w[static_cast<size_t>(k)], v[k]);
        if (!ok) {
            SkippedLines.push_back(static_cast<int>(n + 1));
            continue;
        }
        if (v[0] < 0 || v[0] > 255) continue;
        // The line "10 255 128 0" makes GetColor(10) return 0x0080FF. A later line with the same
        // index replaces the earlier one, and entries without a line keep their values.
        LUT[static_cast<size_t>(v[0])] = {v[1], v[2], v[3]};
    }
    Error = 0;
    Gray = false;
}

void TIsoLUT::SetDefault() {
    static const TColor colors[12] = {0xFF0000, 0x008080, 0x008000, 0x800080, 0xA4A0A0, 0x000080,
                                      0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFFFFFF, 0x0000FF};
    static const char* names[12] = {"Blue", "Olive",  "Green", "Purple",  "MedGray", "Maroon",
                                    "Aqua", "Yellow", "Lime",  "Fuchsia", "White",   "Red"};
    nLevels = 12;
    for (int i = 0; i < 12; ++i) {
        Status[static_cast<size_t>(i)] = 1;
        // The levels run from 0.04 in steps of 0.08 up to 0.92. Tags and Levels are not set here.
        Percentages[static_cast<size_t>(i)] = 0.04 + 0.08 * i;
        Colors[static_cast<size_t>(i)] = colors[i];
        Names[static_cast<size_t>(i)] = names[i];
    }
}

int32_t TIsoLUT::GetActiveLevels() const {
    int32_t n = 0;
    // nLevels is a public field, so the scan is also held to the array size.
    const int32_t last = nLevels < MaxIsoLevels ? nLevels : MaxIsoLevels;
    for (int32_t i = 0; i < last; ++i)
        if (Status[static_cast<size_t>(i)] == 1) ++n;
    return n;
}

void TIsoLUT::SetName(int i, const std::string& name) {
    if (i < 0 || i >= MaxIsoLevels) return;
    Names[static_cast<size_t>(i)] = name.substr(0, 20);
}

namespace {
// Storage of the process-wide tables; the public pointers designate into it.
std::unique_ptr<TColorLUT> g_image, g_dose, g_polar, g_yellow;
std::unique_ptr<TIsoLUT> g_iso;

bool LoadInto(std::unique_ptr<TColorLUT>& slot, const std::filesystem::path& file) {
    // The old table is destroyed even when the load then fails, so the caller must set its public
    // pointer again whatever the result.
    slot = std::make_unique<TColorLUT>();
    int32_t err = 0;
    slot->LoadFromFile(file, err);
    return err == 0;
}
} // namespace

TColorLUT* ImageLUT = nullptr;
TColorLUT* DoseLUT = nullptr;
TIsoLUT* IsoLUT = nullptr;
TColorLUT* PolarLUT = nullptr;
TColorLUT* YellowLUT = nullptr;

void CreateGrayLUT() {
    g_image = std::make_unique<TColorLUT>();
    g_image->Gray = true;
    g_image->Green = false;
    ImageLUT = g_image.get();
}

bool LoadRainbowLUT(const std::filesystem::path& folder) {
    bool ok = LoadInto(g_dose, folder / LUTFileNames[1]);
    DoseLUT = g_dose.get();
    return ok;
}

void UseImageLUTForDose() {
    DoseLUT = ImageLUT;
}

void CreateIsoLUT() {
    g_iso = std::make_unique<TIsoLUT>();
    IsoLUT = g_iso.get();
}

bool LoadPolarLUT(const std::filesystem::path& folder) {
    bool ok = LoadInto(g_polar, folder / LUTFileNames[2]);
    PolarLUT = g_polar.get();
    return ok;
}

bool LoadYellowLUT(const std::filesystem::path& folder) {
    bool ok = LoadInto(g_yellow, folder / LUTFileNames[4]);
    // Gray must be cleared because GetColor tests it first and a failed load leaves it set.
    g_yellow->Gray = false;
    g_yellow->Green = true;
    YellowLUT = g_yellow.get();
    return ok;
}

} // namespace voren
