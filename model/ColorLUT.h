#pragma once
// Colour tables: the 256-entry colour table, the isodose level table, the
// process-wide tables made at start-up and the ".lut" file format.
#include "model/Records.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace voren {

using TColor = uint32_t; // $00BBGGRR, red in the low byte

using ColorLookUp = std::array<cRGB, 256>;

class TColorLUT {
public:
    ColorLookUp LUT{};
    bool Gray = true;
    bool Green = false;
    // Line numbers (1-based) of data lines the last load skipped: fewer than
    // four integer fields.
    std::vector<int> SkippedLines;

    void FillGray();
    void FillColor(uint8_t R, uint8_t G, uint8_t B, int32_t c);
    TColor GetColor(int32_t pos) const;
    // Reads a ".lut" file; Error is 0 on success, else the error number of
    // opening or reading the file (2 for a missing file), with the table in gray mode.
    void LoadFromFile(const std::filesystem::path& Filename, int32_t& Error);
};

inline constexpr int MaxIsoLevels = 32;

class TIsoLUT {
public:
    std::array<int32_t, MaxIsoLevels> Tags{};
    std::array<double, MaxIsoLevels> Percentages{};
    std::array<TColor, MaxIsoLevels> Colors{};
    std::array<double, MaxIsoLevels> Levels{};
    std::array<int32_t, MaxIsoLevels> Status{};
    std::array<std::string, MaxIsoLevels> Names{}; // at most 20 characters each
    int32_t nLevels = 0;

    TIsoLUT() { SetDefault(); }
    void SetDefault();
    int32_t GetActiveLevels() const;
    // Sets a level's name, cut to the 20 characters a name holds.
    void SetName(int i, const std::string& name);
};

// The four colour-table files of the program folder, indexed 1..4.
inline const std::array<const char*, 5> LUTFileNames = {"", "Rainbow.lut", "Polar.lut", "Blue.lut",
                                                        "Yellow.lut"};

// The process-wide tables. DoseLUT may designate the same object as ImageLUT
// (when "Rainbow.lut" could not be read); the tables are owned by this module.
extern TColorLUT* ImageLUT;
extern TColorLUT* DoseLUT;
extern TIsoLUT* IsoLUT;
extern TColorLUT* PolarLUT;
extern TColorLUT* YellowLUT;

// Start-up creators, called in this order by the main window. `folder` is the
// folder the files are read from.
void CreateGrayLUT();
bool LoadRainbowLUT(const std::filesystem::path& folder); // false: the caller sets DoseLUT = ImageLUT
void CreateIsoLUT();
bool LoadPolarLUT(const std::filesystem::path& folder);
bool LoadYellowLUT(const std::filesystem::path& folder);
// Makes DoseLUT designate ImageLUT (its own table is kept, never freed twice).
void UseImageLUTForDose();

} // namespace voren
