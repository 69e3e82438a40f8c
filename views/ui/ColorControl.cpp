/*
 * Draws the colour scale from ColorScaleModel and hands mouse input to it; the model's repaint
 * hook comes back to refit the labels and schedule a paint. The model holds position, width, mode
 * and visibility, and the widget copies its geometry and visibility from there. Label fitting runs
 * in a fixed order: needed width, unit wrapping at the resulting width, header lines, then
 * geometry. The level editor is a dialog over a separate IsoLevelsModel, whose edits are applied
 * to the table only after Ok.
 */
#include "views/ui/ColorControl.h"

#include "model/ui/SlotGuard.h"
#include "views/ui/ColorUtil.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace voren::views {

namespace {
// Measuring and painting share this font; with different ones the computed widths would not match
// the drawn text. The size is in pixels because the layout is in pixels too.
QFont LabelFont() {
    QFont f("DejaVu Sans");
    f.setPixelSize(10);
    return f;
}
} // namespace

TColorControl::TColorControl(QWidget* parent, const TRect& position, bool canClose)
    : QWidget(parent), model_(canClose) {
    setObjectName("ColorControl");
    // Qt does not erase the widget before paintEvent with this attribute; the painting fills its
    // own background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events arrive only while a button is held, so the model's Move sees
    // drags and not plain hovering.
    setMouseTracking(false);
    model_.RepaintHook = [this] {
        FitLabels();
        update();
    };
    if (canClose) {
        menu_ = new QMenu(this);
        menu_->setObjectName("popOptions");
        QAction* edit = menu_->addAction("Edit levels");
        edit->setData(1);
        QAction* hide = menu_->addAction("Hide");
        hide->setData(2);
        connect(menu_, &QMenu::triggered, this,
                [this](QAction* a) { model::SlotGuard([&] { MenuAction(a->data().toInt()); }); });
    }
    EditLevels = [this](TIsoLUT& lut, const std::string& units, double lo, double hi) {
        return RunIsoLevelsEditor(this, lut, units, lo, hi);
    };
    Relocate(position);
    // The qualified call skips the override, so the widget starts hidden without touching the
    // model's Visible flag or refitting.
    QWidget::setVisible(false);
}

// The labels are fitted before the geometry is set, because fitting can change the model's width.
// The final setGeometry is still needed: FitLabels moves the widget only when the width changed.
void TColorControl::Relocate(const TRect& position) {
    model_.Relocate(position);
    FitLabels();
    setGeometry(model_.Left, model_.Top, model_.Width, model_.Height);
    update();
}

// At width 55 with a close box the label column has 35 pixels, the top row 39 and the second row
// 51. An empty list means either no unit or one that does not fit.
QStringList TColorControl::WrapUnit(int width) const {
    const QFontMetrics fm(LabelFont());
    const QString unit = QString::fromStdString(model_.sUnits);
    if (unit.isEmpty()) return {};
    // The labels' column, then the top row left of the close box, then two
    // rows (the second one clear of the close box).
    const int labels = width - 20, row = width - (model_.CanClose ? 16 : 4), second = width - 4;
    if (fm.horizontalAdvance(unit) <= labels || fm.horizontalAdvance(unit) <= row) return {unit};
    const QStringList words = unit.split(' ', Qt::SkipEmptyParts);
    // The break moves from the last space backwards, so the first line keeps as many words as fit:
    // "Gy (not calibrated)" is tried as "Gy (not" / "calibrated)", then as "Gy" / "(not
    // calibrated)". A single long word cannot be broken.
    for (int k = int(words.size()) - 1; k >= 1; --k) {
        const QString a = words.mid(0, k).join(' '), b = words.mid(k).join(' ');
        if (fm.horizontalAdvance(a) <= row && fm.horizontalAdvance(b) <= second) return {a, b};
    }
    return {};
}

