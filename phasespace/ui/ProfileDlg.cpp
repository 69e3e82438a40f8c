/*
 * Shows a distribution as a picture with two draggable bars, beside a chart of the profiles, and
 * offers those profiles for saving as text. Mouse and check-box handlers change the model and then
 * call Refresh, which sets the widgets from the model's view, so the widgets hold no state of
 * their own that counts. A click on a curve brings up a hint together with a mark, and the hiding
 * of the hint takes the mark away again. The text dialog works on a model of its own, which
 * receives the profile data when that dialog is shown.
 */
#include "phasespace/ui/ProfileDlg.h"

#include "model/UiServices.h"
#include "model/ui/FileFilters.h"
#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"
#include "views/ViewPanel.h"
#include "views/ui/ChartView.h"
#include "views/ui/ViewDialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace voren::phasespace {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString Join(const std::vector<std::string>& lines) {
    QStringList l;
    for (const std::string& s : lines) l << Q(s);
    return l.join('\n');
}

QRect R(const PixRect& r) {
    return QRect(r.Left, r.Top, r.Width, r.Height);
}

constexpr int kChartLeft = 420, kChartTop = 10, kChartWidth = 520, kChartHeight = 380;

} // namespace

// ---- the cross-hair bars

TDragLine::TDragLine(QWidget* parent, bool vertical) : QFrame(parent), vertical_(vertical) {
    // Without this the frame would not fill its area with the palette colour set below, and the
    // bar would be invisible.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, vertical ? QColor(0x80, 0, 0) : QColor(0, 0, 0xFF));
    setPalette(p);
    // The cursor shows the direction of the drag, which is across the bar: a vertical bar moves
    // sideways.
    setCursor(vertical ? Qt::SizeHorCursor : Qt::SizeVerCursor);
}

// Positions are relative to the bar, not to the dialog. As Refresh moves the bar during a drag,
// the same screen point gives another value afterwards.
void TDragLine::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && Down) model::SlotGuard([&] { Down(e->position().toPoint()); });
}

void TDragLine::mouseMoveEvent(QMouseEvent* e) {
    // A move event has no button of its own, so the held buttons are tested here. A release is the
    // reverse: the left button has already left buttons(), and button() names it.
    if ((e->buttons() & Qt::LeftButton) && Move) model::SlotGuard([&] { Move(e->position().toPoint()); });
}

void TDragLine::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && Up) model::SlotGuard([&] { Up(); });
}

// ---- Save profiles as text

TProfTxtDlg::TProfTxtDlg(QWidget* parent, ProfTxtModel& model) : QDialog(parent), model_(model) {
    setObjectName("ProfTxtDlg");
    setWindowTitle("Save profiles as text");
    setModal(true);
    resize(640, 520);
    auto* lay = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName("PageControl");
    // Tab 0 holds the X profile and tab 1 the Y profile; SaveBtnClick turns the tab index back
    // into a page by the same order.
    for (int i = 0; i < 2; ++i) {
        auto* m = new QPlainTextEdit(pages_);
        m->setObjectName(i == 0 ? "MemoX" : "MemoY");
        m->setReadOnly(true);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        QFont f("DejaVu Sans Mono");
        f.setPixelSize(12);
        m->setFont(f);
        pages_->addTab(m, ProfTxtModel::PageTitles[i]);
        (i == 0 ? memoX_ : memoY_) = m;
    }
    lay->addWidget(pages_);
    const model::ButtonRow br = model::AddOkCancelRow(this, "SaveBtn", "CancelBtn", false, "Save");
    lay->addWidget(br.Row);
    // accept() follows the guarded call, so the dialog also closes when no file was chosen or the
    // write failed.
    connect(br.Ok, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] { SaveBtnClick(); });
        accept();
    });
    // The file dialog's own overwrite question is turned off because SaveBtnClick asks it;
    // otherwise the user would answer twice.
    ChooseFile = [this]() -> std::optional<std::filesystem::path> {
        const QString f = QFileDialog::getSaveFileName(
            this, "Save Profiles as text file", model::StartFolder(), "Text Data File (*.dat);;Any file (*)",
            nullptr, QFileDialog::DontConfirmOverwrite);
        if (f.isEmpty()) return std::nullopt;
        return std::filesystem::path(f.toStdString());
    };
}

