#pragma once
// The "Slab phantom definition" dialog (TTFSlabs) over TSlabPhantom, and the
// "Select a material" dialog (TFormMatList) over TMaterialPick.
#include "geometry/MaterialPick.h"
#include "geometry/SlabPhantom.h"

#include <QDialog>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QToolBar;
class QWidget;

namespace voren::geometry {

class TFormMatList : public QDialog {
    Q_OBJECT
public:
    explicit TFormMatList(TMaterialPick& model, QWidget* parent = nullptr);
    TMaterialPick& Model() { return model_; }
    void Refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TMaterialPick& model_;
    QTableWidget* sgMatProp = nullptr;
    QPushButton* NewOkBtn = nullptr;
    QPushButton* NewCancelBtn = nullptr;
};

class TTFSlabs : public QDialog {
    Q_OBJECT
public:
    TTFSlabs(TSlabPhantom& model, ISlabPhantomProject& project, QWidget* parent = nullptr);
    TSlabPhantom& Model() { return model_; }
    void Refresh();

    // Picks the material of a new slab; false when cancelled. By default the
    // "Select a material" dialog.
    std::function<bool(MaterialListData&)> ChooseMaterial;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void EditChanged(QLineEdit* edit, EditCheck (TSlabPhantom::*setter)(const std::string&));
    void AddSlab();
    void CutSlab();
    void OkClick();

    TSlabPhantom& model_;
    ISlabPhantomProject& project_;
    TMaterialPick pick_;
    QLineEdit *leSizeX = nullptr, *leSizeY = nullptr, *leSizeZ = nullptr;
    QLineEdit *leBinX = nullptr, *leBinY = nullptr, *leBinZ = nullptr;
    QLabel* lbStatus = nullptr;
    QTableWidget* sgSlabs = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QAction* ActnAdd = nullptr;
    QAction* ActnCut = nullptr;
    QPushButton* NewOkBtn = nullptr;
    QPushButton* NewCancelBtn = nullptr;
    QWidget* Panel3 = nullptr;
    QLabel* stSave = nullptr;
    QProgressBar* pbSave = nullptr;
};

// The main window's slab phantom command: the dialog on `project`; true when
// a phantom was built.
bool RunSlabPhantomDialog(ISlabPhantomProject& project, QWidget* parent = nullptr);

} // namespace voren::geometry