int TColorControl::NeededWidth() const {
    const QFontMetrics fm(LabelFont());
    const ColorScaleModel& m = model_;
    const auto wide = [&](const std::string& s) { return fm.horizontalAdvance(QString::fromStdString(s)); };
    // Every value the bar can show: across the range (their digits follow
    // the magnitude) and the iso levels.
    int labels = 0;
    // The widest text need not be at either end of the range, so 101 evenly spaced values are
    // measured. With sMin equal to sMax they are all the same value.
    for (int i = 0; i <= 100; ++i) labels = std::max(labels, wide(m.ValueText(m.sMin + i / 100.0 * (m.sMax - m.sMin))));
    if (m.ilut)
        for (int j = 0; j < std::min<int>(m.ilut->nLevels, MaxIsoLevels); ++j)
            labels = std::max(labels, wide(m.ValueText(m.sMin + m.ilut->Percentages[size_t(j)] * (m.sMax - m.sMin))) + 2);
    // The label column, the gap and the band of the usual 55 pixels; then
    // as wide as the unit needs.
    int width = labels + 1 + 20;
    // The search for a width stops here at the latest: 20 pixels more than the unit puts it on one
    // line in the label column. For an empty unit this equals the starting width, so the loop,
    // which would get an empty list each time, does not run.
    const int most = std::max(width, wide(m.sUnits) + 20);
    while (width < most && WrapUnit(width).isEmpty()) ++width;
    // A widest label of 34 pixels gives 34 + 1 + 20 = 55, before any widening for the unit.
    return width;
}

// The unit is wrapped at the width the model holds after FitWidth, not at the one asked for, so
// the lines match what is painted.
void TColorControl::FitLabels() {
    const int before = model_.Width;
    model_.FitWidth(NeededWidth());
    unitLines_ = WrapUnit(model_.Width);
    model_.SetHeaderLines(int(unitLines_.size()));
    if (model_.Width != before) setGeometry(model_.Left, model_.Top, model_.Width, model_.Height);
}

// The model's flag is set first and the labels are fitted before the widget appears, so it is not
// shown at an old width.
void TColorControl::setVisible(bool on) {
    model_.Visible = on;
    if (on) FitLabels();
    QWidget::setVisible(on);
}

// The opposite direction to setVisible: the widget follows a flag that the model changed itself,
// as in Hide.
void TColorControl::SyncVisible() {
    if (isVisible() != model_.Visible) QWidget::setVisible(model_.Visible);
}

void TColorControl::MenuAction(int tag) {
    if (tag == 2) {
        model_.Hide();
        SyncVisible();
    } else if (tag == 1 && model_.CanEditLevels()) {
        // LevelsEdited runs only after an accepted edit; a cancelled editor or an empty EditLevels
        // hook leaves the model alone.
        if (EditLevels && EditLevels(*model_.ilut, model_.sUnits, model_.sMin, model_.sMax)) model_.LevelsEdited();
    }
}

void TColorControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ColorScaleModel& m = model_;
    const int W = m.Width, H = m.Height;
    if (m.UpdateBkg) {
        p.fillRect(rect(), Qt::black);
        p.setPen(FromTColor(0x780000));
        p.drawRect(0, 0, W - 1, H - 1);
    }
    p.setFont(LabelFont());
    const auto closeBox = [&] {
        if (!m.CanClose) return;
        // A QRect made from two points includes both corners, so the box is 13 x 13 pixels.
        // WrapUnit keeps the unit's first row clear of it.
        p.fillRect(QRect(QPoint(W - 13, 1), QPoint(W - 1, 13)), FromTColor(0xB40000));
        p.setPen(QPen(Qt::white, 1));
        p.drawLine(W - 10, 4, W - 3, 11);
        p.drawLine(W - 4, 4, W - 11, 11);
    };
    const auto textRight = [&](const std::string& s, int right, int top) {
        p.setPen(Qt::white);
        p.drawText(QRect(0, top, right, 14), Qt::AlignRight | Qt::AlignTop, QString::fromStdString(s));
    };
    // The value labels' column ends at LW, the band starts at B.
    const int LW = m.LabelWidth, B = m.BandLeft();
    // The unit: right-aligned in the labels' column when it fits there, else
    // from the left across the top.
    const auto unit = [&] {
        p.setPen(Qt::white);
        const QFontMetrics fm(p.font());
        if (unitLines_.size() == 1 && fm.horizontalAdvance(unitLines_[0]) <= LW) {
            textRight(m.sUnits, LW, 1);
            return;
        }
        for (int i = 0; i < int(unitLines_.size()); ++i)
            p.drawText(QRect(2, 1 + 12 * i, W - 4, 14), Qt::AlignLeft | Qt::AlignTop, unitLines_[i]);
    };
    const TColorLUT* lut = m.clut;
    const auto lutColor = [&](int i) -> QColor {
        // With no table or a grey one the index itself is the grey level, so 0 is black and 255
        // white.
        if (!lut || lut->Gray) return QColor(i, i, i);
        return FromTColor(lut->GetColor(i));
    };
    if (m.colorMode == cmWash) {
        // The handle positions are derived from the window only when nothing is tracked; during a
        // drag they are used as they stand.
        if (m.track == trxNONE) model_.PositionsFromWindow();
        const int up = m.uppos, down = m.downpos;
        p.setPen(QPen(FromTColor(0x404040), 1));
        const QColor top = lut && lut->Gray ? QColor(Qt::white) : lutColor(255);
        const int head = 13 + m.HeaderExtra; // below the unit
        // The strip above the upper handle takes the top colour and is drawn only if the 12 pixel
        // handle leaves room below the unit. The strip below the lower handle is black.
        if (up - 12 > head) {
            p.setBrush(top);
            p.drawRect(QRect(QPoint(B, head), QPoint(W - 3, up - 12)));
        }
        if (down + 12 < H - 3) {
            p.setBrush(Qt::black);
            p.drawRect(QRect(QPoint(B, down + 11), QPoint(W - 3, H - 4)));
        }
        p.setPen(Qt::white);
        p.setBrush(QColor(0xC0, 0xC0, 0xC0));
        p.drawRect(QRect(QPoint(B, up - 12), QPoint(W - 3, up - 1)));
        p.drawRect(QRect(QPoint(B, down), QPoint(W - 3, down + 11)));
        // Blackens the label column to remove labels at earlier handle positions, since the full
        // fill above runs only with UpdateBkg. It must come before the labels and the unit, which
        // it would otherwise cover.
        p.setPen(Qt::black);
        p.setBrush(Qt::black);
        p.drawRect(QRect(QPoint(1, 1), QPoint(B - 1, H - 2)));
        textRight(m.LowLabel(), LW, down);
        textRight(m.HighLabel(), LW, up - 12);
        unit();
        closeBox();
        // One line per pixel row between the handles: up 40 and down 140 give 100 rows, y 40 to
        // 139, just below the upper handle and just above the lower one. Handles that touch give
        // no rows.
        const int n = down - up;
        for (int i = 0; i < n; ++i) {
            p.setPen(lutColor(ColorScaleModel::GradientIndex(i, n)));
            p.drawLine(B, up + i, W - 2, up + i);
        }
    } else {
        closeBox();
        const int h = m.IsoRowHeight();
        if (h > 0 && m.ilut) {
            int y = 14 + m.HeaderExtra;
            // The level count is capped at MaxIsoLevels before it is used as an index.
            const int last = std::min<int>(m.ilut->nLevels, MaxIsoLevels) - 1;
            for (int j = last; j >= 0; --j) {
                // An inactive level is skipped before y advances, so it leaves no gap: with four
                // levels and index 2 off, the rows show 3, 1 and 0 from the top.
                if (m.ilut->Status[size_t(j)] != 1) continue;
                // Percentages holds fractions of the range: 0.5 on a scale from 0 to 60 is
                // labelled with the value 30. The label ends 2 pixels inside the column, which
                // NeededWidth allows for.
                textRight(m.ValueText(m.sMin + m.ilut->Percentages[size_t(j)] * (m.sMax - m.sMin)), LW - 2, y);
                // The swatch is smaller than its row: with h 20 it covers y + 3 to y + 16, leaving
                // 6 black pixels before the next one.
                p.fillRect(QRect(QPoint(B, y + 3), QPoint(W - 3, y + h - 4)), FromTColor(m.ilut->Colors[size_t(j)]));
                y += h;
            }
        }
        unit();
    }
}

void TColorControl::mousePressEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        model::SlotGuard([&] { model_.LeftDown(pt.x(), pt.y()); });
        // The press may have changed the model's Visible flag, so the widget is brought in line at
        // once.
        SyncVisible();
    } else if (e->button() == Qt::RightButton && menu_ && model_.colorMode == cmIso) {
        menu_->popup(e->globalPosition().toPoint());
    }
}

void TColorControl::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    model::SlotGuard([&] { model_.Move(pt.x(), pt.y()); });
}

void TColorControl::mouseReleaseEvent(QMouseEvent*) {
    model::SlotGuard([&] { model_.Up(); });
    update();
}

void TColorControl::contextMenuEvent(QContextMenuEvent* e) {
    // Iso mode opens the menu from the press and wash mode from here; the two mode tests exclude
    // each other, so one right click cannot open it twice.
    if (menu_ && model_.colorMode == cmWash) menu_->popup(e->globalPos());
}

// ---- Level editor -----------------------------------------------------------------------------

