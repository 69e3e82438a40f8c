/*
 * Shows the decoding of dynalog or trajectory files and can turn it into a plan. User input goes
 * from a widget slot into the model, and Run then calls Refresh, which copies the model's view
 * back into the widgets. Maps, profiles, histograms and the record grid are not part of Refresh;
 * slots that change them call DrawPages or one of its parts. Showing the dialog queues StartLogs,
 * which asks for the files and starts the model. While the model works it calls back through
 * KeepGoing and Changed, so the window stays alive and current.
 */
#include "setup/ui/DynaDecDlg.h"

#include "model/ColorLUT.h"
#include "model/Format.h"
#include "model/UiServices.h"
#include "model/ui/FileFilters.h"
#include "model/ui/SlotGuard.h"
#include "views/ui/ChartView.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QButtonGroup>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace voren::setup {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kPictureHeight = 256;
// The grid always offers this many columns; a record or header with fewer entries gives empty
// texts for the rest.
constexpr int kGridColumns = 255;
const QColor kAqua(0, 255, 255);

QImage ToImage(const MapPicture& p) {
    QImage img(p.W, p.H, QImage::Format_RGB888);
    for (int r = 0; r < p.H; ++r)
        std::copy_n(p.RGB.data() + static_cast<size_t>(r) * static_cast<size_t>(p.W) * 3, static_cast<size_t>(p.W) * 3,
                    img.scanLine(r));
    return img;
}

} // namespace

// ---- the records of the data page

class TDynaDecDlg::GridModel : public QAbstractTableModel {
public:
    explicit GridModel(QObject* parent) : QAbstractTableModel(parent), header_(LogGridHeader()) {}
    // Keeps only the pointer, so the rows must outlive this model or be replaced by null, which
    // empties the grid. Calling it again with the same pointer is also how the view learns that
    // the rows behind it have changed.
    void Set(const std::vector<std::vector<std::string>>* rows) {
        beginResetModel();
        rows_ = rows;
        endResetModel();
    }
    int rowCount(const QModelIndex& p) const override {
        // A valid parent means a cell, and cells of a flat table have no children, so only the
        // root reports rows.
        return p.isValid() || !rows_ ? 0 : static_cast<int>(rows_->size());
    }
    int columnCount(const QModelIndex& p) const override { return p.isValid() ? 0 : kGridColumns; }
    QVariant data(const QModelIndex& i, int role) const override {
        // The row is checked against the present size because the vector belongs to the decoding
        // model and can shrink between two calls of Set.
        if (role != Qt::DisplayRole || !rows_ || i.row() >= static_cast<int>(rows_->size())) return {};
        const auto& row = (*rows_)[static_cast<size_t>(i.row())];
        return i.column() < static_cast<int>(row.size()) ? Q(row[static_cast<size_t>(i.column())]) : QString();
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        if (role != Qt::DisplayRole) return {};
        if (o == Qt::Horizontal) return s < static_cast<int>(header_.size()) ? Q(header_[static_cast<size_t>(s)]) : QString();
        // Records are numbered from 1 in the row header, although the vector counts from 0.
        return s + 1;
    }

private:
    std::vector<std::string> header_;
    // Not owned; null until the first Set with rows.
    const std::vector<std::vector<std::string>>* rows_ = nullptr;
};

// ---- the fluence picture

FluencePicture::FluencePicture(QWidget* parent) : QWidget(parent) {
    // The fixed size keeps one picture pixel per widget unit, with no scaling or offset in
    // paintEvent. The y of a click can therefore be passed on as a picture row without conversion.
    setFixedSize(kFluenceImageWidth, kPictureHeight);
    image_ = QImage(kFluenceImageWidth, kPictureHeight, QImage::Format_RGB32);
    image_.fill(Qt::black);
}

void FluencePicture::SetImage(const QImage& image) {
    image_ = image;
    update();
}

void FluencePicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.drawImage(0, 0, image_);
}

void FluencePicture::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && OnClick) {
        const int y = static_cast<int>(e->position().y());
        model::SlotGuard([&] { OnClick(y); });
    }
}

// ---- polar bars

PolarBars::PolarBars(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setMinimumSize(260, 260);
}

// The index of a value is its angle in whole degrees. Values not above skipBelow get no bar, but
// they still count when the largest value is looked up for the scale.
void PolarBars::SetValues(std::vector<double> values, double skipBelow) {
    values_ = std::move(values);
    skip_ = skipBelow;
    update();
}

void PolarBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().window());
    p.setPen(palette().windowText().color());
    p.drawText(QRect(0, 2, width(), 18), Qt::AlignHCenter, title_);
    // The top 20 pixels belong to the title, so the centre lies 10 pixels below the middle. At the
    // minimum size of 260 x 260 the centre is (130, 140) and the radius min(260, 240) / 2 - 22 =
    // 98. The angle labels at radius 110 then reach from y = 22 to y = 258 and stay inside the
    // widget.
    const QPointF c(width() / 2.0, (height() + 20) / 2.0);
    const double R = std::max(10.0, std::min(width(), height() - 20) / 2.0 - 22);
    double top = 0;
    for (double v : values_) top = std::max(top, v);
    QPen grid(QColor(110, 110, 110));
    grid.setStyle(Qt::DashLine);
    p.setPen(grid);
    for (int ring = 1; ring <= 4; ++ring) p.drawEllipse(c, R * ring / 4, R * ring / 4);
    for (int a = 0; a < 360; a += 45) {
        const double t = (a - 90) * M_PI / 180.0; // angle 0 at the top, growing clockwise
        p.drawLine(c, c + QPointF(R * std::cos(t), R * std::sin(t)));
    }
    p.setPen(palette().windowText().color());
    for (int a = 0; a < 360; a += 90) {
        const double t = (a - 90) * M_PI / 180.0;
        const QPointF at = c + QPointF((R + 12) * std::cos(t), (R + 12) * std::sin(t));
        p.drawText(QRectF(at.x() - 15, at.y() - 8, 30, 16), Qt::AlignCenter, QString::number(a));
    }
    drawn_ = 0;
    // With no values, or none above zero, only the empty scale is drawn; this also keeps top from
    // being a zero divisor below.
    if (top <= 0) return;
    QPainterPath path;
    for (size_t a = 0; a < values_.size(); ++a) {
        const double v = values_[a];
        // Written as a negated comparison so that a NaN is dropped too. The second test is needed
        // because the limit can be negative, which alone would let zero and small negative values
        // through.
        if (!(v > skip_) || v <= 0) continue;
        // The largest value reaches the outer ring, and half of it reaches the second of the four
        // rings.
        const double r = R * v / top;
        // Each bar is a triangle one degree wide centred on its angle: index 0 spans -90.5 to
        // -89.5 degrees, which is straight up on the screen.
        const double t0 = static_cast<double>(a) - 0.5 - 90.0, t1 = t0 + 1.0;
        path.moveTo(c);
        path.lineTo(c + QPointF(r * std::cos(t0 * M_PI / 180), r * std::sin(t0 * M_PI / 180)));
        path.lineTo(c + QPointF(r * std::cos(t1 * M_PI / 180), r * std::sin(t1 * M_PI / 180)));
        path.closeSubpath();
        ++drawn_;
    }
    p.setPen(QPen(QColor(255, 80, 80), 1));
    p.setBrush(QColor(255, 80, 80, 170));
    p.drawPath(path);
    p.setPen(palette().windowText().color());
    // The length that the outer ring stands for. It changes with the data, so two plots can be
    // compared only with the help of this number.
    p.drawText(QRectF(c.x() + 4, c.y() - R - 16, 120, 16), Qt::AlignLeft, QString::number(top, 'f', 2) + " mm");
}

// ---- the dialog

