#pragma once

#include "Base/RawEnum.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// One coloured stretch of SQL text. It holds no copy of the text: its text is the caller's text
// from `location` for `length` UTF-16 code units (the units QString counts). At 8 bytes a span, a
// list of them stays smaller than the script it colours.
struct SQLSpan {
    enum class Kind : std::uint8_t { keyword, string, number, comment, plain };

    // A token longer than this (a string or comment of 16 million units) comes as several spans
    // of its kind, one after the other.
    static constexpr std::uint32_t maxLength = (1u << 24) - 1;

    std::uint32_t location = 0;
    std::uint32_t length : 24 = 0;
    Kind kind : 8 = Kind::plain;

    std::uint32_t end() const { return location + length; }

    friend bool operator==(const SQLSpan&, const SQLSpan&) = default;
};

template <> struct RawEnumTraits<SQLSpan::Kind> {
    using K = SQLSpan::Kind;
    static constexpr std::array<std::pair<K, std::string_view>, 5> cases{{
        {K::keyword, "keyword"},
        {K::string, "string"},
        {K::number, "number"},
        {K::comment, "comment"},
        {K::plain, "plain"},
    }};
};

struct SQLHighlight {
    SQLHighlight() = delete;

    // Every token of the UTF-8 text but white space, in order, as spans for colouring. Spans stop
    // where the UTF-16 length of the text passes 2^32 - 1 units, far beyond what an editor holds.
    static std::vector<SQLSpan> spans(std::string_view text);

    // One line of a longer text, coloured on its own as the whole text would colour it, so that an
    // editor re-colours only the lines an edit reaches.
    struct Line {
        std::vector<SQLSpan> spans; // UTF-16 offsets into the line
        // What runs on into the next line: empty, or the opening of the comment or string still
        // open at the line's end ("/*", "'" or a dollar quote such as "$body$").
        std::string runsOn;
    };
    // `line` holds no line break; `runningOn` is the previous line's `runsOn` (empty for the first).
    static Line line(std::string_view line, std::string_view runningOn);
};

} // namespace velm
