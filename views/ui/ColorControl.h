#pragma once
// The colour-scale bar (a QPainter widget over ColorScaleModel) and the
// "Isodose Configuration" level editor it opens.
#include "views/ColorScale.h"
#include "views/ViewDialogs.h"

#include <QDialog>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;
class QTableWidget;
class QPushButton;

namespace voren::views {

class TColorControl : public QWidget {
public:
    TColorControl(QWidget* parent, const TRect& position, bool canClose);

    ColorScaleModel& Model() { return model_; }
    void SetUserRange(double sMin0, double sMax0, const std::string& units) {
        model_.SetUserRange(sMin0, sMax0, units);
        FitLabels();
    }
    void SetUserWindow(double low, double hi) { model_.SetUserWindow(low, hi); }
    void ChangeLUT(const TColorLUT* lut) { model_.ChangeLUT(lut); }
    void Relocate(const TRect& position);
    void SetColorMode(colorModes cm) { model_.SetColorMode(cm); }
    void setVisible(bool on) override;

    // The context menu's items by tag: 1 "Edit levels", 2 "Hide".
    void MenuAction(int tag);
    QMenu* Menu() const { return menu_; }
    // Runs the level editor; true when it was accepted. Replaceable in tests.
    std::function<bool(TIsoLUT&, const std::string&, double, double)> EditLevels;

    // The width the value labels and the unit need: the control widens to
    // the left for them (a dose of 0.00201); a long unit ("Gy (not
    // calibrated)") takes the top over the band, on two lines where needed.
    int NeededWidth() const;
    // The unit's lines as drawn at the top.
    const QStringList& UnitLines() const { return unitLines_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void SyncVisible();
    void FitLabels();
    // The unit over `width` pixels: one line in the labels' column or across
    // the top, else two lines; empty when it does not fit.
    QStringList WrapUnit(int width) const;
    ColorScaleModel model_;
    QMenu* menu_ = nullptr;
    QStringList unitLines_;
};

// The isodose level editor: twelve rows of "Active", "Level %" and "Color ".
class TIsoLevelsDialog : public QDialog {
public:
    TIsoLevelsDialog(QWidget* parent, IsoLevelsModel& model);
    void Refresh();
    QTableWidget* Grid() const { return grid_; }
    // The colour choice of a row's button (replaceable in tests).
    std::function<std::optional<QColor>(QColor)> ChooseColor;

private:
    IsoLevelsModel& model_;
    QTableWidget* grid_;
    QPushButton* ok_;
};

// Runs the editor modally on `lut`; true (and the table changed) when accepted.
bool RunIsoLevelsEditor(QWidget* parent, TIsoLUT& lut, const std::string& units, double sMin, double sMax);

} // namespace voren::views