TDynaDecDlg::TDynaDecDlg(DynaDecModel& model, QWidget* parent) : QDialog(parent), m_(model) {
    // The model is held by reference and has to outlive the dialog. Widgets are built first and
    // connected afterwards, so the ranges and texts set during building do not reach the model;
    // the closing Refresh and DrawPages then bring in its real state.
    setWindowTitle("Dynalog decoding");
    setObjectName("DynaDecDlg");
    auto* top = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    top->addLayout(head);

    // The read-only figures.
    auto* figures = new QGridLayout;
    head->addLayout(figures);
    // Places a label and its read-only field in two neighbouring columns. The right-hand block
    // starts at column 3 because column 2 holds the Show button. A width of 0 means that the field
    // may grow from 190 pixels.
    const auto edit = [&](int row, int col, const QString& label, const QString& name, int width = 0) {
        auto* l = new QLabel(label);
        l->setObjectName(name + "Label");
        auto* e = new QLineEdit;
        e->setObjectName(name);
        e->setReadOnly(true);
        if (width > 0) e->setFixedWidth(width);
        else e->setMinimumWidth(190);
        l->setBuddy(e);
        figures->addWidget(l, row, col);
        figures->addWidget(e, row, col + 1);
        return e;
    };
    edPatName = edit(0, 0, "Patient name:", "edPatName");
    btShow = new QPushButton("Show");
    btShow->setObjectName("btShow");
    // Push buttons in a QDialog are auto-default, so Enter in a field such as edTolerance would
    // press one of them. That is switched off for every push button here.
    btShow->setAutoDefault(false);
    figures->addWidget(btShow, 0, 2);
    edPatID = edit(1, 0, "Patient ID:", "edPatID");
    edVersion = edit(2, 0, "Dynalog file version:", "edVersion");
    edPlanUID = edit(3, 0, "Plan UID:", "edPlanUID");
    edDate = edit(4, 0, "Date:", "edDate");
    edLeaves = edit(5, 0, "Number of leaves:", "edLeaves");
    edTotalRec = edit(0, 3, "Total records:", "edTotalRec", 90);
    edActualRec = edit(1, 3, "Actual records:", "edActualRec", 90);
    edBeamRec = edit(2, 3, "Beam records:", "edBeamRec", 90);
    edMaxDose = edit(3, 3, "Beam maximum dose fraction:", "edMaxDose", 90);
    edRMS = edit(4, 3, "RMS:", "edRMS", 90);
    auto* errRow = new QHBoxLayout;
    const auto small = [&](const QString& name) {
        auto* e = new QLineEdit;
        e->setObjectName(name);
        e->setReadOnly(true);
        e->setFixedWidth(60);
        return e;
    };
    errRow->addWidget(new QLabel("Max. leaf error"));
    errRow->addWidget(edMaxErr = small("edMaxErr"));
    errRow->addWidget(new QLabel("mm  for leaf"));
    errRow->addWidget(edErrLeaf = small("edErrLeaf"));
    errRow->addWidget(new QLabel("at record"));
    errRow->addWidget(edErrRec = small("edErrRec"));
    errRow->addStretch(1);
    figures->addLayout(errRow, 6, 0, 1, 5);
    auto* beamLabel = new QLabel("Beam:");
    cbBeam = new QComboBox;
    cbBeam->setObjectName("cbBeam");
    cbBeam->setMinimumWidth(150);
    beamLabel->setBuddy(cbBeam);
    figures->addWidget(beamLabel, 5, 3);
    figures->addWidget(cbBeam, 5, 4);

    // The sampling panel.
    auto* panel = new QGroupBox;
    panel->setObjectName("pnSampling");
    auto* pl = new QGridLayout(panel);
    auto* positions = new QGroupBox;
    positions->setObjectName("rgPositions");
    auto* posl = new QVBoxLayout(positions);
    rbExpected = new QRadioButton("Reconstruct from expected positions");
    rbExpected->setObjectName("rbExpected");
    rbActual = new QRadioButton("Reconstruct from actual positions");
    rbActual->setObjectName("rbActual");
    posl->addWidget(rbExpected);
    posl->addWidget(rbActual);
    pl->addWidget(positions, 0, 0, 1, 4);
    rbUniform = new QRadioButton("Uniform sampling");
    rbUniform->setObjectName("rbUniform");
    pl->addWidget(rbUniform, 1, 0);
    pl->addWidget(new QLabel("Sampling time:"), 1, 1);
    seSampling = new QSpinBox;
    seSampling->setObjectName("seSampling");
    // These limits are only a start; Refresh replaces the minimum and the step with the model's
    // SamplingMin.
    seSampling->setRange(kDynalogPeriod, 1000000);
    seSampling->setSingleStep(kDynalogPeriod);
    // Without this, typing 100 would send 1, 10 and 100 to the model one after the other, and the
    // Refresh after each would rewrite the box during typing. Now the value is sent on Enter, on
    // loss of focus or on a step.
    seSampling->setKeyboardTracking(false);
    pl->addWidget(seSampling, 1, 2);
    pl->addWidget(new QLabel("ms"), 1, 3);
    rbSegment = new QRadioButton("Segment based sampling");
    rbSegment->setObjectName("rbSegment");
    pl->addWidget(rbSegment, 2, 0);
    chkTolerance = new QCheckBox("Apply tolerance");
    chkTolerance->setObjectName("chkTolerance");
    pl->addWidget(chkTolerance, 3, 0);
    edTolerance = new QLineEdit("0");
    edTolerance->setObjectName("edTolerance");
    edTolerance->setFixedWidth(60);
    pl->addWidget(edTolerance, 3, 2);
    pl->addWidget(new QLabel("mm"), 3, 3);
    // The uniform and segment buttons lie directly in the panel, so a group ties them together;
    // the expected and actual pair is exclusive through its own box.
    auto* sampling = new QButtonGroup(this);
    sampling->addButton(rbUniform);
    sampling->addButton(rbSegment);
    chkResetAngles = new QCheckBox("Set all rotation angles to zero");
    chkResetAngles->setObjectName("chkResetAngles");
    pl->addWidget(chkResetAngles, 4, 0, 1, 4);
    head->addWidget(panel);

    // Buttons, progress and errors.
    auto* side = new QVBoxLayout;
    head->addLayout(side);
    btRefresh = new QPushButton("Refresh");
    btRefresh->setObjectName("btRefresh");
    btCreate = new QPushButton("Create Plan from dynalogs");
    btCreate->setObjectName("btCreate");
    btCancel = new QPushButton("Cancel");
    btCancel->setObjectName("btCancel");
    for (QPushButton* b : {btRefresh, btCreate, btCancel}) {
        b->setAutoDefault(false);
        side->addWidget(b);
    }
    lbProgress = new QLabel;
    lbProgress->setObjectName("lbProgress");
    side->addWidget(lbProgress);
    pbProgress = new QProgressBar;
    pbProgress->setObjectName("pbProgress");
    pbProgress->setRange(0, 100);
    side->addWidget(pbProgress);
    pnError = new QPlainTextEdit;
    pnError->setObjectName("pnError");
    pnError->setReadOnly(true);
    pnError->setMaximumHeight(70);
    pnError->setStyleSheet("color: #ff6a6a");
    side->addWidget(pnError);
    side->addStretch(1);

    // The pages.
    pcPages = new QTabWidget;
    pcPages->setObjectName("pcPages");
    top->addWidget(pcPages, 1);
    auto* fluence = new QWidget;
    auto* fl = new QVBoxLayout(fluence);
    // The captions have no layout. They are placed at the same x positions at which DrawFluence
    // paints the three maps, so each stays above its map.
    auto* captions = new QWidget;
    captions->setFixedSize(kFluenceImageWidth, 18);
    lbExpected = new QLabel("Expected Fluence", captions);
    lbActualMap = new QLabel("Actual Fluence", captions);
    lbDifference = new QLabel("Difference", captions);
    lbExpected->setObjectName("lbExpected");
    lbActualMap->setObjectName("lbActualMap");
    lbDifference->setObjectName("lbDifference");
    for (int i = 0; i < 3; ++i) {
        QLabel* l = i == 0 ? lbExpected : i == 1 ? lbActualMap : lbDifference;
        l->setGeometry(kFluenceMapX[i], 0, kFluenceSquare, 18);
    }
    fl->addWidget(captions);
    imFluence = new FluencePicture;
    imFluence->setObjectName("imFluence");
    fl->addWidget(imFluence);
    chProfiles = new views::TChartView;
    chProfiles->setObjectName("chProfiles");
    chProfiles->setMinimumHeight(220);
    // The order of these three calls fixes the series indices that DrawProfiles uses: 0 actual, 1
    // expected, 2 difference. The difference is a percentage and therefore has its own axis on the
    // right.
    chProfiles->AddSeries({.Title = "Actual", .Colour = 0x0000FF});
    chProfiles->AddSeries({.Title = "Expected", .Colour = 0x00FF00});
    chProfiles->AddSeries({.Title = "Difference", .Colour = 0x00FFFF, .Width = 1, .YAxis = views::ChartAxisPos::Right});
    chProfiles->Axis(views::ChartAxisPos::Bottom).Title = "X [cm]";
    chProfiles->Axis(views::ChartAxisPos::Left).Title = "Fluence";
    chProfiles->Axis(views::ChartAxisPos::Right).Title = "%Diff";
    chProfiles->Axis(views::ChartAxisPos::Top).Visible = false;
    fl->addWidget(chProfiles, 1);
    btSaveTxt = new QPushButton("Save TXT");
    btSaveTxt->setObjectName("btSaveTxt");
    btSaveTxt->setAutoDefault(false);
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    saveRow->addWidget(btSaveTxt);
    fl->addLayout(saveRow);
    pcPages->addTab(fluence, "Fluence");

    // Builds a chart with only the bottom and left axes shown. Each chart made here gets a single
    // series, which DrawCharts fills as index 0.
    const auto chart = [](const QString& name, const QString& title, const char* x, const char* y) {
        auto* c = new views::TChartView;
        c->setObjectName(name);
        c->chart()->setTitle(title);
        c->chart()->setTitleBrush(QColor(220, 220, 220));
        c->Axis(views::ChartAxisPos::Bottom).Title = x;
        c->Axis(views::ChartAxisPos::Left).Title = y;
        c->Axis(views::ChartAxisPos::Top).Visible = false;
        c->Axis(views::ChartAxisPos::Right).Visible = false;
        return c;
    };
    auto* rms = new QWidget;
    auto* rl = new QHBoxLayout(rms);
    chRmsA = chart("chRmsA", "Carriage A", "Leaf number", "RMS [mm]");
    chRmsB = chart("chRmsB", "Carriage B", "Leaf number", "RMS [mm]");
    chRmsA->AddSeries({.Title = "RMS Carrier A Histogram", .Colour = 0xFF8000, .Kind = views::SeriesKind::Stairs});
    chRmsB->AddSeries({.Title = "RMS Carrier B Histogram", .Colour = 0x0080FF, .Kind = views::SeriesKind::Stairs});
    rl->addWidget(chRmsA);
    rl->addWidget(chRmsB);
    pcPages->addTab(rms, "RMS");

    dgData = new QTableView;
    dgData->setObjectName("dgData");
    grid_ = new GridModel(this);
    dgData->setModel(grid_);
    dgData->verticalHeader()->setDefaultSectionSize(20);
    pcPages->addTab(dgData, "Data");

    auto* err = new QWidget;
    auto* el = new QVBoxLayout(err);
    auto* ec = new QHBoxLayout;
    chErrA = chart("chErrA", "Carriage A", "Error [mm]", "No. of positions");
    chErrB = chart("chErrB", "Carriage B", "Error [mm]", "No. of positions");
    chErrA->AddSeries({.Title = "Error Carrier A Histogram", .Colour = 0xFF8000, .Kind = views::SeriesKind::Stairs});
    chErrB->AddSeries({.Title = "Error Carrier B Histogram", .Colour = 0x0080FF, .Kind = views::SeriesKind::Stairs});
    ec->addWidget(chErrA);
    ec->addWidget(chErrB);
    el->addLayout(ec, 1);
    chkLog = new QCheckBox("Logarithmic scale");
    chkLog->setObjectName("chkLog");
    el->addWidget(chkLog);
    pcPages->addTab(err, "Error");

    auto* ang = new QWidget;
    auto* al = new QVBoxLayout(ang);
    auto* ac = new QHBoxLayout;
    plA = new PolarBars("Carriage A");
    plA->setObjectName("plA");
    plB = new PolarBars("Carriage B");
    plB->setObjectName("plB");
    ac->addWidget(plA);
    ac->addWidget(plB);
    al->addLayout(ac, 1);
    auto* methods = new QGroupBox;
    methods->setObjectName("rgMethod");
    auto* ml = new QHBoxLayout(methods);
    rbMaxErr = new QRadioButton("Maximum error");
    rbMaxErr->setObjectName("rbMaxErr");
    rbAvgErr = new QRadioButton("Average error");
    rbAvgErr->setObjectName("rbAvgErr");
    rbRmsErr = new QRadioButton("RMS");
    rbRmsErr->setObjectName("rbRmsErr");
    for (QRadioButton* b : {rbMaxErr, rbAvgErr, rbRmsErr}) ml->addWidget(b);
    ml->addStretch(1);
    al->addWidget(methods);
    pcPages->addTab(ang, "Error vs Angle");

    // Slots: each writes into the model and renders.
    connect(btShow, &QPushButton::clicked, this, [this] { Run([&] { m_.ToggleShowName(); }); });
    // Run renews the figures only, so the pages have to be redrawn here for the new beam.
    // Refilling the list in Refresh does not get here, since its signals are blocked then.
    connect(cbBeam, &QComboBox::currentIndexChanged, this, [this](int i) {
        Run([&] {
            m_.SetBeam(i);
            DrawPages();
        });
    });
    // A change of choice toggles two buttons, one off and one on. Only the one switched on writes
    // to the model, so each change is handled once; the other radio buttons follow the same rule.
    connect(rbExpected, &QRadioButton::toggled, this, [this](bool on) {
        if (on) Run([&] { m_.SetFromExpected(true); });
    });
    connect(rbActual, &QRadioButton::toggled, this, [this](bool on) {
        if (on) Run([&] { m_.SetFromExpected(false); });
    });
    connect(rbUniform, &QRadioButton::toggled, this, [this](bool on) {
        if (on) Run([&] { m_.SetUniform(true); });
    });
    connect(rbSegment, &QRadioButton::toggled, this, [this](bool on) {
        if (on) Run([&] { m_.SetUniform(false); });
    });
    connect(seSampling, &QSpinBox::valueChanged, this,
            [this](int v) { Run([&] { m_.SetSamplingTime(Format("%d", {v})); }); });
    connect(chkTolerance, &QCheckBox::toggled, this, [this](bool on) { Run([&] { m_.SetApplyTolerance(on); }); });
    connect(edTolerance, &QLineEdit::textEdited, this,
            [this](const QString& t) { Run([&] { m_.SetToleranceText(t.toStdString()); }); });
    connect(chkResetAngles, &QCheckBox::toggled, this, [this](bool on) { Run([&] { m_.SetResetAngles(on); }); });
    connect(btRefresh, &QPushButton::clicked, this, [this] {
        Run([&] {
            m_.Refresh();
            DrawPages();
        });
    });
    // Any result other than Rebuilt leaves the dialog open. accept() still passes through done(),
    // where CanClose can refuse it.
    connect(btCreate, &QPushButton::clicked, this, [this] {
        Run([&] {
            if (m_.CreatePlan() == DynaDecModel::CreateResult::Rebuilt) accept();
        });
    });
    // The model is told before the dialog closes, because this button stays enabled during a walk
    // and can be pressed from inside Pump.
    connect(btCancel, &QPushButton::clicked, this, [this] {
        Run([&] {
            m_.Cancel();
            reject();
        });
    });
    connect(btSaveTxt, &QPushButton::clicked, this, [this] {
        Run([&] {
            std::string error;
            if (!m_.SaveProfiles(error)) ReportToUser(koError, "Error: the profiles were not saved: " + error);
        });
    });
    connect(chkLog, &QCheckBox::toggled, this, [this](bool on) {
        Run([&] {
            m_.SetLogScale(on);
            DrawCharts();
        });
    });
    // Connects one radio button to its error method. The method changes only what AngleValue
    // returns for the polar bars, so redrawing the charts is enough.
    const auto method = [this](QRadioButton* b, ErrorMethod em) {
        connect(b, &QRadioButton::toggled, this, [this, em](bool on) {
            if (on)
                Run([&] {
                    m_.SetErrorMethod(em);
                    DrawCharts();
                });
        });
    };
    method(rbMaxErr, ErrorMethod::Maximum);
    method(rbAvgErr, ErrorMethod::Average);
    method(rbRmsErr, ErrorMethod::RMS);
    // A click that selects no row changes nothing. Otherwise only the leaf mark and the profiles
    // depend on the row, so the grid and the histograms are left alone.
    imFluence->OnClick = [this](int y) {
        if (m_.SelectRow(y)) {
            DrawFluence();
            DrawProfiles();
        }
    };

    // StartLogs reaches the file dialog only through this member, so it can be replaced by another
    // source of paths. An empty list means that nothing was chosen.
    ChooseFiles = [this] {
        std::vector<std::filesystem::path> out;
        const QStringList files = QFileDialog::getOpenFileNames(
            this, "Select (all) the dynalog or trajectory files of the treatment", model::StartFolder(),
            "Dynalogs (*.dlg);;Trajectory file (*.bin);;All files (*)");
        for (const QString& f : files) out.emplace_back(f.toStdString());
        return out;
    };
    // Both callbacks capture this, so the destructor has to remove them again.
    m_.KeepGoing = [this] { return Pump(); };
    m_.Changed = [this] { Refresh(); };
    resize(1000, 860);
    Refresh();
    DrawPages();
}

