#pragma once
// The three-dimensional scene without its widget: the CT planes through the
// cursor with the dose blended on them, the dose as a point cloud, the
// structure contours, the beams of the plan as fans with their axes and
// weight lines, the orientation figure, the linac icon and the caption, drawn
// on any canvas, and the mouse gestures that turn, roll and zoom the scene.
#include "views/Canvas.h"
#include "views/ViewPanel.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace voren {
class TDosVolume;
class TStrucVolume;
} // namespace voren

namespace voren::views {

// The planes the scene shows (the scene's own indexing, not by axis).
struct ScenePlanes {
    enum { Axial = 0, Sagittal = 1, Coronal = 2 };
    std::array<const TSlice*, 3> ct{};
    std::array<const TSlice*, 3> dose{};
};

class I3DPanel : public virtual IViewPanel {
public:
    virtual const TDosVolume*& dVol() = 0;
    virtual const TStrucVolume*& sVol() = 0;
    virtual bool& showsliceflg() = 0;
    virtual bool& updatedoseflg() = 0;
    virtual double& zf() = 0;
    virtual ScenePlanes& Planes() = 0;
};

// The CT or dose plane as a picture: grey or table colours through the
// window, the sigmoid curve on request, alpha 0 at or below tmin, else 120.
std::unique_ptr<RgbaImage> SliceToBitmap(const TSlice* s, const ColorWindow& w, const TColorLUT* lut,
                                         bool sigmoid);

// The turn of the orientation figure (modelled with its left hand along +x,
// its face along +y and its head along -z) onto the patient as the scene
// shows a CT of that orientation record: an angle (degrees) and its axis,
// applied after the scene's own rotations.
std::array<double, 4> FigureTurn(const std::array<double, 6>& orientation);

// The dose cloud: points (x y z), their colours (r g b a) and the reversed order.
struct DoseCloud {
    std::vector<float> xyz;
    std::vector<uint8_t> rgba;
    std::vector<uint32_t> reversed;
    size_t Count() const { return rgba.size() / 4; }
    void Clear() {
        xyz.clear();
        rgba.clear();
        reversed.clear();
    }
};

class Scene3DView : public PanelBase, public I3DPanel {
public:
    Scene3DView();
    static constexpr double InitialZoom = 0.5; // the zoom factor of Initialize

    void Initialize() override;
    void Clean() override;
    const TDosVolume*& dVol() override { return dVol_; }
    const TStrucVolume*& sVol() override { return sVol_; }
    bool& showsliceflg() override { return showsliceflg_; }
    bool& updatedoseflg() override { return updatedoseflg_; }
    double& zf() override { return zf_; }
    ScenePlanes& Planes() override { return planes_; }
    using PanelBase::State;

    void Paint(ICanvas& c) override;
    void MouseDown(MouseButton b, int x, int y, int globalX, int globalY) override;
    void MouseMove(int x, int y) override;
    void MouseUp(MouseButton b) override;

    // Scale helpers from the image data; a point in cm in the scene cube.
    void UpdateScale();
    T3DFPoint VolumeToScene(const T3DFPoint& p, bool flipZ) const;
    // Rebuilds the dose cloud with the smallest step (1..4) whose sample count
    // fits CloudBudget; no step fits: the cloud is empty and marked failed.
    void BuildDoseCloud();
    static int64_t CloudSamples(const TDosVolume& v, int32_t step);
    float CloudPointSize() const;
    bool CloudReversed() const;

    double polar = 10, azth = 0, roll = 0, sMag = 1;
    int32_t granularity = 1;
    int64_t CloudBudget = 20'000'000; // samples of the grid at the chosen step
    bool CloudFailed = false;
    DoseCloud Cloud;
    double MaxW = 0, MaxZ = 0, Marg = 0;
    T3DFPoint VOLRange{}, SizeF{};
    bool rollFlg = false, rotFlag = false, zoomFlg = false, LButDownFlg = false;
    int32_t cpX = 0, cpY = 0;
    double lastangle = 0;

    void DrawPlanes(ICanvas& c);
    void DrawDoseCloud(ICanvas& c);
    void DrawStructures(ICanvas& c);
    void DrawFields(ICanvas& c);
    void DrawFigure(ICanvas& c);
    void DrawLinacIcon(ICanvas& c);
    void DrawCaption(ICanvas& c);
    std::string CaptionText() const;

private:
    View3D MainView() const;
    const TDosVolume* dVol_ = nullptr;
    const TStrucVolume* sVol_ = nullptr;
    bool showsliceflg_ = true;
    bool updatedoseflg_ = false;
    double zf_ = 0.5;
    ScenePlanes planes_;
};

inline constexpr double MinSceneZoom = 2.0 / 9.0;
inline constexpr double MaxSceneZoom = 4.5;

} // namespace voren::views
