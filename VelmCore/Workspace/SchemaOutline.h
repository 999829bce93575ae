#pragma once

#include "Model/SchemaObject.h"
#include "Model/TableColumn.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// The tree of the schema sidebar: groups by kind, their objects, and the columns the workspace has
// loaded so far.
struct SchemaOutline {
    struct Item {
        std::string id;       // "group:<kind>", the object's id, or the object's id + "#" + column name
        std::string title;    // kind group title, object name or column name
        std::string subtitle; // object count, schema (when several are shown), column type, or empty
        bool canExpand = false;
        std::optional<SchemaObject> object; // object rows only
        std::vector<Item> children;

        friend bool operator==(const Item&, const Item&) = default;
    };

    // Column cache of the workspace, keyed by SchemaObject::id().
    using ColumnCache = std::map<std::string, std::vector<TableColumn>>;

    // The distinct schema names, in plain code-point order (upper case before lower case).
    static std::vector<std::string> schemaNames(const std::vector<SchemaObject>& objects);

    // Group rows in the order keys, tables, views, indexes, functions; kinds without rows are left
    // out. A none or empty schema means every schema. The filter is trimmed; an object stays when
    // its name, or one of its columns' names or types, contains it ignoring case.
    static std::vector<Item> items(const std::vector<SchemaObject>& objects, const ColumnCache& columns,
                                   const std::optional<std::string>& schema, std::string_view filter);

    friend bool operator==(const SchemaOutline&, const SchemaOutline&) = default;
};

} // namespace velm