// PxD and PyD must be set before the dialog is run, since the model takes them over here.
void TProfTxtDlg::showEvent(QShowEvent* e) {
    model_.Show(PxD, PyD);
    Refresh();
    QDialog::showEvent(e);
}

void TProfTxtDlg::Refresh() {
    const QSignalBlocker b(pages_);
    memoX_->setPlainText(Join(model_.Lines(ProfTxtModel::XPage)));
    memoY_->setPlainText(Join(model_.Lines(ProfTxtModel::YPage)));
    pages_->setCurrentIndex(model_.ActivePage);
}

void TProfTxtDlg::SaveBtnClick() {
    // Repeats until a name is free, its overwriting is confirmed or the choice is cancelled. If
    // the existence check itself fails, exists() returns false and the write is tried without a
    // question.
    for (;;) {
        const auto f = ChooseFile ? ChooseFile() : std::nullopt;
        if (!f) return;
        std::error_code ec;
        if (std::filesystem::exists(*f, ec)) {
            const Answer a =
                CurrentUi().AskQuestion("File:\r" + f->string() + "\rexists\rOverwrite it?", QuestionButtons::YesNo, Answer::No);
            // Anything but Yes returns to the file choice instead of giving up the save.
            if (a != Answer::Yes) continue;
        }
        // The tab in front is handed to the model before saving, as the model does not follow tab
        // changes by itself.
        model_.ActivePage = pages_->currentIndex() == 1 ? ProfTxtModel::YPage : ProfTxtModel::XPage;
        if (!model_.SaveProfiles(*f)) ReportToUser(koError, "Error: Cannot write the file: " + f->string());
        return;
    }
}

// ---- Profile

