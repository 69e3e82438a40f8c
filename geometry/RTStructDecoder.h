#pragma once
// Decoder of DICOM RT Structure Set files. The k-th item of each of the three
// ROI sequences (Structure Set ROI, ROI Contour, RT ROI Observations) fills
// entry k of the ROI list; the numbers each item carries (ROI Number,
// Referenced ROI Number) tell which ROI it belongs to. A new entry starts at
// each item, so an item without its optional attributes (ROI Display Color)
// never merges into its neighbour.
#include "geometry/DicomDecoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace voren::dicom {

// ROI entries one structure set holds at most; further items are ignored.
inline constexpr int32_t MaxStructureSetROIs = 512;
// Contour points one file may hold in all (24 bytes each).
inline constexpr int64_t MaxStructureSetPoints = int64_t{1} << 26;

struct Triplet {
    double x = 0, y = 0, z = 0; // mm, patient coordinates
};

struct Contour {
    std::string RUID;             // referenced image (not read)
    std::string GeometricType;    // Contour Geometric Type, without padding
    int32_t nPoints = 0;          // the points held (Triplets.size())
    int32_t declaredPoints = -1;  // Number of Contour Points, -1 when absent
    std::vector<Triplet> Triplets;

    // Closed planar contours are filled; open, non-planar and point contours
    // are kept but never rasterised. An absent type counts as closed.
    bool IsClosedPlanar() const { return GeometricType.empty() || GeometricType == "CLOSED_PLANAR"; }
};

struct ROISequence {
    int32_t Number = -1;
    std::string ID; // ROI Name
    std::string Description;
    double dVolume = 0;
};

struct ROIObservation {
    int32_t Number = -1; // referenced ROI number
    std::string Name;    // ROI Observation Label
    std::string oType;   // RT ROI Interpreted Type
    int32_t hounsfield = 0; // from a relative density property, HU
    std::string MatName;
};

struct ROIContour {
    int32_t Number = -1; // referenced ROI number
    int32_t cR = 0, cG = 0, cB = 0;
    int32_t nContours() const { return static_cast<int32_t>(Contours.size()); }
    std::vector<Contour> Contours;
};

struct dROI {
    bool Active = true;
    bool ModifyCT = false;
    ROISequence ROISeq;
    ROIObservation ROIObs;
    ROIContour ROICont;
};

struct RTStructAttributes {
    std::string ID; // Structure Set Label
    bool ROIOverFlow = false;    // more than MaxStructureSetROIs items in a sequence
    bool subROIOverFlow = false; // points beyond MaxStructureSetPoints were dropped
    std::vector<dROI> dsSet;     // grows with the items read, at most MaxStructureSetROIs
    int32_t nROIs = 0;           // Structure Set ROI items read
    std::string FrameUID;        // the first referenced frame of reference, dotted
    int32_t pointMismatches = 0; // contours whose point count differs from their data
    double xMin = 1000, yMin = 1000, zMin = 1000;
    double xMax = -1000, yMax = -1000, zMax = -1000;
    double dzMin = 0;

    // Entry k (an empty entry beyond the list).
    const dROI& At(int32_t k) const;
};

class RTStructDecoder : public dicomDecoder {
public:
    explicit RTStructDecoder(const std::filesystem::path& file) : dicomDecoder(file) {}
    RTStructDecoder(const uint8_t* data, size_t n) : dicomDecoder(data, n) {}
    RTStructAttributes Attrib;

protected:
    void InitAttributes() override;
    int SearchDictionary() override;
    void ItemBoundary() override;

private:
    // Entry `k` of the list, created when it lies within the limit; null beyond.
    dROI* Entry(int32_t k);
    Contour* CurrentContour();

    int32_t roiItems_ = 0, contourItems_ = 0, observationItems_ = 0;
    int32_t contourEntry_ = -1, observationEntry_ = -1;
    bool contourOpen_ = false;
    std::string property_;
    int64_t points_ = 0;
};

} // namespace voren::dicom
