// The structure files: descriptor (".sth"), contour vertices (".con") and masks (".stb").
#include "dose/StrucVolume.h"

#include "dose/KeyLines.h"
#include "dose/PatientAxes.h"

#include "model/FileDescriptor.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/StagedFile.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include <fcntl.h>

namespace voren {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little, "the volume files are little-endian");
static_assert(sizeof(T3DFPoint) == 24, "a contour vertex is three doubles");

namespace {

// The descriptor's line with the frame rule its contours were placed by.
constexpr const char* kFrameRuleLine = "# Frame-Rule=";

fs::path FileWithExt(const TVolume& v, const char* ext) {
    return fs::path(v.GetFullFileName()).concat(ext);
}

// A text that must stay one line of the descriptor and must not read as a
// comment: "#" becomes "_", control characters become blanks.
std::string SafeLine(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch == '#')
            ch = '_';
        else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            ch = ' ';
    }
    return out;
}

// Lines of the descriptor in order; empty lines and lines holding "#" are
// skipped, and past the end the reader delivers "EOF".
class DescriptorReader {
public:
    explicit DescriptorReader(std::vector<std::string> lines)
        : lines_(std::move(lines)), read_(lines_.size(), false) {}
    std::string Next() {
        if (pending_) {
            last_ = std::move(*pending_);
            pending_.reset();
            line_ = pendingLine_;
            lastAt_ = pendingAt_;
            if (lastAt_ < read_.size()) read_[lastAt_] = true;
            return last_;
        }
        while (pos_ < lines_.size()) {
            const std::string& s = lines_[pos_++];
            if (s.empty() || IsCommentLine(s)) continue;
            line_ = static_cast<int64_t>(pos_);
            lastAt_ = pos_ - 1;
            read_[lastAt_] = true;
            return last_ = s;
        }
        line_ = std::max<int64_t>(1, static_cast<int64_t>(lines_.size()));
        lastAt_ = lines_.size(); // no line
        return last_ = "EOF";
    }
    void GiveBack(std::string s) {
        pending_ = std::move(s);
        pendingLine_ = line_;
        pendingAt_ = lastAt_;
        if (lastAt_ < read_.size()) read_[lastAt_] = false;
    }
    // The lines, and whether each was taken as a value (the others were
    // skipped as comments or empty, or lie after the last value).
    const std::vector<std::string>& Lines() const { return lines_; }
    bool WasRead(size_t i) const { return read_[i]; }
    bool Int(int64_t& v) { return ParseInt64(Next(), v); }
    bool Int32(int32_t& v) { return ParseInt(Next(), v); }
    bool Float(double& v) { return ParseDouble(Next(), v); }
    // The line (from 1) of the text Next gave last, and why it is not a number.
    int64_t Line() const { return line_; }
    std::string NotANumber() const {
        return last_ == "EOF" && pos_ >= lines_.size() ? std::string("the file ends before its last value")
                                                       : "\"" + BoundedText(last_, 80) + "\" is not a number";
    }

private:
    std::vector<std::string> lines_;
    std::vector<bool> read_;
    size_t pos_ = 0;
    size_t lastAt_ = 0, pendingAt_ = 0; // the index of the line Next gave last, and of the one given back
    std::optional<std::string> pending_;
    std::string last_;
    int64_t line_ = 0, pendingLine_ = 0;
};

} // namespace

void TStrucVolume::FreeContours() {
    for (auto& it : StrList) it.cpolyg.clear();
}

std::vector<std::string> TStrucVolume::DescriptorLines() const {
    std::vector<std::string> L;
    L.push_back(Path);
    L.push_back(FileName);
    L.push_back(Format("%d", {SizeX}));
    L.push_back(Format("%d", {SizeY}));
    L.push_back(Format("%d", {SizeZ}));
    for (double b : {xMin, xMax, yMin, yMax, zMin, zMax}) L.push_back(Format("%2.4f", {b}));
    for (double r : {resX, resY, resZ}) L.push_back(Format("%2.4f", {r}));
    L.push_back(Format("%d", {SizeInBytes}));
    const int32_t n = std::clamp<int32_t>(StrCount, 0, limits::MaxStructures);
    L.push_back(Format("%d", {n}));
    for (int32_t s = 0; s < n; ++s) {
        const StructureItem& it = StrList[s];
        std::string id = SafeLine(it.ID);
        if (IsBlankLine(id)) id = Format("Structure %d", {s});
        L.push_back(id);
        L.push_back(it.Name.empty() ? id : SafeLine(it.Name));
        L.push_back(it.ROIType.empty() ? std::string("CONTOUR") : SafeLine(it.ROIType));
        L.push_back(Format("%d", {it.HU}));
        L.push_back(Format("%d %d %d %d", {it.ColorIndex, int(it.ColorR), int(it.ColorG), int(it.ColorB)}));
        if (it.npolyg() > 0) {
            L.push_back("contour data");
            L.push_back(Format("%d", {it.npolyg()}));
            for (const T2DContour& c : it.cpolyg)
                L.push_back(Format("%d", {static_cast<int64_t>(c.pVertices.size())}));
        }
    }
    // A comment line to the reader of an earlier version (which skips it).
    if (FrameRule > 0) L.push_back(Format("%s%d", {kFrameRuleLine, FrameRule}));
    return L;
}

