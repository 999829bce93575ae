/*
 * Builds the SQLite column query, maps catalogue result pages into schema objects and columns, and
 * finds a name through which a table's rowid can be reached. The columns mapped from table_info
 * are what the rowid functions expect, because a column's name decides which aliases are still
 * free. An absent page gives an empty list.
 */
#include "SQLite/SQLiteCatalog.h"

#include "Base/RawEnum.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Model/SQLIdentifier.h"

#include <algorithm>

namespace velm {

namespace SQLiteRemoteCatalog {

std::string columnsQuery(const std::string& table) {
    return "PRAGMA table_info(" + SQLIdentifier::quote(table) + ")";
}

std::vector<SchemaObject> schemaObjects(const std::optional<RemoteQueryPage>& page) {
    std::vector<SchemaObject> objects;
    if (!page)
        return objects;
    for (const auto& row : page->rows) {
        // The third cell is not required to be text: an object without SQL text is kept with that
        // field unset.
        if (row.size() != 3 || row[0].valueCase() != SQLValue::Case::text ||
            row[1].valueCase() != SQLValue::Case::text)
            continue;
        // The type cell must match a raw value of SchemaObject::Kind; a row with another type is
        // skipped.
        auto kind = fromRawValue<SchemaObject::Kind>(row[0].textValue());
        if (!kind)
            continue;
        SchemaObject object;
        object.kind = *kind;
        object.name = row[1].textValue();
        if (row[2].valueCase() == SQLValue::Case::text)
            object.sql = row[2].textValue();
        object.schema = "main";
        objects.push_back(std::move(object));
    }
    return objects;
}

std::vector<TableColumn> columns(const std::optional<RemoteQueryPage>& page) {
    std::vector<TableColumn> columns;
    if (!page)
        return columns;
    for (const auto& row : page->rows) {
        if (row.size() < 6 || row[0].valueCase() != SQLValue::Case::integer ||
            row[1].valueCase() != SQLValue::Case::text)
            continue;
        TableColumn column;
        column.position = row[0].integerValue();
        column.name = row[1].textValue();
        if (row[2].valueCase() == SQLValue::Case::text)
            column.type = row[2].textValue();
        column.notNull = row[3].valueCase() == SQLValue::Case::integer && row[3].integerValue() == 1;
        if (!row[4].isNull())
            column.defaultValue = row[4].displayText();
        // pk is 0 outside the key and otherwise the column's place in it, counted from 1, so a key
        // (b, a) gives b 1 and a 2.
        if (row[5].valueCase() == SQLValue::Case::integer)
            column.primaryKey = row[5].integerValue();
        columns.push_back(std::move(column));
    }
    return columns;
}

std::optional<std::string> rowIDName(const std::vector<TableColumn>& columns) {
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        // Only the column's name is lowered, as the candidates are lowercase already. With columns
        // RowID and name, "rowid" is taken and "_rowid_" is returned; with no columns the answer
        // is "rowid".
        bool taken = std::any_of(columns.begin(), columns.end(),
                                 [&](const TableColumn& column) { return unicode::lowercased(column.name) == name; });
        if (!taken)
            return name;
    }
    return std::nullopt;
}

std::string editableRowIDName(const std::vector<TableColumn>& columns) {
    std::optional<std::string> name = rowIDName(columns);
    if (!name)
        throw VelmError::message("The columns rowid, _rowid_ and oid hide this table's row ids, so its rows cannot "
                                 "be edited here.");
    return *name;
}

} // namespace SQLiteRemoteCatalog

} // namespace velm
