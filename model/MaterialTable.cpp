#include "model/MaterialTable.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

namespace voren {

void TMaterialTable::BuildFromText(const std::filesystem::path& Path, std::string_view Filename) {
    Error = false;
    std::vector<std::string> lines;
    auto file = FindExistingFile(Path, Filename);
    if (!file || !ReadTextLines(*file, lines)) {
        Error = true;
        return;
    }
    dList = std::move(lines);
    StringsToTable();
}

void TMaterialTable::SaveToText(const std::filesystem::path& Path, std::string_view Filename) {
    if (!SaveTextLines(ResolveFileName(Path, Filename), dList, LineEnd::CRLF)) Error = true;
}

void TMatTable::StringsToTable() {
    if (dList.empty() || dList.size() > static_cast<std::size_t>(limits::MaxMaterialLines)) {
        Error = true;
        return;
    }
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
