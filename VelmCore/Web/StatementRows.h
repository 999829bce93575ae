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

    // A page showing these rows as the whole table: no row identities, not editable, and a total
    // of the rows on it, so no further page is offered.
    TablePage wholeTablePage() &&;
};

} // namespace velm
