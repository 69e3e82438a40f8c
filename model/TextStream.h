#pragma once
// Text-streamed model objects and the line list they write to and read from.
// Every line is "key=value": the key is the text before the first "=", the
// value the rest. The model readers take the lines in the order written and
// check each line's key whole (At, Expect...): a line of another key, or a
// value that does not convert, fails the read at its line (Failure). The
// positional readers (GetNextValue, KeyIs) remain for other line lists.
#include "model/TextFile.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

enum StreamTypes : int32_t { stInteger = 0, stFloat = 1, stText = 2 };

class TStreamedList {
public:
    TStreamedList() = default;
    explicit TStreamedList(std::vector<std::string> lines) : Strings(std::move(lines)) {}

    std::vector<std::string> Strings; // one line each, without line ends

    int32_t IValue = 0;      // last integer converted by GetNextValue
    double FValue = 0.0;     // last float converted
    std::string SValue;      // last text value read
    std::string SKey;        // key of the last line read by GetNextValue
    int32_t StreamIndex = 0; // index of the next line to read

    // The list of lines.
    int32_t Count() const { return static_cast<int32_t>(reading_ ? spans_.size() : Strings.size()); }
    void Add(std::string line) {
        if (reading_) TakeReadLines();
        if (sink_) {
            sink_->append(line);
            sink_->append("\r\n");
            if (drain_ && sink_->size() >= drainBytes_) Drain();
        } else {
            Strings.push_back(std::move(line));
        }
    }
    // The same for a line built in a buffer the caller reuses.
    void AddLine(std::string_view line) {
        if (reading_) TakeReadLines();
        if (sink_) {
            sink_->append(line);
            sink_->append("\r\n");
            if (drain_ && sink_->size() >= drainBytes_) Drain();
        } else {
            Strings.emplace_back(line);
        }
    }
    void Clear() {
        EndReading();
        Strings.clear();
        if (sink_) sink_->clear();
    }
    // Room for about `lines` lines of `bytesPerLine` bytes.
    void Reserve(std::size_t lines, std::size_t bytesPerLine) {
        if (reading_) TakeReadLines();
        if (sink_)
            sink_->reserve(lines * (bytesPerLine + 2));
        else
            Strings.reserve(lines);
    }
    // While a sink is set, added lines go to the end of `text`, each followed by
    // CR LF (the file's own form), instead of into Strings: a file is then made
    // in one buffer without a string per line. nullptr ends it.
    void SetTextSink(std::string* text) {
        sink_ = text;
        drain_ = nullptr;
    }
    // The same, handing the text to `drain` whenever it holds `bytes` bytes
    // or more (the text is emptied after each call; the last part stays for
    // the caller): a file is written while it is made.
    using DrainFn = void (*)(void* context, std::string& text);
    void SetTextSink(std::string* text, std::size_t bytes, DrainFn drain, void* context) {
        sink_ = text;
        drainBytes_ = bytes;
        drain_ = drain;
        drainContext_ = context;
    }
    // Line i (of Strings, or of the text ReadFromFile read).
    std::string_view operator[](std::size_t i) const {
        return reading_ ? std::string_view(text_).substr(spans_[i].offset, spans_[i].length)
                        : std::string_view(Strings[i]);
    }

    // Reads the lines of a text file (LF, CR LF or CR; BOM; Windows-1252).
    // False (list emptied, `error` set) when it cannot be read. The cursor is reset.
    bool LoadFromFile(const std::filesystem::path& file, std::string* error = nullptr);
    // The same for reading through the cursor only (GetNextValue, KeyIs, …):
    // the lines stay in one buffer, Strings stays empty, no string per line.
    // Adding a line first moves the lines read into Strings.
    bool ReadFromFile(const std::filesystem::path& file, std::string* error = nullptr);
    // Writes the lines with CR LF line ends through a temporary file; false with `error` on failure.
    bool SaveToFile(const std::filesystem::path& file, std::string* error = nullptr) const;

    // The value part of `Text`: after the first "=", empty without one.
    static std::string GetValueText(std::string_view Text);
    // The key of the line at the cursor (empty past the end); the cursor does not move.
    std::string GetKey() const;
    // True when the key of the line at the cursor is not empty and occurs inside
    // `key` (the line's key is looked for in the wanted key, not the other way).
    bool KeyIs(std::string_view key) const;

    // Convert the value of line `index`. False for an index outside the list
    // and when the text does not convert; `Value` is then left unchanged.
    bool GetIValue(int32_t index, int32_t& Value) const;
    bool GetFValue(int32_t index, double& Value) const;
    bool GetSValue(int32_t index, std::string& Value) const;

