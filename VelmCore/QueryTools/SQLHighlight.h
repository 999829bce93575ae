#pragma once

#include "Base/RawEnum.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// One coloured stretch of SQL text; location and length count UTF-16 code units, as the editors do.
struct SQLSpan {
    enum class Kind { keyword, string, number, comment, plain };

    Kind kind = Kind::plain;
    std::string text;
    std::int64_t location = 0;
    std::int64_t length = 0;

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

    // Every token of the text but white space, in order, as spans for colouring.
    static std::vector<SQLSpan> spans(std::string_view text);
};

} // namespace velm
