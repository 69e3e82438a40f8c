#pragma once
// The chart helper: every chart of the program is one of these. A QChartView
// with four axes (left, bottom, and top and right carried by an invisible dummy
// series), line, stair and error-bar series filled from CurvePoints, fixed or
// automatic axis ranges with label formats, a logarithmic left axis,
// rubber-band zoom with undo, a click reporting the nearest point, dashed lines
// in data coordinates, a before-draw hook for axis rules, and pictures.
//
// Use:
//   auto* c = new TChartView(parent);
//   int s = c->AddSeries({.Title = "Body", .Colour = 0x0000FF});
//   c->SetPoints(s, *GraphAsALine(curve, false));
//   c->Axis(ChartAxisPos::Left).Title = "Volume [%]";
//   c->BeforeDraw = [&] { /* set fixed ranges unless c->Zoomed() */ };
//   c->OnSeriesClick = [&](const ChartClick& k) { ... };
//   c->Refresh();
// Rules: AddSeries indices stay valid
// until ClearSeries. Axis settings apply at Refresh (ranges only while the
// chart is not zoomed). Dragging down-right with the left button zooms,
// dragging up-left undoes the zoom. Colours are TColor ($00BBGGRR).
#include "views/ChartRules.h"

#include <QChartView>
#include <QImage>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QAbstractAxis;
class QGraphicsItem;
class QGraphicsPathItem;
class QGraphicsRectItem;
class QLineSeries;
class QRubberBand;

namespace voren::views {

enum class MouseButton;

enum class SeriesKind { Line, Stairs, ErrorBars };

struct ChartSeriesStyle {
    std::string Title;
    TColor Colour = 0xFF0000;
    int Width = 2;
    SeriesKind Kind = SeriesKind::Line;
    ChartAxisPos XAxis = ChartAxisPos::Bottom;
    ChartAxisPos YAxis = ChartAxisPos::Left; // Left or Right
    bool Dotted = false;                     // a dotted line
};

// A click on a series point: series index, point index, its values, and the
// press in client pixels.
struct ChartClick {
    int Series = -1;
    int Index = -1;
    double X = 0, Y = 0, Err = 0;
    int ClientX = 0, ClientY = 0;
};

class TChartView : public QChartView {
public:
    explicit TChartView(QWidget* parent = nullptr);
    ~TChartView() override;

    // Background of the chart and the plot ($333333 by default).
    void SetBackground(TColor c);

    // Series.
    int AddSeries(const ChartSeriesStyle& style);
    // Replaces the points of series s (stairs expanded, zero and negative values
    // left out on a logarithmic left axis, error bars drawn at y +- Err).
    void SetPoints(int s, const CurvePoints& pts);
    void SetSeriesVisible(int s, bool on);
    bool SeriesVisible(int s) const;
    int SeriesCount() const { return int(series_.size()); }
    const ChartSeriesStyle& Style(int s) const { return series_[size_t(s)].style; }
    // The points as given to SetPoints.
    const CurvePoints& Points(int s) const { return series_[size_t(s)].points; }
    // Removes every series and every dashed line (not the dummy series).
    void ClearSeries();

    // Axes: change the settings, then Refresh.
    ChartAxis& Axis(ChartAxisPos a) { return axes_[size_t(a)]; }
    // The range shown now.
    AxisRange Shown(ChartAxisPos a) const;
    // Values of a tiny or huge range reach Qt Charts and the labels divided by
    // 10^ScaleExponent(a), the factor written after the axis title; everything
    // else here (points, ranges, clicks, maps, dashed lines) stays unscaled.
    int ScaleExponent(ChartAxisPos a) const { return scale_[size_t(a)]; }

    // Dashed lines over the plot, in the data coordinates of the bottom and left axes.
    void AddDashedLine(double x1, double y1, double x2, double y2, TColor c);
    void ClearDashedLines();
    int DashedLineCount() const { return int(lines_.size()); }

    // Zoom.
    bool Zoomed() const { return zoomed_; }
    // Zooms to a rectangle of client pixels.
    void ZoomToRect(const QRectF& r);
    void UndoZoom();

    // Runs BeforeDraw, applies the axis settings and repaints.
    void Refresh();

    // The click that a press at the client point would report (nullopt: none).
    std::optional<ChartClick> ClickAt(QPointF client) const;
    // The client pixel of a data point of series s (its axes).
    QPointF ToClient(int s, double x, double y) const;

    // Items of the caller over the plot: children of this layer, in chart
    // coordinates, clipped to the plot area; place them in AfterDraw.
    QGraphicsItem* OverlayLayer() const;
    // How an axis maps its shown values to chart coordinates now.
    AxisMap MapOf(ChartAxisPos a) const { return Map(a); }

    // Pictures.
    QImage ToImage();
    void CopyToClipboard();

    std::function<void()> BeforeDraw;
    // After the axes, the plot area or the data changed and the overlays followed.
    std::function<void()> AfterDraw;
    std::function<void(const ChartClick&)> OnSeriesClick;
    // Every press, before a click is reported: button, client and global point.
    std::function<void(MouseButton, QPoint, QPoint)> OnMouseDown;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Series {
        ChartSeriesStyle style;
        CurvePoints points;
        std::vector<QLineSeries*> lines; // one per colour run
        QGraphicsPathItem* bars = nullptr;
        bool visible = true;
    };
    struct Dashed {
        double x1, y1, x2, y2;
        QGraphicsPathItem* item;
    };
    void ApplyAxes();
    void ApplyAxis(ChartAxisPos a, bool setRange);
    void FitMargins();
    void FitAxesToHeight();
    void FitSideTitles();
    bool AxisTextShortened() const;
    bool TitleShortened(ChartAxisPos a) const;
    void EnsureLeftAxisKind();
    void FillLine(Series& s);
    AxisMap Map(ChartAxisPos a) const;
    void UpdateOverlays();
    std::vector<double> ValuesOn(ChartAxisPos a) const;

    std::array<ChartAxis, 4> axes_{};
    std::array<QAbstractAxis*, 4> qaxes_{};
    bool leftLog_ = false;
    std::vector<Series> series_;
    std::vector<Dashed> lines_;
    std::vector<QLineSeries*> spare_; // hidden line series kept on the chart for reuse
    QLineSeries* TakeLine(ChartAxisPos x, ChartAxisPos y);
    void Release(QLineSeries* l);
    QLineSeries* dummy_ = nullptr;
    bool zoomed_ = false;
    bool compactTop_ = false; // the top axis left out: no room for both
    // A side title too long for the plot's height: the length of its lines
    // (its unit on a line of its own), 0 for one line.
    std::array<int, 4> titleRoom_{};
    std::array<AxisRange, 4> shown_{};
    std::array<int, 4> scale_{}; // see ScaleExponent
    QGraphicsRectItem* clip_ = nullptr; // clips the overlays to the plot
    QRubberBand* band_ = nullptr;
    QPoint bandOrigin_;
    bool banding_ = false;
};

} // namespace voren::views
