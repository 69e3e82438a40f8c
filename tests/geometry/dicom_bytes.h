#pragma once
// Builds little-endian DICOM byte streams by hand for the reader tests.
#include <cstdint>
#include <string>
#include <string_view>

namespace dtest {

inline void put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline bool longVR(std::string_view vr) {
    for (const char* l : {"OB", "OW", "OF", "SQ", "UT", "UN", "OD", "OL", "OV", "SV", "UV", "UC", "UR"})
        if (vr == l) return true;
    return false;
}
// Explicit VR element with the given raw length field (value appended as is).
inline std::string ex(uint16_t g, uint16_t e, std::string_view vr, std::string_view value, int64_t len = -1) {
    std::string s;
    put16(s, g);
    put16(s, e);
    s.append(vr);
    uint32_t l = len < 0 ? static_cast<uint32_t>(value.size()) : static_cast<uint32_t>(len);
    if (longVR(vr)) {
        put16(s, 0);
        put32(s, l);
    } else {
        put16(s, static_cast<uint16_t>(l));
    }
    s.append(value);
    return s;
}
// Implicit VR element.
inline std::string im(uint16_t g, uint16_t e, std::string_view value, int64_t len = -1) {
    std::string s;
    put16(s, g);
    put16(s, e);
    put32(s, len < 0 ? static_cast<uint32_t>(value.size()) : static_cast<uint32_t>(len));
    s.append(value);
    return s;
}
// Item, item delimiter, sequence delimiter.
inline std::string item(uint32_t len = 0xFFFFFFFFu) {
    std::string s;
    put16(s, 0xFFFE);
    put16(s, 0xE000);
    put32(s, len);
    return s;
}
inline std::string itemEnd() {
    std::string s;
    put16(s, 0xFFFE);
    put16(s, 0xE00D);
    put32(s, 0);
    return s;
}
inline std::string seqEnd() {
    std::string s;
    put16(s, 0xFFFE);
    put16(s, 0xE0DD);
    put32(s, 0);
    return s;
}
inline std::string u16(uint16_t v) {
    std::string s;
    put16(s, v);
    return s;
}
inline std::string u32(uint32_t v) {
    std::string s;
    put32(s, v);
    return s;
}
// Text with a zero byte appended.
inline std::string z(std::string_view s) {
    std::string r(s);
    r.push_back('\0');
    return r;
}
// 128 zero bytes, "DICM" and an explicit meta group naming the transfer syntax.
inline std::string preamble(std::string_view transferSyntax) {
    std::string ts(transferSyntax);
    if (ts.size() & 1) ts.push_back('\0');
    std::string body = ex(0x0002, 0x0010, "UI", ts);
    std::string s(128, '\0');
    s += "DICM";
    s += ex(0x0002, 0x0000, "UL", u32(static_cast<uint32_t>(body.size())));
    s += body;
    return s;
}

} // namespace dtest
