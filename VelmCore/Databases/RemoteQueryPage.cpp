#include "Databases/RemoteQueryPage.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"

#include <cctype>

namespace velm {

namespace SQLiteRemoteRowID {

std::optional<std::string> storedID(const SQLValue& value) {
    switch (value.valueCase()) {
    case SQLValue::Case::integer:
        return std::to_string(value.integerValue());
    case SQLValue::Case::text: {
        std::string text = unicode::trimmed(value.textValue());
        auto number = parseInt64(text);
        // Only the canonical form round-trips: "+42", "042" and "-0" do not.
        if (number && std::to_string(*number) == text)
            return text;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::string whereClause(const std::string& storedID) {
    static constexpr std::string_view prefix = "rowid = ";
    std::string text = unicode::trimmed(storedID);
    bool hasPrefix = text.size() >= prefix.size();
    for (std::size_t i = 0; hasPrefix && i < prefix.size(); ++i)
        hasPrefix = std::tolower(static_cast<unsigned char>(text[i])) == prefix[i];
    if (hasPrefix)
        text = unicode::trimmed(std::string_view(text).substr(prefix.size()));
    auto number = parseInt64(text);
    if (!number)
        throw VelmError::message("Missing row id");
    return "rowid = " + std::to_string(*number);
}

} // namespace SQLiteRemoteRowID

namespace SQLiteRemoteCatalog {

std::vector<SchemaObject> schemaObjects(const std::optional<RemoteQueryPage>& page) {
    std::vector<SchemaObject> objects;
    if (!page)
        return objects;
    for (const auto& row : page->rows) {
        if (row.size() != 3 || row[0].valueCase() != SQLValue::Case::text ||
            row[1].valueCase() != SQLValue::Case::text)
            continue;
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
        if (row[5].valueCase() == SQLValue::Case::integer)
            column.primaryKey = row[5].integerValue();
        columns.push_back(std::move(column));
    }
    return columns;
}

} // namespace SQLiteRemoteCatalog

} // namespace velm
