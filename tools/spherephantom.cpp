// Writes the synthetic sphere phantom of the volume view ("View3D.raw",
// 256 x 256 x 256 bytes, x fastest) to the file named by the argument, unless
// a file of that size is there already.
#include "model/TextFile.h"
#include "views/VolumeSlicing.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: voren_spherephantom <file>\n", stderr);
        return 2;
    }
    const std::filesystem::path file(argv[1]);
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) == static_cast<uintmax_t>(voren::views::VolumeBytes) && !ec) return 0;
    const std::vector<uint8_t> v = voren::views::SpherePhantom(100);
    std::string error;
    if (!voren::SaveFileAtomic(file, std::string_view(reinterpret_cast<const char*>(v.data()), v.size()), &error)) {
        std::fputs(("voren_spherephantom: " + error + "\n").c_str(), stderr);
        return 1;
    }
    return 0;
}
