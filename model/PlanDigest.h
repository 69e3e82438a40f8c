#pragma once
// A plan in brief, for telling whether results still belong to it: digests
// (128 bits) of the linac's text lines that results depend on, every line of
// its text but the linked phase space (a result, not a set-up) and the
// fields' run status; one of all of them and one of the upper linac's (model,
// mode, nominal energy, primary beam). Plans of the same lines have the same
// digests; plans of other lines, in practice, other digests.
#include "model/Machine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace voren {

struct TPlanDigest {
    std::array<uint64_t, 2> Plan{};
    std::array<uint64_t, 2> UpperHead{};
    bool operator==(const TPlanDigest&) const = default;
};

TPlanDigest DigestOfPlan(const TMachine& linac);
// For tests: how many times DigestOfPlan has made a linac's text to digest it.
uint64_t PlanTextsDigested();

// Digests the linac's lines as a text goes by in parts of whole lines, each
// line ended by CR LF: the linac's own text (TMachine::Textify), or a project
// file's, of which only the linac's section counts (its "LINACname=" line to
// its "PLANFRACT=" line). How the text is cut into parts does not matter.
class PlanDigester {
public:
    enum class Text { Linac, Project };
    explicit PlanDigester(Text text);
    void Feed(std::string_view wholeLines);
    TPlanDigest Value() const;

private:
    // Two 64-bit lanes over a stream of bytes, taken in words of 8.
    class Stream {
    public:
        Stream(uint64_t a, uint64_t b) : a_(a), b_(b) {}
        void Add(std::string_view bytes);
        std::array<uint64_t, 2> Value() const;

    private:
        void Word(uint64_t w);
        uint64_t a_, b_, bytes_ = 0;
        uint64_t held_ = 0; // the bytes of a word begun, low bytes first
        std::size_t heldCount_ = 0;
    };
    enum class Part { Before, Head, Fields, After };
    void Head(std::string_view& text);
    void Fields(std::string_view& text);
    void Lines(std::string_view lines); // plan lines without a run status

    Part part_;
    bool project_;
    Stream plan_{0x243F6A8885A308D3ull, 0x13198A2E03707344ull};
    Stream upper_{0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
};

} // namespace voren
