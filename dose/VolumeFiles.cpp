// The volume header (".ctvh") and voxel (".ctvb") files.
#include "dose/Volume.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/StagedFile.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace voren {

namespace fs = std::filesystem;

bool GridByteCount(int64_t nx, int64_t ny, int64_t nz, int64_t voxelBytes, int64_t& bytes) {
    int64_t n = 0;
    if (nx < 0 || ny < 0 || nz < 0 || voxelBytes < 0 || __builtin_mul_overflow(nx, ny, &n) ||
        __builtin_mul_overflow(n, nz, &n) || __builtin_mul_overflow(n, voxelBytes, &n))
        return false;
    bytes = n;
    return true;
}

fs::path TVolume::HeaderFile() const {
    return fs::path(GetFullFileName()).concat(".ctvh");
}
fs::path TVolume::VoxelFile() const {
    return fs::path(GetFullFileName()).concat(".ctvb");
}

void TVolume::Textify(std::vector<std::string>& Lines) {
    Lines.push_back("Path=" + Path);
    Lines.push_back("Filename=" + FileName);
    Lines.push_back(Format("SIZEX=%d", {SizeX}));
    Lines.push_back(Format("SIZEY=%d", {SizeY}));
    Lines.push_back(Format("SIZEZ=%d", {SizeZ}));
    Lines.push_back(Format("Bytes-Per-Voxel=%d", {VoxelByteSize(BytesPerVox)}));
    const char* bk[6] = {"xMin", "xMax", "yMin", "yMax", "zMin", "zMax"};
    const double bv[6] = {xMin, xMax, yMin, yMax, zMin, zMax};
    for (int i = 0; i < 6; ++i) Lines.push_back(Format("%s=%3.3f", {bk[i], bv[i]}));
    Lines.push_back(Format("Pixel-Size-X=%3.5f", {resX}));
    Lines.push_back(Format("Pixel-Size-Y=%3.5f", {resY}));
    Lines.push_back(Format("Pixel-Size-Z=%3.5f", {resZ}));
    Lines.push_back(Format("Size-in-Bytes=%d", {SizeInBytes}));
    const TransformData& t = vTransform;
    const char* tk[12] = {"dx", "dy", "dz", "ax", "ay", "az", "zx", "zy", "zz", "omega", "theta", "phi"};
    const double tv[12] = {t.sx, t.sy, t.sz, t.ax, t.ay, t.az, t.zx, t.zy, t.zz, t.omega, t.theta, t.phi};
    for (int i = 0; i < 12; ++i) Lines.push_back(Format("Transform-%s=%3.5f", {tk[i], tv[i]}));
    for (int n = 0; n < 6; ++n)
        Lines.push_back("Transform-or-" + Format("(%d)= %3.5f", {n, t.Orientation[n]}));
    // Optional: readers look keys up, and a header without it is an earlier version's.
    if (t.FrameRule > 0) Lines.push_back(Format("Frame-Rule=%d", {t.FrameRule}));
    // The count is that of the identifier lines written: the reader takes a
    // header with fewer lines than its count for a cut one.
    const size_t uids = UIDCount > 0 && UIDList ? std::min(UIDList->size(), static_cast<size_t>(UIDCount)) : 0;
    Lines.push_back(Format("UIDCOUNT=%d", {static_cast<int64_t>(uids)}));
    Lines.push_back("UIDs=");
    for (size_t i = 0; i < uids; ++i) Lines.push_back((*UIDList)[i]);
}

namespace {
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The value of the first line whose key (text before the first "=") equals
// `key` without regard to case, and its index.
std::optional<std::string> ValueOf(const std::vector<std::string>& lines, std::string_view key, size_t* at = nullptr) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const size_t eq = l.find('=');
        if (eq != std::string::npos && EqualNoCase(std::string_view(l).substr(0, eq), key)) {
            if (at) *at = i;
            return l.substr(eq + 1);
        }
    }
    return std::nullopt;
}

// The header's values by key; the first that is missing or does not convert
// is kept as the damage (line from 1, why).
struct HeaderValues {
    const std::vector<std::string>& lines;
    int64_t line = 0;
    std::string why;
    bool Fail(int64_t at, std::string text) {
        if (why.empty()) {
            line = at;
            why = std::move(text);
        }
        return false;
    }
    template <class T, class P>
    bool Get(std::string_view key, T& out, P parse) {
        size_t at = 0;
        const std::optional<std::string> v = ValueOf(lines, key, &at);
        if (!v) return Fail(std::max<int64_t>(1, static_cast<int64_t>(lines.size())), "no line " + std::string(key));
        if (!parse(*v, out))
            return Fail(static_cast<int64_t>(at) + 1,
                        "the value \"" + BoundedText(*v, 80) + "\" of " + std::string(key) + " is not a number");
        return true;
    }
    bool Int(std::string_view key, int64_t& out) {
        return Get(key, out, [](std::string_view t, int64_t& o) { return ParseInt64(t, o); });
    }
    bool Float(std::string_view key, double& out) {
        return Get(key, out, [](std::string_view t, double& o) { return ParseDouble(t, o); });
    }
};

