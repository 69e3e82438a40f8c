#pragma once
// How the CT import lays the patient's axes into a CT volume, read from the
// orientation of the volume's transform record (row cosines o0 o1, column
// cosines o3 o4, o5 = -1 feet first).
//
// The image is laid out with its columns along patient x and its rows along
// patient y; images whose rows run along patient y are turned a quarter round
// (the volume's x then follows patient y); the rows are mirrored when the row
// x cosine or the column y cosine is negative; the slices run in descending
// patient z head first (volume y towards the feet) and ascending feet first.
// The columns are mirrored exactly when that keeps the volume a rotation of
// the patient: a CT volume is never the patient's mirror image.
#include <array>
#include <cstdint>
#include <string>

namespace voren {

// The rule by which this version places DICOM data on a CT, recorded with
// every imported CT, structure set and plan isocentre: pixel centres on voxel
// centres, every position and orientation a rotation of the patient, rows
// along patient y on images and pixels of any shape. Data without a record
// were placed by an earlier version: contours and isocentres half a voxel
// towards the lower indices, and some orientations mirrored
// (EarlierRuleMirrored).
inline constexpr int32_t CurrentFrameRule = 2;
// The first rule a file records; no version wrote a lower one.
inline constexpr int32_t FirstRecordedFrameRule = 2;
// Whether a rule read from a file is one a version of the program records.
inline constexpr bool RecordedFrameRule(int64_t rule) {
    return rule >= FirstRecordedFrameRule && rule <= CurrentFrameRule;
}

struct CTPlaneTurns {
    bool Transpose = false;  // turned a quarter round: new (column i, row j) = old (column n-1-j, row i)
    bool MirrorRows = false; // row j <-> n - 1 - j
    bool MirrorCols = false; // column i <-> n - 1 - i
    bool FeetFirst = false;  // slices in ascending patient z along the volume's y
};
CTPlaneTurns PlaneTurnsOf(const std::array<double, 6>& orientation);

// Per volume axis a (0 x, 1 y, 2 z): the patient axis it follows (0 x, 1 y,
// 2 z) and the sign (+1 along it, -1 against it). Always a rotation
// (determinant +1).
struct CTPatientAxes {
    std::array<int32_t, 3> Axis{0, 2, 1};
    std::array<int32_t, 3> Sign{1, -1, 1};
};
CTPatientAxes PatientAxesOf(const std::array<double, 6>& orientation);

// Whether an earlier version's CT import made a CT of this orientation record
// the patient's mirror image: it mirrored the columns when the row x or y
// cosine ran against the feet-first sign, which mirrors the images whose
// columns run against patient y (1\0\0\0\-1\0, the usual one of feet-first
// prone) and those whose rows run against it, in every position. 1 mirrored,
// 0 not, -1 when the record holds no orientation of the images.
int32_t EarlierRuleMirrored(const std::array<double, 6>& orientation);

// Whether an orientation record is one the program makes: none (six zeros,
// a volume not made from images), the defaults of a header that records none
// (1, 0, 1, 0, 1, 0), or images on the patient's axes: rows along x or y and
// columns along the other (each cosine -1 or 1), the mirror sign they give in
// [2], and 1 or -1 (head or feet first) in [5].
bool SoundOrientationRecord(const std::array<double, 6>& orientation);

// The image orientation of an orientation record as DICOM writes it ("1\0\0\0\-1\0").
std::string ImageOrientationText(const std::array<double, 6>& orientation);

} // namespace voren
