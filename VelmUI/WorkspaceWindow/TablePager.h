#pragma once

#include "Databases/SQLDatabase.h"
#include "Databases/SQLDialect.h"
#include "VelmUI/DialogService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velm::ui {

// The browsing side of a table tab: pages of 100 rows with the applied conditions, the step back
// past the end, and the edits, each shown to the window's safe-mode gate as the statement the
// adapter will send. Knows no widget.
class TablePager {
public:
    static constexpr std::int64_t pageSize = 100;
    using Gate = std::function<bool(const std::vector<StatementEffect>&)>;

    // Without a gate every edit is refused.
    TablePager(std::shared_ptr<SQLDatabase> database, SchemaObject object, DialogService& dialogs, Gate gate);

    // Fetches the current page; on failure the previous page stays and the status holds the error.
    void reload();
    void previousPage();
    void nextPage();
    void applyFilters(std::vector<RowPredicate> filters);

    // Edits by row index of the current page; rows without an id are left alone. An edit the gate
    // refuses changes nothing and shows the current page again (the grid may hold a typed value).
    void commitCell(std::size_t row, const std::string& column, const SQLValue& value);
    void addRow();
    void deleteRow(std::optional<std::size_t> row);

    // The object's columns as the structure grid shows them; none after a failure (shown).
    std::optional<TablePage> structure();

    const SchemaObject& object() const { return object_; }
    const std::shared_ptr<const TablePage>& current() const { return current_; }
    std::int64_t page() const { return page_; }
    // The status line: "1–100 of 306", or "rows 101-200" when the adapter gives no count.
    const std::string& status() const { return status_; }
    // Whether Next can show more rows: the count says so, or, without one, the page came back full.
    bool hasNextPage() const { return hasNextPage_; }
    const std::vector<RowPredicate>& activeFilters() const { return activeFilters_; }
    // The adapter's SQL dialect as of the last page fetched; none for databases that speak no SQL.
    const std::shared_ptr<const SQLDialect>& dialect() const { return dialect_; }

    // After each page fetched: the console line. After a successful fetch: the new page.
    std::function<void(const std::string&)> onLog;
    std::function<void()> onPage;
    // After every fetch, successful or not: the status line changed.
    std::function<void()> onStatus;
    // After a row was added or deleted.
    std::function<void()> onChange;

private:
    // The table's name as the console line writes it.
    std::string sourceName() const;

    std::shared_ptr<SQLDatabase> database_;
    SchemaObject object_;
    // Whether the gate lets the edit's statement through; an adapter's refusal of the edit is shown.
    bool allowsEdit(const std::function<std::string()>& statement);

    DialogService& dialogs_;
    Gate gate_;
    std::shared_ptr<const TablePage> current_;
    std::int64_t page_ = 0;
    std::vector<RowPredicate> activeFilters_;
    std::string status_;
    std::shared_ptr<const SQLDialect> dialect_;
    bool hasNextPage_ = false;
};

} // namespace velm::ui