bool FloatOf(const std::vector<std::string>& lines, std::string_view key, double& out) {
    auto v = ValueOf(lines, key);
    return v && ParseDouble(*v, out);
}

} // namespace

void TVolume::Numerify(const std::vector<std::string>& Lines) {
    // Everything is read into locals first: a malformed header (Error 105)
    // leaves the volume as it was.
    int64_t sx = 0, sy = 0, sz = 0, bpv = 0, sib = 0;
    double b[6], r[3];
    TransformData t = vTransform;
    const char* bk[6] = {"xMin", "xMax", "yMin", "yMax", "zMin", "zMax"};
    HeaderValues h{Lines, 0, {}};
    const auto damaged = [&] {
        Error = 105;
        SetErrorText(DamagedFileError("volume header", headerRead_.empty() ? HeaderFile() : headerRead_, h.line, h.why));
    };
    bool ok = h.Int("SIZEX", sx) && h.Int("SIZEY", sy) && h.Int("SIZEZ", sz) && h.Int("Bytes-Per-Voxel", bpv);
    for (int i = 0; ok && i < 6; ++i) ok = h.Float(bk[i], b[i]);
    ok = ok && h.Float("Pixel-Size-X", r[0]) && h.Float("Pixel-Size-Y", r[1]) && h.Float("Pixel-Size-Z", r[2]) &&
         h.Int("Size-in-Bytes", sib) && h.Float("Transform-dx", t.sx) && h.Float("Transform-dy", t.sy) &&
         h.Float("Transform-dz", t.sz) && h.Float("Transform-zx", t.zx) && h.Float("Transform-zy", t.zy) &&
         h.Float("Transform-zz", t.zz) && h.Float("Transform-omega", t.omega) &&
         h.Float("Transform-theta", t.theta) && h.Float("Transform-phi", t.phi);
    if (ok && (sx < 0 || sy < 0 || sz < 0 || sx > INT32_MAX || sy > INT32_MAX || sz > INT32_MAX))
        h.Fail(1, "a size is out of range");
    if (!h.why.empty()) {
        damaged();
        return;
    }
    if (!(FloatOf(Lines, "Transform-ax", t.ax) && FloatOf(Lines, "Transform-ay", t.ay) &&
          FloatOf(Lines, "Transform-az", t.az)))
        t.ax = t.ay = t.az = 0;
    bool orOk = true;
    for (int n = 0; n < 6 && orOk; ++n)
        orOk = FloatOf(Lines, Format("Transform-or-(%d)", {n}), t.Orientation[n]);
    if (!orOk) t.Orientation = {1, 0, 1, 0, 1, 0};
    // The frame rule the volume was placed by: optional (older headers have
    // none), but a line that holds no rule is damage.
    t.FrameRule = 0;
    size_t ruleAt = 0;
    if (const std::optional<std::string> v = ValueOf(Lines, "Frame-Rule", &ruleAt)) {
        int64_t rule = 0;
        if (!ParseInt64(*v, rule) || rule <= 0 || rule > INT32_MAX) {
            h.Fail(static_cast<int64_t>(ruleAt) + 1,
                   "the value \"" + BoundedText(*v, 80) + "\" of Frame-Rule is not a frame rule");
            damaged();
            return;
        }
        t.FrameRule = int32_t(rule);
    }
    const LengthInBytes kind = bpv == 2 ? lbCT : lbDose;
    // The buffer is indexed by the counts: a stored size that disagrees is refused.
    int64_t gridBytes = 0;
    if (!GridByteCount(sx, sy, sz, VoxelByteSize(kind), gridBytes) || sib != gridBytes) {
        size_t at = 0;
        ValueOf(Lines, "Size-in-Bytes", &at);
        h.Fail(static_cast<int64_t>(at) + 1, "Size-in-Bytes does not agree with the sizes and Bytes-Per-Voxel");
        damaged();
        return;
    }
    int64_t uidCount = 0;
    if (!h.Int("UIDCOUNT", uidCount) || uidCount < 0 || uidCount > INT32_MAX) {
        h.Fail(1, "UIDCOUNT is out of range");
        damaged();
        return;
    }
    size_t marker = Lines.size();
    for (size_t i = 0; i < Lines.size(); ++i)
        if (EqualNoCase(Lines[i], "UIDs=")) {
            marker = i;
            break;
        }
    // A header cut in its identifier list has fewer lines than its count.
    if (marker == Lines.size() || Lines.size() - marker - 1 < static_cast<size_t>(uidCount)) {
        h.Fail(std::max<int64_t>(1, static_cast<int64_t>(Lines.size())),
               marker == Lines.size() ? std::string("no line UIDs=")
                                      : "the file ends before its " + std::to_string(uidCount) + " identifiers");
        damaged();
        return;
    }
    // Names come from where the header was found (the caller's Path and FileName);
    // the stored "Path=" and "Filename=" never redirect reads or writes.
    SizeX = int32_t(sx);
    SizeY = int32_t(sy);
    SizeZ = int32_t(sz);
    BytesPerVox = kind;
    xMin = b[0], xMax = b[1], yMin = b[2], yMax = b[3], zMin = b[4], zMax = b[5];
    resX = r[0], resY = r[1], resZ = r[2];
    SizeInBytes = sib;
    vTransform = t;
    if (!UIDList) UIDList = std::make_unique<std::vector<std::string>>();
    UIDCount = int32_t(uidCount);
    for (size_t i = marker + 1; i < Lines.size() && i <= marker + size_t(uidCount); ++i)
        UIDList->push_back(Lines[i]);
}

