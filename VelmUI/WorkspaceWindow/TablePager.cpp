/*
 * Fetches one table's rows a page at a time and sends row edits to the database, keeping the page,
 * the status line and the dialect that the callbacks' receivers read back. Everything meets in
 * reload(): paging and filtering change page_ or activeFilters_ and then call it. An edit is first
 * turned into the adapter's statement, then passed to the gate, then run, and only after success
 * is the page fetched again. The row ids in current_ tie a grid row to its database row, so row
 * indexes are valid only for the page on display.
 */
#include "VelmUI/WorkspaceWindow/TablePager.h"

#include "Databases/SQLDialectSource.h"
#include "Model/SQLIdentifier.h"
#include "VelmUI/UIHelpers.h"

#include <algorithm>

namespace velm::ui {

// current_ starts as an empty page, not null, so edits and readers can dereference it before the
// first reload().
TablePager::TablePager(std::shared_ptr<SQLDatabase> database, SchemaObject object, DialogService& dialogs,
                       Gate gate)
    : database_(std::move(database)), object_(std::move(object)), dialogs_(dialogs), gate_(std::move(gate)),
      current_(std::make_shared<const TablePage>()) {}

// The statement arrives as a callable so that building it runs inside reportingErrors(), which
// turns an adapter's exception into a dialog and a false result. The empty test must come before
// the gate call, which moves the text away.
bool TablePager::allowsEdit(const std::function<std::string()>& statement) {
    std::string text;
    if (!reportingErrors(dialogs_, [&] { text = statement(); }))
        return false;
    // An edit that sends nothing (the adapter has no statement for it) is not made.
    if (!text.empty() && gate_ && gate_({StatementEffect{std::move(text), false}}))
        return true;
    // The grid may show a value typed into a cell; the page as fetched comes back.
    if (onPage)
        onPage();
    return false;
}

void TablePager::reload() {
    // Steps back one page at a time while a page past the end comes back empty.
    bool steppedBack = false;
    for (;;) {
        // page_ counts from zero: page 3 starts at offset 300, which is row 301 in the status
        // line.
        const std::int64_t offset = page_ * pageSize;
        TablePage fetched;
        try {
            fetched = database_->fetchTable(object_.lookupName(), pageSize, offset, activeFilters_);
        } catch (const std::exception& error) {
            status_ = error.what();
            if (onStatus)
                onStatus();
            showError(dialogs_, error);
            return;
        }
        // Set before onPage runs, because receivers read dialect() together with the new page. A
        // database that is no SQLDialectSource leaves dialect_ as it was, null from the start.
        if (auto* source = dynamic_cast<const SQLDialectSource*>(database_.get()))
            dialect_ = source->sqlDialect();
        auto page = std::make_shared<const TablePage>(std::move(fetched));
        const auto shown = static_cast<std::int64_t>(page->rows.size());
        if (page->totalCount) {
            const std::int64_t total = *page->totalCount;
            // An empty table reads "0–0 of 0". With 306 rows and offset 300, six rows arrive,
            // giving "301–306 of 306" and no next page, as 306 < 306 is false.
            const std::int64_t first = total > 0 ? offset + 1 : 0;
            const std::int64_t last = std::min<std::int64_t>(offset + shown, total);
            status_ = std::to_string(first) + "\u2013" + std::to_string(last) + " of " + std::to_string(total);
            hasNextPage_ = last < total;
        } else {
            // Without a count, the end is the first page that comes back short.
            status_ = shown > 0 ? "rows " + std::to_string(offset + 1) + "-" + std::to_string(offset + shown)
                                : std::string("No rows");
            // After a step back the following page is known to be empty, so a full page no longer
            // promises more. With 200 uncounted rows, the second page is full and offers Next; the
            // third comes back empty, and the return to the second switches Next off.
            hasNextPage_ = shown >= pageSize && !steppedBack;
        }
        // The page is replaced, never altered, so a grid still sharing the old rows keeps them
        // intact. It must be in place before onPage, whose receiver reads current().
        current_ = std::move(page);
        if (onPage)
            onPage();
        if (onStatus)
            onStatus();
        if (onLog)
            onLog("SELECT * FROM " + sourceName());
        // Stops once rows came, on the first page, or when the count says the offset lies inside
        // the table. With a total of 306 and offset 400, no rows come and 400 < 306 fails, so
        // page_ drops from 4 to 3 and the fetch repeats.
        if (shown > 0 || page_ < 1 || (current_->totalCount && offset < *current_->totalCount))
            return;
        --page_;
        steppedBack = true;
    }
}

std::string TablePager::sourceName() const {
    if (!dialect_)
        return SQLIdentifier::quote(object_.lookupName());
    // Qualified as the adapter takes the name: a lookup name without its schema stands alone.
    bool qualified = object_.lookupName() != object_.name;
    return dialect_->qualifiedName(qualified ? object_.schema : std::string(), object_.name);
}

void TablePager::previousPage() {
    // On the first page the clamp keeps page_ at 0, so the call only fetches that page again.
    page_ = std::max<std::int64_t>(page_ - 1, 0);
    reload();
}

void TablePager::nextPage() {
    // There is no upper bound here; reload() walks back if this runs past the end.
    ++page_;
    reload();
}

void TablePager::applyFilters(std::vector<RowPredicate> filters) {
    activeFilters_ = std::move(filters);
    // The old page number could lie past the end of a narrower result, so new filters start from
    // the first page.
    page_ = 0;
    reload();
}

void TablePager::commitCell(std::size_t row, const std::string& column, const SQLValue& value) {
    if (row >= current_->rowIDs.size() || !current_->rowIDs[row])
        return;
    // A copy, so the id stays valid even if current_ is replaced before the edit is sent.
    const std::string rowID = *current_->rowIDs[row];
    if (!allowsEdit([&] { return database_->updateCellStatement(object_.lookupName(), column, rowID, value); }))
        return;
    if (reportingErrors(dialogs_, [&] { database_->updateCell(object_.lookupName(), column, rowID, value); }))
        reload();
}

void TablePager::addRow() {
    if (!allowsEdit([&] { return database_->insertDefaultRowStatement(object_.lookupName()); }))
        return;
    if (!reportingErrors(dialogs_, [&] { database_->insertDefaultRow(object_.lookupName()); }))
        return;
    // Called only after the insert succeeded, and before the page is fetched again. Cell edits do
    // not call it.
    if (onChange)
        onChange();
    reload();
}

// No selection, an index past the page and a row without an id all end here without a message.
void TablePager::deleteRow(std::optional<std::size_t> row) {
    if (!row || *row >= current_->rowIDs.size() || !current_->rowIDs[*row])
        return;
    const std::string rowID = *current_->rowIDs[*row];
    if (!allowsEdit([&] { return database_->deleteRowStatement(rowID, object_.lookupName()); }))
        return;
    if (!reportingErrors(dialogs_, [&] { database_->deleteRow(rowID, object_.lookupName()); }))
        return;
    if (onChange)
        onChange();
    reload();
}

std::optional<TablePage> TablePager::structure() {
    std::vector<TableColumn> columns;
    if (!reportingErrors(dialogs_, [&] { columns = database_->columns(object_.lookupName()); }))
        return std::nullopt;
    TablePage page;
    page.columns = {"Name", "Type", "Not null", "Default", "Primary key"};
    // Each column of the table becomes one row of the grid. A missing default is shown as SQL
    // null, which keeps it apart from a default that is an empty text.
    for (const TableColumn& column : columns) {
        page.rows.push_back({SQLValue::text(column.name), SQLValue::text(column.type),
                             SQLValue::text(column.notNull ? "yes" : "no"),
                             column.defaultValue ? SQLValue::text(*column.defaultValue) : SQLValue::null(),
                             SQLValue::integer(column.primaryKey)});
    }
    return page;
}

} // namespace velm::ui