void TStrucVolume::SaveDescriptor() {
    if (!SaveTextLines(FileWithExt(*this, ".sth"), DescriptorLines(), LineEnd::CRLF)) Error = 103;
}

void TStrucVolume::LoadDescriptor() {
    std::vector<std::string> lines;
    const fs::path file = FileWithExt(*this, ".sth");
    std::string readError;
    if (!ReadTextLines(file, lines, &readError)) {
        Error = 40;
        SetErrorText("Error: The structure file cannot be read: " + file.string() +
                    (readError.empty() ? std::string() : " (" + readError + ")"));
        return;
    }
    // The frame rule the structures were placed by: optional (older files have
    // no such line), but one that holds no rule, or a second one, is damage.
    int32_t rule = 0;
    int64_t badRule = 0; // its line
    std::string badWhy;
    size_t ruleAt = lines.size();
    for (size_t i = 0; i < lines.size() && badRule == 0; ++i) {
        const std::string_view l = lines[i];
        if (l.rfind(kFrameRuleLine, 0) != 0) continue;
        const std::string_view v = l.substr(std::strlen(kFrameRuleLine));
        if (ruleAt < lines.size()) {
            badRule = static_cast<int64_t>(i) + 1;
            badWhy = "the Frame-Rule line is also on line " + std::to_string(ruleAt + 1);
        } else if (!ParseInt(v, rule) || v != Format("%d", {rule}) || !RecordedFrameRule(rule)) {
            badRule = static_cast<int64_t>(i) + 1;
            badWhy = "the value \"" + BoundedText(v, 80) + "\" of Frame-Rule is not a frame rule";
        }
        ruleAt = i;
    }
    DescriptorReader rd(std::move(lines));
    std::string why;
    int64_t at = 0; // the line of the damage when it is not the one read last
    auto fail = [&] {
        Error = 40;
        SetErrorText(DamagedFileError("structure file", file, at > 0 ? at : rd.Line(), why.empty() ? rd.NotANumber() : why));
        StrCount = 0;
        FreeContours();
    };
    if (badRule > 0) {
        at = badRule;
        why = badWhy;
        return fail();
    }
    // The stored folder and name are read past: the files are those of this volume.
    rd.Next();
    rd.Next();
    int32_t nx = 0, ny = 0, nz = 0, count = 0;
    double b[6], r[3];
    int64_t sib = 0;
    bool ok = rd.Int32(nx) && rd.Int32(ny) && rd.Int32(nz);
    for (int i = 0; ok && i < 6; ++i) ok = rd.Float(b[i]);
    for (int i = 0; ok && i < 3; ++i) ok = rd.Float(r[i]);
    ok = ok && rd.Int(sib);
    const int64_t sibLine = rd.Line();
    ok = ok && rd.Int32(count);
    int64_t maskBytes = 0;
    if (ok && (nx <= 0 || ny <= 0 || nz <= 0 || !GridByteCount(nx, ny, nz, 8, maskBytes) || sib != maskBytes ||
               static_cast<uint64_t>(sib) > MemoryBudgetBytes())) {
        why = "the grid and the mask size do not agree";
        at = sibLine;
    } else if (ok && (count < 0 || count > limits::MaxStructures))
        why = "the structure count is not between 0 and " + std::to_string(limits::MaxStructures);
    if (!ok || !why.empty()) {
        fail();
        return;
    }
    StructList list;
    uint64_t totalVertices = 0;
    for (int32_t s = 0; s < count; ++s) {
        StructureItem& it = list[s];
        it.ID = rd.Next();
        it.Name = rd.Next();
        it.ROIType = rd.Next();
        if (!rd.Int32(it.HU)) {
            fail();
            return;
        }
        const sList words = SplitWords(rd.Next());
        int32_t colour[4];
        for (int w = 0; w < 4; ++w)
            if (w >= static_cast<int>(words.size()) || !ParseInt(words[w], colour[w])) {
                why = "the colour line is not four whole numbers";
                fail();
                return;
            }
        it.ColorIndex = colour[0];
        it.ColorR = static_cast<uint8_t>(colour[1] & 0xFF);
        it.ColorG = static_cast<uint8_t>(colour[2] & 0xFF);
        it.ColorB = static_cast<uint8_t>(colour[3] & 0xFF);
        std::string next = rd.Next();
        if (next != "contour data") {
            rd.GiveBack(std::move(next));
            continue;
        }
        int32_t np = 0;
        const bool read = rd.Int32(np);
        if (!read || np < 0 || np > MaxStructureContours) {
            if (read) why = "the contour count is not between 0 and " + std::to_string(MaxStructureContours);
            fail();
            return;
        }
        it.cpolyg.resize(np);
        for (T2DContour& c : it.cpolyg) {
            const bool vertices = rd.Int32(c.nVertices);
            if (!vertices || c.nVertices < 0) {
                if (vertices) why = "a vertex count below 0";
                fail();
                return;
            }
            totalVertices += static_cast<uint64_t>(c.nVertices);
        }
    }
    if (totalVertices > MemoryBudgetBytes() / sizeof(T3DFPoint)) {
        why = "more contour vertices than the memory holds";
        fail();
        return;
    }
    // The lines no value was read from (comments, empty lines and those after
    // the last structure): one that looks like the frame rule line damaged
    // (by a byte, or cut by a line end) is not an earlier version's file.
    static constexpr std::string_view kRuleKey[1] = {"# Frame-Rule"};
    for (size_t i = 0; i < rd.Lines().size(); ++i) {
        const std::string& l = rd.Lines()[i];
        if (rd.WasRead(i) || i == ruleAt) continue;
        if (LooksLikeDamagedKeyLine(l, kRuleKey)) {
            at = static_cast<int64_t>(i) + 1;
            why = "the line \"" + BoundedText(l, 80) + "\" is no line of a structure file (a damaged Frame-Rule line)";
            fail();
            return;
        }
    }
    SizeX = nx;
    SizeY = ny;
    SizeZ = nz;
    xMin = b[0], xMax = b[1], yMin = b[2], yMax = b[3], zMin = b[4], zMax = b[5];
    resX = r[0], resY = r[1], resZ = r[2];
    SizeInBytes = sib;
    StrCount = count;
    FrameRule = rule > 0 ? rule : 0;
    for (int32_t s = 0; s < limits::MaxStructures; ++s) {
        // Display state is not stored: it stays with the volume.
        const bool active = StrList[s].IsActive;
        const int32_t drawn = StrList[s].IsDrawn;
        StrList[s] = std::move(list[s]);
        StrList[s].IsActive = active;
        StrList[s].IsDrawn = drawn;
    }
}

