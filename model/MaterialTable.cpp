#include "model/MaterialTable.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/StagedFile.h"
#include "model/TextFile.h"

#include <algorithm>

namespace voren {

namespace {

// The lines of Path/Filename: false with Missing set when there is no such
// file, false with `why` set when it cannot be read.
bool LoadTableLines(const std::filesystem::path& Path, std::string_view Filename, std::vector<std::string>& lines,
                    std::filesystem::path& file, bool& missing, std::string& why) {
    missing = false;
    auto found = FindExistingFile(Path, Filename);
    if (!found) {
        missing = true;
        return false;
    }
    file = *found;
    std::string error;
    if (!ReadTextLines(file, lines, &error)) {
        why = "Error: The material table cannot be read: " + file.string() + (error.empty() ? "" : " (" + error + ")");
        return false;
    }
    return true;
}

// Why `lines` of `file` are not a whole table; empty when they are.
std::string IncompleteTable(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    if (std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return TMaterialTable::IsEndLine(l); }))
        return "Error: The material table is incomplete: " + file.string() + " ends at line " +
               std::to_string(lines.size()) + " without the line \"" + std::string(TMaterialTable::EndLine) + "\"";
    if (lines.size() > static_cast<std::size_t>(limits::MaxMaterialLines))
        return "Error: The material table has " + std::to_string(lines.size()) + " lines (at most " +
               std::to_string(limits::MaxMaterialLines) + "): " + file.string();
    return {};
}

// The lines of a whole table: false with Missing or `why` set otherwise.
bool LoadWholeTable(const std::filesystem::path& Path, std::string_view Filename, std::vector<std::string>& lines,
                    std::filesystem::path& file, bool& missing, std::string& why) {
    if (!LoadTableLines(Path, Filename, lines, file, missing, why)) return false;
    why = IncompleteTable(file, lines);
    return why.empty();
}

} // namespace

bool TMaterialTable::IsEndLine(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return SameNameNoCase(line, EndLine);
}

std::string TMaterialTable::FileText() const {
    std::string text;
    bool ended = false;
    for (const std::string& line : dList) {
        text += line;
        text += "\r\n";
        ended = ended || IsEndLine(line);
    }
    if (!ended) {
        text += EndLine;
        text += "\r\n";
    }
    return text;
}

void TMaterialTable::BuildFromText(const std::filesystem::path& Path, std::string_view Filename) {
    Error = false;
    ErrorText.clear();
    std::vector<std::string> lines;
    std::filesystem::path file;
    if (!LoadWholeTable(Path, Filename, lines, file, Missing, ErrorText)) {
        Error = true;
        return;
    }
    dList = std::move(lines);
    StringsToTable();
}

void TMatTable::BuildFromText(const std::filesystem::path& Path, std::string_view Filename) {
    Error = false;
    ErrorText.clear();
    std::vector<std::string> lines;
    std::filesystem::path file;
    if (!LoadWholeTable(Path, Filename, lines, file, Missing, ErrorText)) {
        Error = true;
        return;
    }
    // Parsed apart: a table that does not parse leaves this one as it was.
    TMatTable read;
    read.dList = std::move(lines);
    read.StringsToTable();
    if (read.Error) {
        Error = true;
        ErrorText = read.ErrorLine >= 0 ? DamagedFileError("material table", file, int64_t{read.ErrorLine} + 1,
                                                           "a value of the material row is not a number")
                                        : "Error: The material table is damaged: " + file.string();
        return;
    }
    *this = std::move(read);
}

void TMaterialTable::SaveToText(const std::filesystem::path& Path, std::string_view Filename) {
    StagedFile staged(ResolveFileName(Path, Filename));
    if (!(staged.Open() && staged.Write(FileText()) && staged.Commit())) Error = true;
}

void TMatTable::StringsToTable() {
    if (dList.empty() || dList.size() > static_cast<std::size_t>(limits::MaxMaterialLines)) {
        Error = true;
        return;
    }
    ErrorLine = -1;
    int32_t n = 0;
    for (std::size_t i = 0; i < dList.size(); ++i) {
        const std::string& line = dList[i];
        if (line.empty() || IsCommentLine(line)) continue;
        const sList w = SplitWords(line);
        if (w.size() <= 10) continue;
        SimParamTable row;
        bool ok = ParseInt(w[0], row.Number);
        double* values[] = {&row.Eabs[0], &row.Eabs[1], &row.Eabs[2], &row.c1,
                            &row.c2,      &row.wcc,     &row.wcr,     &row.dsmax};
        for (std::size_t k = 0; k < 8 && ok; ++k) ok = ParseDouble(w[k + 2], *values[k]);
        if (!ok) {
            Error = true;
            ErrorLine = static_cast<int32_t>(i);
            return;
        }
        row.index = static_cast<int32_t>(i);
        row.Filename = w[1];
        row.matName = w[10];
        SPTxM[static_cast<std::size_t>(n++)] = std::move(row);
    }
    nMat = n;
}

std::string TMatTable::RowText(const SimParamTable& r) {
    return " " + Format("%2d", {r.Number}) + " " + Format("%-20s", {r.Filename}) + "  " +
           Format("%1.3g", {r.Eabs[0]}) + "  " + Format("%1.3g", {r.Eabs[1]}) + "  " +
           Format("%1.3g", {r.Eabs[2]}) + "  " + Format("%5.4f", {r.c1}) + "  " + Format("%5.4f", {r.c2}) +
           "  " + Format("%-5.1g", {r.wcc}) + "  " + Format("%-5.1g", {r.wcr}) + "  " +
           Format("%-6g", {r.dsmax}) + "  " + Format("%25s", {r.matName});
}

void TMatTable::TableToStrings() {
    for (int32_t n = 0; n < nMat && n < limits::MaxMaterialLines; ++n) {
        const SimParamTable& r = SPTxM[static_cast<std::size_t>(n)];
        // After a failed load the rows may point past the lines now held.
        if (r.index < 0 || static_cast<std::size_t>(r.index) >= dList.size()) continue;
        dList[static_cast<std::size_t>(r.index)] = RowText(r);
    }
}

void TMatTable::Assign(const TMatTable& mt0) {
    dList = mt0.dList;
    for (int32_t n = 0; n < mt0.nMat && n < limits::MaxMaterialLines; ++n)
        SPTxM[static_cast<std::size_t>(n)] = mt0.SPTxM[static_cast<std::size_t>(n)];
    nMat = mt0.nMat;
    Error = mt0.Error;
}

} // namespace voren
