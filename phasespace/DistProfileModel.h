#pragma once
// The "Profile" window without its widgets: a two-dimensional spatial
// distribution as an image with a draggable vertical and horizontal line, the
// profiles along x through the horizontal line and along y through the
// vertical line with their uncertainties, the series check boxes and the bin
// mark; and the text window that shows and saves the two profiles.
#include "dose/CurveCharting.h"
#include "model/ColorLUT.h"
#include "model/RgbaImage.h"
#include "phasespace/ProbDistrib2D.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace voren::phasespace {

enum class Axes2D { aX, aY, aXY };
enum profTypes { ptParticle, ptEnergy };

// A rectangle in the window's client pixels.
struct PixRect {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const PixRect&) const = default;
};

// The image placement for nx by ny bins (at most 320 pixels each way).
PixRect AdjustImageSize(int32_t nx, int32_t ny);

class DistProfileModel {
public:
    // Series order of the chart.
    enum Series { XSeries, YSeries, XSTUSeries, YSTUSeries, SeriesCount };
    static constexpr const char* SeriesTitles[SeriesCount] = {"X", "Y", "STUX", "STUY"};

    profTypes profType = ptParticle;

    // The distribution shown (not owned) and the colour table (null: grey);
    // then Show lays everything out for it. Nothing happens without one.
    void SetDistribution(const T2DProbDistrib* P2D, const TColorLUT* lut);
    void Show();
    const T2DProbDistrib* Distribution() const { return P2D_; }

    // Dragging a line: the mouse position within the line at the press, the
    // position on each move, the release.
    void LineXDown(int32_t x);
    void LineXMove(int32_t x);
    void LineXUp();
    void LineYDown(int32_t y);
    void LineYMove(int32_t y);
    void LineYUp();
    bool XDragging() const { return xDragging_; }
    bool YDragging() const { return yDragging_; }
    // Moves the cross-hair to a bin (clamped) and updates lines and profiles.
    void SetCross(int32_t indX, int32_t indY);

    // Check boxes: index 0 "X", 1 "Y"; the "±2σ" box.
    void cbSeriesClick(int32_t Index, bool checked);
    void cbSTUClick(bool checked);

    // A click on point `index` of series `s`: the hint's title and text, and the bin mark.
    struct HintText {
        std::string Title, Text;
    };
    HintText SeriesClick(int32_t s, int32_t index);
    void ShowMark(Axes2D Axis, int32_t PosInd);
    void HideMark();

    // The profiles (null before the first update).
    const TProbDistrib* PXD() const { return PXD_.get(); }
    const TProbDistrib* PYD() const { return PYD_.get(); }
    // Frees the profiles (the window closes).
    void CloseQuery();

    struct View {
        std::string Caption;
        std::string LeftAxisTitle;
        std::string BottomAxisTitle = "X or Y [cm]";
        PixRect Image;
        RgbaImage Picture; // one pixel per bin, row of y1 on top
        double wBin = 0, hBin = 0;
        int32_t IndX = 0, IndY = 0;
        int32_t CurPosX = 0, CurPosY = 0;
        int32_t LineXWidth = 2, LineYHeight = 2;
        std::string XLabel, YLabel;
        bool cbX = true, cbY = true, cbSTU = false;
        std::array<bool, SeriesCount> SeriesVisible{true, true, false, false};
        std::array<CurvePoints, SeriesCount> Points;
        bool MarkVisible = false;
        PixRect Mark;
    };
    const View& Get() const { return v_; }

private:
    void CalcPos();
    void UpdatePos(Axes2D Axis);
    void UpdateProfile(Axes2D Axis);
    int32_t BinsX() const;
    int32_t BinsY() const;

    const T2DProbDistrib* P2D_ = nullptr;
    const TColorLUT* lut_ = nullptr;
    std::unique_ptr<TProbDistrib> PXD_, PYD_;
    bool xDragging_ = false, yDragging_ = false;
    int32_t xStart_ = 0, yStart_ = 0;
    View v_;
};

// "Save profiles as text": the two pages and the save of the active one.
class ProfTxtModel {
public:
    enum Page { XPage, YPage };
    static constexpr const char* PageTitles[2] = {"X Profile", "Y Profile"};

    // Fills the pages (FormShow): the x page becomes active.
    void Show(const TProbDistrib* PxD, const TProbDistrib* PyD);
    const std::vector<std::string>& Lines(Page p) const { return pages_[p]; }
    Page ActivePage = XPage;
    // Writes the active page's lines to the file (through a temporary file).
    bool SaveProfiles(const std::filesystem::path& FileName, std::string* error = nullptr) const;

private:
    std::array<std::vector<std::string>, 2> pages_;
};

} // namespace voren::phasespace
