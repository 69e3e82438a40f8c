#pragma once
// The CT window frame: histogram, WC/WW track bars and spin edits, five
// presets in its context menu; every change goes to OnMouseAction as 1027.
#include "views/GrayWindow.h"

#include <QWidget>

class QMenu;
class QSlider;
class QSpinBox;

namespace voren::views {

class HistogramBars;

class TFrameGrayWin : public QWidget {
public:
    explicit TFrameGrayWin(QWidget* parent = nullptr);

    GrayWindowModel& Model() { return model_; }
    void Init(TCTVolume* vol, int32_t count0);
    void Clear() { model_.Clear(); }
    bool IsEditing() const { return model_.IsEditing; }
    void SetOnMouseAction(VORENNotifyProc f) { model_.OnMouseAction = std::move(f); }
    void SetCTWindow(CTWinSeg win) { model_.SetCTWindow(win); }
    QMenu* Menu() const { return menu_; }
    void Refresh();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    GrayWindowModel model_;
    HistogramBars* chart_;
    QSlider* tbWC_;
    QSlider* tbWW_;
    QSpinBox* seWC_;
    QSpinBox* seWW_;
    QMenu* menu_;
};

} // namespace voren::views
