/*
 * Turns a table's description into a count statement and a page statement, runs both through the
 * caller's runner and shapes what comes back into a TablePage. `of` fills in the columns, key
 * order, filters and range; the caller sets `source` and, where the engine has them, the locator,
 * fallback order and identity before calling `fetch`. Both statements build their condition from
 * the same filters, so the total and the page describe the same selection.
 */
#include "Databases/TableBrowse.h"

#include "Base/IntegerText.h"
#include "Databases/CatalogRowCap.h"
#include "Databases/RowPredicateSQL.h"

#include <algorithm>

namespace velm {
namespace {

// Takes an integer cell as it is and parses other kinds from their text, so a runner that returns
// every value as text (DuckDB's does) works too. No row, or a row without cells, gives none, which
// `fetch` turns into a total of 0.
std::optional<std::int64_t> countIn(const TableBrowse::Rows& counted) {
    if (counted.rows.empty() || counted.rows.front().empty())
        return std::nullopt;
    CellView cell = counted.rows.front().front();
    if (cell.valueCase() == SQLValue::Case::integer)
        return cell.integerValue();
    return parseInt64(cell.displayText());
}

} // namespace

TableBrowse TableBrowse::of(const std::vector<TableColumn>& tableColumns, const std::vector<RowPredicate>& filters,
                            std::int64_t limit, std::int64_t offset) {
    TableBrowse browse;
    std::vector<const TableColumn*> keys;
    for (const TableColumn& column : tableColumns) {
        browse.columns.push_back(column.name);
        browse.columnTypes.push_back(column.type);
        if (column.primaryKey > 0)
            keys.push_back(&column);
    }
    // Key order can differ from table order: columns a, b, c with primaryKey 2, 0, 1 give the keys
    // c, a.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const TableColumn* a, const TableColumn* b) { return a->primaryKey < b->primaryKey; });
    for (const TableColumn* key : keys)
        browse.keyColumns.push_back(key->name);
    browse.filters = filters;
    browse.limit = limit;
    browse.offset = offset;
    return browse;
}

std::int64_t TableBrowse::pageLimit() const {
    // A limit of 0 or -5 becomes 1, so a page statement always asks for at least one row.
    return std::clamp<std::int64_t>(limit, 1, catalogRowCap);
}

std::int64_t TableBrowse::pageOffset() const {
    return std::max<std::int64_t>(offset, 0);
}

TableBrowse::Statement TableBrowse::countStatement(const SQLDialect& dialect) const {
    auto [clause, bindings] = RowPredicateSQL::where(dialect, filters, columns, columnTypes);
    return Statement{"SELECT " + dialect.rowCount() + " FROM " + source + clause, std::move(bindings)};
}

TableBrowse::Statement TableBrowse::pageStatement(const SQLDialect& dialect) const {
    auto [clause, bindings] = RowPredicateSQL::where(dialect, filters, columns, columnTypes);
    // The locator goes before "*" so that its column is the first of its name, which is the one
    // `fetch` looks up.
    std::string selectList = locator.empty() ? "*" : locator + " AS " + dialect.quoteIdentifier(locatorName) + ", *";
    // Without an order the server may return the rows of consecutive pages in different orders (a
    // scan may start mid-table, a table's parts may be read by several threads), so paging would
    // repeat some rows and skip others.
    std::string order;
    for (const std::string& key : keyColumns)
        order += (order.empty() ? " ORDER BY " : ", ") + dialect.quoteIdentifier(key);
    // Written unquoted, since it is an expression and not a column name.
    if (order.empty() && !fallbackOrder.empty())
        order = " ORDER BY " + fallbackOrder;
    return Statement{"SELECT " + selectList + " FROM " + source + clause + order +
                         dialect.pagingClause(pageLimit(), pageOffset()),
                     std::move(bindings)};
}

TablePage TableBrowse::fetch(const SQLDialect& dialect, const Runner& run) const {
    TablePage page;
    page.columnTypes = columnTypes;
    page.totalCount = countIn(run(countStatement(dialect), 1)).value_or(0);

    const std::int64_t rowLimit = pageLimit();
    Rows fetched = run(pageStatement(dialect), rowLimit);
    const std::size_t kept = std::min(fetched.rows.size(), static_cast<std::size_t>(rowLimit));

    // The locator's column (the first of that name: a table column may carry the same name).
    std::optional<std::size_t> locatorAt;
    if (!locator.empty())
        if (auto found = std::find(fetched.columns.begin(), fetched.columns.end(), locatorName);
            found != fetched.columns.end())
            locatorAt = static_cast<std::size_t>(found - fetched.columns.begin());
    // Each key column's place among the fetched columns.
    std::vector<std::optional<std::size_t>> keyPlaces;
    // A key column absent from the result keeps an empty place, so the cells given to `identity`
    // stay in key order and number.
    if (locator.empty())
        for (const std::string& key : keyColumns) {
            auto found = std::find(fetched.columns.begin(), fetched.columns.end(), key);
            keyPlaces.push_back(found == fetched.columns.end()
                                    ? std::nullopt
                                    : std::optional<std::size_t>(found - fetched.columns.begin()));
        }
    const bool editable = identity && (!locator.empty() || !keyColumns.empty());
    // `editable` depends on the description alone; addressing rows also needs the locator's column
    // in this result.
    const bool addressed = editable && (locator.empty() || locatorAt);

    page.rowIDs.reserve(kept);
    std::vector<CellView> cells;
    for (std::size_t r = 0; r < kept; ++r) {
        RowView row = fetched.rows[r];
        if (!addressed) {
            // An empty ID still takes its slot, keeping rowIDs in step with the rows.
            page.rowIDs.emplace_back();
            continue;
        }
        cells.clear();
        if (locatorAt)
            cells.push_back(*locatorAt < row.size() ? row[*locatorAt] : CellView());
        for (const auto& place : keyPlaces)
            cells.push_back(place && *place < row.size() ? row[*place] : CellView());
        page.rowIDs.push_back(identity(cells));
    }

    // Rows are copied cell by cell only to drop the locator's cell or surplus rows; otherwise they
    // are moved whole.
    if (locatorAt || kept < fetched.rows.size()) {
        page.rows.reserve(static_cast<std::int64_t>(kept));
        for (std::size_t r = 0; r < kept; ++r) {
            RowView row = fetched.rows[r];
            // Without a locator `locatorAt` is empty and unequal to every index, so all cells are
            // kept.
            for (std::size_t c = 0; c < row.size(); ++c)
                if (c != locatorAt)
                    page.rows.append(row[c]);
            page.rows.finishRow();
        }
    } else {
        page.rows = std::move(fetched.rows);
    }
    if (locatorAt)
        fetched.columns.erase(fetched.columns.begin() + static_cast<std::ptrdiff_t>(*locatorAt));
    // A runner that reports no column names leaves the catalogue's names as headings.
    page.columns = fetched.columns.empty() ? columns : std::move(fetched.columns);
    page.editable = editable;
    return page;
}

} // namespace velm
