#include "model/TextStream.h"

#include "model/Format.h"
#include "model/TextFile.h"

#include <limits>

namespace voren {

namespace {
std::string_view KeyOf(std::string_view line) {
    const auto eq = line.find('=');
    return eq == std::string_view::npos ? std::string_view{} : line.substr(0, eq);
}
} // namespace

bool TStreamedList::LoadFromFile(const std::filesystem::path& file, std::string* error) {
    StreamIndex = 0;
    return ReadTextLines(file, Strings, error);
}

bool TStreamedList::SaveToFile(const std::filesystem::path& file, std::string* error) const {
    return SaveTextLines(file, Strings, LineEnd::CRLF, error);
}

std::string TStreamedList::GetValueText(std::string_view Text) {
    const auto eq = Text.find('=');
    return eq == std::string_view::npos ? std::string{} : std::string(Text.substr(eq + 1));
}

const std::string* TStreamedList::LineAt(int64_t index) const {
    if (index < 0 || index >= static_cast<int64_t>(Strings.size())) return nullptr;
    return &Strings[static_cast<std::size_t>(index)];
}

std::string TStreamedList::GetKey() const {
    const std::string* line = LineAt(StreamIndex);
    return line ? std::string(KeyOf(*line)) : std::string{};
}

bool TStreamedList::KeyIs(std::string_view key) const {
    const std::string* line = LineAt(StreamIndex);
    if (!line) return false;
    const std::string_view lineKey = KeyOf(*line);
    return !lineKey.empty() && key.find(lineKey) != std::string_view::npos;
}

bool TStreamedList::GetIValue(int32_t index, int32_t& Value) const {
    const std::string* line = LineAt(index);
    return line && ParseInt(GetValueText(*line), Value);
}

bool TStreamedList::GetFValue(int32_t index, double& Value) const {
    const std::string* line = LineAt(index);
    return line && ParseDouble(GetValueText(*line), Value);
}

bool TStreamedList::GetSValue(int32_t index, std::string& Value) const {
    const std::string* line = LineAt(index);
    if (!line) return false;
    Value = GetValueText(*line);
    return true;
}

bool TStreamedList::GetNextValue(int32_t ValType) {
    const std::string* line = LineAt(StreamIndex);
    SkipNLines(1);
    if (!line) {
        SKey.clear();
        return false;
    }
    // Key and value are converted in place: a large project has 400,000 lines.
    const std::string_view text(*line);
    const auto eq = text.find('=');
    const std::string_view key = eq == std::string_view::npos ? std::string_view{} : text.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : text.substr(eq + 1);
    SKey.assign(key);
    switch (ValType) {
    case stInteger:
        return ParseInt(value, IValue);
    case stFloat:
        return ParseDouble(value, FValue);
    case stText:
        SValue.assign(value);
        return true;
    default:
        return false;
    }
}

void TStreamedList::SkipNLines(int32_t n) {
    const int64_t next = static_cast<int64_t>(StreamIndex) + n;
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    StreamIndex = static_cast<int32_t>(next < lo ? lo : (next > hi ? hi : next));
}

} // namespace voren
