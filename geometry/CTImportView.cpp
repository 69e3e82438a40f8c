// What the "DICOM Image Import" dialog shows of TDicomImport, and its option setters.
#include "geometry/CTImport.h"

#include "model/Format.h"

#include <algorithm>

namespace voren {

TDicomImport::View TDicomImport::GetView() const {
    View v;
    v.Options = Options;
    v.OrientationIndex = OrientationIndex;
    v.ImportEnabled = ImportOk && !OnInit;
    v.Memo = Memo;
    if (ImportOk && !OnInit) {
        // The smallest of the three bounds keeps ImgIndex from being read past its end: an
        // imgCount of 5 with 3 entries in ImgIndex gives at most 3 titles.
        const int32_t n = std::min({imgCount, MaxImportImages, static_cast<int32_t>(ImgIndex.size())});
        // Titles follow the order of ImgIndex, not of dd: cell i shows ipZ of dd[ImgIndex[i]],
        // with one decimal.
        for (int32_t i = 0; i < n; ++i)
            v.CellTitles.push_back(Format("%3.1f", {dd[size_t(ImgIndex[size_t(i)])]->Attrib.ipZ}));
    }
    return v;
}

EditCheck TDicomImport::SetReduce(bool on) {
    Options.Reduce = on;
    return {};
}

EditCheck TDicomImport::SetSegment(bool on) {
    Options.Segment = on;
    return {};
}

EditCheck TDicomImport::SetCompact(bool on) {
    Options.Compact = on;
    return {};
}

} // namespace voren