TDynaDecDlg::~TDynaDecDlg() {
    // The model outlives the dialog, and its callbacks would otherwise call into a destroyed
    // object.
    m_.KeepGoing = nullptr;
    m_.Changed = nullptr;
}

// Called by the model during long work. The first call handles events at once; after that, calls
// at 20 and 40 ms do nothing and one at 60 ms does. Slots can run inside processEvents, in the
// middle of a walk, which is why Refresh disables the inputs while the model is busy. The result
// is always true, so this callback never asks the model to stop.
bool TDynaDecDlg::Pump() {
    // Pending events about every 50 ms of a walk.
    if (!pump_.isValid() || pump_.elapsed() >= 50) {
        QApplication::processEvents();
        pump_.restart();
    }
    return true;
}

// Common path of the slots. Refresh comes after the body so that the widgets show what the model
// kept, even where that differs from what the user entered.
void TDynaDecDlg::Run(const std::function<void()>& body) {
    model::SlotGuard([&] { body(); });
    Refresh();
}

void TDynaDecDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The start runs once the window is visible, on the first showing after a close.
    if (++showtimes_ > 1) return;
    // Being shown again without a close, for example after minimising, does not get this far, so
    // loaded logs are kept.
    startDone_ = false;
    // A zero timer runs from the event loop after this handler has returned, so the file dialog
    // opens over a visible window. With this as its context, the call is dropped if the dialog is
    // destroyed first.
    QTimer::singleShot(0, this, [this] { model::SlotGuard([&] { StartLogs(); }); });
}

