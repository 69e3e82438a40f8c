#pragma once
// The DICOM data element ("dicomVR"): reads the next element of a file
// (tag, value representation, length, value), converts values, and writes
// elements. Little endian only; explicit or implicit VR is decided per
// element from the two bytes after the tag, with the "fourth implicit element
// in a row" latch. Sequences are reported in the element stream (items and
// delimiters as "SQTAG") and the reader tracks their nesting, so every element
// knows its depth and its enclosing sequence.
#include "geometry/DicomFileCache.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voren::dicom {

inline constexpr int kMaxUidComponents = 63;
// Sequences and items open at one time; deeper nesting is taken as a damaged file.
inline constexpr int kMaxNestingLevels = 64;

// A UID split at its dots (at most kMaxUidComponents components).
struct UID {
    std::vector<std::string> Parsed;
    int32_t nItems() const { return static_cast<int32_t>(Parsed.size()); }
    void clear() { Parsed.clear(); }
};

constexpr uint32_t Tag(uint16_t group, uint16_t element) {
    return (uint32_t{group} << 16) | element;
}

// Results of ReadElement below zero.
enum ReadError : int64_t {
    kReadEnd = -1,         // no tag could be read, or a length runs past the end of the file
    kReadCorrupt = -2,     // a damaged element (truncated header, odd or inconsistent length)
    kReadUnsupported = -3, // encapsulated (compressed) pixel data
};

// A backslash-separated list of decimal strings: only + - . 0-9 E e are kept,
// each part converts as its longest leading decimal number (0 when none);
// there is always one value more than backslashes.
std::vector<double> ParseDecimalList(std::string_view text);

// True for the value representations the reader knows.
bool IsKnownVR(std::string_view vr);
// True for the VRs with the long explicit form (two reserved bytes, 32-bit length).
bool IsLongVR(std::string_view vr);
// True for the text VRs written from valueText.
bool IsTextVR(std::string_view vr);

class dicomVR {
public:
    explicit dicomVR(ByteReader& fc);

    // Reads the next element at the file position. Result: the length; 0 for
    // items, delimiters and undefined lengths; a negative ReadError on failure.
    int64_t ReadElement();
    // Writes the element described by the fields; the length written, 0 for
    // items and delimiters, -1 when the tag cannot be written.
    int64_t WriteElement();

    void SetDescription(std::string_view dStr, uint32_t color) {
        Dption = dStr;
        cColor = color;
    }

    // Converters on the value bytes (see the .cpp for the exact rules).
    void AsText(std::string& vStr) const;
    std::string AsText() const {
        std::string s;
        AsText(s);
        return s;
    }
    // The value as the element report shows it: text VRs as AsText; tags (AT)
    // as "(gggg,eeee)"; binary numbers (US, SS, UL, SL, FL, FD) as decimals;
    // both at most 16 values joined by "\" (then "\..."); other binary
    // values (OB, OW, UN, ...) as nothing (the length stands before it).
    std::string ReportText() const;
    void AsPN(std::string& fStr, std::string& lStr) const;
    uint16_t AsUS() const;
    uint32_t AsUL() const;
    std::vector<double> AsDS() const;
    int32_t AsIS() const;
    std::vector<int32_t> AsISn() const;
    int32_t ParseUID(UID& theUID) const;

    // Nesting of the element just read.
    int32_t depth() const { return depth_; }
    // Tag of the innermost enclosing sequence, 0 at the top level.
    uint32_t parentSequence() const { return parentSeq_; }
    // True when the element just read had the undefined length FFFFFFFF.
    bool undefinedLength() const { return undefined_; }
    // True when the element just read opened a sequence (its items follow).
    bool startsSequence() const { return startsSeq_; }
    uint32_t tag() const { return Tag(group, element); }

    uint16_t group = 0;
    uint16_t element = 0;
    std::string Dption;
    std::string vrType;
    ByteBuffer vrData;
    int64_t size = 0;
    bool IsLE = true;
    uint32_t cColor = 0;
    bool Implicit = false;
    int32_t impCount = 0;
    uint16_t value16 = 0;
    uint32_t value32 = 0;
    std::string valueText;

private:
    struct Level {
        uint32_t tag;        // the sequence tag (items: their sequence's tag)
        int64_t end;         // first position after a defined length, -1 when undefined
        bool item;           // an item (else a sequence)
        bool implicitInside; // content of an explicit UN of undefined length: implicit VR
        bool savedImplicit;
        int32_t savedImpCount;
    };
    bool ReadTag();
    bool WriteTag();
    int64_t closeFinishedLevels();
    bool pushSequence(int64_t length, bool implicitInside);
    void popLevel();
    bool insideImplicitUN() const;
    std::string_view textOf(std::string_view s) const;
    int32_t sequenceDepth() const;

    ByteReader& fc_;
    std::vector<Level> levels_;
    int32_t depth_ = 0;
    uint32_t parentSeq_ = 0;
    bool undefined_ = false;
    bool startsSeq_ = false;
};

} // namespace voren::dicom
