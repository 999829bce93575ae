#pragma once

#include "Databases/SQLDialect.h"
#include "Model/RowPredicate.h"
#include "Model/SQLValue.h"

#include <string>
#include <vector>

namespace velm {

// Turns the filter bar's conditions into a WHERE clause in a dialect. The clause is empty when no
// condition is active, else " WHERE " and the conditions joined with " AND ", ready to follow a FROM
// clause. Only names in `knownColumns` reach the SQL (a named column outside them throws VelmError
// "Unknown column <name>."); values are always written as the dialect's literals or bound, so typed
// text never changes the statement's structure. A value that reads as a number is compared as one,
// unless the column holds text; any other is compared with the column as the dialect compares a typed
// text, as typed (trimmed only where the server reads it as the column's type, a date, say).
struct RowPredicateSQL {
    RowPredicateSQL() = delete;

    // A clause with one "?" per binding, in binding order; no bindings unless the dialect binds values.
    struct Bound {
        std::string clause;
        std::vector<SQLValue> bindings;

        friend bool operator==(const Bound&, const Bound&) = default;
    };

    // `columnTypes` holds the known columns' types in the same order, or is empty.
    static Bound where(const SQLDialect& dialect, const std::vector<RowPredicate>& predicates,
                       const std::vector<std::string>& knownColumns, const std::vector<std::string>& columnTypes = {});
};

} // namespace velm
