#pragma once
// Planes between two voxel planes, and the placement of a plane inside a view.
#include <cstdint>
#include <span>

namespace voren {

// Out[k] := (posB - pos)/(posB - posA) * A[k] + (pos - posA)/(posB - posA) * B[k]
// for the W * H elements (positions outside posA..posB extrapolate). Nothing
// is written when posB = posA, H <= 0, or an array holds fewer than W * H elements.
void InterpolatePlanes(std::span<const double> A, std::span<const double> B, std::span<double> Out, int32_t W,
                       int32_t H, double posA, double posB, double pos);

// The same for structure-mask planes: a pixel with a structure in A or B gets
// InterpolateMaskBits of the two masks, any other pixel 0.
void InterpolateMaskPlanes(std::span<const uint64_t> A, std::span<const uint64_t> B, std::span<uint64_t> Out,
                           int32_t W, int32_t H, double posA, double posB, double pos);

// Bit i of the result is set when wa * (bit i of a) + wb * (bit i of b),
// rounded half to even, equals 1: a structure in both masks stays, one in a
// single mask stays only when that mask's weight is above 0.5.
uint64_t InterpolateMaskBits(uint64_t a, uint64_t b, double wa, double wb);

// Places a plane of the volume extents (sx, sy, sz cm) seen along `axis`
// (0 x, 1 y, 2 z) in a view of boxW x boxH pixels, centred with its aspect
// ratio kept: left L, top T, width W, height H in pixels. With sameScale the
// three orientations of one volume share one scale. Another axis shows
// "Wrong axis %d" and leaves the results unchanged; a view or volume without
// extent gives W = H = 0 at the view's centre.
void FitPlaneToBox(double& L, double& T, double& W, double& H, int32_t boxW, int32_t boxH, double sx,
                   double sy, double sz, int32_t axis, bool sameScale);

} // namespace voren