// accept() and reject() both end here, but only accepting asks the model. A refusal leaves the
// window open and the show count unchanged; a real close resets the count, so the next showing
// starts again with a choice of files.
void TDynaDecDlg::done(int r) {
    if (r == QDialog::Accepted && !m_.CanClose()) return;
    showtimes_ = 0;
    QDialog::done(r);
}

// Resets the model and redraws before asking for files, so results of an earlier run do not stay
// behind the file dialog. Choosing nothing closes the dialog as rejected. During Start the figures
// follow through the Changed callback, while the pages are drawn once at the end.
void TDynaDecDlg::StartLogs() {
    m_.Reset();
    startDone_ = false;
    Refresh();
    DrawPages();
    const std::vector<std::filesystem::path> files = ChooseFiles ? ChooseFiles() : std::vector<std::filesystem::path>{};
    if (files.empty()) {
        startDone_ = true;
        reject();
        return;
    }
    m_.Start(files);
    startDone_ = true;
    Refresh();
    DrawPages();
}

void TDynaDecDlg::RenderProgress() {
    const DynaDecView& v = m_.View();
    // A negative percentage means that there is no progress to show, and 0 still shows an empty
    // bar.
    pbProgress->setVisible(v.ProgressPercent >= 0);
    if (v.ProgressPercent >= 0) pbProgress->setValue(v.ProgressPercent);
    lbProgress->setText(Q(v.ProgressText));
    lbProgress->setVisible(!v.ProgressText.empty());
    edActualRec->setText(Q(v.ActualRecords));
}

