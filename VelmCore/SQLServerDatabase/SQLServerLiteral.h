#pragma once

#include "Model/SQLValue.h"

#include <string>
#include <string_view>

namespace velm {

// T-SQL literals and delimited identifiers. Every text from outside that joins SQL text goes through
// here, so nothing it holds can end the literal or the name it is written in.
struct SQLServerLiteral {
    SQLServerLiteral() = delete;

    // A Unicode string literal: N'...' with every single quote doubled. A text with a backslash right
    // before a line break becomes a parenthesised join of such literals, so the server keeps both.
    static std::string text(std::string_view text);
    // A delimited identifier: [...] with every closing bracket doubled.
    static std::string bracket(std::string_view name);
    // `text` as a LIKE pattern that matches it literally with ESCAPE '\\': a backslash before each
    // character T-SQL's LIKE gives a meaning: % and _, [ (which opens a character set), and the
    // backslash itself. ] and ^ mean something only inside a set, which no longer opens.
    static std::string likeEscaped(std::string_view text);
    // [schema].[table], or [table] alone for an empty schema.
    static std::string qualified(std::string_view schema, std::string_view table);

    // The literal a value is written as in an UPDATE: decimal integers, reals as their shortest
    // round-trip text, N'...' texts, 0x... blobs and NULL. A real that is not a finite number has no
    // T-SQL literal and throws VelmError.
    static std::string value(const SQLValue& value);
};

} // namespace velm
