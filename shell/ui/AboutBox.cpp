/*
 * Draws the program's picture and banner in code and builds two dialogs, a fixed-size about box
 * and a window that lists lines of text. The about box has two lives: ShowAboutBox runs it
 * modally, while ShowSplash renames a fresh one, strips it through MakeSplash and lets Timer1 end
 * it. Its OpenGL button runs the stored probe and passes the result to the message service. The
 * list window keeps its lines in a model and copies to the memo those not yet shown there. All of
 * this needs a running QApplication and belongs on the GUI thread.
 */
#include "shell/ui/AboutBox.h"

#include "model/PathsConfig.h"
#include "model/UiServices.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace voren::shell {

namespace {

using M = TAboutBoxModel;

const QColor PanelColor(M::PanelRed, M::PanelGreen, M::PanelBlue);

QFont FixedPitch(int points, bool bold) {
    QFont f(QStringLiteral("Courier New"), points, bold ? QFont::Bold : QFont::Normal);
    // The style hint lets Qt fall back to another typewriter face where Courier New is not
    // installed.
    f.setStyleHint(QFont::TypeWriter);
    return f;
}

std::string GLString(QOpenGLFunctions* f, GLenum name) {
    // glGetString returns null on an error, and building a std::string from null is undefined, so
    // null becomes an empty string.
    const auto* s = reinterpret_cast<const char*>(f->glGetString(name));
    return s ? std::string(s) : std::string();
}

QString ToQ(std::string_view s) {
    // A string_view need not end in a zero byte, so the length is passed along.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

std::optional<GLDriverStrings> ProbeOpenGL() {
    QSurfaceFormat fmt = QSurfaceFormat::defaultFormat();
    // The single GL_EXTENSIONS string was removed from the core profile, where asking for it
    // yields null; a compatibility profile still has it.
    fmt.setProfile(QSurfaceFormat::CompatibilityProfile);
    QOpenGLContext ctx;
    ctx.setFormat(fmt);
    if (!ctx.create()) return std::nullopt;
    QOffscreenSurface surface;
    // The surface takes the format the context really got, which may differ from the one
    // requested, so that the two match in makeCurrent.
    surface.setFormat(ctx.format());
    surface.create();
    if (!surface.isValid() || !ctx.makeCurrent(&surface)) return std::nullopt;
    QOpenGLFunctions* f = ctx.functions();
    // The strings are copied while the context is still current; the driver owns the originals, so
    // this has to come before doneCurrent.
    GLDriverStrings gl{GLString(f, GL_VENDOR), GLString(f, GL_RENDERER), GLString(f, GL_VERSION),
                       GLString(f, GL_EXTENSIONS)};
    ctx.doneCurrent();
    return gl;
}

QImage ProgramPicture() {
    const int n = M::IconSize;
    QImage img(n, n, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared before anything is painted.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A dark disc: the gantry head.
    QRadialGradient disc(n * 0.4, n * 0.35, n * 0.7);
    disc.setColorAt(0, QColor(40, 70, 110));
    disc.setColorAt(1, QColor(8, 20, 40));
    p.setPen(QPen(QColor(230, 235, 240), 3));
    p.setBrush(disc);
    p.drawEllipse(QRectF(3, 3, n - 6, n - 6));
    // The beam fanning out of the head.
    QPainterPath beam;
    // Coordinates are fractions of the side n. With n = 128 the apex is at (64, 23.04) and the
    // base runs from x = 38.4 to 89.6 at y = 102.4.
    beam.moveTo(n * 0.5, n * 0.18);
    beam.lineTo(n * 0.30, n * 0.80);
    beam.lineTo(n * 0.70, n * 0.80);
    beam.closeSubpath();
    QLinearGradient glow(0, n * 0.18, 0, n * 0.8);
    glow.setColorAt(0, QColor(255, 240, 150, 250));
    glow.setColorAt(1, QColor(255, 170, 40, 90));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawPath(beam);
    // Isodose lines around the target.
    const QColor iso[] = {QColor(255, 60, 60), QColor(255, 200, 0), QColor(80, 220, 120)};
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(iso[i], 2.2));
        p.setBrush(Qt::NoBrush);
        // The radii grow with i: for n = 128 the first ellipse has 12.8 by 7.68 and the last 28.16
        // by 17.92, around the centre (64, 92.16). Drawn last, they lie over the beam.
        const double rx = n * (0.10 + 0.06 * i), ry = n * (0.06 + 0.04 * i);
        p.drawEllipse(QPointF(n * 0.5, n * 0.72), rx, ry);
    }
    return img;
}

QImage BannerPicture() {
    QImage img(M::BannerWidth, M::BannerHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont title(QStringLiteral("DejaVu Sans"));
    // Sizes are in pixels, not points, so the text keeps its fit in the fixed rectangles whatever
    // the screen's resolution.
    title.setPixelSize(46);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, M::BannerWidth, 58), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("V O R E N"));
    p.fillRect(QRect(2, 60, M::BannerWidth - 4, 2), QColor(255, 200, 60));
    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(15);
    p.setFont(sub);
    p.setPen(QColor(220, 235, 250));
    p.drawText(QRect(2, 64, M::BannerWidth, 28), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Monte Carlo simulation of linacs and dose evaluation"));
    return img;
}

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(ToQ(M::Caption));
    setFixedSize(M::Width, M::Height);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, M::Width, M::PanelHeight);
    // A plain child widget does not paint its palette's Window colour unless this is on; without
    // it the panel colour would not show.
    Panel1->setAutoFillBackground(true);
    QPalette pal = Panel1->palette();
    pal.setColor(QPalette::Window, PanelColor);
    pal.setColor(QPalette::WindowText, Qt::white);
    Panel1->setPalette(pal);

    auto* iconFrame = new QFrame(Panel1);
    iconFrame->setFrameShape(QFrame::Box);
    iconFrame->setLineWidth(1);
    // Four pixels larger than the picture, which sits at (2, 2): on each side that leaves the
    // one-pixel frame line and a one-pixel gap.
    iconFrame->setGeometry(12, 12, M::IconSize + 4, M::IconSize + 4);
    ProgramIcon = new QLabel(iconFrame);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(2, 2, M::IconSize, M::IconSize);
    ProgramIcon->setPixmap(QPixmap::fromImage(ProgramPicture()));

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(164, 20, M::BannerWidth, M::BannerHeight);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap::fromImage(BannerPicture()));

    Version = new QLabel(Panel1);
    Version->setObjectName(QStringLiteral("Version"));
    Version->setGeometry(164, 118, M::BannerWidth, 22);
    Version->setFont(FixedPitch(10, true));
    QPalette white = Version->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    Version->setPalette(white);

    CountTxt = new QLabel(Panel1);
    CountTxt->setObjectName(QStringLiteral("CountTxt"));
    CountTxt->setGeometry(500, 118, 60, 22);
    CountTxt->setVisible(false);

    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(12, 156, M::Width - 24, 254);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFont(FixedPitch(9, false));
    Memo1->setPlainText(ToQ(
        [] {
            std::string text;
            for (const auto& line : M::NoticeLines(GetFileVersionString())) text += line + "\n";
            return text;
        }()));

    btOpenGL = new QPushButton(QStringLiteral("OpenGL version"), this);
    btOpenGL->setObjectName(QStringLiteral("btOpenGL"));
    btOpenGL->setGeometry(12, M::PanelHeight + 10, 130, 27);
    OKButton = new QPushButton(QStringLiteral("Close"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(M::Width - 12 - 100, M::PanelHeight + 10, 100, 27);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    // Qt does not support exceptions leaving a slot, so whatever the probe or the message throws
    // ends here and the click has no further effect.
    connect(btOpenGL, &QPushButton::clicked, this, [this] {
        try {
            btOpenGLClick();
        } catch (...) {
        }
    });

    // The timer is only created and connected here; an ordinary about box never starts it, and
    // ShowSplash sets its interval.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer); // never before its interval
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TAboutBox::showEvent(QShowEvent* e) {
    // The version line is filled in before the base class handles the event, and again at each
    // later showing of a kept box.
    FormShow();
    QDialog::showEvent(e);
}

void TAboutBox::FormShow() {
    Version->setText(ToQ(M::BuildVersionLine()));
}

void TAboutBox::btOpenGLClick() {
    // An empty std::function throws when called, so a box without a probe is treated like one that
    // found no OpenGL.
    const std::optional<GLDriverStrings> gl = probe_ ? probe_() : std::nullopt;
    if (!gl) {
        CurrentUi().ShowMessage(MessageKind::Information, std::string(M::NoOpenGL));
        return;
    }
    CurrentUi().ShowMessage(MessageKind::Information, OpenGLReport(*gl, GetFileVersionString()));
}

void TAboutBox::MakeSplash() {
    // Changing the window flags hides a widget, which is why show() has to come after this.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QPainterPath rounded;
    // The mask leaves out the lowest SplashCutHeight pixels of the box. addRoundedRect takes
    // radii, so SplashCorner, a full corner width, is halved: a value of 20 would give a radius of
    // 10.
    rounded.addRoundedRect(QRectF(0, 0, M::Width, M::Height - M::SplashCutHeight), M::SplashCorner / 2.0,
                           M::SplashCorner / 2.0);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    OKButton->setVisible(false);
    Timer1->stop();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(M::Width / 2, M::Height / 2));
    }
    show();
    // repaint() paints immediately, whereas update() would wait for an event loop that may not be
    // running yet during start-up.
    repaint();
}

