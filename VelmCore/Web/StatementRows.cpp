/*
 * Runs a script statement by statement through a caller's function, and shapes the rows a
 * statement gave into query or table pages.
 */
#include "Web/StatementRows.h"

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
        // Moved only after isReadOnly and run have read the text.
        page.sql = std::move(statement);
        page.columns = std::move(result.columns);
        page.rows = std::move(result.rows);
        pages.push_back(std::move(page));
    }
    return pages;
}

TablePage StatementRows::wholeTablePage() && {
    TablePage page;
    page.columns = std::move(columns);
    page.rowIDs.assign(rows.size(), std::nullopt);
    page.totalCount = static_cast<std::int64_t>(rows.size());
    // The rows are moved last, since the identities and the total above are sized from them.
    page.rows = std::move(rows);
    page.editable = false;
    return page;
}

} // namespace velm
