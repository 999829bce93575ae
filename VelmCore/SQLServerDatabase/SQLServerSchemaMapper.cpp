/*
 * Builds schema objects, columns and key names from catalogue rows, reading cells by position and
 * not by name. The mappers share no state and keep the row order. A row lacking a required cell is
 * dropped, so a result can be shorter than its input.
 */
#include "SQLServerDatabase/SQLServerSchemaMapper.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"

namespace velm {
namespace {

bool isText(const CellView& cell) {
    return cell.valueCase() == SQLValue::Case::text;
}

} // namespace

std::vector<SchemaObject> SQLServerSchemaMapper::mapTables(const ResultRows& rows) {
    std::vector<SchemaObject> objects;
    for (RowView row : rows) {
        // The size is tested first because the cell reads after it need three cells.
        if (row.size() < 3 || !isText(row[0]) || !isText(row[1]) || !isText(row[2]))
            continue;
        bool isView = unicode::uppercased(row[2].textValue()).find("VIEW") != std::string::npos;
        // The row holds schema then name, while SchemaObject takes the name earlier, hence row[1]
        // before row[0].
        objects.push_back(SchemaObject{isView ? SchemaObject::Kind::view : SchemaObject::Kind::table,
                                       std::string(row[1].textValue()), std::nullopt, std::string(row[0].textValue())});
    }
    return objects;
}

std::vector<TableColumn> SQLServerSchemaMapper::mapColumns(const ResultRows& rows) {
    std::vector<TableColumn> columns;
    for (RowView row : rows) {
        if (row.size() < 3)
            continue;
        auto position = parseInt64(row[0].displayText());
        if (!position || !isText(row[1]) || !isText(row[2]))
            continue;
        TableColumn column;
        column.position = *position;
        column.name = row[1].textValue();
        column.type = row[2].textValue();
        // Only "NO" marks the column as not null; a missing fourth cell leaves it nullable.
        column.notNull = row.size() > 3 && unicode::uppercased(row[3].displayText()) == "NO";
        if (row.size() > 4 && !row[4].isNull())
            column.defaultValue = row[4].displayText();
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<std::string> SQLServerSchemaMapper::mapKeyColumns(const ResultRows& rows) {
    std::vector<std::string> names;
    for (RowView row : rows) {
        if (!row.empty() && isText(row[0]))
            names.emplace_back(row[0].textValue());
    }
    return names;
}

} // namespace velm