TProfileDlg::TProfileDlg(QWidget* parent, DistProfileModel& model) : QDialog(parent), model_(model) {
    setObjectName("ProfileDlg");
    setWindowTitle("Profile");
    // The size follows from the chart: 420 + 520 + 10 = 950 wide and 10 + 380 + 50 = 440 high, the
    // last 50 leaving room for the row of check boxes and the button.
    setFixedSize(kChartLeft + kChartWidth + 10, kChartTop + kChartHeight + 50);

    image_ = new QLabel(this);
    image_->setObjectName("Image1");
    image_->setScaledContents(true);
    image_->setGeometry(70, 40, 320, 320);

    lineX_ = new TDragLine(this, true);
    lineX_->setObjectName("lineX");
    lineY_ = new TDragLine(this, false);
    lineY_->setObjectName("lineY");
    // The handlers pass the grab point and the moves to the model; the bar gets its new place from
    // the model's CurPosX or CurPosY in Refresh, which is why Move and Up end with it.
    lineX_->Down = [this](QPoint p) { model_.LineXDown(p.x()); };
    lineX_->Move = [this](QPoint p) {
        model_.LineXMove(p.x());
        Refresh();
    };
    lineX_->Up = [this] {
        model_.LineXUp();
        Refresh();
    };
    lineY_->Down = [this](QPoint p) { model_.LineYDown(p.y()); };
    lineY_->Move = [this](QPoint p) {
        model_.LineYMove(p.y());
        Refresh();
    };
    lineY_->Up = [this] {
        model_.LineYUp();
        Refresh();
    };

    xLabel_ = new QLabel(this);
    xLabel_->setObjectName("xLabel");
    xLabel_->setAlignment(Qt::AlignCenter);
    yLabel_ = new QLabel(this);
    yLabel_->setObjectName("yLabel");
    yLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    shapeHi_ = new QFrame(this);
    shapeHi_->setObjectName("ShapeHi");
    shapeHi_->setStyleSheet("QFrame#ShapeHi { border: 2px solid yellow; background: transparent; }");
    // Refresh raises this frame above its siblings, so without the attribute it would swallow
    // clicks meant for what lies beneath it.
    shapeHi_->setAttribute(Qt::WA_TransparentForMouseEvents);
    shapeHi_->hide();

    chart_ = new views::TChartView(this);
    chart_->setObjectName("Chart");
    chart_->setGeometry(kChartLeft, kChartTop, kChartWidth, kChartHeight);
    // Series 0 and 1 are the curves and 2 and 3 their error bars, so a bar series repeats the
    // colour of the curve two places before it: series 3 takes 0x00A000 from series 1.
    const TColor colours[DistProfileModel::SeriesCount] = {0x0000C0, 0x00A000, 0x0000C0, 0x00A000};
    for (int s = 0; s < DistProfileModel::SeriesCount; ++s)
        chart_->AddSeries({.Title = DistProfileModel::SeriesTitles[s],
                           .Colour = colours[s],
                           .Width = s < 2 ? 2 : 1,
                           .Kind = s < 2 ? views::SeriesKind::Line : views::SeriesKind::ErrorBars});
    chart_->Axis(views::ChartAxisPos::Bottom).Title = "X or Y [cm]";
    chart_->Axis(views::ChartAxisPos::Right).Visible = false;
    chart_->Axis(views::ChartAxisPos::Top).Visible = false;
    chart_->Axis(views::ChartAxisPos::Left).Format = views::AxisFormatExp;
    chart_->OnSeriesClick = [this](const views::ChartClick& k) {
        model::SlotGuard([&] { ChartClickSeries(k.Series, k.Index, QPoint(k.ClientX, k.ClientY)); });
    };

    popup_ = new QMenu(this);
    popup_->setObjectName("PopupMenu1");
    QAction* copy = popup_->addAction("Copy to clipboard");
    copy->setObjectName("ActnCopy");
    QAction* text = popup_->addAction("Save as text");
    text->setObjectName("ActnText");
    connect(copy, &QAction::triggered, this, [this] { model::SlotGuard([&] { ActnCopyExecute(); }); });
    connect(text, &QAction::triggered, this, [this] { model::SlotGuard([&] { ActnTextExecute(); }); });
    // A press with any button on the chart puts the hint away; the right one opens the menu as
    // well. hint_ is created further down, which is early enough because this runs only on a mouse
    // event.
    chart_->OnMouseDown = [this](views::MouseButton b, QPoint, QPoint global) {
        model::SlotGuard([&] {
            hint_->close();
            if (b == views::MouseButton::Right) popup_->popup(global);
        });
    };

    const int rowTop = kChartTop + kChartHeight + 12;
    cbX_ = new QCheckBox("X", this);
    cbX_->setObjectName("cbX");
    cbX_->setGeometry(kChartLeft + 20, rowTop, 50, 22);
    cbY_ = new QCheckBox("Y", this);
    cbY_->setObjectName("cbY");
    cbY_->setGeometry(kChartLeft + 80, rowTop, 50, 22);
    cbSTU_ = new QCheckBox(QString::fromUtf8("\u00b12\u03c3"), this);
    cbSTU_->setObjectName("cbSTU");
    cbSTU_->setGeometry(kChartLeft + 140, rowTop, 60, 22);
    // clicked comes from the user and not from setChecked, so the update in Refresh cannot call
    // back into the model.
    connect(cbX_, &QCheckBox::clicked, this, [this](bool on) {
        model::SlotGuard([&] { model_.cbSeriesClick(0, on); });
        Refresh();
    });
    connect(cbY_, &QCheckBox::clicked, this, [this](bool on) {
        model::SlotGuard([&] { model_.cbSeriesClick(1, on); });
        Refresh();
    });
    connect(cbSTU_, &QCheckBox::clicked, this, [this](bool on) {
        model::SlotGuard([&] { model_.cbSTUClick(on); });
        Refresh();
    });
    auto* ok = new QPushButton("Ok", this);
    ok->setObjectName("OkBtn");
    ok->setGeometry(width() - 100, rowTop - 2, 85, 28);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    hint_ = new views::TFadingDialog(this);
    // The filter lets the dialog notice the hint hiding, whether it was closed or went away by
    // itself.
    hint_->installEventFilter(this);
    RunText = [](TProfTxtDlg& d) { d.exec(); };
}

TProfileDlg::~TProfileDlg() = default;

void TProfileDlg::showEvent(QShowEvent* e) {
    // The model is prepared and the widgets are filled before the base handler, so the first
    // painting already has the current content.
    model::SlotGuard([&] { model_.Show(); });
    Refresh();
    QDialog::showEvent(e);
}

void TProfileDlg::done(int r) {
    // The hint goes first: if it is visible, its Hide event runs through eventFilter, which still
    // calls HideMark and Get on the model. CloseQuery must therefore come after it.
    hint_->close();
    model::SlotGuard([&] { model_.CloseQuery(); });
    QDialog::done(r);
}

bool TProfileDlg::eventFilter(QObject* o, QEvent* e) {
    if (o == hint_ && e->type() == QEvent::Hide) {
        model::SlotGuard([&] { model_.HideMark(); });
        Refresh();
    }
    // The Hide event is only observed; it goes on to the hint as usual.
    return QDialog::eventFilter(o, e);
}

