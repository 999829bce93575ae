#pragma once

#include "Model/QueryPage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm {

// One result of a simple query.
struct PostgresPage {
    std::vector<std::string> columns; // empty for a command without rows
    ResultRows rows;                  // text or NULL values, at most the row cap
    std::string command;              // the command tag; the SQL text itself for a reply without results
    bool truncated = false;           // the result had more rows than the cap
    std::int64_t changes = 0;         // the count the tag states

    friend bool operator==(const PostgresPage&, const PostgresPage&) = default;
};

} // namespace velm