// Copies the model's view into the widgets and never the other way. It runs after every slot and
// on each Changed call, so it must be cheap and must not disturb typing.
void TDynaDecDlg::Refresh() {
    const DynaDecView& v = m_.View();
    // The blockers last until the function returns. Without them setChecked or setValue would fire
    // the slots, which call Run and so Refresh again, and would write half-updated widget values
    // into the model.
    std::vector<QSignalBlocker> blocks;
    for (QObject* o : std::initializer_list<QObject*>{cbBeam, rbExpected, rbActual, rbUniform, rbSegment, seSampling,
                                                      chkTolerance, edTolerance, chkResetAngles, chkLog, rbMaxErr,
                                                      rbAvgErr, rbRmsErr})
        blocks.emplace_back(o);
    edPatName->setText(Q(v.PatientName));
    btShow->setText(Q(v.ShowCaption));
    edPatID->setText(Q(v.PatientID));
    edVersion->setText(Q(v.Version));
    edPlanUID->setText(Q(v.PlanUID));
    edDate->setText(Q(v.Date));
    edLeaves->setText(Q(v.Leaves));
    edTotalRec->setText(Q(v.TotalRecords));
    edBeamRec->setText(Q(v.BeamRecords));
    edMaxDose->setText(Q(v.BeamMaxDose));
    edRMS->setText(Q(v.RMS));
    edMaxErr->setText(Q(v.MaxLeafError));
    edErrLeaf->setText(Q(v.ForLeaf));
    edErrRec->setText(Q(v.AtRecord));
    if (cbBeam->count() != static_cast<int>(v.Beams.size())) {
        cbBeam->clear();
        for (const auto& b : v.Beams) cbBeam->addItem(Q(b));
    }
    // Set after the list may have been refilled, because clear and addItem move the current index
    // themselves.
    cbBeam->setCurrentIndex(v.Beam);
    (v.FromExpected ? rbExpected : rbActual)->setChecked(true);
    (v.Uniform ? rbUniform : rbSegment)->setChecked(true);
    // The minimum has to come before the value. If it fell from 100 to 50 and the value 50 were
    // set first, the box would hold it at 100.
    seSampling->setMinimum(v.SamplingMin);
    seSampling->setSingleStep(v.SamplingMin);
    // An empty text, or one that is not a number, leaves the box at its last value.
    if (int t = 0; !v.SamplingTime.empty() && ParseInt(v.SamplingTime, t)) seSampling->setValue(t);
    chkTolerance->setChecked(v.ApplyTolerance);
    // setText puts the cursor at the end, and this runs after each typed character. Writing only a
    // differing text lets the user edit in the middle of the number.
    if (edTolerance->text().toStdString() != v.ToleranceText) edTolerance->setText(Q(v.ToleranceText));
    chkResetAngles->setChecked(v.ResetAngles);
    chkLog->setChecked(v.LogScale);
    (v.Method == ErrorMethod::Maximum ? rbMaxErr : v.Method == ErrorMethod::Average ? rbAvgErr : rbRmsErr)
        ->setChecked(true);
    // An input is enabled only when the model is idle and, where the view has a flag for it, that
    // flag allows it.
    const bool idle = !v.Busy;
    seSampling->setEnabled(idle && v.SamplingTimeEnabled);
    chkTolerance->setEnabled(idle && v.ToleranceEnabled);
    edTolerance->setEnabled(idle && v.ToleranceEnabled);
    rbSegment->setEnabled(idle && v.SegmentEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{rbExpected, rbActual, rbUniform, btRefresh, cbBeam})
        w->setEnabled(idle);
    pcPages->setVisible(v.PagesVisible);
    btCreate->setEnabled(v.CreateEnabled && idle);
    QStringList errors;
    for (const auto& e : v.Errors) errors << Q(e);
    // Replacing the text resets scrolling and selection, so it is done only when the messages
    // differ.
    if (pnError->toPlainText() != errors.join('\n')) pnError->setPlainText(errors.join('\n'));
    RenderProgress();
}

