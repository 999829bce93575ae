#pragma once

#include "Model/ResultRows.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm {

// The result of one statement.
struct QueryPage {
    std::string sql; // the statement (the PostgreSQL family puts the server's command tag here)
    std::vector<std::string> columns;
    ResultRows rows;
    bool truncated = false; // more rows existed than the row limit let through
    bool readOnly = false;
    std::int64_t changes = 0; // rows affected; 0 when none or unknown

    friend bool operator==(const QueryPage&, const QueryPage&) = default;
};

// One statement of a script as the safe-mode gate sees it.
struct StatementEffect {
    std::string sql;
    bool readOnly = false;

    friend bool operator==(const StatementEffect&, const StatementEffect&) = default;
};

} // namespace velm
