#include "QueryTools/SQLHighlight.h"

#include "QueryTools/SQLToken.h"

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

std::vector<SQLSpan> SQLHighlight::spans(std::string_view text) {
    // Drives the scanner directly so white space never becomes a string of its own.
    // Growing a vector of hundreds of thousands of spans costs more than scanning twice.
    std::vector<SQLSpan> spans;
    spans.reserve(detail::countTokens(text, false));
    detail::SQLScanner scanner(text);
    std::int64_t location = 0;
    while (auto piece = scanner.next()) {
        std::string_view part = text.substr(piece->begin, piece->end - piece->begin);
        std::int64_t length = detail::utf16Length(part);
        if (piece->kind != SQLToken::Kind::whitespace)
            spans.push_back(SQLSpan{spanKind(piece->kind), std::string(part), location, length});
        location += length;
    }
    return spans;
}

} // namespace velm
