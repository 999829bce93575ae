#pragma once

#include <cstddef>
#include <iterator>
#include <string>

namespace velm::bench {

// A SQL script of at least `size` bytes mixing every kind of token, multi-line comments and
// strings, dollar quotes and some text outside ASCII (accents and an emoji).
inline std::string generatedScript(std::size_t size) {
    static const char* const statements[] = {
        "SELECT u.id, u.name, count(*) AS orders FROM users u LEFT JOIN orders o ON o.user_id = u.id "
        "WHERE u.created_at >= '2024-01-01' AND u.name <> 'O''Brien' GROUP BY u.id, u.name "
        "HAVING count(*) > 3 ORDER BY orders DESC LIMIT 100 OFFSET 20;\n",
        "-- refresh the totals once a night\nUPDATE accounts SET balance = balance + 12.50 WHERE id IN (1, 2, 3);\n",
        "/* a block comment\n   over two lines */ INSERT INTO notes (title, body) VALUES ('caf\u00E9', 'na\u00EFve "
        "text with \U0001F600');\n",
        "CREATE FUNCTION add_one(integer) RETURNS integer AS $body$\n  BEGIN RETURN $1 + 1; END;\n$body$ "
        "LANGUAGE plpgsql;\n",
        "SELECT \"Quoted Name\", payload->>'key', price::numeric FROM \"Items\" WHERE tags || 'x' != 'y';\n",
        "WITH recent AS (SELECT * FROM events WHERE kind = 'login') SELECT DISTINCT user_id FROM recent;\n",
    };
    std::string script;
    script.reserve(size + 512);
    for (std::size_t i = 0; script.size() < size; ++i)
        script += statements[i % std::size(statements)];
    return script;
}

} // namespace velm::bench
