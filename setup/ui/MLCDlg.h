#pragma once
// "MLC Configuration", "MLC leaf positioning" and "Fit to Structure": the
// forms of TMLCBoardModel and TStrMarginModel.
#include "setup/MLCBoardModel.h"
#include "setup/StrMarginModel.h"
#include "setup/ui/FieldDlg.h"

#include <QDialog>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;
class QWidget;

namespace voren::setup {

// The leaf board: paints the model and feeds it the mouse.
class TMLCBoard : public QWidget {
    Q_OBJECT
public:
    explicit TMLCBoard(TMLCBoardModel& model, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {400, 400}; }

signals:
    void Changed();
    void LeafDoubleClicked(int bank, int leaf);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    TMLCBoardModel& model_;
};

// "MLC leaf positioning": one position as text.
class TMLCPosDlg : public QDialog {
    Q_OBJECT
public:
    explicit TMLCPosDlg(QWidget* parent = nullptr);
    QString eds = "0.0";
    QString msg;
    QLineEdit* leds = nullptr;
    QLabel* smsg = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
};

class TMLCDlgForm : public QDialog {
    Q_OBJECT
public:
    explicit TMLCDlgForm(TMLCBoardModel& model, QWidget* parent = nullptr);
    void Refresh();
    // The positioning prompt for a leaf; opened by a double click on the board.
    void AskPosition(int bank, int leaf);
    TMLCBoardModel& Model() { return model_; }
    // "Load" asks this for the leaf-positions file (empty: cancelled).
    void SetFileChooser(LeafFileChooser chooser) { chooser_ = std::move(chooser); }

    QComboBox* cbMLC = nullptr;
    TMLCBoard* Board = nullptr;
    QWidget* panLeaves = nullptr;
    QTableWidget* edBankA = nullptr;
    QTableWidget* edBankB = nullptr;
    QLineEdit* edLeaf = nullptr;
    QToolButton* btClose = nullptr;
    QToolButton* btPark = nullptr;
    QToolButton* btField = nullptr;
    QToolButton* btLoad = nullptr;
    QToolButton* btMove = nullptr;
    TMLCPosDlg* PosDlg = nullptr;

private:
    void FillLists();
    void Load();
    TMLCBoardModel& model_;
    LeafFileChooser chooser_;
};

class TFormStrMarg : public QDialog {
    Q_OBJECT
public:
    explicit TFormStrMarg(TStrMarginModel& model, QWidget* parent = nullptr);
    void Refresh();
    QComboBox* cbStr = nullptr;
    QLineEdit* leMargin = nullptr;
    QLabel* leMarginLabel = nullptr;
    QPushButton* okBtn = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    TStrMarginModel& model_;
};

} // namespace voren::setup
