/*
 * Prepares the contents of three dialogs as formatted strings and flags, which are read through
 * GetView. SaveCurveModel rebuilds its text pages when it is shown or the coordinate option
 * changes, and saves the active page as it stands. ControlPointsModel needs a machine from Show
 * before a row selection can fill the leaf grid. IsoLevelsModel edits a copy of the level table:
 * each edit ends in Refresh, and the caller's table changes only in Apply.
 */
#include "views/ViewDialogs.h"

#include "model/Format.h"
#include "model/ShownValues.h"
#include "model/Machine.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "model/Version.h"

#include <algorithm>
#include <ctime>

namespace voren::views {

namespace {

std::string LocalNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return Format("%04d-%02d-%02d %02d:%02d:%02d",
                  {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

// The program version as four numbers.
std::string FourPartVersion() {
    std::string v = ProgramVersion();
    int dots = int(std::count(v.begin(), v.end(), '.'));
    for (; dots < 3; ++dots) v += ".0";
    return v;
}

} // namespace

void SaveCurveModel::Show() {
    cLeftSide = false;
    view_.CoordChecked = false;
    view_.CoordEnabled = crdflg;
    ShowCurves();
}

void SaveCurveModel::SetCoord(bool checked) {
    cLeftSide = checked;
    view_.CoordChecked = checked;
    ShowCurves();
}

void SaveCurveModel::SetActivePage(int page) {
    if (page >= 0 && page < 3 && view_.PageVisible[size_t(page)]) view_.ActivePage = page;
}

void SaveCurveModel::ShowCurves() {
    // Each rebuild chooses the active page anew: X if that curve exists, else Y, and the Y test
    // further down moves on to the depth page.
    view_.PageVisible = {true, true, true};
    if (xCrv) {
        view_.ActivePage = 0;
    } else {
        view_.ActivePage = 1;
        view_.PageVisible[0] = false;
    }
    // Taken once before the loop, so that all pages of one rebuild carry the same time.
    const std::string stamp = Now ? Now() : LocalNow();
    const TProject& project = Project ? *Project : CurrentProject();
    const TDoseCurve* curves[3] = {xCrv, yCrv, zCrv};
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string>& lines = view_.Pages[size_t(i)];
        // Cleared even for an absent curve, so that text from an earlier curve cannot remain on
        // its page.
        lines.clear();
        if (!curves[i]) continue;
        lines.push_back("# VOREN version " + FourPartVersion());
        lines.push_back("# Date: " + stamp);
        lines.push_back("# Project: " + project.Id);
        lines.push_back("# ");
        curves[i]->Textify(lines, true, cLeftSide, Units, QName);
    }
    if (!yCrv) {
        view_.PageVisible[1] = false;
        if (view_.ActivePage == 1) view_.ActivePage = 2;
    }
    if (!zCrv) view_.PageVisible[2] = false;
}

bool SaveCurveModel::SaveCurves(const std::filesystem::path& file, std::string* error) const {
    return SaveTextLines(file, view_.Pages[size_t(view_.ActivePage)], LineEnd::LF, error);
}

std::string OverwriteQuestion(const std::string& file) {
    return "File:\r" + file + "\rexists\rOverwrite it?";
}

bool SaveCurveModel::Save(const std::function<std::optional<std::filesystem::path>()>& chooseFile) {
    // Declining to overwrite comes back here and asks for another name; only a cancelled choice, a
    // failed write or a finished save leaves the loop.
    for (;;) {
        const std::optional<std::filesystem::path> file = chooseFile ? chooseFile() : std::nullopt;
        if (!file) return false;
        std::error_code ec;
        // With ec the test does not throw. A path that cannot be examined counts as not existing,
        // and a problem with it then shows up when writing.
        if (std::filesystem::exists(*file, ec) &&
            CurrentUi().AskQuestion(OverwriteQuestion(file->string()), QuestionButtons::YesNo, Answer::No) != Answer::Yes)
            continue;
        std::string error;
        if (!SaveCurves(*file, &error)) {
            ReportToUser(koError, "Error: Cannot write the file " + file->string() + " " + error);
            return false;
        }
        return true;
    }
}

const std::array<const char*, ControlPointsModel::CPColumns> ControlPointsModel::CPHeadings = {
    "Field", "CP", "Gantry", "Jaw X1", "Jaw X2", "Jaw Y1", "Jaw Y2", "Weight"};
const std::array<int, ControlPointsModel::CPColumns> ControlPointsModel::CPWidths = {40, 35, 40, 45,
                                                                                      45, 45, 45, 90};
const std::array<const char*, ControlPointsModel::MLCColumns> ControlPointsModel::MLCHeadings = {
    "Leaf No.", "Bank B", "Bank A", "Leaf No.", "Bank B", "Bank A"};

void ControlPointsModel::Show(const TMachine& linac) {
    // The pointer is kept for SelectRow, so the machine must outlive its use by this model.
    linac_ = &linac;
    view_ = View{};
    view_.MLC.emplace_back(MLCHeadings.begin(), MLCHeadings.end());
    if (linac.nFields() > 0) {
        // Two leaves share a row, so 10 leaves need 5 rows below the heading. The cells stay empty
        // until SelectRow fills them.
        const int rows = std::clamp(linac.Field(0).MLC.NLeaves, 0, limits::MaxLeavesPerBank) / 2;
        view_.MLC.resize(size_t(rows) + 1, std::vector<std::string>(MLCColumns));
    }
    view_.CP.emplace_back(CPHeadings.begin(), CPHeadings.end());
    double total = 0;
    for (int i = 0; i < linac.nFields(); ++i) {
        const TField& f = linac.Field(i);
        view_.CP.push_back({Format("%d", {f.beamg + 1}), Format("%d", {i}), Format("%3.1f", {f.Direction.G}),
                            Format("%3.2f", {f.Jaws.x1}), Format("%3.2f", {f.Jaws.x2}),
                            Format("%3.2f", {f.Jaws.y1}), Format("%3.2f", {f.Jaws.y2}),
                            Format("%3.8f", {f.weight})});
        total += f.weight;
    }
    view_.CP.emplace_back(CPColumns);
    view_.TotalWeight = Format("%3.8f", {total});
}

void ControlPointsModel::SelectRow(int row) {
    // Row 0 is the heading and the last row is the empty one, so field i sits in row i + 1 and
    // both outer rows are ignored.
    if (!linac_ || row < 1 || row - 1 >= linac_->nFields()) return;
    const TMLC& mlc = linac_->Field(row - 1).MLC;
    const int n = std::clamp(mlc.NLeaves, 0, limits::MaxLeavesPerBank);
    const int h = n / 2;
    // Shrinking to the heading first drops the old cells; growing again then gives blank ones,
    // even when the new field has fewer leaves.
    view_.MLC.resize(1);
    view_.MLC.resize(size_t(h) + 1, std::vector<std::string>(MLCColumns));
    for (int i = 0; i < 2 * h; ++i) {
        // The first half of the leaves fills the left three columns, the second half the right
        // three. With 10 leaves h is 5, so leaf 7 goes to row 3, columns 3 to 5.
        const size_t r = size_t(i < h ? i : i - h) + 1;
        const size_t c = i < h ? 0 : 3;
        view_.MLC[r][c] = Format("%d", {i});
        view_.MLC[r][c + 1] = Format("%2.2f", {mlc.bB[size_t(i)]});
        view_.MLC[r][c + 2] = Format("%2.2f", {mlc.bA[size_t(i)]});
    }
}

IsoLevelsModel::IsoLevelsModel(const TIsoLUT& lut, std::string units, double sMin, double sMax)
    : sMin_(sMin), sMax_(sMax) {
    view_.Units = std::move(units);
    for (int i = 0; i < RowCount; ++i) {
        Row& r = view_.Rows[size_t(i)];
        // Levels from nLevels on start inactive, yet their percentage and colour are still taken
        // over, so the table's arrays must hold RowCount entries.
        r.Active = i < lut.nLevels && lut.Status[size_t(i)] == 1;
        r.Percent = lut.Percentages[size_t(i)] * 100;
        r.Color = lut.Colors[size_t(i)];
        view_.LevelText[size_t(i)] = Format("%3.1f", {r.Percent});
        view_.LevelOk[size_t(i)] = true;
    }
    Refresh();
}

void IsoLevelsModel::SetActive(int row, bool on) {
    if (row < 0 || row >= RowCount) return;
    view_.Rows[size_t(row)].Active = on;
    Refresh();
}

EditCheck IsoLevelsModel::SetLevel(int row, const std::string& text) {
    if (row < 0 || row >= RowCount) return EditCheck::Reject("0 .. 100");
    // The typed text is kept even when it is rejected, while Percent and the shown value stay at
    // the last valid level. NaN fails the range test as well.
    view_.LevelText[size_t(row)] = text;
    double v = 0;
    const bool ok = ParseDouble(text, v) && v >= 0 && v <= 100;
    view_.LevelOk[size_t(row)] = ok;
    if (ok) view_.Rows[size_t(row)].Percent = v;
    Refresh();
    return ok ? EditCheck::Accept() : EditCheck::Reject("0 .. 100");
}

void IsoLevelsModel::SetColor(int row, TColor c) {
    if (row < 0 || row >= RowCount) return;
    view_.Rows[size_t(row)].Color = c;
    Refresh();
}

void IsoLevelsModel::Refresh() {
    // One invalid level disables OK, and Apply then refuses to write any row.
    view_.OkEnabled = std::all_of(view_.LevelOk.begin(), view_.LevelOk.end(), [](bool b) { return b; });
    // The percentage runs from sMin to sMax, not from zero: with 10 and 60, a level of 50 % is 10
    // + 0.5 * 50 = 35.
    for (int i = 0; i < RowCount; ++i)
        view_.ValueText[size_t(i)] =
            ShownLevel(sMin_ + view_.Rows[size_t(i)].Percent / 100 * (sMax_ - sMin_), view_.Units) + " " + view_.Units;
}

bool IsoLevelsModel::Apply(TIsoLUT& lut) const {
    if (!view_.OkEnabled) return false;
    // The count is raised to RowCount but never lowered, so levels beyond the edited rows survive.
    // The table stores fractions, hence the division of Percent by 100.
    lut.nLevels = std::max(lut.nLevels, int32_t(RowCount));
    for (int i = 0; i < RowCount; ++i) {
        const Row& r = view_.Rows[size_t(i)];
        lut.Status[size_t(i)] = r.Active ? 1 : 0;
        lut.Percentages[size_t(i)] = r.Percent / 100;
        lut.Colors[size_t(i)] = r.Color;
    }
    return true;
}

} // namespace voren::views
