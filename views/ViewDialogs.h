#pragma once
// Models of the small view dialogs: the value hint, "Save curves as text",
// "Control Points" and the "Isodose Configuration" level editor.
#include "dose/DoseCurve.h"
#include "model/EditCheck.h"
#include "views/GLTypes.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voren {
class TMachine;
class TProject;
} // namespace voren

namespace voren::views {

// The borderless hint shown beside a chart: where and what.
struct FadingHint {
    int PosX = 0, PosY = 0; // screen position of the top-left corner
    std::string CurveName;
    std::string ValueText;
};

class SaveCurveModel {
public:
    static constexpr const char* PageNames[3] = {"Profile X", "Profile Y", "Depth curve"};

    const TDoseCurve* xCrv = nullptr; // not owned; any may be absent
    const TDoseCurve* yCrv = nullptr;
    const TDoseCurve* zCrv = nullptr;
    std::string QName;
    std::string Units;
    bool cLeftSide = false;
    bool crdflg = true;
    const TProject* Project = nullptr; // null: the current project

    struct View {
        std::array<bool, 3> PageVisible{};
        int ActivePage = 0;
        std::array<std::vector<std::string>, 3> Pages;
        bool CoordChecked = false;
        bool CoordEnabled = true;
    };

    // The dialog is shown: the low-end coordinate off, the pages rebuilt.
    void Show();
    void SetCoord(bool checked);
    void SetActivePage(int page);
    const View& GetView() const { return view_; }
    void ShowCurves();

    // The active page's lines into `file`, replacing it; false (and the
    // reason in `error`) when it cannot be written.
    bool SaveCurves(const std::filesystem::path& file, std::string* error = nullptr) const;
    // "Save": asks `chooseFile` for a name until it gives none (cancelled), a
    // new file, or an existing one the user agrees to overwrite; saves it.
    // True when a file was written.
    bool Save(const std::function<std::optional<std::filesystem::path>()>& chooseFile);

    // Header stamp "date time" of the pages (replaceable in tests).
    std::function<std::string()> Now;

private:
    View view_;
};

// The text of the overwrite question.
std::string OverwriteQuestion(const std::string& file);

class ControlPointsModel {
public:
    static constexpr int CPColumns = 8;
    static constexpr int MLCColumns = 6;
    struct View {
        std::vector<std::vector<std::string>> CP;  // heading row, one per field, one empty
        std::vector<std::vector<std::string>> MLC; // heading row, one per leaf pair row
        std::string TotalWeight;
    };
    static const std::array<const char*, CPColumns> CPHeadings;
    static const std::array<int, CPColumns> CPWidths;
    static const std::array<const char*, MLCColumns> MLCHeadings;

    // The machine whose fields are listed (not owned).
    void Show(const TMachine& linac);
    // A row of the field grid was selected: the leaf grid shows that field.
    void SelectRow(int row);
    const View& GetView() const { return view_; }

private:
    const TMachine* linac_ = nullptr;
    View view_;
};

class IsoLevelsModel {
public:
    static constexpr int RowCount = 12;
    struct Row {
        bool Active = false;
        double Percent = 0; // 0..100
        TColor Color = 0;
    };
    struct View {
        std::array<Row, 12> Rows;
        std::array<std::string, IsoLevelsModel::RowCount> LevelText;
        std::array<std::string, IsoLevelsModel::RowCount> ValueText; // the level in the user's units
        std::array<bool, IsoLevelsModel::RowCount> LevelOk{};
        bool OkEnabled = true;
        std::string Units;
    };

    IsoLevelsModel(const TIsoLUT& lut, std::string units, double sMin, double sMax);
    void SetActive(int row, bool on);
    EditCheck SetLevel(int row, const std::string& text);
    void SetColor(int row, TColor c);
    const View& GetView() const { return view_; }
    // Writes the rows into the table (only when every level is valid).
    bool Apply(TIsoLUT& lut) const;

private:
    void Refresh();
    double sMin_, sMax_;
    View view_;
};

} // namespace voren::views