// Redraws everything on the pages. Until the model has started, the grid gets null and the other
// parts draw themselves empty.
void TDynaDecDlg::DrawPages() {
    grid_->Set(m_.Started() ? &m_.Stats().Grid : nullptr);
    DrawFluence();
    DrawProfiles();
    DrawCharts();
}

// Paints the whole picture anew each time: three square maps on black, then the mark of the
// selected leaf. Without a started model or a fluence it stays black.
void TDynaDecDlg::DrawFluence() {
    QImage img(kFluenceImageWidth, kPictureHeight, QImage::Format_RGB32);
    img.fill(Qt::black);
    lbDifference->setText("Difference");
    if (m_.Started() && m_.HasFluence()) {
        const BeamFluence& f = m_.Fluence();
        const int s = m_.Scale(), side = s * f.Expected.H;
        // The painter lives only inside this block, so it has finished with the image before
        // SetImage takes it.
        QPainter p(&img);
        double lo = 0, hi = 0;
        // Expected and actual are each stretched over their own minimum and maximum. The same
        // colour in the two maps therefore need not mean the same fluence; the difference map and
        // the profiles serve for comparison.
        f.Expected.MinMax(lo, hi);
        p.drawImage(QRect(kFluenceMapX[0], 0, side, side), ToImage(MapToRGB(f.Expected, lo, hi, DoseLUT)));
        f.Actual.MinMax(lo, hi);
        p.drawImage(QRect(kFluenceMapX[1], 0, side, side), ToImage(MapToRGB(f.Actual, lo, hi, DoseLUT)));
        // A fixed window, symmetric about zero, keeps no difference at the middle of the colour
        // table and makes the colours comparable between beams.
        p.drawImage(QRect(kFluenceMapX[2], 0, side, side),
                    ToImage(MapToRGB(f.Difference, -kDifferenceWindow, kDifferenceWindow, PolarLUT)));
        lbDifference->setText(Q(f.DifferenceLabel));
        const LeafMark& mk = m_.Mark();
        // Leaves are counted from 1 here; a smaller number means that no leaf is marked.
        if (mk.Leaf >= 1) {
            // Dividing by the pixel height gives a map row, and the scale turns that into picture
            // pixels. A leaf starting three pixel heights down and one high, at scale 2, runs from
            // y0 = 6 to y1 = 8.
            const int y0 = static_cast<int>(std::lround(mk.Top / kFluencePixelY * s));
            const int y1 = static_cast<int>(std::lround((mk.Top + mk.Width) / kFluencePixelY * s));
            p.setPen(kAqua);
            // The outline covers one pixel more than the given width, hence side - 1 to stay
            // within the map. A leaf thinner than a pixel still gets a height of 1.
            for (int x : kFluenceMapX) p.drawRect(x, y0, side - 1, std::max(1, y1 - y0));
            const QString text = Q(Format("Leaf %d ", {mk.Leaf}));
            const int th = p.fontMetrics().height();
            // The caption goes 15 pixels above the leaf, or just below it where there is no room:
            // y0 = 40 gives 25, while y0 = 10 would give -5 and so uses y1 + 2.
            const int ty = y0 - 15 >= 0 ? y0 - 15 : y1 + 2;
            p.drawText(QRect(img.width() - 107, ty, 107, th), Qt::AlignLeft | Qt::AlignTop, text);
        }
    }
    imFluence->SetImage(img);
}

