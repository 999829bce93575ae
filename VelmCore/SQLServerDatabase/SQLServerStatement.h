#pragma once

#include <string_view>

namespace velm {

// How the safe-mode gate judges one T-SQL statement as split from a script.
struct SQLServerStatement {
    SQLServerStatement() = delete;

    // True only for a statement that reads: it passes the shared read-only test, and no word outside
    // strings, comments and quoted names writes or runs code. T-SQL needs no ";" between statements,
    // so "SELECT 1 DELETE FROM t" is one statement of the splitter and two of the server.
    static bool isReadOnly(std::string_view statement);
};

} // namespace velm