void TVolume::SaveToFile() {
    std::vector<std::string> lines;
    Textify(lines);
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += "\r\n";
    }
    const size_t n = static_cast<size_t>(std::max<int64_t>(0, SizeInBytes));
    // Header and voxels replace the old pair together or not at all: a new
    // header beside old voxels would describe another grid.
    StagedFile header(HeaderFile()), voxels(VoxelFile());
    bool ok = header.Open() && header.Write(text);
    if (ok && n <= data.byteSize()) {
        ok = voxels.Open();
        if (ok) voxels.Reserve(n); // the voxels' blocks in one piece
        ok = ok && voxels.Write(data.p(), n) && CommitAll({&header, &voxels});
    } else if (ok) {
        header.Commit(); // no voxels to write: the header alone, reported as a failure
        ok = false;
    }
    if (!ok) {
        Error = 103;
        ShowError();
    }
}

void TVolume::SaveBuffer() {
    const size_t n = static_cast<size_t>(std::max<int64_t>(0, SizeInBytes));
    if (n > data.byteSize() || !WriteBufferToFile(VoxelFile(), data.p(), n)) {
        Error = 103;
        ShowError();
    }
}

void TVolume::LoadBuffer() {
    const size_t n = static_cast<size_t>(std::max<int64_t>(0, SizeInBytes));
    const int fd = ::open(VoxelFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (n > data.byteSize() || fd < 0 || !data.ReadFrom(fd, n)) Error = 104;
    if (fd >= 0) ::close(fd);
}

bool TVolume::ReadHeader(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        Error = 104;
        return false;
    }
    std::vector<std::string> lines;
    if (!ReadTextLines(file, lines)) {
        Error = 104;
        return false;
    }
    headerRead_ = file;
    Numerify(lines);
    headerRead_.clear();
    return Error == 0;
}

void TVolume::GridFromBounds(bool curZAtOrigin) {
    resX = std::fabs(xMax - xMin) / SizeX;
    resY = std::fabs(yMax - yMin) / SizeY;
    resZ = std::fabs(zMax - zMin) / SizeZ;
    auto org = [](double lo, double hi, int32_t n) {
        const double span = std::fabs(hi - lo);
        return span > 0 ? ClampTruncToInt32(std::fabs(lo) * n / span, 0, INT32_MAX) : 0;
    };
    iOrg = org(xMin, xMax, SizeX);
    jOrg = org(yMin, yMax, SizeY);
    kOrg = org(zMin, zMax, SizeZ);
    ResetSubVol();
    CurX = iOrg;
    CurY = jOrg;
    CurZ = curZAtOrigin ? kOrg : SizeZ / 2;
}

bool TVolume::FilesWhole() {
    if (!ReadHeader(HeaderFile())) return false;
    if (SizeX <= 0 || SizeY <= 0 || SizeZ <= 0 || xMax == xMin || yMax == yMin || zMax == zMin) {
        Error = 100;
        FreeBuffer();
        return false;
    }
    // The voxel file must hold the whole grid before any memory is taken for it.
    std::error_code ec;
    const auto fileSize = fs::file_size(VoxelFile(), ec);
    if (ec || fileSize < static_cast<uint64_t>(SizeInBytes)) {
        Error = 104;
        FreeBuffer();
        return false;
    }
    return true;
}

void TVolume::LoadFromFile() {
    if (!FilesWhole()) return;
    if (!AllocateBuffer(false)) { // every byte comes from the file
        Error = 1;
        return;
    }
    LoadBuffer();
    if (Error != 0) {
        FreeBuffer();
        return;
    }
    GridFromBounds(false);
}

void TVolume::LoadHeaderFromFile() {
    if (!ReadHeader(HeaderFile())) return;
    FreeBuffer();
    if (SizeX > 0 && SizeY > 0 && SizeZ > 0) GridFromBounds(false);
}

bool TVolume::ChangePath(const std::string& newPath, const std::string& nfName) {
    LoadFromFile();
    if (Error != 0) return false;
    Path = newPath;
    FileName = nfName;
    SaveToFile();
    return Error == 0;
}

} // namespace voren