void TAboutBox::Timer1Timer() {
    // Stopping first makes the repeating timer act once. The box goes through deleteLater because
    // this runs inside a signal of Timer1, its own child, which a direct delete would destroy in
    // mid-emission.
    Timer1->stop();
    CountTxt->setText(ToQ(ticker_.Tick()));
    close();
    deleteLater();
}

int ShowAboutBox(QWidget* owner, GLProbe probe) {
    // The box is found again by its object name among the owner's direct children, so renaming it
    // in the constructor would create a new box at each call.
    TAboutBox* box = owner ? owner->findChild<TAboutBox*>(QStringLiteral("AboutBox"), Qt::FindDirectChildrenOnly)
                           : nullptr;
    if (!box) box = new TAboutBox(owner);
    // An empty probe leaves the box's present one in place, be it the default or one from an
    // earlier call.
    if (probe) box->SetGLProbe(std::move(probe));
    box->btOpenGL->setEnabled(true);
    const int result = box->exec();
    // With an owner the box is only hidden after exec() and Qt's parent ownership frees it later;
    // without one nobody else would, so it is deleted here.
    if (!owner) delete box;
    return result;
}

QPointer<TAboutBox> ShowSplash() {
    auto* splash = new TAboutBox(nullptr);
    splash->setObjectName(QStringLiteral("Splash"));
    splash->Timer1->setInterval(M::SplashTickMs);
    splash->btOpenGL->setEnabled(false);
    // MakeSplash stops the timer, so the start has to follow it. The returned QPointer turns null
    // once the splash has deleted itself, so callers must test it before use.
    splash->MakeSplash();
    splash->Timer1->start();
    return splash;
}