void TProfileDlg::Refresh() {
    const DistProfileModel::View& v = model_.Get();
    if (!v.Caption.empty()) setWindowTitle(Q(v.Caption));
    image_->setGeometry(R(v.Image));
    // An empty picture leaves the previous pixmap in place, and an empty caption likewise keeps
    // the window title.
    if (!v.Picture.empty()) {
        // QImage wraps the view's pixels without copying them, at four bytes a pixel: 320 pixels
        // make a line of 1280 bytes. copy() gives the pixmap an image of its own, independent of
        // the model's buffer.
        const QImage img(v.Picture.pixels.data(), v.Picture.width, v.Picture.height, v.Picture.width * 4,
                         QImage::Format_RGBA8888);
        image_->setPixmap(QPixmap::fromImage(img.copy()));
    }
    lineX_->setGeometry(v.CurPosX, v.Image.Top, v.LineXWidth, v.Image.Height);
    lineY_->setGeometry(v.Image.Left, v.CurPosY, v.Image.Width, v.LineYHeight);
    xLabel_->setText(Q(v.XLabel));
    xLabel_->adjustSize();
    // adjustSize has to come first, because the label is centred on the bar by its new width. With
    // CurPosX 200, a bar 3 wide and a label 40 wide, the left edge is 200 + 1 - 20 = 181.
    xLabel_->move(v.CurPosX + v.LineXWidth / 2 - xLabel_->width() / 2, v.Image.Top - xLabel_->height() - 4);
    yLabel_->setText(Q(v.YLabel));
    yLabel_->adjustSize();
    yLabel_->move(v.Image.Left - yLabel_->width() - 4, v.CurPosY + v.LineYHeight / 2 - yLabel_->height() / 2);
    shapeHi_->setGeometry(R(v.Mark));
    shapeHi_->setVisible(v.MarkVisible);
    shapeHi_->raise();
    {
        // Setting the boxes from the view must not look like a change made by the user.
        const QSignalBlocker b1(cbX_), b2(cbY_), b3(cbSTU_);
        cbX_->setChecked(v.cbX);
        cbY_->setChecked(v.cbY);
        cbSTU_->setChecked(v.cbSTU);
    }
    chart_->Axis(views::ChartAxisPos::Left).Title = v.LeftAxisTitle;
    for (int s = 0; s < DistProfileModel::SeriesCount; ++s) {
        // Points are handed over only when they differ, which spares the chart during a drag. The
        // sizes are compared first because std::equal takes its length from the view's points and
        // would run past the end of a shorter chart series.
        if (chart_->Points(s).size() != v.Points[size_t(s)].size() ||
            !std::equal(v.Points[size_t(s)].begin(), v.Points[size_t(s)].end(), chart_->Points(s).begin(),
                        [](const CurvePoint& a, const CurvePoint& b) {
                            return a.x == b.x && a.y == b.y && a.err == b.err;
                        }))
            chart_->SetPoints(s, v.Points[size_t(s)]);
        chart_->SetSeriesVisible(s, v.SeriesVisible[size_t(s)]);
    }
    chart_->Refresh();
}

void TProfileDlg::ChartClickSeries(int series, int index, QPoint client) {
    const DistProfileModel::HintText h = model_.SeriesClick(series, index);
    // An empty title means the model has nothing to show for this point, so neither hint nor mark
    // appears.
    if (h.Title.empty()) return;
    Refresh();
    // The click comes in chart coordinates while the hint is placed on the screen.
    const QPoint g = chart_->mapToGlobal(client);
    hint_->Hint.PosX = g.x();
    hint_->Hint.PosY = g.y();
    hint_->Hint.CurveName = h.Title;
    hint_->Hint.ValueText = h.Text;
    hint_->ShowHint();
}

void TProfileDlg::ActnCopyExecute() {
    chart_->CopyToClipboard();
}

void TProfileDlg::ActnTextExecute() {
    // The dialog lives for this one call, while txtModel_ belongs to the window and stays. The
    // profiles must be assigned before RunText, since showing the dialog reads them.
    TProfTxtDlg d(this, txtModel_);
    d.PxD = model_.PXD();
    d.PyD = model_.PYD();
    if (RunText) RunText(d);
}

} // namespace voren::phasespace
