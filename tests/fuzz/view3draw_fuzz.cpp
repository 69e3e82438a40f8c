// Reads a volume file "View3D.raw" the way the volume view does. The first
// byte chooses its size: bit 0 clear, the volume's size plus the signed
// 32-bit number of the next four bytes (little-endian); bit 0 set, the
// volume's size times 2 to the power of bits 1-5. The rest of the input is the
// file's beginning; the file is sparse beyond it. A file shorter than the
// volume is refused with nothing read; a longer one gives the volume's bytes
// from its beginning, read within the memory budget.
#include "FuzzSupport.h"
#include "views/VolumeSlicing.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>

using namespace voren;
using views::VolumeBytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    int64_t fileSize = 0;
    if (data[0] & 1) {
        fileSize = VolumeBytes << ((data[0] >> 1) & 31);
    } else {
        int32_t delta = 0;
        std::memcpy(&delta, data + 1, 4);
        fileSize = std::max<int64_t>(0, VolumeBytes + delta);
    }
    const uint8_t* content = data + 5;
    const size_t contentSize = size - 5;
    const auto file = fuzz::ScratchDir() / views::VolumeFileName;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fuzz::Check(fd >= 0, "cannot make the volume file");
    const bool made = ::write(fd, content, contentSize) == static_cast<ssize_t>(contentSize) &&
                      ::ftruncate(fd, fileSize) == 0;
    ::close(fd);
    if (!made) return 0; // a size the file system refuses

    std::vector<uint8_t> volume{1, 2, 3};
    const bool ok = views::ReadRawVolume(file, volume);
    fuzz::Check(ok == (fileSize >= VolumeBytes), "a volume file taken or refused by another size");
    if (!ok) {
        fuzz::Check(volume.empty(), "a refused volume file left data");
        return 0;
    }
    fuzz::Check(volume.size() == static_cast<size_t>(VolumeBytes), "the volume is not its size");
    const size_t held = std::min<size_t>(contentSize, static_cast<size_t>(VolumeBytes));
    fuzz::Check(std::memcmp(volume.data(), content, held) == 0, "the volume is not the file's beginning");
    static const std::vector<uint8_t> zeros(static_cast<size_t>(VolumeBytes), 0);
    fuzz::Check(std::memcmp(volume.data() + held, zeros.data(), zeros.size() - held) == 0,
                "the volume is not the file's beginning");
    return 0;
}
