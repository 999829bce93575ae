#pragma once

#include "Model/QueryPage.h"
#include "Model/TablePage.h"

#include <functional>
#include <string>
#include <vector>

namespace velm {

// The rows one statement gave a web-service adapter.
struct StatementRows {
    std::vector<std::string> columns;
    ResultRows rows;
    bool truncated = false; // more rows may exist than were kept

    // One page per statement of `sql`, each run in turn through `run`; the first failure passes
    // on and the statements before it stay run. Pages are read-only by the statement's first word.
    static std::vector<QueryPage> queryPages(const std::string& sql,
                                             const std::function<StatementRows(const std::string&)>& run);

    // A table page of these rows past the first `skipped` (rows a service without an offset sent
    // before the page's own): no row identities, not editable, and no total, since the service gives
    // no count; the pager takes a page that comes back short for the end.
    TablePage uncountedTablePage(std::int64_t skipped = 0) &&;
};

} // namespace velm
