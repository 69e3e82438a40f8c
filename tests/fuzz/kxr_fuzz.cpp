// Reads the input as a file of the fast KXR engine. The first byte chooses:
// bits 0 and 7 clear, the progress file "KXRprogress.dat" (bits 1-3: the
// control points less one; bits 4-5: the histories asked for, 0, 1, 10^4 or
// 10^9), read as the runner reads it; bit 0 clear and bit 7 set, a voxel
// geometry header up to the first NUL byte and the engine's binary dose file
// after it, whose size the runner checks against the header's grid; bit 0
// set, the binary dose file on a coarse
// grid (bits 1-6: the CT's voxels less one along x, y and z, two bits each;
// the second byte: the coarse voxels, at most the CT's), brought back to the
// CT grid as the finish does. A progress line read holds the words of the
// line; a dose file is whole when it holds 16 bytes for each voxel of the
// header's counts; a dose that converts is the CT grid's size, each dose between the
// coarse extremes and each uncertainty between the coarse magnitudes; one
// that does not leaves the file as it was.
#include "FuzzSupport.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "run/KXRFiles.h"
#include "run/KXRRun.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace voren;

namespace {
void Progress(uint8_t mode, const uint8_t* data, size_t size) {
    const int32_t cpTotal = 1 + ((mode >> 1) & 7);
    const double hist[4] = {0, 1, 1e4, 1e9};
    const double sHist = hist[(mode >> 4) & 3];
    const auto file = fuzz::WriteInput(kxr::ProgressFile, data, size);
    std::vector<std::string> lines;
    if (!ReadTextLines(file, lines) || lines.empty()) return;
    const auto p = ParseProgressLine(lines.front(), cpTotal, sHist);
    if (!p) return;
    const sList w = SplitWords(lines.front());
    fuzz::Check(w.size() >= 5, "a progress line of fewer than five words read");
    fuzz::Check(p->cpText == w[0] + "/" + Format("%d", {cpTotal}) && p->elapsed == w[2] &&
                    p->histories == w[3] && (p->uncertainty == "-" || p->uncertainty == w[4]),
                "the progress read is not the line's words");
    fuzz::Check(sHist > 0 || p->percent == 0, "a percentage without histories asked for");
}

void DoseAgainstGeometry(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t headerSize = nul ? static_cast<size_t>(nul - data) : size;
    const size_t doseAt = nul ? headerSize + 1 : size;
    const auto header = fuzz::WriteInput("kxr.vox", data, headerSize);
    const auto dose = fuzz::WriteInput(kxr::DoseFile, data + doseAt, size - doseAt);
    const std::optional<int64_t> n = GeometryVoxels(header);
    const bool whole = KXRDoseComplete(header, dose);
    fuzz::Check(!n || *n > 0, "a grid without voxels");
    fuzz::Check(whole == (n && static_cast<unsigned __int128>(*n) * 16 == size - doseAt),
                "a dose file judged whole by another size than its grid's");
    // The counts of line 6 as the header holds them.
    std::vector<std::string> lines;
    if (n && ReadTextLines(header, lines) && lines.size() >= 6) {
        unsigned __int128 product = 1;
        for (const std::string& w : SplitWords(lines[5])) {
            int32_t c = 0;
            fuzz::Check(ParseInt(w, c) && c > 0, "a count that is no positive number taken");
            product *= static_cast<unsigned>(c);
        }
        fuzz::Check(product == static_cast<unsigned __int128>(*n),
                    "the voxels are not the product of the counts");
    }
}

void CoarseDose(uint8_t mode, const uint8_t* data, size_t size) {
    if (size < 1) return;
    ReSegData r;
    r.oSizeX = 1 + ((mode >> 1) & 3);
    r.oSizeY = 1 + ((mode >> 3) & 3);
    r.oSizeZ = 1 + ((mode >> 5) & 3);
    r.nSizeX = 1 + (data[0] & 3) % r.oSizeX;
    r.nSizeY = 1 + ((data[0] >> 2) & 3) % r.oSizeY;
    r.nSizeZ = 1 + ((data[0] >> 4) & 3) % r.oSizeZ;
    r.Fx = double(r.oSizeX) / r.nSizeX;
    r.Fy = double(r.oSizeY) / r.nSizeY;
    r.Fz = double(r.oSizeZ) / r.nSizeZ;
    r.bounds = {-1, 1, -1, 1, 0, 2};
    ++data;
    --size;
    const auto file = fuzz::WriteInput(kxr::DoseFile, data, size);
    std::string error;
    if (!ConvertCoarseDose(r, file, error)) {
        fuzz::Check(fuzz::FileBytes(file) == std::string(reinterpret_cast<const char*>(data), size),
                    "a dose that does not convert changed the file");
        return;
    }
    const size_t coarse = size_t(r.nSizeX) * r.nSizeY * r.nSizeZ;
    const size_t fine = size_t(r.oSizeX) * r.oSizeY * r.oSizeZ;
    fuzz::Check(size == coarse * 16, "a dose file of another size converted");
    const std::string out = fuzz::FileBytes(file);
    fuzz::Check(out.size() == fine * 16, "the converted dose is not the CT's grid");
    double dLo = INFINITY, dHi = -INFINITY, uLo = INFINITY, uHi = -INFINITY;
    bool finite = true;
    for (size_t i = 0; i < coarse; ++i) {
        double d, u;
        std::memcpy(&d, data + 16 * i, 8);
        std::memcpy(&u, data + 16 * i + 8, 8);
        // Squares of uncertainties must neither overflow nor underflow.
        const auto moderate = [](double x) {
            return x == 0 || (std::fabs(x) < 1e150 && std::fabs(x) > 1e-150);
        };
        finite = finite && std::isfinite(d) && std::isfinite(u) && moderate(d) && moderate(u);
        dLo = std::min(dLo, d), dHi = std::max(dHi, d);
        uLo = std::min(uLo, std::fabs(u)), uHi = std::max(uHi, std::fabs(u));
    }
    if (!finite) return;
    const double slack = 1e-9;
    for (size_t i = 0; i < fine; ++i) {
        double d, u;
        std::memcpy(&d, out.data() + 16 * i, 8);
        std::memcpy(&u, out.data() + 16 * i + 8, 8);
        const double span = slack * (std::fabs(dLo) + std::fabs(dHi));
        fuzz::Check(d >= dLo - span && d <= dHi + span, "an interpolated dose outside the coarse doses");
        fuzz::Check(std::fabs(u) >= uLo * (1 - slack) && std::fabs(u) <= uHi * (1 + slack),
                    "an uncertainty outside the coarse uncertainties");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    if (data[0] & 1)
        CoarseDose(data[0], data + 1, size - 1);
    else if (data[0] & 128)
        DoseAgainstGeometry(data + 1, size - 1);
    else
        Progress(data[0], data + 1, size - 1);
    return 0;
}