void TDynaDecDlg::DrawProfiles() {
    // Pairs x and y up to the shorter of the two, so an empty profile clears its curve.
    const auto points = [](const std::vector<double>& x, const std::vector<double>& y) {
        CurvePoints out;
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) out.push_back({x[i], y[i]});
        return out;
    };
    chProfiles->SetPoints(0, points(m_.ProfileX(), m_.ActualProfile()));
    chProfiles->SetPoints(1, points(m_.ProfileX(), m_.ExpectedProfile()));
    chProfiles->SetPoints(2, points(m_.ProfileX(), m_.DifferenceProfile()));
    chProfiles->Refresh();
}

void TDynaDecDlg::DrawCharts() {
    const LogBeamStats& s = m_.Stats();
    // With no started model the count is 0, and the empty curves passed on below wipe what an
    // earlier run had drawn.
    const int32_t leaves = m_.Started() ? m_.Logs().mlcNL : 0;
    CurvePoints ra, rb;
    // The second limit guards the statistics arrays, should the logs name more leaves than they
    // hold.
    for (int32_t k = 0; k < leaves && k < kLogMaxLeaves; ++k) {
        ra.push_back({static_cast<double>(k), s.rmsA[static_cast<size_t>(k)]});
        rb.push_back({static_cast<double>(k), s.rmsB[static_cast<size_t>(k)]});
    }
    chRmsA->SetPoints(0, ra);
    chRmsB->SetPoints(0, rb);
    CurvePoints ha, hb;
    // A step of zero means there are no usable bins, and the histograms stay empty. Otherwise bin
    // b stands at start + step * b, so a start of 0 and a step of 0.5 put bin 3 at 1.5.
    if (m_.Started() && s.HistStep > 0)
        for (int32_t b = 0; b < kErrorBins; ++b) {
            const double x = s.HistStart + s.HistStep * b;
            ha.push_back({x, static_cast<double>(s.histA[static_cast<size_t>(b)])});
            hb.push_back({x, static_cast<double>(s.histB[static_cast<size_t>(b)])});
        }
    const bool log = m_.View().LogScale;
    for (views::TChartView* c : {chErrA, chErrB}) c->Axis(views::ChartAxisPos::Left).Logarithmic = log;
    chErrA->SetPoints(0, ha);
    chErrB->SetPoints(0, hb);
    for (views::TChartView* c : {chRmsA, chRmsB, chErrA, chErrB}) c->Refresh();
    std::vector<double> aa, ab;
    int withCounts = 0;
    if (m_.Started()) {
        for (int32_t t = 0; t < kAngleBins; ++t) {
            aa.push_back(s.AngleValue(true, t, m_.View().Method));
            ab.push_back(s.AngleValue(false, t, m_.View().Method));
            if (s.countA[static_cast<size_t>(t)] > 0) ++withCounts;
        }
    }
    // Counts the angles at which carriage A has entries and uses the result for both plots. From
    // 26 such angles on, values up to 1e-5 are left out; with 25 or fewer the limit of -1 lets
    // through every positive value, so a bar of 5e-6 is still drawn.
    const double skip = withCounts > 25 ? 1e-5 : -1.0;
    plA->SetValues(aa, skip);
    plB->SetValues(ab, skip);
}

// Returns an action that can be run repeatedly. The project is asked for at each run, not when the
// action is made, so it works on the one current at that time. The owner pointer is captured and
// must still be valid then. The result is true only when the dialog was accepted.
std::function<bool()> DynalogEntry(QWidget* owner, std::function<TProject&()> project) {
    return [owner, project = std::move(project)] {
        // Declared before the dialog so that it is destroyed after it; the dialog's destructor
        // still clears the callbacks in this model.
        DynaDecModel m(project());
        TDynaDecDlg dlg(m, owner);
        return dlg.exec() == QDialog::Accepted;
    };
}

} // namespace voren::setup
