#include "engines/common/Voxels.h"

#include "engines/common/Text.h"

#include <cmath>

namespace standin {

VoxelGrid parseVox(std::string_view text) {
    LineReader r(text);
    std::string_view header[11];
    for (int i = 0; i < 11; ++i)
        if (!r.next(header[i])) throw InputError("voxel file: header shorter than 11 lines");
    for (int i = 0; i < 4; ++i)
        if (header[i].empty() || header[i][0] != '#')
            throw InputError("voxel file: line " + itos(i + 1) + " is not a comment");
    if (trim(header[4]).rfind("[SECTION VOXELS HEADER", 0) != 0)
        throw InputError("voxel file: line 5 is not the header section title");
    if (trim(header[10]).rfind("[END OF VXH SECTION]", 0) != 0)
        throw InputError("voxel file: line 11 is not the end of the header section");
    VoxelGrid g;
    auto sizes = splitWords(header[5]);
    auto res = splitWords(header[6]);
    if (sizes.size() < 3 || res.size() < 3) throw InputError("voxel file: sizes missing in lines 6 and 7");
    int n[3];
    double d[3];
    for (int i = 0; i < 3; ++i) {
        auto v = parseInt(sizes[static_cast<size_t>(i)]);
        if (!v || *v < 1 || *v > 100000) throw InputError("voxel file: bad voxel count in line 6");
        n[i] = static_cast<int>(*v);
        auto q = parseDouble(res[static_cast<size_t>(i)]);
        if (!q || !(*q > 0) || *q > 1000) throw InputError("voxel file: bad voxel size in line 7");
        d[i] = *q;
    }
    g.nx = n[0], g.ny = n[1], g.nz = n[2];
    g.dx = d[0], g.dy = d[1], g.dz = d[2];
    const int64_t count = g.count();
    if (count > MaxVoxels) throw InputError("voxel file: too many voxels for the stand-in engine");
    g.material.reserve(static_cast<size_t>(count));
    g.density.reserve(static_cast<size_t>(count));
    std::string_view line;
    while (static_cast<int64_t>(g.material.size()) < count && r.next(line)) {
        auto w = splitWords(line);
        const std::string at = " (line " + itos(static_cast<int64_t>(r.lineNo())) + ")";
        if (w.size() != 2) throw InputError("voxel file: not \"material density\"" + at);
        auto m = parseInt(w[0]);
        auto rho = parseDouble(w[1]);
        if (!m || *m < 1 || *m > 1000 || !rho || !(*rho >= 0) || *rho > 100)
            throw InputError("voxel file: bad material or density" + at);
        g.material.push_back(static_cast<int32_t>(*m));
        g.density.push_back(static_cast<float>(*rho));
    }
    if (static_cast<int64_t>(g.material.size()) < count)
        throw InputError("voxel file: " + itos(static_cast<int64_t>(g.material.size())) +
                         " voxel lines, expected " + itos(count));
    while (r.next(line))
        if (!trim(line).empty())
            throw InputError("voxel file: more voxel lines than " + itos(count) + " (line " +
                             itos(static_cast<int64_t>(r.lineNo())) + ")");
    return g;
}

} // namespace standin
