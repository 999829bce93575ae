/*
 * Builds the catalogue queries that list tables, routines, relation details and columns, adapted
 * to the server family. The constructor switches off listings by driver, and the query builders
 * choose their source and excluded schemas from the driver and the system-schema flag. Schema and
 * relation names given by callers pass through postgresTextLiteral, while the fixed schema lists
 * are rendered directly. A vendor can also be recognised from the server's version text.
 */
#include "Postgres/PostgresWireProfile.h"

#include <algorithm>
#include <vector>

namespace velm {
namespace {

using Names = std::vector<std::string_view>;

// Joins names into the inside of an IN list: pg_catalog and pg_toast become 'pg_catalog',
// 'pg_toast'. Nothing is escaped, so it suits only fixed names without quotes, and an empty list
// would leave NOT IN (), which is a syntax error.
std::string rendered(const Names& names) {
    std::string out;
    for (auto name : names) {
        if (!out.empty())
            out += ", ";
        out += "'";
        out += name;
        out += "'";
    }
    return out;
}

Names excludedSchemas(DatabaseDriver driver, bool loadSystemSchemas) {
    // Asking for system schemas still hides pg_toast, which also keeps the list from being empty.
    if (loadSystemSchemas)
        return {"pg_toast"};
    switch (driver) {
    case DatabaseDriver::cockroachdb:
        return {"pg_catalog", "information_schema", "pg_toast", "crdb_internal"};
    case DatabaseDriver::vertica:
        return {"v_catalog", "v_internal", "v_monitor", "v_func", "pg_catalog", "information_schema"};
    default:
        return {"pg_catalog", "information_schema", "pg_toast"};
    }
}

} // namespace

// Doubles each quote, and each backslash too when the server treats backslashes as escapes. With
// conforming strings it's becomes 'it''s' and a\b stays 'a\b'; without them a\b becomes E'a\\b'.
// Passing the wrong mode changes the value the server reads, or lets a backslash swallow the
// closing quote.
std::string postgresTextLiteral(std::string_view text, bool standardConformingStrings) {
    std::string out = standardConformingStrings ? "'" : "E'";
    for (char c : text) {
        if (c == '\'' || (c == '\\' && !standardConformingStrings))
            out += c;
        out += c;
    }
    out += "'";
    return out;
}

PostgresWireProfile::PostgresWireProfile(DatabaseDriver driver) : driver(driver) {
    switch (driver) {
    case DatabaseDriver::redshift:
        prefersSCRAM = listsIndexes = listsFunctions = listsMaterializedViews = false;
        break;
    case DatabaseDriver::vertica:
        listsIndexes = listsFunctions = listsMaterializedViews = false;
        break;
    case DatabaseDriver::cockroachdb:
        listsMaterializedViews = false;
        break;
    default:
        break;
    }
}

std::string PostgresWireProfile::schemaFilter(bool loadSystemSchemas) const {
    return "table_schema NOT IN (" + rendered(excludedSchemas(driver, loadSystemSchemas)) + ")";
}

std::string PostgresWireProfile::indexSchemaFilter(bool loadSystemSchemas) const {
    return "schemaname NOT IN (" + rendered(excludedSchemas(driver, loadSystemSchemas)) + ")";
}

std::string PostgresWireProfile::routineSchemaFilter(bool loadSystemSchemas) const {
    return "routine_schema NOT IN (" + rendered(excludedSchemas(driver, loadSystemSchemas)) + ")";
}

std::string PostgresWireProfile::verticaSchemaFilter(bool loadSystemSchemas) const {
    // Uses the Vertica list whatever this profile's driver is. Showing system schemas still leaves
    // out v_internal, where the general filter would exclude only pg_toast.
    Names names = loadSystemSchemas ? Names{"v_internal"} : excludedSchemas(DatabaseDriver::vertica, false);
    return "table_schema NOT IN (" + rendered(names) + ")";
}

std::string PostgresWireProfile::tablesSQL(bool loadSystemSchemas) const {
    // The constant third column gives these rows the same shape as the information_schema query
    // below, so one reader can take both.
    if (driver == DatabaseDriver::vertica)
        return "SELECT table_schema, table_name, 'BASE TABLE'\nFROM v_catalog.tables\nWHERE " +
               verticaSchemaFilter(loadSystemSchemas) + "\nORDER BY table_schema, table_name";
    std::string sql =
        "SELECT table_schema, table_name, table_type\nFROM information_schema.tables\nWHERE " + schemaFilter(loadSystemSchemas);
    // The casts turn the catalogue's name columns into text for the union with the first SELECT.
    // The ORDER BY appended afterwards sorts the combined result, so it has to stay behind this
    // part and use the first SELECT's column names.
    if (listsMaterializedViews)
        sql += "\nUNION ALL\nSELECT schemaname::text, matviewname::text, 'MATERIALIZED VIEW'\nFROM pg_matviews\nWHERE "
               "schemaname NOT IN (" +
               rendered(excludedSchemas(driver, loadSystemSchemas)) + ")";
    return sql + "\nORDER BY table_schema, table_name";
}

std::string PostgresWireProfile::routinesSQL(bool loadSystemSchemas) const {
    return "SELECT routine_schema, routine_name\nFROM information_schema.routines\nWHERE " +
           routineSchemaFilter(loadSystemSchemas) + "\nORDER BY routine_schema, routine_name";
}

// Redshift answers from svv_table_info with four columns; the other drivers use the pg_class
// query, which has a fifth for the parent table. A reader of the row must allow for both widths.
// No row comes back when the relation is not found.
std::optional<std::string> PostgresWireProfile::relationDetailsSQL(std::string_view schema, std::string_view name,
                                                                   bool standardConformingStrings) const {
    auto literal = [&](std::string_view text) { return postgresTextLiteral(text, standardConformingStrings); };
    if (driver == DatabaseDriver::redshift)
        return std::string("SELECT\n"
                           "  COALESCE(\"size\", '0') AS total_size,\n"
                           "  COALESCE(\"tbl_rows\"::text, '0') AS data_size,\n"
                           "  '0' AS index_size,\n"
                           "  COALESCE(\"remarks\", '') AS comment\n"
                           "FROM svv_table_info\n"
                           "WHERE \"schema\" = ") +
               literal(schema) + " AND \"table\" = " + literal(name) + "\nLIMIT 1";
    return PostgresCatalog::relationDetailsSQL(schema, name, standardConformingStrings);
}

// Searches an ASCII-lowercased copy, so the words in the table must be lower case. The first word
// found in table order wins, and a text with none of them, such as plain PostgreSQL's, gives no
// vendor instead of a default.
std::optional<DatabaseDriver> PostgresWireProfile::detectVendor(std::string_view versionRow) {
    std::string lower(versionRow);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    const std::pair<std::string_view, DatabaseDriver> vendors[] = {
        {"cockroach", DatabaseDriver::cockroachdb},
        {"redshift", DatabaseDriver::redshift},
        {"greenplum", DatabaseDriver::greenplum},
        {"vertica", DatabaseDriver::vertica},
    };
    for (auto& [word, driver] : vendors) {
        if (lower.find(word) != std::string::npos)
            return driver;
    }
    return std::nullopt;
}

std::string PostgresCatalog::routinesSQL(bool loadSystemSchemas) {
    return PostgresWireProfile(DatabaseDriver::postgresql).routinesSQL(loadSystemSchemas);
}

// One row: total size, table size, index size, comment and parent as schema.name. Missing comments
// and parents become empty strings. A table may inherit from several parents, and the LIMIT 1
// keeps the subquery from failing on more than one row; which parent is shown is then not fixed.
std::string PostgresCatalog::relationDetailsSQL(std::string_view schema, std::string_view name,
                                                bool standardConformingStrings) {
    return "SELECT pg_size_pretty(pg_total_relation_size(c.oid)),\n"
           "       pg_size_pretty(pg_relation_size(c.oid)),\n"
           "       pg_size_pretty(pg_indexes_size(c.oid)),\n"
           "       COALESCE(obj_description(c.oid, 'pg_class'), ''),\n"
           "       COALESCE((SELECT pn.nspname || '.' || p.relname FROM pg_inherits i\n"
           "                 JOIN pg_class p ON p.oid = i.inhparent\n"
           "                 JOIN pg_namespace pn ON pn.oid = p.relnamespace\n"
           "                 WHERE i.inhrelid = c.oid LIMIT 1), '')\n"
           "FROM pg_class c\n"
           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
           "WHERE n.nspname = " +
           postgresTextLiteral(schema, standardConformingStrings) + " AND c.relname = " +
           postgresTextLiteral(name, standardConformingStrings);
}

// Reads columns from pg_attribute in the order number, name, type, nullable, default and a
// constant '0'. The LEFT JOIN keeps columns without a default, whose expression is then NULL.
// Positive attnum leaves out system columns such as ctid, and dropped columns, which keep their
// pg_attribute row, are filtered out. Sorting uses the numeric a.attnum, not its text form, so
// column 10 follows 9 instead of 1.
std::string PostgresCatalog::attributeColumnsSQL(std::string_view schema, std::string_view name,
                                                 bool standardConformingStrings) {
    return "SELECT a.attnum::text, a.attname::text, format_type(a.atttypid, a.atttypmod),\n"
           "       CASE WHEN a.attnotnull THEN 'NO' ELSE 'YES' END, pg_get_expr(d.adbin, d.adrelid), '0'\n"
           "FROM pg_attribute a\n"
           "JOIN pg_class c ON c.oid = a.attrelid\n"
           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
           "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum\n"
           "WHERE n.nspname = " +
           postgresTextLiteral(schema, standardConformingStrings) +
           " AND c.relname = " + postgresTextLiteral(name, standardConformingStrings) +
           " AND a.attnum > 0 AND NOT a.attisdropped\nORDER BY a.attnum";
}

} // namespace velm
