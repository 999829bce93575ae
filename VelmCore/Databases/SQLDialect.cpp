/*
 * Assembles SQL fragments from the three pieces every engine must supply: quoteIdentifier,
 * textLiteral and castToText. A LIKE test passes through two layers: likePattern escapes the
 * wildcards, then textLiteral quotes the finished pattern. An engine that overrides
 * escapedLikeText must keep likeEscapeClause in step with it, since the clause names the character
 * the pattern was escaped with.
 */
#include "Databases/SQLDialect.h"
#include "Base/HexDigit.h"
#include "Base/Unicode.h"

#include <algorithm>

namespace velm {

std::string SQLDialect::qualifiedName(std::string_view schema, std::string_view name) const {
    if (schema.empty())
        return quoteIdentifier(name);
    return quoteIdentifier(schema) + "." + quoteIdentifier(name);
}

std::string SQLDialect::valueLiteral(const SQLValue& value) const {
    switch (value.valueCase()) {
    case SQLValue::Case::integer:
        return std::to_string(value.integerValue());
    case SQLValue::Case::real:
        return value.displayText();
    case SQLValue::Case::text:
        return textLiteral(value.textValue());
    case SQLValue::Case::blob: {
        std::string out = "X'";
        appendHex(out, value.blobValue(), HexCase::upper);
        return out + "'";
    }
    case SQLValue::Case::null:
        break;
    }
    return "NULL";
}

// With this and readsTextAsColumnType both false, comparedWithText casts every column, whatever
// its type.
bool SQLDialect::holdsText(std::string_view) const { return false; }

bool SQLDialect::readsTextAsColumnType(std::string_view) const { return false; }

// A text column compared as itself keeps its own rules, as in the engine's client: its collation (a
// cast takes the connection's), its blank padding (a cast drops it), its index.
std::string SQLDialect::comparedWithText(std::string_view quotedColumn, std::string_view columnType) const {
    if (holdsText(columnType) || readsTextAsColumnType(columnType))
        return std::string(quotedColumn);
    return castToText(quotedColumn);
}

std::string SQLDialect::likeCondition(std::string_view subject, std::string_view text, LikePlace place) const {
    return std::string(subject) + " LIKE " + textLiteral(likePattern(text, place)) + likeEscapeClause();
}

std::string SQLDialect::likePattern(std::string_view text, LikePlace place) const {
    // Escaping comes before the outer "%" are added, or they would be escaped too: "50%" placed
    // anywhere becomes "%50\%%", at the start "50\%%", at the end "%50\%".
    std::string pattern = escapedLikeText(text);
    if (place != LikePlace::start)
        pattern.insert(0, "%");
    if (place != LikePlace::end)
        pattern += "%";
    return pattern;
}

std::string SQLDialect::nullTest(std::string_view quotedColumn, bool isNull) const {
    return std::string(quotedColumn) + (isNull ? " IS NULL" : " IS NOT NULL");
}

std::string SQLDialect::pagingClause(std::int64_t limit, std::int64_t offset) const {
    return " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
}

std::string SQLDialect::escapedLikeText(std::string_view text) const {
    std::string out;
    out.reserve(text.size() + 4);
    // Going byte by byte is sound in UTF-8, where no byte of a multi-byte character equals one of
    // these three.
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool SQLDialect::isTypeNamed(std::string_view columnType, std::initializer_list<std::string_view> names) {
    // Without a "(" find gives npos and substr keeps the whole name. Trimming follows the cut, so
    // "VARCHAR (20)" becomes "varchar"; words after the arguments are lost as well.
    std::string name = unicode::lowercased(unicode::trimmed(columnType.substr(0, columnType.find('('))));
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string SQLDialect::likeEscapeClause() const {
    return " ESCAPE " + textLiteral("\\");
}

} // namespace velm
