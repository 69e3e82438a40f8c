// Loads the input as a volume: the text up to the first NUL byte is the header
// (".ctvh"), the rest the voxel file (".ctvb"). A header that does not read
// leaves the volume as it was; a volume that loads holds exactly its grid,
// its voxels are the file's, and it writes out and reads back unchanged.
#include "FuzzSupport.h"
#include "dose/CTVolume.h"
#include "dose/PatientAxes.h"
#include "model/Format.h"

#include <cstring>

using namespace voren;

namespace {
// Bounds that the file's decimals keep apart (a grid of no extent does not load).
bool BoundsKeptApart(const TVolume& v) {
    auto text = [](double x) { return Format("%3.3f", {x}); };
    return text(v.xMin) != text(v.xMax) && text(v.yMin) != text(v.yMax) && text(v.zMin) != text(v.zMax);
}

// The header lines without the two naming lines (the names are the caller's).
std::vector<std::string> HeaderOf(TVolume& v) {
    std::vector<std::string> lines;
    v.Textify(lines);
    lines.erase(lines.begin(), lines.begin() + 2);
    return lines;
}

std::unique_ptr<TCTVolume> SaveAndLoad(TCTVolume& v, const std::string& name) {
    v.FileName = name;
    v.SaveToFile();
    fuzz::Check(v.Error == 0, "a loaded volume cannot be saved");
    auto w = std::make_unique<TCTVolume>(fuzz::ScratchDir().string(), name);
    w->LoadFromFile();
    fuzz::Check(w->Error == 0, "a saved volume does not load");
    fuzz::Check(w->SizeInBytes == v.SizeInBytes &&
                    std::memcmp(w->data.p(), v.data.p(), static_cast<size_t>(v.SizeInBytes)) == 0,
                "voxels changed through a save");
    return w;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t headerSize = nul ? static_cast<size_t>(nul - data) : size;
    const size_t restAt = nul ? headerSize + 1 : size;
    fuzz::WriteInput("in.ctvh", data, headerSize);
    fuzz::WriteInput("in.ctvb", data + restAt, size - restAt);

    TCTVolume v(fuzz::ScratchDir().string(), "in");
    const auto before = HeaderOf(v);
    v.LoadFromFile();
    if (v.Error == 105) fuzz::Check(HeaderOf(v) == before, "a malformed header changed the volume");
    if (v.Error != 0) {
        fuzz::Check(!v.HasBuffer(), "a failed load kept a buffer");
        return 0;
    }
    fuzz::Check(v.SizeX > 0 && v.SizeY > 0 && v.SizeZ > 0, "a loaded volume without voxels");
    fuzz::Check(SoundOrientationRecord(v.vTransform.Orientation), "an orientation record no writer makes was read");
    fuzz::Check(v.vTransform.FrameRule == 0 || RecordedFrameRule(v.vTransform.FrameRule),
                "a frame rule no version records was read");
    fuzz::Check(v.SizeInBytes == v.VoxelCount() * VoxelByteSize(v.BytesPerVox) &&
                    v.data.byteSize() >= static_cast<size_t>(v.SizeInBytes),
                "the buffer does not hold the grid");
    fuzz::Check(static_cast<size_t>(v.SizeInBytes) <= size - restAt &&
                    std::memcmp(v.data.p(), data + restAt, static_cast<size_t>(v.SizeInBytes)) == 0,
                "the voxels are not those of the file");
    (void)v.GetValueAtVoxel(v.SizeX - 1, v.SizeY - 1, v.SizeZ - 1);
    bool out = false;
    (void)v.getValueAtPoint((v.xMin + v.xMax) / 2, (v.yMin + v.yMax) / 2, (v.zMin + v.zMax) / 2, out);
    if (!BoundsKeptApart(v)) return 0;
    // Text values are rounded once; from then on a save and a load change nothing.
    auto w = SaveAndLoad(v, "out1");
    auto x = SaveAndLoad(*w, "out2");
    fuzz::Check(HeaderOf(*w) == HeaderOf(*x), "the header changed through a save");
    return 0;
}
