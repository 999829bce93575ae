#pragma once

#include <string>
#include <vector>

namespace velm::test {

// Scripts that each delete every row of the table `victim` on PostgreSQL or DuckDB while one
// reading of quotes, comments or names takes them for a single reading statement. The safe-mode
// preview must report each of them as writing.
inline std::vector<std::string> deletingScripts() {
    return {
        // A quote inside a block comment.
        "SELECT 1 /* ' */; DELETE FROM victim; -- '",
        // A backslash escape that a plain reading of quotes does not know.
        "SELECT E'\\''; DELETE FROM victim; SELECT ''",
        // A backslash that only some servers read as an escape.
        "SELECT 'a\\'; DELETE FROM victim; SELECT 'b'",
        // Names may hold "$": "a$b$" is no dollar quote to the server.
        "SELECT a$b$ FROM (SELECT 1 AS \"a$b$\") s; DELETE FROM victim; SELECT 1 AS c$b$",
        // Double quotes around a name.
        "SELECT 1 AS \"x\"; DELETE FROM victim; SELECT 1 AS \"y\"",
        // A common table expression that deletes.
        "WITH gone AS (DELETE FROM victim RETURNING *) SELECT count(*) FROM gone",
    };
}

} // namespace velm::test
