#pragma once

#include "Model/SavedConnection.h"

#include <optional>
#include <string>
#include <string_view>

namespace velm {

// What the five PostgreSQL-family drivers do differently: three switches and the catalogue SQL.
// Every text here is sent as it is through the simple query; none takes parameters.
struct PostgresWireProfile {
    DatabaseDriver driver = DatabaseDriver::postgresql;
    bool prefersSCRAM = true;   // SASL login allowed, and the only case that may announce channel binding
    bool listsIndexes = true;   // the schema listing adds the indexes
    bool listsFunctions = true; // the schema listing adds the routines
    // The schema listing adds pg_matviews, which information_schema leaves out.
    bool listsMaterializedViews = true;

    PostgresWireProfile() = default;
    explicit PostgresWireProfile(DatabaseDriver driver);

    std::string schemaFilter(bool loadSystemSchemas) const;
    std::string indexSchemaFilter(bool loadSystemSchemas) const;
    // Three text columns per row: schema, name, type ("VIEW" for views, "MATERIALIZED VIEW").
    std::string tablesSQL(bool loadSystemSchemas) const;
    // Two text columns per row: schema, name.
    std::string routinesSQL(bool loadSystemSchemas) const;
    // Four columns: total size, data size, index size, comment; on PostgreSQL and its direct kin a
    // fifth, the parent a partition or inheriting table belongs to ('' for none). Present for every driver.
    // `standardConformingStrings` is the server's setting of that name; it decides the literal form.
    std::optional<std::string> relationDetailsSQL(std::string_view schema, std::string_view name,
                                                  bool standardConformingStrings = true) const;

    // The flavour a server's version() text names, or none for plain PostgreSQL.
    static std::optional<DatabaseDriver> detectVendor(std::string_view versionRow);

    friend bool operator==(const PostgresWireProfile&, const PostgresWireProfile&) = default;

private:
    std::string routineSchemaFilter(bool loadSystemSchemas) const;
    std::string verticaSchemaFilter(bool loadSystemSchemas) const;
};

// The plain PostgreSQL forms of the catalogue texts, whatever the driver.
struct PostgresCatalog {
    PostgresCatalog() = delete;
    static std::string routinesSQL(bool loadSystemSchemas);
    static std::string relationDetailsSQL(std::string_view schema, std::string_view name,
                                          bool standardConformingStrings = true);
    // A relation's columns from pg_attribute, for relations information_schema does not describe
    // (materialized views): the six columns of the adapter's columns() query, no key.
    static std::string attributeColumnsSQL(std::string_view schema, std::string_view name,
                                           bool standardConformingStrings = true);
};

// A single-quoted SQL text with every single quote doubled. A server with standard_conforming_strings
// off reads backslashes in '...' as escapes, so there the E'...' form with backslashes doubled is used.
std::string postgresTextLiteral(std::string_view text, bool standardConformingStrings = true);

} // namespace velm
