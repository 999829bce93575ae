#pragma once

#include "Base/RawEnum.h"

#include <optional>
#include <string>

namespace velm {

// One object of a database's schema.
struct SchemaObject {
    enum class Kind { table, view, index, function, key, materializedView };

    Kind kind = Kind::table;
    std::string name;               // unquoted
    std::optional<std::string> sql; // the definition, when the database gives one
    std::string schema;             // schema, database or keyspace holding the object

    // schema + "." + kind + ":" + name
    std::string id() const;
    // The bare name in schema "main" or "public", else schema + "." + name.
    std::string qualifiedName() const;
    // The table argument every adapter accepts back: the bare name in schema "main", else schema + "." + name.
    std::string lookupName() const;
    // Tables, views and materialized views: objects that have columns and open in a table tab.
    bool opensAsTable() const {
        return kind == Kind::table || kind == Kind::view || kind == Kind::materializedView;
    }

    friend bool operator==(const SchemaObject&, const SchemaObject&) = default;
};

// The heading of a kind's group in the schema outline ("Tables", "Views", ...).
std::string groupTitle(SchemaObject::Kind kind);

template <> struct RawEnumTraits<SchemaObject::Kind> {
    using K = SchemaObject::Kind;
    static constexpr std::array<std::pair<K, std::string_view>, 6> cases{{
        {K::table, "table"},
        {K::view, "view"},
        {K::index, "index"},
        {K::function, "function"},
        {K::key, "key"},
        {K::materializedView, "materializedView"},
    }};
};

} // namespace velm
