#include "engines/common/Voxels.h"

#include "engines/common/Text.h"

#include <cmath>
#include <cstring>

namespace standin {

namespace {

// Lines 1 to 11: the header of ".vox" and ".vxh".
VoxelGrid parseHeader(LineReader& r) {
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
    if (g.count() > MaxVoxels) throw InputError("voxel file: too many voxels for the stand-in engine");
    return g;
}

} // namespace

VoxelGrid parseVox(std::string_view text) {
    LineReader r(text);
    VoxelGrid g = parseHeader(r);
    const int64_t count = g.count();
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

VoxelGrid parseVxh(std::string_view header, std::string_view materials, std::string_view densities) {
    LineReader r(header);
    VoxelGrid g = parseHeader(r);
    const auto count = static_cast<size_t>(g.count());
    if (materials.size() != count * 4)
        throw InputError("Material.bin: " + itos(static_cast<int64_t>(materials.size())) + " bytes, expected " +
                         itos(static_cast<int64_t>(count * 4)));
    if (densities.size() != count * 4)
        throw InputError("Density.bin: " + itos(static_cast<int64_t>(densities.size())) + " bytes, expected " +
                         itos(static_cast<int64_t>(count * 4)));
    g.material.resize(count);
    g.density.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const auto* m = reinterpret_cast<const unsigned char*>(materials.data() + 4 * i);
        const auto* d = reinterpret_cast<const unsigned char*>(densities.data() + 4 * i);
        const uint32_t mu = m[0] | (m[1] << 8) | (m[2] << 16) | (static_cast<uint32_t>(m[3]) << 24);
        const uint32_t du = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
        const auto mat = static_cast<int32_t>(mu);
        float rho;
        std::memcpy(&rho, &du, 4);
        if (mat < 1 || mat > 1000 || !(rho >= 0) || rho > 100)
            throw InputError("binary voxels: bad material or density at voxel " + itos(static_cast<int64_t>(i)));
        g.material[i] = mat;
        g.density[i] = rho;
    }
    return g;
}

} // namespace standin
