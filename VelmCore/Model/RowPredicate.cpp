/*
 * Turns a filter operator into its label; with no default in the switch, compilers that check enum
 * switches can point out a new operator lacking one.
 */
#include "Model/RowPredicate.h"

namespace velm {

std::string title(RowPredicate::Op op) {
    using O = RowPredicate::Op;
    switch (op) {
    case O::contains:
        return "Contains";
    case O::equals:
        return "=";
    case O::notEquals:
        return "!=";
    case O::greaterOrEqual:
        return ">=";
    case O::lessOrEqual:
        return "<=";
    case O::greaterThan:
        return ">";
    case O::lessThan:
        return "<";
    case O::isNull:
        return "IS NULL";
    case O::isNotNull:
        return "IS NOT NULL";
    case O::startsWith:
        return "Starts with";
    case O::endsWith:
        return "Ends with";
    }
    // Reached only by a value outside the enumerators, which yields an empty label.
    return {};
}

} // namespace velm
