#pragma once

#include "Model/RowPredicate.h"
#include "Model/SQLValue.h"

#include <string>
#include <vector>

namespace velm {

// Turns the filter bar's conditions into a WHERE clause of one SQL dialect. Each builder returns
// the empty text when no condition is active, else " WHERE " and the conditions joined with
// " AND ", ready to follow a FROM clause. Only names in `knownColumns` reach the SQL (a named
// column outside them throws VelmError "Unknown column <name>."); values are always written as
// escaped literals or bound, so typed text never changes the statement's structure.
struct RowPredicateSQL {
    RowPredicateSQL() = delete;

    // A clause with one "?" per binding, in binding order.
    struct Bound {
        std::string clause;
        std::vector<SQLValue> bindings;

        friend bool operator==(const Bound&, const Bound&) = default;
    };

    // Standard-conforming string literals ('' for a quote, backslashes literal): the servers of the
    // PostgreSQL family must run with standard_conforming_strings on for these literals to hold.
    static std::string postgres(const std::vector<RowPredicate>& predicates,
                                const std::vector<std::string>& knownColumns);
    static std::string sqliteInline(const std::vector<RowPredicate>& predicates,
                                    const std::vector<std::string>& knownColumns);
    static std::string mysql(const std::vector<RowPredicate>& predicates, const std::vector<std::string>& knownColumns);
    // For a MySQL session under NO_BACKSLASH_ESCAPES, where a backslash in a literal is itself: only quotes are
    // doubled.
    static std::string mysqlNoBackslashEscapes(const std::vector<RowPredicate>& predicates,
                                               const std::vector<std::string>& knownColumns);
    // With each known column's data type: date and time columns compare as their type (a DATETIME of
    // midnight equals '2025-06-01'), the others as text.
    static std::string mysql(const std::vector<RowPredicate>& predicates, const std::vector<std::string>& knownColumns,
                             const std::vector<std::string>& columnTypes, bool backslashEscapes);
    static std::string clickhouse(const std::vector<RowPredicate>& predicates,
                                  const std::vector<std::string>& knownColumns);
    static std::string tsql(const std::vector<RowPredicate>& predicates, const std::vector<std::string>& knownColumns);
    // SQLite with bound values: numbers bind as integer or real, texts and patterns as text.
    static Bound sqlite(const std::vector<RowPredicate>& predicates, const std::vector<std::string>& knownColumns);
};

} // namespace velm
