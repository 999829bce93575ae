#include "SQLServerDatabase/SQLServerLiteral.h"

#include "Base/HexDigit.h"
#include "Base/VelmError.h"

#include <cmath>
#include <vector>

namespace velm {
namespace {

std::string enclosed(std::string_view prefix, std::string_view text, char closing) {
    std::string out(prefix);
    out.reserve(prefix.size() + text.size() + 1);
    for (char c : text) {
        // Doubling the delimiter is the only escape T-SQL reads inside literals and delimited names.
        if (c == closing)
            out.push_back(c);
        out.push_back(c);
    }
    out.push_back(closing);
    return out;
}

} // namespace

std::string SQLServerLiteral::text(std::string_view text) {
    // Inside a string constant the server drops a backslash that ends a line together with the line
    // break. Such a text is written as literals cut after each of those backslashes and joined again;
    // the first is cast to nvarchar(max) so that the joined text is never cut at 4000 characters.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
            pieces.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (pieces.empty())
        return enclosed("N'", text, '\'');
    pieces.push_back(text.substr(start));
    std::string out = "(CAST(" + enclosed("N'", pieces.front(), '\'') + " AS nvarchar(max))";
    for (std::size_t i = 1; i < pieces.size(); ++i)
        out += " + " + enclosed("N'", pieces[i], '\'');
    return out + ")";
}

std::string SQLServerLiteral::bracket(std::string_view name) {
    return enclosed("[", name, ']');
}

std::string SQLServerLiteral::qualified(std::string_view schema, std::string_view table) {
    if (schema.empty())
        return bracket(table);
    return bracket(schema) + "." + bracket(table);
}

std::string SQLServerLiteral::value(const SQLValue& value) {
    switch (value.valueCase()) {
    case SQLValue::Case::integer:
        return std::to_string(value.integerValue());
    case SQLValue::Case::real:
        // "nan" and "inf" would read as column names.
        if (!std::isfinite(value.realValue()))
            throw VelmError::message("SQL Server cannot store the value " + value.displayText() + ".");
        return value.displayText();
    case SQLValue::Case::text:
        return text(value.textValue());
    case SQLValue::Case::blob: {
        std::string out = "0x";
        appendHex(out, value.blobValue(), HexCase::upper);
        return out;
    }
    case SQLValue::Case::null:
        break;
    }
    return "NULL";
}

std::string SQLServerLiteral::likeEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_' || c == '[')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace velm
