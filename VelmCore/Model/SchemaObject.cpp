/*
 * Builds the texts that identify, label and look up a schema object; the identity includes the
 * kind, so a table and an index sharing one name in one schema stay apart.
 */
#include "Model/SchemaObject.h"

namespace velm {

std::string SchemaObject::id() const {
    return schema + "." + std::string(rawValue(kind)) + ":" + name;
}

std::string SchemaObject::qualifiedName() const {
    if (schema == "main" || schema == "public")
        return name;
    return schema + "." + name;
}

std::string SchemaObject::lookupName() const {
    if (schema == "main")
        return name;
    // Unlike in qualifiedName, "public" stays in front: table orders there gives "public.orders".
    return schema + "." + name;
}

std::string groupTitle(SchemaObject::Kind kind) {
    switch (kind) {
    case SchemaObject::Kind::table:
        return "Tables";
    case SchemaObject::Kind::view:
        return "Views";
    case SchemaObject::Kind::index:
        return "Indexes";
    case SchemaObject::Kind::function:
        return "Functions";
    case SchemaObject::Kind::key:
        return "Keys";
    case SchemaObject::Kind::materializedView:
        return "Materialized Views";
    }
    return {};
}

} // namespace velm
