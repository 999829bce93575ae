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

// Appends a token's span (or spans, when it is longer than one span holds).
void addSpans(std::vector<SQLSpan>& spans, std::uint64_t at, std::uint64_t length, SQLSpan::Kind kind) {
    for (std::uint64_t left = length; left > 0;) {
        const std::uint64_t part = std::min<std::uint64_t>(left, SQLSpan::maxLength);
        spans.push_back(SQLSpan{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(part), kind});
        at += part;
        left -= part;
    }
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
        if (piece->kind != SQLToken::Kind::whitespace)
            addSpans(spans, location, length, spanKind(piece->kind));
        location += length;
    }
    if (spans.capacity() - spans.size() > spans.size() / 4 + 16)
        spans.shrink_to_fit();
    return spans;
}

SQLHighlight::Line SQLHighlight::line(std::string_view line, std::string_view runningOn) {
    // The line is scanned after what runs on into it and a line break, and followed by a line break,
    // as it stands in the whole text: what the scanner finds in the line is then what it finds there.
    // A token still open at the end takes the last line break in; that is what runs on.
    std::string text;
    text.reserve(runningOn.size() + line.size() + 2);
    text.append(runningOn);
    text += '\n';
    text.append(line);
    text += '\n';
    const auto before = static_cast<std::uint64_t>(detail::utf16Length(runningOn)) + 1;
    const auto lineLength = static_cast<std::uint64_t>(detail::utf16Length(line));
    Line result;
    detail::SQLScanner scanner(text);
    std::uint64_t location = 0;
    while (auto piece = scanner.next()) {
        const std::string_view token = std::string_view(text).substr(piece->begin, piece->end - piece->begin);
        const auto length = static_cast<std::uint64_t>(detail::utf16Length(token));
        if (piece->kind != SQLToken::Kind::whitespace) {
            const std::uint64_t from = std::max(location, before) - before;
            const std::uint64_t to = std::min(location + length - before, lineLength);
            if (to > std::numeric_limits<std::uint32_t>::max())
                break; // as far as spans reach, as in the whole text
            if (to > from)
                addSpans(result.spans, from, to - from, spanKind(piece->kind));
            if (piece->end == text.size()) {
                if (token.starts_with("/*"))
                    result.runsOn = "/*";
                else if (token.starts_with("$"))
                    result.runsOn = std::string(token.substr(0, token.find('$', 1) + 1));
                else
                    result.runsOn = std::string(token.substr(0, 1));
            }
        }
        location += length;
    }
    return result;
}

} // namespace velm