std::vector<T3DFPoint> TStrucVolume::ContourVertices() const {
    std::vector<T3DFPoint> all;
    const int32_t n = std::clamp<int32_t>(StrCount, 0, limits::MaxStructures);
    for (int32_t s = 0; s < n; ++s)
        for (const T2DContour& c : StrList[s].cpolyg)
            all.insert(all.end(), c.pVertices.begin(), c.pVertices.end());
    return all;
}

void TStrucVolume::SaveContours() {
    if (StrList[0].npolyg() == 0) return;
    const std::vector<T3DFPoint> all = ContourVertices();
    if (!WriteBufferToFile(FileWithExt(*this, ".con"), all.data(), all.size() * sizeof(T3DFPoint)))
        Error = 42;
}

uint64_t TStrucVolume::ContourVertexCount() const {
    const int32_t n = std::clamp<int32_t>(StrCount, 0, limits::MaxStructures);
    uint64_t total = 0;
    for (int32_t s = 0; s < n; ++s)
        for (const T2DContour& c : StrList[s].cpolyg)
            total += static_cast<uint64_t>(std::max(0, c.nVertices));
    return total;
}

int32_t TStrucVolume::CheckContours(std::string* why) const {
    if (StrList[0].npolyg() == 0) return -1;
    const uint64_t total = ContourVertexCount();
    const fs::path file = FileWithExt(*this, ".con");
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // The file holds exactly the vertices the descriptor counts: another size
    // means that one of the two was cut.
    if (ec || size != total * sizeof(T3DFPoint)) {
        if (why)
            *why = ec ? "Error: The structure contour file cannot be read: " + file.string() + " (" + ec.message() + ")"
                      : "Error: The structure contour file is damaged: " + file.string() + ": it holds " +
                            std::to_string(size) + " bytes, the structure file " + FileWithExt(*this, ".sth").string() +
                            " counts " + std::to_string(total) + " vertices (" +
                            std::to_string(total * sizeof(T3DFPoint)) + " bytes)";
        return 41;
    }
    if (!UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)).valid()) {
        if (why) *why = "Error: The structure contour file cannot be read: " + file.string();
        return 41;
    }
    return 0;
}

