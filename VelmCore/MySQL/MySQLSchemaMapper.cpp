/*
 * Maps catalogue rows in the order they arrive, so the sorting done by the query is kept. Both
 * mappers read by position, schema first and name second, after areTexts has vouched for the
 * columns.
 */
#include "MySQL/MySQLSchemaMapper.h"

#include "Base/Unicode.h"

namespace velm {
namespace {

bool areTexts(const RowView& row, std::size_t count) {
    if (row.size() < count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (row[i].valueCase() != SQLValue::Case::text)
            return false;
    }
    return true;
}

} // namespace

std::vector<SchemaObject> MySQLSchemaMapper::mapTables(const ResultRows& rows) {
    std::vector<SchemaObject> objects;
    for (RowView row : rows) {
        if (!areTexts(row, 3))
            continue;
        // Matches part of the type in upper case: "SYSTEM VIEW" gives a view, "BASE TABLE" a
        // table.
        bool isView = unicode::uppercased(row[2].textValue()).find("VIEW") != std::string::npos;
        objects.push_back(SchemaObject{isView ? SchemaObject::Kind::view : SchemaObject::Kind::table,
                                       std::string(row[1].textValue()), std::nullopt, std::string(row[0].textValue())});
    }
    return objects;
}

std::vector<SchemaObject> MySQLSchemaMapper::mapRoutines(const ResultRows& rows) {
    std::vector<SchemaObject> objects;
    for (RowView row : rows) {
        // Procedures get the kind function too, since the row carries no routine type.
        if (areTexts(row, 2))
            objects.push_back(SchemaObject{SchemaObject::Kind::function, std::string(row[1].textValue()), std::nullopt,
                                           std::string(row[0].textValue())});
    }
    return objects;
}

} // namespace velm
