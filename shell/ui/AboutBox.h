#pragma once
// The about box (Help, "&About...") with its OpenGL driver report, the
// start-up splash (a borderless about box that closes itself on its first
// timer tick) and the list window.
#include "shell/AboutBox.h"

#include <QDialog>
#include <QImage>
#include <QPointer>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace voren::shell {

// Reads the driver strings through a temporary context; nothing when no
// context can be made.
using GLProbe = std::function<std::optional<GLDriverStrings>()>;
// A compatibility-profile context on an offscreen surface.
std::optional<GLDriverStrings> ProbeOpenGL();

// The program's picture (128 x 128) and banner (400 x 93), drawn in code.
QImage ProgramPicture();
QImage BannerPicture();

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* owner = nullptr);

    // Replaces the driver probe of "OpenGL version".
    void SetGLProbe(GLProbe probe) { probe_ = std::move(probe); }
    // Turns a fresh box into the splash and shows it, painted at once; the
    // timer is left off.
    void MakeSplash();
    // The OpenGL report in a message box, or "OpenGL not found in this computer".
    void btOpenGLClick();

    QFrame* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Version = nullptr;
    QLabel* CountTxt = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* btOpenGL = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void FormShow();
    void Timer1Timer();

    GLProbe probe_ = ProbeOpenGL;
    TSplashTicker ticker_;
};

// Help, "&About...": the owner's about box (made on first use, kept for
// later ones) with "OpenGL version" enabled, shown modally.
int ShowAboutBox(QWidget* owner, GLProbe probe = {});

// The start-up splash: a second about box owned by the application, shown
// at once, with its 500 ms timer running; its first tick (once the event
// loop runs) closes and deletes it.
QPointer<TAboutBox> ShowSplash();

// The list window "List shower": a read-only memo and "Close".
class TLShower : public QDialog {
    Q_OBJECT
public:
    explicit TLShower(QWidget* mainWindow = nullptr);

    // Sets the caption, appends the lines and shows the window modally.
    int ShowList(const std::vector<std::string>& list, const std::string& caption);
    // The same without waiting: appends and refreshes (for tests and callers
    // that show the window themselves).
    void AppendList(const std::vector<std::string>& list, const std::string& caption);

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* btSave = nullptr;
    QPushButton* Button1 = nullptr;

    const TLShowerModel& Model() const { return model_; }

private:
    void Refresh();

    TLShowerModel model_;
    int shown_ = 0; // model lines already in the memo
};

} // namespace voren::shell
