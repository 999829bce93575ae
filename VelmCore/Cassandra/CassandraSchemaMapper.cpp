/*
 * Converts catalogue rows into schema objects and columns without keeping any state; a row that
 * does not fit is skipped or yields none instead of raising an error.
 */
#include "Cassandra/CassandraSchemaMapper.h"

#include "Base/IntegerText.h"

namespace velm {

std::vector<SchemaObject> CassandraSchemaMapper::mapTables(const std::string& keyspace, const ResultRows& rows,
                                                           SchemaObject::Kind kind) {
    std::vector<SchemaObject> objects;
    for (const RowView row : rows) {
        if (row.empty())
            continue;
        std::string name = row[0].displayText();
        if (name.empty())
            continue;
        objects.push_back(SchemaObject{kind, std::move(name), std::nullopt, keyspace});
    }
    return objects;
}

std::optional<TableColumn> CassandraSchemaMapper::tableColumn(const RowView& row) {
    if (row.size() < 3)
        return std::nullopt;
    // The position is parsed from its display text, whatever case the value has, while name and
    // type must already be text before textValue() reads them.
    auto position = parseInt64(row[0].displayText());
    if (!position || row[1].valueCase() != SQLValue::Case::text || row[2].valueCase() != SQLValue::Case::text)
        return std::nullopt;
    TableColumn column;
    column.position = *position;
    column.name = std::string(row[1].textValue());
    column.type = std::string(row[2].textValue());
    column.notNull = true;
    // Position 0 gives 1; positions such as 1 or -1 give 0.
    column.primaryKey = *position == 0 ? 1 : 0;
    return column;
}

} // namespace velm
