/*
 * Builds the catalogue queries and works out which kind of server answers. The queries vary only
 * with the wish to see system schemas, and their column order is the one MySQLSchemaMapper reads
 * by position. For the flavour, resolvedFlavor tries the version text through detectFlavor and
 * falls back on the driver when the text is missing or tells nothing.
 */
#include "MySQL/MySQLWireProfile.h"

#include "Base/Unicode.h"

#include <regex>

namespace velm {
namespace {

// Constants, so they are written between quotes without escaping.
std::string hiddenSchemaList(bool loadSystemSchemas) {
    // The two schemas named in both lists stay hidden either way; the flag only lets mysql and sys
    // into the listing.
    return loadSystemSchemas ? "'information_schema', 'performance_schema'"
                             : "'information_schema', 'mysql', 'performance_schema', 'sys'";
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

MySQLServerFlavor defaultFlavor(DatabaseDriver driver) {
    switch (driver) {
    case DatabaseDriver::mysql:
        return MySQLServerFlavor::mysql;
    case DatabaseDriver::mariadb:
        return MySQLServerFlavor::mariadb;
    case DatabaseDriver::singlestore:
        return MySQLServerFlavor::singlestore;
    default:
        return MySQLServerFlavor::unknown;
    }
}

} // namespace

std::string MySQLWireProfile::schemaFilter(bool loadSystemSchemas) const {
    return "table_schema NOT IN (" + hiddenSchemaList(loadSystemSchemas) + ")";
}

std::string MySQLWireProfile::tablesSQL(bool loadSystemSchemas) const {
    return "SELECT table_schema, table_name, table_type\nFROM information_schema.tables\nWHERE " +
           schemaFilter(loadSystemSchemas) + "\nORDER BY table_schema, table_name";
}

std::string MySQLWireProfile::routinesSQL(bool loadSystemSchemas) const {
    return "SELECT routine_schema, routine_name\nFROM information_schema.routines\nWHERE routine_schema NOT IN (" +
           hiddenSchemaList(loadSystemSchemas) + ")\nORDER BY routine_schema, routine_name";
}

MySQLServerFlavor MySQLWireProfile::detectFlavor(std::string_view versionRow) {
    auto lower = unicode::lowercased(versionRow);
    // The order decides when a text holds several names: one with both "mariadb" and "mysql" has
    // to give mariadb, so "mysql" is tried last.
    if (contains(lower, "singlestore") || contains(lower, "memsql"))
        return MySQLServerFlavor::singlestore;
    if (contains(lower, "mariadb"))
        return MySQLServerFlavor::mariadb;
    if (contains(lower, "mysql"))
        return MySQLServerFlavor::mysql;
    // A bare version number is what MySQL itself reports; the names above are already ruled out.
    static const std::regex versionNumber("^[0-9]+\\.[0-9]+\\.[0-9]+");
    // Trimmed because the pattern is anchored at the start. Its end is open, so "8.0.36-log"
    // matches, while "8.0" lacks the third number and stays unknown.
    auto trimmed = unicode::trimmed(versionRow);
    if (std::regex_search(trimmed, versionNumber))
        return MySQLServerFlavor::mysql;
    return MySQLServerFlavor::unknown;
}

MySQLServerFlavor MySQLWireProfile::resolvedFlavor(const std::optional<std::string>& versionRow) const {
    if (versionRow) {
        if (auto flavor = detectFlavor(*versionRow); flavor != MySQLServerFlavor::unknown)
            return flavor;
    }
    return defaultFlavor(driver);
}

} // namespace velm
