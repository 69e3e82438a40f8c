// Loads the input as a structure volume: the text up to the first NUL byte is
// the descriptor (".sth"); the next four bytes (little-endian) give how many
// of the following bytes are the contour file (".con"), the rest is the mask
// file (".stb"). A loaded volume keeps its counts within the limits, its
// masks are the file's, and it writes out and reads back unchanged.
#include "FuzzSupport.h"
#include "dose/PatientAxes.h"
#include "dose/StrucVolume.h"
#include "model/Format.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cstring>

using namespace voren;

namespace {
// Bounds that the file's decimals keep apart (a grid of no extent does not load).
bool BoundsKeptApart(const TVolume& v) {
    auto text = [](double x) { return Format("%2.4f", {x}); };
    return text(v.xMin) != text(v.xMax) && text(v.yMin) != text(v.yMax) && text(v.zMin) != text(v.zMax);
}

struct Copy {
    std::vector<std::string> descriptor;
    std::vector<std::vector<T3DFPoint>> contours;
    std::string masks;
};

Copy Contents(const TStrucVolume& v, const std::string& name) {
    Copy c;
    ReadTextLines(fuzz::ScratchDir() / (name + ".sth"), c.descriptor);
    c.descriptor.erase(c.descriptor.begin(), c.descriptor.begin() + 2); // folder and name
    for (int32_t s = 0; s < v.StrCount; ++s)
        for (const T2DContour& k : v.StrList[s].cpolyg) c.contours.push_back(k.pVertices);
    c.masks.assign(static_cast<const char*>(v.data.p()), static_cast<size_t>(v.SizeInBytes));
    return c;
}

bool SamePoints(const std::vector<std::vector<T3DFPoint>>& a, const std::vector<std::vector<T3DFPoint>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() ||
            (!a[i].empty() && std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(T3DFPoint)) != 0))
            return false;
    return true;
}

std::unique_ptr<TStrucVolume> SaveAndLoad(TStrucVolume& v, const std::string& name) {
    v.FileName = name;
    v.SaveToFile();
    fuzz::Check(v.Error == 0, "a loaded structure volume cannot be saved");
    auto w = std::make_unique<TStrucVolume>(fuzz::ScratchDir().string(), name);
    w->LoadFromFile();
    fuzz::Check(w->Error == 0, "a saved structure volume does not load");
    return w;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = nul ? static_cast<size_t>(nul - data) : size;
    size_t at = nul ? textSize + 1 : size;
    uint32_t conSize = 0;
    if (size - at >= 4) {
        std::memcpy(&conSize, data + at, 4);
        at += 4;
    }
    conSize = static_cast<uint32_t>(std::min<size_t>(conSize, size - at));
    fuzz::WriteInput("in.sth", data, textSize);
    fuzz::WriteInput("in.con", data + at, conSize);
    fuzz::WriteInput("in.stb", data + at + conSize, size - at - conSize);
    const uint8_t* masks = data + at + conSize;
    const size_t maskBytes = size - at - conSize;

    TStrucVolume v(fuzz::ScratchDir().string(), "in");
    v.LoadFromFile();
    if (v.Error != 0) {
        fuzz::Check(v.StrCount == 0 || v.Error == 100, "a failed load kept structures");
        return 0;
    }
    fuzz::Check(v.StrCount >= 0 && v.StrCount <= limits::MaxStructures, "structure count out of range");
    fuzz::Check(v.FrameRule == 0 || RecordedFrameRule(v.FrameRule), "a frame rule no version records was read");
    fuzz::Check(v.SizeInBytes == v.VoxelCount() * 8 &&
                    v.data.byteSize() >= static_cast<size_t>(v.SizeInBytes),
                "the masks do not hold the grid");
    fuzz::Check(static_cast<size_t>(v.SizeInBytes) <= maskBytes &&
                    std::memcmp(v.data.p(), masks, static_cast<size_t>(v.SizeInBytes)) == 0,
                "the masks are not those of the file");
    for (int32_t s = 0; s < v.StrCount; ++s) {
        fuzz::Check(v.StrList[s].npolyg() <= MaxStructureContours, "too many contours");
        for (const T2DContour& c : v.StrList[s].cpolyg)
            fuzz::Check(c.pVertices.empty() || static_cast<int32_t>(c.pVertices.size()) == c.nVertices,
                        "a contour's vertices disagree with its count");
    }
    v.UpdateStrVolume();
    if (!BoundsKeptApart(v)) return 0;
    // Texts are made safe once and missing contours traced from the masks once;
    // from then on a save and a load change nothing.
    auto w = SaveAndLoad(v, "out1");
    fuzz::Check(w->SizeInBytes == v.SizeInBytes &&
                    std::memcmp(w->data.p(), v.data.p(), static_cast<size_t>(v.SizeInBytes)) == 0,
                "masks changed through a save");
    auto x = SaveAndLoad(*w, "out2");
    const Copy a = Contents(*x, "out2");
    auto y = SaveAndLoad(*x, "out3");
    const Copy b = Contents(*y, "out3");
    fuzz::Check(a.descriptor == b.descriptor, "the descriptor changed through a save");
    fuzz::Check(SamePoints(a.contours, b.contours), "contours changed through a save");
    fuzz::Check(a.masks == b.masks, "masks changed through a second save");
    return 0;
}