void TStrucVolume::LoadContours() {
    auto cleanUp = [this](int32_t code) {
        FreeContours();
        Error = code;
    };
    std::string why;
    if (const int32_t code = CheckContours(&why); code != 0) {
        cleanUp(code);
        if (!why.empty()) SetErrorText(why);
        return;
    }
    const uint64_t total = ContourVertexCount();
    const fs::path file = FileWithExt(*this, ".con");
    std::vector<T3DFPoint> all;
    try {
        all.resize(total);
    } catch (const std::bad_alloc&) {
        cleanUp(41);
        return;
    }
    if (total > 0 && !ReadBufferFromFile(file, all.data(), total * sizeof(T3DFPoint))) {
        cleanUp(41);
        SetErrorText("Error: The structure contour file cannot be read: " + file.string());
        return;
    }
    size_t pos = 0;
    const int32_t n = std::clamp<int32_t>(StrCount, 0, limits::MaxStructures);
    for (int32_t s = 0; s < n; ++s)
        for (T2DContour& c : StrList[s].cpolyg) {
            c.pVertices.assign(all.begin() + pos, all.begin() + pos + c.nVertices);
            pos += c.nVertices;
        }
}

void TStrucVolume::SaveToFile() {
    Error = 0;
    // Descriptor, contours and masks replace the old files together or not at
    // all: a new descriptor beside old masks would describe another grid.
    std::string text;
    for (const auto& l : DescriptorLines()) {
        text += l;
        text += "\r\n";
    }
    const bool withContours = StrList[0].npolyg() > 0;
    const std::vector<T3DFPoint> vertices = withContours ? ContourVertices() : std::vector<T3DFPoint>{};
    const size_t bytes = static_cast<size_t>(std::max<int64_t>(0, SizeInBytes));
    StagedFile descriptor(FileWithExt(*this, ".sth")), contours(FileWithExt(*this, ".con")),
        masks(FileWithExt(*this, ".stb"));
    std::vector<StagedFile*> all{&descriptor, &masks};
    bool ok = descriptor.Open() && descriptor.Write(text);
    if (ok && withContours) {
        ok = contours.Open() && contours.Write(vertices.data(), vertices.size() * sizeof(T3DFPoint));
        all.push_back(&contours);
    }
    ok = ok && bytes <= data.byteSize() && masks.Open() && masks.Write(data.p(), bytes) && CommitAll(all);
    if (!ok) {
        Error = 103;
        ShowError();
    }
}

void TStrucVolume::LoadFromFile() {
    Error = 0;
    ErrorText.clear();
    std::error_code ec;
    if (!fs::is_regular_file(FileWithExt(*this, ".sth"), ec)) {
        Error = 104;
        return;
    }
    LoadDescriptor();
    if (Error != 0) {
        StrCount = 0;
        return;
    }
    // The three files are written together: contours that do not fit the
    // descriptor refuse the set as a damaged descriptor does.
    LoadContours();
    const int32_t contourCode = Error;
    if (contourCode != 0 && contourCode != -1) {
        StrCount = 0;
        return;
    }
    Error = 0;
    FreeBuffer();
    BytesPerVox = lbStruct;
    // Without their masks the structures read are of no use: none is kept.
    auto failMasks = [this](int32_t code) {
        FreeBuffer();
        StrCount = 0;
        FreeContours();
        Error = code;
    };
    const fs::path masksFile = FileWithExt(*this, ".stb");
    const auto size = fs::file_size(masksFile, ec);
    if (ec || size < static_cast<uint64_t>(SizeInBytes)) {
        failMasks(104);
        SetErrorText(ec ? "Error: The structure mask file cannot be read: " + masksFile.string() + " (" + ec.message() + ")"
                       : "Error: The structure mask file is damaged: " + masksFile.string() + ": it holds " +
                             std::to_string(size) + " bytes, the structure file counts " +
                             std::to_string(SizeInBytes));
        return;
    }
    if (!AllocateBuffer()) {
        failMasks(1);
        return;
    }
    if (!ReadBufferFromFile(masksFile, data.p(), static_cast<size_t>(SizeInBytes))) {
        failMasks(104);
        SetErrorText("Error: The structure mask file cannot be read: " + masksFile.string());
        return;
    }
    if (xMax == xMin || yMax == yMin || zMax == zMin) {
        Error = 100;
        return;
    }
    GridFromBounds(true);
    if (contourCode == -1) CreateContoursFromMasks(-1);
}

bool TStrucVolume::ChangePath(const std::string& newPath, const std::string& nfName) {
    LoadFromFile();
    if (Error != 0) return false;
    Path = newPath;
    FileName = nfName;
    SaveToFile();
    return Error == 0;
}

} // namespace voren
