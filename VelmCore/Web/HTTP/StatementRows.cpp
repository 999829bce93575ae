/*
 * Turns the rows of web-service statements into the pages the application shows. A script is split
 * and run statement by statement, giving one page each, while a table page is made by consuming a
 * single result.
 */
#include "Web/HTTP/StatementRows.h"

#include "Databases/SQLScript.h"

namespace velm {

std::vector<QueryPage> StatementRows::queryPages(const std::string& sql,
                                                 const std::function<StatementRows(const std::string&)>& run) {
    std::vector<QueryPage> pages;
    for (std::string& statement : SQLScript::statements(sql)) {
        StatementRows result = run(statement);
        QueryPage page;
        page.truncated = result.truncated;
        page.readOnly = SQLScript::isReadOnly(statement);
        // Moved only after run and isReadOnly have read the statement.
        page.sql = std::move(statement);
        page.columns = std::move(result.columns);
        page.rows = std::move(result.rows);
        pages.push_back(std::move(page));
    }
    return pages;
}

TablePage StatementRows::uncountedTablePage(std::int64_t skipped) && {
    TablePage page;
    page.columns = std::move(columns);
    if (skipped <= 0) {
        page.rows = std::move(rows);
    } else {
        // With 5 rows and 3 skipped, rows 3 and 4 remain; skipping past the end leaves an empty
        // page that keeps its columns.
        for (auto i = static_cast<std::size_t>(skipped); i < rows.size(); ++i)
            page.rows.push_back(rows[i]);
    }
    page.rowIDs.assign(page.rows.size(), std::nullopt);
    page.totalCount = std::nullopt;
    page.editable = false;
    return page;
}

} // namespace velm