TLShower::TLShower(QWidget* mainWindow) : QDialog(mainWindow) {
    setObjectName(QStringLiteral("LShower"));
    setWindowTitle(ToQ(TLShowerModel::DefaultCaption));
    resize(TLShowerModel::Width, TLShowerModel::Height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont proportional(QStringLiteral("Verdana"), 10);
    proportional.setStyleHint(QFont::SansSerif);
    Memo1->setFont(proportional);
    layout->addWidget(Memo1, 1);
    auto* bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("Panel1"));
    auto* row = new QHBoxLayout(bottom);
    row->addStretch(1);
    btSave = new QPushButton(QStringLiteral("Save"), bottom);
    btSave->setObjectName(QStringLiteral("btSave"));
    btSave->setEnabled(false); // has no action
    Button1 = new QPushButton(QStringLiteral("Close"), bottom);
    Button1->setObjectName(QStringLiteral("Button1"));
    row->addWidget(btSave);
    row->addWidget(Button1);
    layout->addWidget(bottom);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

void TLShower::AppendList(const std::vector<std::string>& list, const std::string& caption) {
    model_.ShowList(list, caption);
    Refresh();
}

int TLShower::ShowList(const std::vector<std::string>& list, const std::string& caption) {
    AppendList(list, caption);
    if (parentWidget()) {
        // Centres on the top-level window that holds the parent, whose geometry is in screen
        // coordinates as move() expects; the parent itself may be a nested widget.
        const QRect owner = parentWidget()->window()->geometry();
        move(owner.center() - QPoint(width() / 2, height() / 2));
    }
    return exec();
}

void TLShower::Refresh() {
    setWindowTitle(ToQ(model_.Caption));
    // Continues from the first line not yet in the memo: with 3 lines shown and 5 in the model, it
    // appends indexes 3 and 4 and leaves shown_ at 5. This relies on the model only growing at its
    // end; changed or removed earlier lines would not reach the memo.
    for (; shown_ < static_cast<int>(model_.Lines.size()); ++shown_)
        Memo1->appendPlainText(ToQ(model_.Lines[static_cast<std::size_t>(shown_)]));
}

} // namespace voren::shell
