#pragma once
// The "CT Volume Segmentation" dialog (TSegDlg1) over TSegmentation: the
// histogram coloured by band, the marker strip, the material grid, the
// calibration curve with its grid and chart, the three images with blend
// and plane sliders, and the saving panel.
#include "geometry/MaterialPick.h"
#include "geometry/Segmentation.h"

#include <QDialog>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTableWidget;
class QWidget;

namespace voren::geometry {

class THistogramView;
class TMarkerStrip;
class TCurveView;

// One label of a chart's axis scale: its text and where it is written.
struct AxisLabel {
    QString Text;
    QRect Box;
};

class TSegDlg1 : public QDialog {
    Q_OBJECT
public:
    // Opens on the project's CT volume (loaded when shown).
    TSegDlg1(TSegmentation& model, ISegmentationProject& project, QWidget* parent = nullptr);
    ~TSegDlg1() override;
    TSegmentation& Model() { return model_; }
    const TCTVolume* Volume() const { return vol_.get(); }
    int32_t Plane() const { return cImage_; }

    // Picks a material to add; false when cancelled. By default "Select a material".
    std::function<bool(MaterialListData&)> ChooseMaterial;
    // Picks a ".seg" file to import; empty when cancelled.
    std::function<std::string()> ChooseSegFile;

    void Refresh();         // materials, markers, histogram, images
    void RefreshCurve();    // curve grid and chart, density plane, images
    void UpdateImage();
    void SetPlane(int32_t j);
    // The scale labels of the histogram (CT numbers below, voxel counts at the
    // left) and of the calibration chart (CT numbers, densities), in each
    // chart's coordinates, as they are painted.
    std::vector<AxisLabel> HistogramScale() const;
    std::vector<AxisLabel> CurveScale() const;
    // The boundary labels of the marker strip, in its coordinates, as painted.
    std::vector<AxisLabel> MarkerScale() const;
    QWidget* HistogramChart() const;
    QWidget* CurveChart() const;

protected:
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool OpenVolume();
    void ApplyEditedRow();

    TSegmentation& model_;
    ISegmentationProject& project_;
    TMaterialPick pick_;
    std::unique_ptr<TCTVolume> vol_;
    int32_t cImage_ = 0;
    double tf_ = 0.5859375;
    std::vector<double> oSlice_, dSlice_;
    int editingRow_ = -1;

    THistogramView* hChart = nullptr;
    TMarkerStrip* TheTracker = nullptr;
    TCurveView* dChart = nullptr;
    QTableWidget* sgMatProp = nullptr;
    QTableWidget* sgDensity = nullptr;
    QAction *ActnAddMat = nullptr, *ActRemMat = nullptr;
    QAction *ActnDef = nullptr, *ActnDel = nullptr, *ActnAdd = nullptr, *ActnSave = nullptr;
    QLabel *ImgBlended = nullptr, *ImgUp = nullptr, *ImgDown = nullptr;
    QLabel *stImg = nullptr, *stImgProps = nullptr;
    QSlider *tbBlend = nullptr, *tbSlice = nullptr;
    QPushButton *LoadBtn = nullptr, *btDefault = nullptr, *NewOkBtn = nullptr, *NewCancelBtn = nullptr;
    QWidget* panelsave = nullptr;
    QLabel* stSave = nullptr;
    QProgressBar* pbVol = nullptr;

    friend class THistogramView;
    friend class TMarkerStrip;
};

// "Create voxelized geometry": the dialog on `project`; true on OK.
bool RunSegmentationDialog(ISegmentationProject& project, QWidget* parent = nullptr);

} // namespace voren::geometry