TIsoLevelsDialog::TIsoLevelsDialog(QWidget* parent, IsoLevelsModel& model) : QDialog(parent), model_(model) {
    setObjectName("IsoLevelsDialog");
    setWindowTitle("Isodose Configuration");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    grid_ = new QTableWidget(IsoLevelsModel::RowCount, 3, this);
    grid_->setObjectName("sgLevels");
    grid_->setHorizontalHeaderLabels({"Active", "Level %", "Color "});
    grid_->verticalHeader()->setDefaultSectionSize(22);
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Each cell editor writes its change to the model and then calls Refresh, which rewrites the
    // whole grid from the model. The widgets hold no state of their own that counts.
    for (int r = 0; r < IsoLevelsModel::RowCount; ++r) {
        auto* chk = new QCheckBox(grid_);
        chk->setObjectName(QString("Active%1").arg(r));
        grid_->setCellWidget(r, 0, chk);
        QObject::connect(chk, &QCheckBox::toggled, this, [this, r](bool on) {
            model_.SetActive(r, on);
            Refresh();
        });
        auto* edit = new QLineEdit(grid_);
        edit->setObjectName(QString("Level%1").arg(r));
        grid_->setCellWidget(r, 1, edit);
        // textEdited fires for typing only, not for setText, so the rewrite in Refresh does not
        // come back here.
        QObject::connect(edit, &QLineEdit::textEdited, this, [this, r](const QString& t) {
            const EditCheck c = model_.SetLevel(r, t.toStdString());
            if (auto* e = qobject_cast<QLineEdit*>(grid_->cellWidget(r, 1))) e->setToolTip(QString::fromStdString(c.Hint));
            Refresh();
        });
        auto* btn = new QPushButton(grid_);
        btn->setObjectName(QString("Color%1").arg(r));
        grid_->setCellWidget(r, 2, btn);
        QObject::connect(btn, &QPushButton::clicked, this, [this, r] {
            const QColor now = FromTColor(model_.GetView().Rows[size_t(r)].Color);
            // The hook is read at click time, so one set after construction is used. An empty hook
            // or a cancelled choice keeps the row's colour.
            const std::optional<QColor> c = ChooseColor ? ChooseColor(now) : std::nullopt;
            if (c && c->isValid()) model_.SetColor(r, ToTColor(*c));
            Refresh();
        });
    }
    lay->addWidget(grid_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    ok_ = new QPushButton("Ok", this);
    ok_->setObjectName("OkBtn");
    ok_->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("CancelBtn");
    row->addWidget(ok_);
    row->addWidget(cancel);
    lay->addLayout(row);
    QObject::connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    ChooseColor = [this](QColor c) -> std::optional<QColor> {
        const QColor got = QColorDialog::getColor(c, this, "Color");
        if (!got.isValid()) return std::nullopt;
        return got;
    };
    resize(360, 360);
    Refresh();
}

void TIsoLevelsDialog::Refresh() {
    const IsoLevelsModel::View& v = model_.GetView();
    for (int r = 0; r < IsoLevelsModel::RowCount; ++r) {
        if (auto* c = qobject_cast<QCheckBox*>(grid_->cellWidget(r, 0))) {
            // setChecked would emit toggled, whose handler calls Refresh again; the blocker
            // prevents that.
            const QSignalBlocker b(c);
            c->setChecked(v.Rows[size_t(r)].Active);
        }
        if (auto* e = qobject_cast<QLineEdit*>(grid_->cellWidget(r, 1))) {
            const QString t = QString::fromStdString(v.LevelText[size_t(r)]);
            // Setting the text moves the cursor to the end, so a field that already matches is
            // left alone while the user types in it.
            if (e->text() != t) e->setText(t);
            e->setStyleSheet(v.LevelOk[size_t(r)] ? QString() : QString("color: #ff5050;"));
        }
        if (auto* b = qobject_cast<QPushButton*>(grid_->cellWidget(r, 2))) {
            b->setText(QString::fromStdString(v.ValueText[size_t(r)]));
            const QColor c = FromTColor(v.Rows[size_t(r)].Color);
            // The text colour keeps the value readable: a dark red of (180, 0, 0) has lightness 90
            // and gets white, pure yellow has 127 and gets black.
            b->setStyleSheet(QString("background-color: %1; color: %2;")
                                 .arg(c.name(), c.lightness() > 120 ? "black" : "white"));
        }
    }
    ok_->setEnabled(v.OkEnabled);
}

bool RunIsoLevelsEditor(QWidget* parent, TIsoLUT& lut, const std::string& units, double sMin, double sMax) {
    // The model is declared before the dialog because the dialog keeps a reference to it. Cancel
    // returns before Apply, and the result is also false when Apply returns false.
    IsoLevelsModel model(lut, units, sMin, sMax);
    TIsoLevelsDialog dlg(parent, model);
    if (dlg.exec() != QDialog::Accepted) return false;
    return model.Apply(lut);
}

} // namespace voren::views
