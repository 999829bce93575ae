#pragma once

#include "Model/QueryPage.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// The first words of statements that only read. SQLScript::isReadOnly and the adapters that
// classify statements themselves compare against this one list.
inline constexpr std::array<std::string_view, 7> readOnlyKeywords{"SELECT", "WITH",  "EXPLAIN", "SHOW",
                                                                  "TABLE",  "VALUES", "PRAGMA"};

// The pieces of `text` between separators (Unicode white space, line breaks included, and "("),
// empty pieces dropped, each as it stands (not upper-cased).
std::vector<std::string> keywordTokens(std::string_view text);

// Cuts a script into statements and tells which statements only read.
// The splitter knows quoted text (single or double quotes), line and block comments (nested),
// dollar-quoted bodies and the BEGIN ... END body of a SQLite trigger; backquotes, brackets and
// backslashes get no special treatment.
struct SQLScript {
    SQLScript() = delete;

    // The statements in order, each trimmed, without its terminating semicolon, never empty.
    // Comments stay inside the statement that holds them; a piece that holds nothing but comments
    // is no statement and is left out.
    static std::vector<std::string> statements(std::string_view script);

    // True when the statement's first word (upper-cased, after leading comments) is a read-only word
    // and the statement changes no data: a WITH that holds INSERT, UPDATE, DELETE or MERGE, an
    // EXPLAIN ANALYZE of a statement that is not read-only and a SELECT, VALUES or TABLE with INTO
    // all write, so they are not read-only.
    // A statement that holds a ";" is never read-only (see holdsSemicolon).
    static bool isReadOnly(std::string_view statement);

    // Each statement with its isReadOnly verdict, for adapters that judge statements by their text.
    static std::vector<StatementEffect> effects(std::string_view script);

    // Whether the statement still holds a ";" other than one that ends it. The ";" sits in what
    // some reading took for a quote, comment or body; a server that reads the text differently
    // (backslash escapes, another comment syntax) may run a second statement from it. No
    // read-only verdict, the splitter's or a library's, may stand for such a text.
    static bool holdsSemicolon(std::string_view statement);

    // The statement from its first word on: leading white space, "--" line comments and "/* */"
    // block comments dropped. A block comment that holds another "/*" (nesting differs between
    // engines) or starts "/*!", "/*M!" or "/*+" (text MySQL and MariaDB run or read as hints) is
    // kept: the statement is judged from there.
    static std::string_view withoutLeadingComments(std::string_view statement);

    // Whether any word of the statement (letters, digits, "_" and "$", compared in upper case) is
    // one of `upperWords`. Quotes and comments are not skipped: a name that is only quoted costs
    // a question, while a lexer misreading one dialect could hide a word that acts.
    static bool mentionsWord(std::string_view statement, std::initializer_list<std::string_view> upperWords);

    // The dollar-quote delimiter ("$$", "$body$") that starts at byte `position`, or none.
    static std::optional<std::string> dollarTag(std::size_t position, std::string_view text);
};

} // namespace velm