    // Reads the line at the cursor into SKey and IValue, FValue or SValue and
    // moves the cursor on by one in every case. False when the value does not
    // convert (the value field keeps its previous content), for an unknown
    // kind, and at a cursor outside the list (then SKey is empty).
    bool GetNextValue(int32_t ValType);
    // When the key of the line at the cursor is exactly `key` (which holds no
    // "="): its value into FValue as GetNextValue converts it (FValue kept when
    // it does not convert), the cursor moved on, true. Otherwise false and
    // nothing changes. SKey is left as it was.
    bool NextFloatOfKey(std::string_view key);

    // ---- keyed reading: every line read must carry the key its reader expects
    // (the key matched whole), and every value must convert. The first
    // failure is kept with its line; the readers then return false.
    struct ReadFailure {
        int32_t Line = -1; // 0-based index of the failing line; Count() when the lines ended
        std::string Text;  // what was wrong, e.g. "SEGMENT(2)active" expected, found "SEGMENT(1)EABD0"
        bool Incomplete = false; // the lines end before the reader did (Text: "it ends at line n ...")
    };
    ReadFailure Failure;
    bool Failed() const { return Failure.Line >= 0; }
    // Records a failure at line `index` (the first one recorded stays); false.
    bool Fail(int32_t index, std::string what, bool incomplete = false);
    // True when the line at the cursor has exactly the key `key` (an optional line is present).
    bool At(std::string_view key) const;
    // The line at the cursor must have the key `key`; its value is converted
    // into `v` and the cursor moves on. False (and `v` unchanged) otherwise.
    bool ExpectText(std::string_view key, std::string& v);
    bool ExpectInt(std::string_view key, int32_t& v);
    // An unsigned 32-bit value; a negative 32-bit value is taken modulo 2^32, as it always was read.
    bool ExpectUInt32(std::string_view key, uint32_t& v);
    bool ExpectFloat(std::string_view key, double& v);
    // A flag written as one of two words: `yes` gives true, `no` false, any other text fails.
    bool ExpectFlag(std::string_view key, std::string_view yes, std::string_view no, bool& v);
    // The line at the cursor must be exactly `line` (a line without a key); the cursor moves on.
    bool ExpectLine(std::string_view line);

    void ResetIndex() { StreamIndex = 0; }
    // Moves the cursor by n lines (n may be negative).
    void SkipNLines(int32_t n);

private:
    // The value of the line at the cursor when its key is `key` (a failure recorded otherwise).
    bool KeyedValue(std::string_view key, std::string_view& value);
    bool BadValue(std::string_view key, std::string_view value, std::string_view kind);
    // The cursor is outside the lines where `wanted` should be.
    bool LinesEnd(std::string_view wanted);
    // Line `index`; false outside the list.
    bool LineAt(int64_t index, std::string_view& line) const;
    // Ends reading from the buffer of ReadFromFile: its lines become Strings.
    void TakeReadLines();
    void EndReading();

private:
    void Drain() {
        drain_(drainContext_, *sink_);
        sink_->clear();
    }

    std::string* sink_ = nullptr;
    std::size_t drainBytes_ = 0;
    DrainFn drain_ = nullptr;
    void* drainContext_ = nullptr;
    // The text ReadFromFile read and where its lines lie; used while reading_.
    bool reading_ = false;
    std::string text_;
    std::vector<LineSpan> spans_;
};

// Base of every persistent model object: copy from another object of the same
// class, write as lines, read back from lines, reset to defaults. Parts that
// are written under a field number (jaws, MLC, cones, applicators) have their
// own numbered operations and do not derive from this class for their text.
class TTextStream {
public:
    explicit TTextStream(TTextStream* AClass = nullptr) : Ancestor(AClass) {}
    virtual ~TTextStream() = default;

    // The owning model object (not owned; null for a project).
    TTextStream* Ancestor = nullptr;

    // Deep copy of the persistent content of NewObj (an object of the same class).
    virtual void Assign(const TTextStream& NewObj) = 0;
    // Appends this object's lines.
    virtual void Textify(TStreamedList& Lines) const = 0;
    // Consumes this object's lines from the cursor; true when the object was read.
    virtual bool BuildFromText(TStreamedList& Lines) = 0;
    virtual void SetDefaults() = 0;

protected:
    TTextStream(const TTextStream&) = default;
    TTextStream& operator=(const TTextStream&) = default;
};

} // namespace voren
