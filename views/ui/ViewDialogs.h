#pragma once
// The small view dialogs: the value hint, "Save curves as text" and
// "Control Points".
#include "views/ViewDialogs.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTableWidget;

namespace voren::views {

// A borderless translucent hint beside a chart; it closes itself as soon as
// the pointer moves over it. Shown without making it modal.
class TFadingDialog : public QDialog {
public:
    explicit TFadingDialog(QWidget* parent = nullptr);
    FadingHint Hint;
    // Shows Hint at its position.
    void ShowHint();
    QLabel* CurveName() const { return curveName_; }
    QLabel* ValueText() const { return valueText_; }

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QWidget* panel_;
    QLabel* curveName_;
    QLabel* valueText_;
};

class TSaveCurveForm : public QDialog {
public:
    TSaveCurveForm(QWidget* parent, SaveCurveModel& model);
    void Refresh();
    // The file dialog (replaceable in tests): a name, or none when cancelled.
    std::function<std::optional<std::filesystem::path>()> ChooseFile;

protected:
    void showEvent(QShowEvent* e) override;

private:
    SaveCurveModel& model_;
    QCheckBox* cbCoord_;
    QTabWidget* pages_;
    std::array<QPlainTextEdit*, 3> memos_{};
    std::array<QWidget*, 3> tabs_{};
};

class TFormCP : public QDialog {
public:
    TFormCP(QWidget* parent, ControlPointsModel& model);
    // Reads the machine anew (the dialog's show).
    void ShowMachine(const TMachine& linac);
    void Refresh();

private:
    ControlPointsModel& model_;
    QTableWidget* sgCP_;
    QTableWidget* sgMLC_;
    QLineEdit* edTW_;
};

} // namespace voren::views
