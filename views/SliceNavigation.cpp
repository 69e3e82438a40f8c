/*
 * Keeps three orthogonal slice panels in step by carrying a drag in one over to the transforms of
 * the others. The axis helpers pick a volume's extent and reorder coordinates so that the cut axis
 * comes last. The zoom and pan functions write straight into each panel's iTr and leave the
 * painting to the caller.
 */
#include "views/SliceNavigation.h"

#include "model/Format.h"

#include <algorithm>
#include <climits>

namespace voren::views {

int32_t AxisSize(const TVolume& v, int32_t axis) {
    return axis == 0 ? v.SizeX : axis == 1 ? v.SizeY : v.SizeZ;
}

double AxisMin(const TVolume& v, int32_t axis) {
    return axis == 0 ? v.xMin : axis == 1 ? v.yMin : v.zMin;
}

double AxisRes(const TVolume& v, int32_t axis) {
    return axis == 0 ? v.resX : axis == 1 ? v.resY : v.resZ;
}

T3DFPoint InPanelFrame(int32_t axis, double x, double y, double z) {
    switch (axis) {
    case 0: return {z, y, x};
    case 1: return {x, z, y};
    default: return {x, y, z};
    }
}

void PlacePlanes(int32_t panel, double a, double b, double& axial, double& sagittal, double& coronal) {
    if (panel == 0) {
        sagittal = a;
        coronal = b;
    } else if (panel == 1) {
        coronal = a;
        axial = b;
    } else {
        sagittal = a;
        axial = b;
    }
}

bool ZoomPanels(const std::array<ISlicePanel*, 3>& panels, int32_t panel, double dy) {
    if (panel < 0 || panel > 2 || !panels[size_t(panel)]) return false;
    const double zf = panels[size_t(panel)]->iTr().zf;
    // A drag of 100 pixels changes the factor by 1: from 1.5, dy = 50 gives 1.0. At a limit the
    // clamp returns zf itself and nothing is touched.
    const double z = std::clamp(zf - dy * 0.01, 0.125, 8.0);
    if (z == zf) return false;
    for (ISlicePanel* q : panels)
        if (q) {
            q->iTr().zf = z;
            q->maprefresh() = true;
        }
    return true;
}

bool PanPanels(const std::array<ISlicePanel*, 3>& panels, int32_t panel, double dx, double dy) {
    if (panel < 0 || panel > 2) return false;
    // Every panel is checked before the first write, so a missing one leaves no half-applied pan.
    for (ISlicePanel* q : panels)
        if (!q) return false;
    const auto add = [](int32_t& v, double d) { v = ClampTruncToInt32(v + d, INT32_MIN / 2, INT32_MAX / 2); };
    Image2DTransform& ax = panels[0]->iTr();
    Image2DTransform& sg = panels[1]->iTr();
    Image2DTransform& co = panels[2]->iTr();
    Image2DTransform& p = panels[size_t(panel)]->iTr();
    add(p.dx, dx);
    // iTr.dy counts upwards while the drag's dy counts downwards, hence the minus.
    add(p.dy, -dy);
    if (panel == 0) {
        add(sg.dx, dy);
        add(co.dx, dx);
    } else if (panel == 1) {
        add(ax.dy, -dx);
        add(co.dy, -dy);
    } else {
        add(ax.dx, dx);
        add(sg.dy, -dy);
    }
    return true;
}

bool StepPlane(double& pos, double& prev, int32_t first, int32_t last, int32_t delta) {
    prev = pos;
    // A delta of 0 steps up as well. prev is set even when the step is refused at an end.
    pos += delta > 0 ? -1 : 1;
    if (pos < first) {
        pos = first;
        return false;
    }
    if (pos > last) {
        pos = last;
        return false;
    }
    return true;
}

} // namespace voren::views
