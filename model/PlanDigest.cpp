#include "model/PlanDigest.h"

#include "model/TextStream.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <string>

namespace voren {

namespace {

uint64_t Finish(uint64_t k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return k;
}

constexpr std::string_view Eol = "\r\n";

// The first line of `text` with its line end (all of it without one).
std::string_view FirstLine(std::string_view text) {
    const std::size_t end = text.find(Eol);
    return end == std::string_view::npos ? text : text.substr(0, end + Eol.size());
}

// memmem's search, which skips through the text faster than a search for
// the needle's first character, ")" (one on every field line).
std::size_t Find(std::string_view text, std::string_view needle) {
    const void* at = ::memmem(text.data(), text.size(), needle.data(), needle.size());
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

// What the upper linac's results depend on.
bool IsUpperHeadLine(std::string_view l) {
    for (std::string_view key : {"LINACid=", "LINACmode=", "LINACenominal=", "BEAM"})
        if (l.starts_with(key)) return true;
    return false;
}

} // namespace

void PlanDigester::Stream::Word(uint64_t w) {
    a_ = std::rotl((a_ ^ w) * 0x9E3779B97F4A7C15ull, 31);
    b_ = std::rotl((b_ + w) * 0xC2B2AE3D27D4EB4Full, 29) ^ (b_ >> 17);
}

void PlanDigester::Stream::Add(std::string_view s) {
    bytes_ += s.size();
    const char* p = s.data();
    std::size_t left = s.size();
    while (heldCount_ > 0 && heldCount_ < 8 && left > 0) {
        held_ |= uint64_t{static_cast<unsigned char>(*p++)} << (8 * heldCount_++);
        --left;
    }
    if (heldCount_ == 8) {
        Word(held_);
        held_ = 0;
        heldCount_ = 0;
    }
    for (; left >= 8; p += 8, left -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        Word(w);
    }
    while (left > 0) {
        held_ |= uint64_t{static_cast<unsigned char>(*p++)} << (8 * heldCount_++);
        --left;
    }
}

std::array<uint64_t, 2> PlanDigester::Stream::Value() const {
    Stream s = *this;
    s.Word(s.held_ ^ 0xA5);
    s.Word(bytes_);
    return {Finish(s.a_ ^ Finish(bytes_)), Finish(s.b_ + Finish(~bytes_))};
}

PlanDigester::PlanDigester(Text text)
    : part_(text == Text::Project ? Part::Before : Part::Head), project_(text == Text::Project) {}

void PlanDigester::Lines(std::string_view lines) {
    // A field's run status is not set up by the user.
    constexpr std::string_view status = ")STAT=";
    for (std::size_t at; (at = Find(lines, status)) != std::string_view::npos;) {
        const std::size_t start = lines.rfind(Eol, at);
        const std::size_t begin = start == std::string_view::npos ? 0 : start + Eol.size();
        plan_.Add(lines.substr(0, begin));
        lines.remove_prefix(begin + FirstLine(lines.substr(begin)).size());
    }
    plan_.Add(lines);
}

// The lines before the fields, one by one, up to "AFIELD=".
void PlanDigester::Head(std::string_view& text) {
    while (!text.empty()) {
        if (text.starts_with("AFIELD=")) {
            part_ = Part::Fields;
            return;
        }
        const std::string_view l = FirstLine(text);
        text.remove_prefix(l.size());
        // The linked phase space names a result.
        if (l.starts_with("BEAMPSF=")) continue;
        plan_.Add(l);
        if (IsUpperHeadLine(l)) upper_.Add(l);
    }
}

// The fields and the plan's last lines, in large runs; a project's linac
// ends with its "PLANFRACT=" line.
void PlanDigester::Fields(std::string_view& text) {
    if (!project_) {
        Lines(text);
        text = {};
        return;
    }
    std::size_t last = text.starts_with("PLANFRACT=") ? 0 : Find(text, "\r\nPLANFRACT=");
    if (last == std::string_view::npos) {
        Lines(text);
        text = {};
        return;
    }
    if (last > 0) last += Eol.size();
    const std::size_t end = last + FirstLine(text.substr(last)).size();
    Lines(text.substr(0, end));
    text.remove_prefix(end);
    part_ = Part::After;
}

void PlanDigester::Feed(std::string_view text) {
    while (!text.empty()) {
        switch (part_) {
        case Part::Before: {
            const std::size_t at = text.starts_with("LINACname=") ? 0 : Find(text, "\r\nLINACname=");
            if (at == std::string_view::npos) return;
            text.remove_prefix(at == 0 ? 0 : at + Eol.size());
            part_ = Part::Head;
            break;
        }
        case Part::Head:
            Head(text);
            break;
        case Part::Fields:
            Fields(text);
            break;
        case Part::After:
            return;
        }
    }
}

TPlanDigest PlanDigester::Value() const {
    return TPlanDigest{plan_.Value(), upper_.Value()};
}

namespace {
std::atomic<uint64_t> textsDigested{0};
} // namespace

uint64_t PlanTextsDigested() {
    return textsDigested.load(std::memory_order_relaxed);
}

TPlanDigest DigestOfPlan(const TMachine& linac) {
    textsDigested.fetch_add(1, std::memory_order_relaxed);
    PlanDigester d(PlanDigester::Text::Linac);
    std::string text;
    TStreamedList lines;
    // The text in parts of 256 KiB of whole lines: no string per line.
    lines.SetTextSink(
        &text, std::size_t{1} << 18,
        [](void* digester, std::string& part) { static_cast<PlanDigester*>(digester)->Feed(part); }, &d);
    linac.Textify(lines);
    d.Feed(text);
    return d.Value();
}

} // namespace voren
