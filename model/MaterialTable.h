#pragma once
// The per-material transport parameters of a simulation, kept as the lines of
// their text file so that comments and layout survive editing: only material
// rows are rewritten, in a fixed layout.
//
// A line holding "#" is a comment and an empty line is skipped; every other
// line is split at blanks and is a material row when it has more than 10
// words: number, engine material file, three absorption energies (electrons,
// photons, positrons), C1, C2, WCC, WCR, DSMAX and the description; further
// words are ignored. A table has at most 50 lines in all, and its file ends
// with the comment line "# end of table": a file without it was cut.
#include "model/Limits.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

struct SimParamTable {
    int32_t index = 0; // 0-based line of dList holding this row
    int32_t Number = 0;
    std::string matName;          // description (one word)
    std::string Filename;         // the engine's material data file
    std::array<double, 3> Eabs{}; // absorption energies: electrons, photons, positrons
    double c1 = 0.0, c2 = 0.0;
    double wcc = 0.0, wcr = 0.0; // cut-off energies for hard collisions and bremsstrahlung (eV)
    double dsmax = 0.0;          // maximum step length
};

class TMaterialTable {
public:
    std::vector<std::string> dList; // the file's lines in order
    bool Error = false;             // the last load, parse or save failed
    int32_t nMat = 0;               // material rows parsed
    bool Missing = false;           // the last load found no file
    int32_t ErrorLine = -1;         // 0-based line of the row that did not parse (-1: none)
    std::string ErrorText;          // why the last load refused an existing file (empty otherwise)

    TMaterialTable() = default;
    virtual ~TMaterialTable() = default;

    // Loads Path/Filename (the name looked up with letter case ignored and
    // Windows rules for trailing blanks and dots) and parses it. All or
    // nothing: a missing file (Missing), a file that cannot be read, has no
    // "# end of table" line, has no lines or more than 50, or a row that does
    // not parse sets Error (and ErrorText, naming the file and the line) and
    // leaves the table as it was.
    virtual void BuildFromText(const std::filesystem::path& Path, std::string_view Filename);
    // Writes dList (CR LF line ends, through a temporary file), with the end
    // line added when dList has none; Error when it cannot be written. Run
    // TableToStrings first when rows were changed.
    virtual void SaveToText(const std::filesystem::path& Path, std::string_view Filename);
    virtual void StringsToTable() = 0;
    virtual void TableToStrings() = 0;

    // The table can feed a simulation: no error and at least one material row.
    bool Usable() const { return !Error && nMat > 0; }

    // The last line of every table file.
    static constexpr std::string_view EndLine = "# end of table";
    // True for the end line (blanks around it and letter case do not count).
    static bool IsEndLine(std::string_view line);
    // The text of a table file: dList with CR LF line ends, the end line added when dList has none.
    std::string FileText() const;

protected:
    TMaterialTable(const TMaterialTable&) = default;
    TMaterialTable& operator=(const TMaterialTable&) = default;
};

class TMatTable : public TMaterialTable {
public:
    std::array<SimParamTable, limits::MaxMaterialLines> SPTxM{};

    TMatTable() = default;
    TMatTable(const TMatTable&) = default;
    TMatTable& operator=(const TMatTable&) = default;

    void BuildFromText(const std::filesystem::path& Path, std::string_view Filename) override;
    // Parses dList into SPTxM. Error, and nothing else, when dList is empty or
    // longer than 50 lines; a value that does not convert sets Error and
    // ErrorLine and stops the scan with nMat unchanged (rows parsed before it stay).
    void StringsToTable() override;
    // Rewrites the line of every row n < nMat in the fixed layout.
    void TableToStrings() override;
    // Copies the lines, the first nMat rows, nMat and Error.
    void Assign(const TMatTable& mt0);

    // The text of one row in the fixed layout.
    static std::string RowText(const SimParamTable& row);
};

} // namespace voren
