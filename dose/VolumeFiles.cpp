// The volume header (".ctvh") and voxel (".ctvb") files.
#include "dose/Volume.h"

#include "dose/KeyLines.h"
#include "dose/PatientAxes.h"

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

namespace {
// A text kept on its line of the header: a line end or other control
// character in a folder name would make a line that is none of the header's.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return s;
}
} // namespace

void TVolume::Textify(std::vector<std::string>& Lines) {
    Lines.push_back("Path=" + OneLine(Path));
    Lines.push_back("Filename=" + OneLine(FileName));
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

// The keys of the header's lines before "UIDs=", as Textify writes them.
constexpr std::string_view kOffsetKeys[3] = {"Transform-ax", "Transform-ay", "Transform-az"};
constexpr std::string_view kOrientationKeys[6] = {"Transform-or-(0)", "Transform-or-(1)", "Transform-or-(2)",
                                                  "Transform-or-(3)", "Transform-or-(4)", "Transform-or-(5)"};
constexpr std::string_view kFrameRuleKey = "Frame-Rule";
constexpr std::string_view kHeaderKeys[] = {
    "Path", "Filename", "SIZEX", "SIZEY", "SIZEZ", "Bytes-Per-Voxel", "xMin", "xMax", "yMin", "yMax", "zMin", "zMax",
    "Pixel-Size-X", "Pixel-Size-Y", "Pixel-Size-Z", "Size-in-Bytes", "Transform-dx", "Transform-dy", "Transform-dz",
    kOffsetKeys[0], kOffsetKeys[1], kOffsetKeys[2], "Transform-zx", "Transform-zy", "Transform-zz",
    "Transform-omega", "Transform-theta", "Transform-phi", kOrientationKeys[0], kOrientationKeys[1],
    kOrientationKeys[2], kOrientationKeys[3], kOrientationKeys[4], kOrientationKeys[5], kFrameRuleKey, "UIDCOUNT",
    "UIDs"};

// The value of the first line whose key (text before the first "=") equals
// `key` without regard to case, and its index.
std::optional<std::string> ValueOf(const std::vector<std::string>& lines, std::string_view key, size_t* at = nullptr) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const size_t eq = l.find('=');
        if (eq != std::string::npos && SameNameNoCase(std::string_view(l).substr(0, eq), key)) {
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

// The lines before "UIDs=" (line `marker`): each key once, and no line that
// looks like a key line damaged.
bool KeyLinesSound(const std::vector<std::string>& lines, size_t marker, HeaderValues& h) {
    std::vector<std::pair<std::string_view, size_t>> seen; // key, line index
    for (size_t i = 0; i < marker && i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        const size_t eq = l.find('=');
        const std::string_view key = eq == std::string_view::npos ? std::string_view() : l.substr(0, eq);
        const auto known = std::find_if(std::begin(kHeaderKeys), std::end(kHeaderKeys),
                                        [&](std::string_view k) { return SameNameNoCase(k, key); });
        if (eq != std::string_view::npos && known != std::end(kHeaderKeys)) {
            const auto twice = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == *known; });
            if (twice != seen.end())
                return h.Fail(static_cast<int64_t>(i) + 1, "the key " + std::string(*known) + " is also on line " +
                                                                std::to_string(twice->second + 1));
            seen.emplace_back(*known, i);
        } else if (LooksLikeDamagedKeyLine(l, kHeaderKeys)) {
            return h.Fail(static_cast<int64_t>(i) + 1,
                          "the line \"" + BoundedText(l, 80) + "\" is no line of a volume header (a damaged key line)");
        }
    }
    return true;
}

// A value of an orientation key as the program writes it: `lead` and the
// number in the format "%3.5f" (the same value spelt otherwise is a changed
// byte: a sign or a blank put in or taken out).
bool WrittenFloat(std::string_view text, std::string_view lead, double& out) {
    double v = 0;
    if (!ParseDouble(text, v)) return false;
    const std::string written = Format("%3.5f", {v});
    if (text != std::string(lead) + written && !(v == 0 && text == std::string(lead) + "-" + written)) return false;
    out = v;
    return true;
}

