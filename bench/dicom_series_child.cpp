// The small program the DICOM benchmark times against dcmdump as a whole
// process: decodes every CT file of a list one after another on one thread
// (CTImageDecoder, as the import reads each slice) and writes each slice's
// pixel sum for the check against pydicom.
//   bench_dicom_series_child LIST SUMS
#include "geometry/DicomDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

// The sum of n little-endian 16-bit values, eight at a time in 32-bit lanes
// (a block of 16384 steps cannot overflow a lane).
uint64_t PixelSum(const uint8_t* p, size_t n) {
    uint64_t sum = 0;
    size_t k = 0;
    const __m128i zero = _mm_setzero_si128();
    while (k + 8 <= n) {
        const size_t end = std::min(n - n % 8, k + 8 * 16384);
        __m128i acc = zero;
        for (; k < end; k += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * k));
            acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)));
        }
        uint32_t lane[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), acc);
        sum += uint64_t(lane[0]) + lane[1] + lane[2] + lane[3];
    }
    for (; k < n; ++k) sum += uint16_t(p[2 * k] | (p[2 * k + 1] << 8));
    return sum;
}

// Child mode: decodes every file named in the list `list` (one a line) and
// writes each slice's pixel sum ("name sum", the stored values as the pixel
// representation gives them) to `out`. Exit 0 when every slice decoded whole.
int DecodeChild(const fs::path& list, const fs::path& out) {
    std::vector<std::string> files;
    {
        std::ifstream in(list);
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) files.push_back(l);
    }
    std::string text;
    bool ok = !files.empty();
    for (const auto& f : files) {
        voren::dicom::CTImageDecoder d(f);
        d.decEngine();
        const auto& a = d.Attrib;
        const size_t pixels = size_t(a.nRows) * size_t(a.nCols);
        if (d.Status != 0 || a.bytesPerPix != 2 || a.imgPtr.size() < 2 * pixels) {
            ok = false;
            break;
        }
        text += fs::path(f).filename().string() + " " + std::to_string(PixelSum(a.imgPtr.data(), pixels)) + "\n";
    }
    std::ofstream(out, std::ios::binary) << text;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    return DecodeChild(argv[1], argv[2]);
}
