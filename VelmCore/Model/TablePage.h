#pragma once

#include "Model/QueryPage.h"

#include <optional>

namespace velm {

// One page of a table browse.
struct TablePage {
    std::vector<std::string> columns;
    ResultRows rows;
    // Per row, the text by which the same adapter finds the row again; none when it cannot be addressed.
    std::vector<std::optional<std::string>> rowIDs;
    // Rows matching the page's filters; none when the service gives no count, so that the pager
    // knows the end only when a page comes back short.
    std::optional<std::int64_t> totalCount = 0;
    bool editable = false;
    // Per column, its type as the catalogue names it, for filters that compare by type; empty when unknown.
    std::vector<std::string> columnTypes;

    friend bool operator==(const TablePage&, const TablePage&) = default;
};

// One labelled line of the details panel.
struct DetailLine {
    std::string label;
    std::string value;

    friend bool operator==(const DetailLine&, const DetailLine&) = default;
};

} // namespace velm
