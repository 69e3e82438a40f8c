#pragma once
// The three orthogonal slice panels of the dose windows (0 axial, 1 sagittal,
// 2 coronal) move together: a point picked in one places the planes of the
// other two, a pan moves them along the shared axis, a zoom applies to all.
#include "dose/Volume.h"
#include "views/ViewPanel.h"

#include <array>
#include <cstdint>

namespace voren::views {

// A volume's plane count, lower bound and voxel size along `axis` (0 x, 1 y, 2 z).
int32_t AxisSize(const TVolume& v, int32_t axis);
double AxisMin(const TVolume& v, int32_t axis);
double AxisRes(const TVolume& v, int32_t axis);

// (x, y, z) in the frame of a panel that cuts across `axis`: the cut axis last.
T3DFPoint InPanelFrame(int32_t axis, double x, double y, double z);

// A point (a, b) picked in panel `panel` places the planes of the other two.
void PlacePlanes(int32_t panel, double a, double b, double& axial, double& sagittal, double& coronal);

// Zooms every panel by a vertical drag of `dy` in panel `panel` (factor within
// 1/8 to 8); false when nothing changed. The caller repaints.
bool ZoomPanels(const std::array<ISlicePanel*, 3>& panels, int32_t panel, double dy);

// Pans panel `panel` by (dx, dy) pixels; the other two follow along the shared
// axis. False when a panel is missing. The caller repaints.
bool PanPanels(const std::array<ISlicePanel*, 3>& panels, int32_t panel, double dx, double dy);

// One wheel step of a plane position, towards the lower index for delta > 0.
// `prev` keeps the position before. At either end the position stays there
// and the answer is false.
bool StepPlane(double& pos, double& prev, int32_t first, int32_t last, int32_t delta);

} // namespace voren::views
