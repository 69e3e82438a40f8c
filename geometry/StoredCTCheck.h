#pragma once
// Whether a CT volume built from a DICOM series is the project's stored CT
// again. An earlier version's files do not tell whether its import made a CT
// the patient's mirror image (its header, structure descriptor and reference
// data are the same either way); importing the series again does: the same
// voxels are the same CT, the voxels of every row along x in reverse order
// are the mirror image that version's rule made of it.
#include "dose/CTVolume.h"
#include "geometry/CTImport.h"

#include <filesystem>
#include <string>

namespace voren {

enum class StoredCTMatch {
    Same,   // the same grid and voxels, the header placing the patient alike
    Mirror, // the same grid, every row along x reversed: the stored CT is the new one's mirror image
    Other,  // another grid, frame record or content
    Unread, // the stored CT cannot be read
};

// What the import says when the series imported again is the stored CT:
// the project keeps its results.
std::string StoredCTKeptText();
// ... and when the stored CT is the mirror image of the series imported again.
std::string StoredCTMirroredText();

// Compares `made` (an imported volume, its voxels in memory) with the CT
// stored as `id` in `folder`: its header and frame record (how it maps DICOM
// points to voxels) and its voxel file, read in pieces and not kept. Reads
// only.
StoredCTMatch CompareWithStoredCT(TCTVolume& made, const std::filesystem::path& folder,
                                  const std::string& id);

// The options an import made the stored CT with, told from the zooms of its
// transform record (reduced in x or z, slices halved). The default geometry
// is left as the options give it: it does not change the volume.
CTImportOptions OptionsOfStoredCT(const TVolume& stored, CTImportOptions options = {});

// The series of the CT stored as `id` in `folder` (the series UID of the
// project's DICOM reference data) searched below `seriesFolder`, imported in
// memory with the options the stored CT was made with, and compared.
// Nothing is written or said.
struct SeriesComparison {
    bool Found = false; // images of the series were there
    StoredCTMatch Match = StoredCTMatch::Other;
};
SeriesComparison CompareStoredCTWithSeries(const std::filesystem::path& folder, const std::string& id,
                                           const std::filesystem::path& seriesFolder);

} // namespace voren
