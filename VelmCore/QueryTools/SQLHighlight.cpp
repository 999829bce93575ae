#include "QueryTools/SQLHighlight.h"

#include "QueryTools/SQLToken.h"

#include <algorithm>
#include <limits>

namespace velm {
namespace {

SQLSpan::Kind spanKind(SQLToken::Kind kind) {
    switch (kind) {
    case SQLToken::Kind::keyword:
        return SQLSpan::Kind::keyword;
    case SQLToken::Kind::string:
        return SQLSpan::Kind::string;
    case SQLToken::Kind::number:
        return SQLSpan::Kind::number;
    case SQLToken::Kind::comment:
        return SQLSpan::Kind::comment;
    case SQLToken::Kind::plain:
    case SQLToken::Kind::whitespace:
        break;
    }
    return SQLSpan::Kind::plain;
}

} // namespace

static_assert(sizeof(SQLSpan) == 8, "a span list must stay a few times smaller than its text");

std::vector<SQLSpan> SQLHighlight::spans(std::string_view text) {
    // SQL has about one span for every four or five bytes; the list grows past the guess when a
    // text is denser and gives back what a sparser one leaves unused.
    std::vector<SQLSpan> spans;
    spans.reserve(text.size() / 4 + 16);
    detail::SQLScanner scanner(text);
    std::uint64_t location = 0;
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    while (auto piece = scanner.next()) {
        const std::uint64_t length = static_cast<std::uint64_t>(
            detail::utf16Length(text.substr(piece->begin, piece->end - piece->begin)));
        if (location + length > limit)
            break;
        if (piece->kind != SQLToken::Kind::whitespace) {
            const SQLSpan::Kind kind = spanKind(piece->kind);
            std::uint64_t at = location;
            for (std::uint64_t left = length; left > 0;) {
                const std::uint64_t part = std::min<std::uint64_t>(left, SQLSpan::maxLength);
                spans.push_back(SQLSpan{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(part), kind});
                at += part;
                left -= part;
            }
        }
        location += length;
    }
    if (spans.capacity() - spans.size() > spans.size() / 4 + 16)
        spans.shrink_to_fit();
    return spans;
}

} // namespace velm