// The orientation record of the header: the offsets "Transform-ax" ...
// "Transform-az", the orientation "Transform-or-(0)" ... "(5)" and the frame
// rule. A group of them is there whole or not at all: an earlier version
// wrote none of a group, and it takes its defaults; every value there is
// read as it was written.
bool ReadOrientationRecord(const std::vector<std::string>& lines, TransformData& t, HeaderValues& h) {
    struct Found {
        bool there = false;
        size_t at = 0;
        std::string value;
    };
    const auto find = [&](std::string_view key) {
        Found f;
        if (std::optional<std::string> v = ValueOf(lines, key, &f.at)) {
            f.there = true;
            f.value = std::move(*v);
        }
        return f;
    };
    const auto lineOf = [](const Found& f) { return static_cast<int64_t>(f.at) + 1; };
    const auto lastLine = std::max<int64_t>(1, static_cast<int64_t>(lines.size()));
    const auto notANumber = [](const Found& f, std::string_view key) {
        return "the value \"" + BoundedText(f.value, 80) + "\" of " + std::string(key) + " is not a number";
    };
    const auto notWritten = [](const Found& f, std::string_view key) {
        return "the value \"" + BoundedText(f.value, 80) + "\" of " + std::string(key) +
               " is not as the program writes it";
    };
    // Which of a group are there: all, none, or the first missing one.
    const auto missing = [](const Found* group, size_t n, size_t& count) {
        count = 0;
        size_t first = n;
        for (size_t i = 0; i < n; ++i) {
            if (group[i].there)
                ++count;
            else if (first == n)
                first = i;
        }
        return first;
    };

    Found off[3];
    for (size_t i = 0; i < 3; ++i) off[i] = find(kOffsetKeys[i]);
    size_t count = 0;
    size_t gap = missing(off, 3, count);
    double* const offsets[3] = {&t.ax, &t.ay, &t.az};
    if (count == 0) {
        t.ax = t.ay = t.az = 0;
    } else if (count < 3) {
        return h.Fail(lastLine, "no line " + std::string(kOffsetKeys[gap]) + ", though the header has the other "
                                                                               "offset lines");
    } else {
        for (size_t i = 0; i < 3; ++i) {
            double v = 0;
            if (!ParseDouble(off[i].value, v)) return h.Fail(lineOf(off[i]), notANumber(off[i], kOffsetKeys[i]));
            if (!WrittenFloat(off[i].value, "", *offsets[i]))
                return h.Fail(lineOf(off[i]), notWritten(off[i], kOffsetKeys[i]));
        }
    }

    Found orl[6];
    for (size_t i = 0; i < 6; ++i) orl[i] = find(kOrientationKeys[i]);
    size_t orCount = 0;
    gap = missing(orl, 6, orCount);
    if (orCount == 0) {
        t.Orientation = {1, 0, 1, 0, 1, 0};
    } else if (orCount < 6) {
        return h.Fail(lastLine, "no line " + std::string(kOrientationKeys[gap]) +
                                    ", though the header has the other orientation lines");
    } else {
        std::array<double, 6> o{};
        for (size_t i = 0; i < 6; ++i) {
            double v = 0;
            if (!ParseDouble(orl[i].value, v)) return h.Fail(lineOf(orl[i]), notANumber(orl[i], kOrientationKeys[i]));
            if (!WrittenFloat(orl[i].value, " ", o[i]))
                return h.Fail(lineOf(orl[i]), notWritten(orl[i], kOrientationKeys[i]));
            if (o[i] != -1 && o[i] != 0 && o[i] != 1)
                return h.Fail(lineOf(orl[i]), "the value \"" + BoundedText(orl[i].value, 80) + "\" of " +
                                                  std::string(kOrientationKeys[i]) + " is not -1, 0 or 1");
        }
        if (!SoundOrientationRecord(o))
            return h.Fail(lineOf(orl[0]), Format("the orientation (%g, %g, %g, %g, %g, %g) of lines %d to %d is no "
                                                 "orientation of images on the patient's axes",
                                                 {o[0] + 0.0, o[1] + 0.0, o[2] + 0.0, o[3] + 0.0, o[4] + 0.0,
                                                  o[5] + 0.0, lineOf(orl[0]), lineOf(orl[5])}));
        t.Orientation = o;
    }

    // The frame rule the volume was placed by: optional (the version before
    // it wrote none), but a line that holds no rule is damage.
    t.FrameRule = 0;
    const Found rule = find(kFrameRuleKey);
    if (rule.there) {
        int64_t r = 0;
        if (!ParseInt64(rule.value, r) || rule.value != Format("%d", {r}) || !RecordedFrameRule(r))
            return h.Fail(lineOf(rule),
                          "the value \"" + BoundedText(rule.value, 80) + "\" of Frame-Rule is not a frame rule");
        if (orCount == 0)
            return h.Fail(lineOf(rule), "a frame rule without the orientation lines it was recorded with");
        t.FrameRule = static_cast<int32_t>(r);
    }
    return true;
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
    size_t marker = Lines.size();
    for (size_t i = 0; i < Lines.size(); ++i)
        if (SameNameNoCase(Lines[i], "UIDs=")) {
            marker = i;
            break;
        }
    if (!KeyLinesSound(Lines, marker, h)) {
        damaged();
        return;
    }
    bool ok = h.Int("SIZEX", sx) && h.Int("SIZEY", sy) && h.Int("SIZEZ", sz) && h.Int("Bytes-Per-Voxel", bpv);
    for (int i = 0; ok && i < 6; ++i) ok = h.Float(bk[i], b[i]);
    ok = ok && h.Float("Pixel-Size-X", r[0]) && h.Float("Pixel-Size-Y", r[1]) && h.Float("Pixel-Size-Z", r[2]) &&
         h.Int("Size-in-Bytes", sib) && h.Float("Transform-dx", t.sx) && h.Float("Transform-dy", t.sy) &&
         h.Float("Transform-dz", t.sz) && h.Float("Transform-zx", t.zx) && h.Float("Transform-zy", t.zy) &&
         h.Float("Transform-zz", t.zz) && h.Float("Transform-omega", t.omega) &&
         h.Float("Transform-theta", t.theta) && h.Float("Transform-phi", t.phi);
    if (ok && (sx < 0 || sy < 0 || sz < 0 || sx > INT32_MAX || sy > INT32_MAX || sz > INT32_MAX))
        h.Fail(1, "a size is out of range");
    if (!h.why.empty() || !ReadOrientationRecord(Lines, t, h)) {
        damaged();
        return;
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

std::string TVolume::HeaderText() {
    std::vector<std::string> lines;
    Textify(lines);
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += "\r\n";
    }
    return text;
}

void TVolume::SaveToFile() {
    const std::string text = HeaderText();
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
