#pragma once
// A small MetaImage (".mha") writer for benchmarks that hand our volumes to
// outside reference tools (lengths in mm, origin at the first voxel centre).
#include "dose/Volume.h"
#include "model/Format.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace benchmha {

template <class T>
void WriteMha(const voren::TVolume& v, const std::vector<T>& data, const char* elementType,
              const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary);
    out << "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
        << "CompressedData = False\nTransformMatrix = 1 0 0 0 1 0 0 0 1\n"
        << voren::Format("Offset = %.6f %.6f %.6f\n",
                         {(v.xMin + v.resX / 2) * 10, (v.yMin + v.resY / 2) * 10, (v.zMin + v.resZ / 2) * 10})
        << "CenterOfRotation = 0 0 0\nAnatomicalOrientation = RAI\n"
        << voren::Format("ElementSpacing = %.6f %.6f %.6f\n", {v.resX * 10, v.resY * 10, v.resZ * 10})
        << voren::Format("DimSize = %d %d %d\n", {v.SizeX, v.SizeY, v.SizeZ})
        << "ElementType = " << elementType << "\nElementDataFile = LOCAL\n";
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size() * sizeof(T)));
}

} // namespace benchmha
