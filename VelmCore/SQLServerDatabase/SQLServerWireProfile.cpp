/*
 * Composes the catalogue queries that list tables, columns and primary keys. Each method only
 * returns text; the driver field does not influence it.
 */
#include "SQLServerDatabase/SQLServerWireProfile.h"

#include "SQLServerDatabase/SQLServerLiteral.h"

namespace velm {

// Returns a bare condition without WHERE, so it can be placed inside a larger query.
std::string SQLServerWireProfile::schemaFilter(bool loadSystemSchemas) const {
    if (loadSystemSchemas)
        return "TABLE_SCHEMA NOT IN ('INFORMATION_SCHEMA', 'sys')";
    return "TABLE_SCHEMA NOT IN ('INFORMATION_SCHEMA', 'sys', 'db_accessadmin', 'db_backupoperator', "
           "'db_datareader', 'db_datawriter', 'db_ddladmin', 'db_denydatareader', 'db_denydatawriter', "
           "'db_owner', 'db_securityadmin')";
}

std::string SQLServerWireProfile::tablesSQL(bool loadSystemSchemas) const {
    return "SELECT TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE\nFROM INFORMATION_SCHEMA.TABLES\nWHERE " +
           schemaFilter(loadSystemSchemas) + "\nORDER BY TABLE_SCHEMA, TABLE_NAME";
}

std::string SQLServerWireProfile::columnsSQL(std::string_view schema, std::string_view table) const {
    // SQLServerSchemaMapper::mapColumns reads these columns by position, so their order here must
    // match the order it expects.
    return "SELECT ORDINAL_POSITION, COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT\n"
           "FROM INFORMATION_SCHEMA.COLUMNS\nWHERE TABLE_SCHEMA = " +
           SQLServerLiteral::text(schema) + " AND TABLE_NAME = " + SQLServerLiteral::text(table) +
           "\nORDER BY ORDINAL_POSITION";
}

std::string SQLServerWireProfile::primaryKeySQL(std::string_view schema, std::string_view table) const {
    // The join compares the constraint's schema as well as its name, since two schemas may use the
    // same constraint name. Sorting by the key's own position lists a key declared as (b, a) with
    // b first.
    return "SELECT KCU.COLUMN_NAME\nFROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS AS TC\n"
           "JOIN INFORMATION_SCHEMA.KEY_COLUMN_USAGE AS KCU\n"
           "ON KCU.CONSTRAINT_SCHEMA = TC.CONSTRAINT_SCHEMA AND KCU.CONSTRAINT_NAME = TC.CONSTRAINT_NAME\n"
           "WHERE TC.CONSTRAINT_TYPE = 'PRIMARY KEY' AND TC.TABLE_SCHEMA = " +
           SQLServerLiteral::text(schema) + " AND TC.TABLE_NAME = " + SQLServerLiteral::text(table) +
           "\nORDER BY KCU.ORDINAL_POSITION";
}

} // namespace velm
