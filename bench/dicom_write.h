#pragma once
// Little-endian explicit-VR DICOM elements for the benchmarks' generated series.
#include <cstdint>
#include <string>

namespace benchdicom {

inline void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// One element; odd values are padded (UI with a zero byte, others with a blank).
inline std::string el(uint16_t g, uint16_t e, const char* vr, std::string value) {
    const std::string v(vr);
    if (value.size() & 1) value.push_back(v == "UI" ? '\0' : ' ');
    std::string s;
    put16(s, g);
    put16(s, e);
    s += v;
    if (v == "OB" || v == "OW" || v == "SQ" || v == "UN" || v == "UT") {
        put16(s, 0);
        put32(s, static_cast<uint32_t>(value.size()));
    } else {
        put16(s, static_cast<uint32_t>(value.size()));
    }
    return s + value;
}
inline std::string us(uint16_t v) {
    std::string s;
    put16(s, v);
    return s;
}

} // namespace benchdicom
