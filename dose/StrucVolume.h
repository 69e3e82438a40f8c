#pragma once
// Structure volumes: up to 64 structures on the CT grid. Each voxel is a
// 64-bit mask whose bit n says that the voxel belongs to structure n; beside
// the masks every structure keeps its record and its contours (closed
// polygons in planes of constant y, vertices (x, z, plane y) in cm).
#include "dose/Volume.h"
#include "model/Limits.h"
#include "model/Records.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace voren {

class TCTVolume;
class TDosVolume;
class TStrucSlice;

// Contours one structure can hold.
inline constexpr int32_t MaxStructureContours = 3046;

// A closed polygon; the last vertex connects to the first. nVertices is the
// size of pVertices once the contour is loaded.
struct T2DContour {
    int32_t nVertices = 0;
    std::vector<T3DFPoint> pVertices;
};

struct StructureItem {
    bool IsActive = false;
    int32_t IsDrawn = 0;
    std::string ID;
    std::string Name;
    std::string ROIType;
    int32_t HU = 0; // CT number (HU + 1000) written by the CT override
    uint8_t ColorR = 0, ColorG = 0, ColorB = 0;
    int32_t ColorIndex = 0;
    double Volume = 0;    // cm3, from UpdateStrVolume
    double dosVolume = 0; // cm3 counted by the DVH
    double dMin = 0, dMax = 0, dAve = 0;
    double sMin = 0, sMax = 0, sAve = 0;
    std::vector<T2DContour> cpolyg; // at most MaxStructureContours

    int32_t npolyg() const { return static_cast<int32_t>(cpolyg.size()); }
};

using StructList = std::array<StructureItem, limits::MaxStructures>;

class TStrucVolume : public TVolume {
public:
    // Names only (for copying a project's structure files).
    TStrucVolume(std::string Path0, std::string Filename0);
    // An empty structure volume on the grid of CTVol, named by the project's
    // folder and Id. Error 1 when the masks cannot be allocated.
    TStrucVolume(const TCTVolume& CTVol, std::string ProjectPath, std::string ProjectId);

    int32_t StrCount = 0;
    StructList StrList;
    // The rule by which the structure import placed the contours on the CT
    // (CurrentFrameRule, dose/PatientAxes.h); 0 when the descriptor records
    // none (an earlier version's).
    int32_t FrameRule = 0;

    // Sets (Flg) or clears bit ns (mod 64) of the voxel at Trunc(i + j*SizeX +
    // k*SizeX*SizeY); points outside the grid are ignored.
    void SetStrucValueAtVoxel(double i, double j, double k, int32_t ns, bool Flg);
    // Bit ns (mod 64) of voxel (i, j, k); false outside the grid.
    bool GetStrucValueAtVoxel(int32_t i, int32_t j, int32_t k, int32_t ns) const;
    // Bit ns of the voxel containing the point (cm): index floor((x - xMin) / resX)
    // and so on; false outside the grid.
    bool GetStrucValueAtXYZ(double x, double y, double z, int32_t ns) const;
    // The whole mask of the voxel Trunc((x - xMin) / resX) (and so on);
    // `outside` is set and the result 0 when an index leaves the grid.
    uint64_t GetValueAt(double x, double y, double z, bool& outside) const;
    // The mask of a voxel by linear index (no check).
    uint64_t MaskAt(int64_t n) const { return masks()[n]; }

    // Volume (cm3) of every structure in use.
    void UpdateStrVolume();
    // Every CT voxel in structure ns gets CT number HU (16 bits).
    void WriteHUInside(TCTVolume& VOL, int32_t ns, int32_t HU) const;
    // With inside false every CT voxel outside structure s gets HU, with inside
    // true every voxel in it.
    void WriteHUOutside(TCTVolume& CTVol, int32_t s, int32_t HU, bool inside) const;
    // Minimum, maximum and mean dose of every structure in use, with the
    // uncertainty at the minimum and maximum and its root mean square
    // (uVOL may be null: uncertainties 0). Volumes on another grid count no voxel.
    void DoseStatistics(const TDosVolume& dVOL, const TDosVolume* uVOL);

    // No extremes for masks: Error 102.
    void SetMaxMin() override;

    // ---- files: "<Path>/<FileName>" + ".sth" (descriptor), ".con" (contour
    // vertices), ".stb" (masks). The folder and name stored in the descriptor
    // never redirect reads or writes.

    // Writes the descriptor; texts that would break its line structure are
    // made safe ("#" and control characters replaced, an empty ID named).
    // Error 103 when it cannot be written.
    void SaveDescriptor();
    // Reads the descriptor; Error 40 when it is malformed or declares more
    // than the limits allow (structures, contours, vertices, mask size).
    void LoadDescriptor();
    // Writes every contour vertex when structure 0 has contours; Error 42 on failure.
    void SaveContours();
    // Reads the vertices the descriptor announced; Error -1 (all contours
    // freed) when structure 0 has none, 41 when the file is missing or short.
    void LoadContours();
    // What LoadContours would make of the contour file, without reading it
    // (its size against the descriptor's counts, and that it can be opened):
    // 0, -1 when structure 0 has no contours, 41 (and in `why` the error the
    // load gives) when the load would refuse it. Nothing is read or changed.
    int32_t CheckContours(std::string* why = nullptr) const;
    // The vertices the descriptor counts.
    uint64_t ContourVertexCount() const;
    void SaveToFile() override;
    void LoadFromFile() override;
    bool ChangePath(const std::string& newPath, const std::string& nfName) override;

    // ---- contours and planes

    using TVolume::CreateSlice;
    // The plane of the base class as a structure plane (masks bit for bit);
    // with slcCont its outlines at the plane's position (also without dataCopy).
    void CreateSlice(std::unique_ptr<TStrucSlice>& vSlice, Axes axis0, int32_t vIndx0,
                     LengthInBytes BytesPerPix0, bool dataCopy, bool slcCont);
    // Fills the outlines of pslc at position zslc (cm) along `axis`; true when
    // any segment was found. AxisY planes use the stored contours, the other
    // two the masks (smoothed level-0 isolines).
    bool SliceContours(double zslc, Axes axis, TStrucSlice& pslc) const;
    // Replaces the contours of structure sn (all structures when sn < 0) by
    // the boundary of the first region of each y plane, traced from the masks.
    // The contours of every structure are cleared first.
    void CreateContoursFromMasks(int32_t sn);
    // Frees the contours of every structure in use.
    void FreeContours();

protected:
    // The descriptor's lines and every contour vertex in file order.
    std::vector<std::string> DescriptorLines() const;
    std::vector<T3DFPoint> ContourVertices() const;
    // Index along one axis of the voxel containing coordinate p, or -1 outside.
    static int32_t AxisIndex(double p, double lo, double res, int32_t count);
};

} // namespace voren
