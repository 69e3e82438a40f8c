// Reads the input as a project's DICOM reference data ("-ixdicom.dta"). What
// is read writes out to a file that reads back to the same fields and writes
// out to the same bytes.
#include "FuzzSupport.h"
#include "geometry/DicomHelpers.h"
#include "model/TextFile.h"

using namespace voren;
using namespace voren::dicom;

namespace {
std::vector<std::string> Fields(const DICOMInternalData& d) {
    return {d.ixPatientFName, d.ixPatientLName, d.ixPatientSex, d.ixPatientBirth, d.ixPatientID,
            d.ixStudyID,      d.ixStudyDate,    d.ixStudyTime,  d.ixSeriesDate,   d.ixSeriesTime,
            d.ixStudyUID,     d.ixSeriesUID,    d.ixPlanSOP,    d.ixPlanIns,      d.ixPosition,
            d.ixOrientation,  d.ixFrameUID};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto dir = fuzz::ScratchDir();
    fuzz::WriteInput("in-ixdicom.dta", data, size);
    DICOMInternalData d;
    fuzz::Check(LoadDICOMInternalData(dir / "in", d), "a readable file refused");
    fuzz::Check(SaveDICOMInternalData(dir / "out1", d), "the data read cannot be written");
    DICOMInternalData again;
    fuzz::Check(LoadDICOMInternalData(dir / "out1", again), "the data written cannot be read");
    fuzz::Check(SaveDICOMInternalData(dir / "out2", again), "the data read back cannot be written");
    std::string a, b;
    ReadFileBytes(DICOMInternalDataFile(dir / "out1"), a);
    ReadFileBytes(DICOMInternalDataFile(dir / "out2"), b);
    fuzz::Check(a == b, "the reference data changed through a write and a read");
    DICOMInternalData third;
    LoadDICOMInternalData(dir / "out2", third);
    fuzz::Check(Fields(third) == Fields(again), "fields changed through a write and a read");
    // A missing file changes nothing.
    DICOMInternalData kept = again;
    fuzz::Check(!LoadDICOMInternalData(dir / "none", kept) && Fields(kept) == Fields(again),
                "a missing file read or changed the data");
    return 0;
}
