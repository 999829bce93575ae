#pragma once

#include "Databases/SQLDialect.h"
#include "Model/ResultRows.h"
#include "Model/RowPredicate.h"
#include "Model/SQLValue.h"
#include "Model/TableColumn.h"
#include "Model/TablePage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velm {

// One page of a table as every SQL adapter browses it: a count of the rows the filters keep, then
// one page of those rows in a fixed order, each row with the identity by which the adapter edits it.
// The adapter describes the table from its catalogue and runs the two statements on its own
// connection; the statements are written here, in the engine's dialect, and nowhere else.
//
// Order: the table's key columns in key order. A table without a key is ordered by `fallbackOrder`,
// each engine's own: ctid on PostgreSQL, the rowid on SQLite, "(SELECT NULL)" on SQL Server (whose
// OFFSET needs an ORDER BY; it asks for none), and nothing where the engine has no row locator
// (MySQL, DuckDB and ClickHouse keep the order of a plain scan of the table).
// Size: the limit is taken between 1 and catalogRowCap, the offset from 0; a page never holds more
// rows than its limit, whatever the runner returned.
struct TableBrowse {
    // One statement: its text and, where the dialect binds values, one value per "?" in order.
    struct Statement {
        std::string sql;
        std::vector<SQLValue> bindings;

        friend bool operator==(const Statement&, const Statement&) = default;
    };
    // What a statement returned: its columns and rows.
    struct Rows {
        std::vector<std::string> columns;
        ResultRows rows;
    };
    // Runs one statement on the adapter's connection, keeping at most `rowLimit` rows.
    using Runner = std::function<Rows(const Statement& statement, std::int64_t rowLimit)>;
    // A row's identity from its locator cell (when `locator` is set) or else its key cells in key
    // order; none when the row cannot be addressed.
    using Identity = std::function<std::optional<std::string>(std::span<const CellView> cells)>;

    // The table as the dialect writes it after FROM.
    std::string source;
    // The table's columns in order, and their types as the catalogue names them (or none).
    std::vector<std::string> columns;
    std::vector<std::string> columnTypes;
    // The primary key's columns in key order; empty when the table has none.
    std::vector<std::string> keyColumns;
    // The ORDER BY expression for a table without a key; empty for none.
    std::string fallbackOrder;
    // An expression selected before the table's columns under the name `locatorName` (SQLite's
    // rowid): its column is taken out of the page and its cell gives the row's identity.
    std::string locator;
    std::string locatorName;
    // Gives each row's identity; without it no row is addressed and the page is not editable.
    Identity identity;
    std::vector<RowPredicate> filters;
    std::int64_t limit = 1;
    std::int64_t offset = 0;

    // A browse of a table with these columns: their names, their types, and the key's columns in key
    // order; the page's filters, limit and offset.
    static TableBrowse of(const std::vector<TableColumn>& tableColumns, const std::vector<RowPredicate>& filters,
                          std::int64_t limit, std::int64_t offset);

    // The count of rows the filters keep, and the page's rows.
    Statement countStatement(const SQLDialect& dialect) const;
    Statement pageStatement(const SQLDialect& dialect) const;
    // The limit and offset as the page statement writes them.
    std::int64_t pageLimit() const;
    std::int64_t pageOffset() const;

    // Runs both statements and builds the page.
    TablePage fetch(const SQLDialect& dialect, const Runner& run) const;
};

} // namespace velm
