/*
 * Builds the READONLY type text of a table-valued parameter and defines its equality and hashing.
 * The parameter's hash takes in the same five fields that equality compares, so a field added to
 * one belongs in the other too.
 */
#include "ZEZUZU/Values/TDSTableValuedParameter.h"

#include "ZEZUZU/Base/Equality.h"
#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {
namespace {

// Doubles each "]" so that it can't close the bracket: a]b becomes [a]]b].
std::string quotedIdentifier(const std::string& name) {
    std::string out = "[";
    for (char c : name) {
        out += c;
        if (c == ']')
            out += ']';
    }
    out += ']';
    return out;
}

} // namespace

void TDSTableValuedParameter::Column::DataType::hash(Hasher& hasher) const {
    hasher.combine(kind_);
    switch (kind_) {
    // int_() takes the width as a single byte, so this cast loses nothing.
    case Kind::int_:
        hasher.combine(static_cast<std::uint8_t>(maxBytes_));
        break;
    // bit() fixes the width at 0 and the collation at empty, so the kind alone tells these types
    // apart from the others.
    case Kind::bit:
        break;
    case Kind::nVarChar:
        hasher.combine(maxBytes_);
        hasher.combine(collation_);
        break;
    case Kind::varBinary:
        hasher.combine(maxBytes_);
        break;
    }
}

void TDSTableValuedParameter::Column::hash(Hasher& hasher) const {
    dataType.hash(hasher);
    hasher.combine(userType);
    hasher.combine(flags);
}

std::string TDSTableValuedParameter::sqlTypeDeclaration() const {
    if (schemaName.empty())
        return quotedIdentifier(typeName) + " READONLY";
    return quotedIdentifier(schemaName) + "." + quotedIdentifier(typeName) + " READONLY";
}

bool operator==(const TDSTableValuedParameter& a, const TDSTableValuedParameter& b) {
    return equalFields(std::tie(a.databaseName, a.schemaName, a.typeName),
                       std::tie(b.databaseName, b.schemaName, b.typeName)) &&
           a.columns == b.columns && a.rows == b.rows;
}

void TDSTableValuedParameter::hash(Hasher& hasher) const {
    hasher.combine(std::tie(databaseName, schemaName, typeName, columns, rows));
}

} // namespace zezuzu
