#pragma once

#include "Model/SQLValue.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velm {

// How one SQL engine writes names, literals and the pieces of a table browse. Each engine has one,
// in its own folder, made from the session's state where that changes the text (a PostgreSQL server's
// standard_conforming_strings, a MySQL session's backslash mode), so the adapter, the filter builder
// and the filter bar's preview write the same SQL.
class SQLDialect {
public:
    // Where a LIKE pattern lets the typed text stand.
    enum class LikePlace { anywhere, start, end };

    virtual ~SQLDialect() = default;

    // A delimited identifier, whatever characters the name holds.
    virtual std::string quoteIdentifier(std::string_view name) const = 0;
    // Schema and name each quoted and joined by "."; the name alone when the schema is empty.
    virtual std::string qualifiedName(std::string_view schema, std::string_view name) const;
    // A string literal that ends where it should under the session's rules.
    virtual std::string textLiteral(std::string_view text) const = 0;
    // A literal for a value: decimal integers, shortest round-trip reals, text literals, X'..' blobs, NULL.
    virtual std::string valueLiteral(const SQLValue& value) const;
    // The column's value as text, for comparing it with a typed text or matching a pattern.
    virtual std::string castToText(std::string_view quotedColumn) const = 0;
    // Whether a column of `columnType` (as the catalogue names it; empty when unknown) holds text, so a
    // typed value is compared with it as text even where it reads as a number: "007" must not find '7'.
    virtual bool holdsText(std::string_view columnType) const;
    // Whether the server reads a typed text compared with a column of `columnType` as a value of that
    // type (a date, say), so the column is compared as itself and the text without its outer blanks.
    virtual bool readsTextAsColumnType(std::string_view columnType) const;
    // The operand a typed text is compared with, for a column of `columnType` (empty when unknown):
    // the column itself where it holds text or the server reads the text as the column's type, else
    // the column cast to text.
    virtual std::string comparedWithText(std::string_view quotedColumn, std::string_view columnType) const;
    // The aggregate that counts a table's rows, of a type wide enough for any table.
    virtual std::string rowCount() const { return "COUNT(*)"; }
    // "subject LIKE pattern", matching `text` literally at `place`.
    std::string likeCondition(std::string_view subject, std::string_view text, LikePlace place) const;
    // The pattern (unquoted) that matches `text` literally at `place`: every character the engine's
    // LIKE gives a meaning is escaped, and "%" added where other text may stand.
    std::string likePattern(std::string_view text, LikePlace place) const;
    // The ESCAPE clause naming the pattern's escape character, with a leading space; empty where the
    // engine's LIKE takes a backslash as escape anyway.
    virtual std::string likeEscapeClause() const;
    virtual std::string nullTest(std::string_view quotedColumn, bool isNull) const;
    // The clause that keeps `limit` rows after skipping `offset`, with a leading space.
    virtual std::string pagingClause(std::int64_t limit, std::int64_t offset) const;
    // Whether typed values are bound as parameters ("?") instead of written as literals.
    virtual bool bindsValues() const { return false; }

protected:
    // The text with "\", "%" and "_" escaped by a backslash.
    virtual std::string escapedLikeText(std::string_view text) const;
    // Whether the type's name, in lower case and without its arguments ("character varying(20)" is
    // "character varying"), is one of `names` (given in lower case).
    static bool isTypeNamed(std::string_view columnType, std::initializer_list<std::string_view> names);
};

} // namespace velm
