#pragma once

#include "Base/RawEnum.h"

#include <string>

namespace velm {

// One condition of the table pane's filter bar. An empty `column` means any column.
struct RowPredicate {
    enum class Op {
        contains,
        equals,
        notEquals,
        greaterOrEqual,
        lessOrEqual,
        greaterThan,
        lessThan,
        isNull,
        isNotNull,
        startsWith,
        endsWith,
    };

    bool enabled = true;
    std::string column;
    Op op = Op::contains;
    std::string value; // as typed

    friend bool operator==(const RowPredicate&, const RowPredicate&) = default;
};

// The operator menu's text: "Contains", "=", "!=", ... "Ends with".
std::string title(RowPredicate::Op op);

template <> struct RawEnumTraits<RowPredicate::Op> {
    using O = RowPredicate::Op;
    static constexpr std::array<std::pair<O, std::string_view>, 11> cases{{
        {O::contains, "contains"},
        {O::equals, "equals"},
        {O::notEquals, "notEquals"},
        {O::greaterOrEqual, "greaterOrEqual"},
        {O::lessOrEqual, "lessOrEqual"},
        {O::greaterThan, "greaterThan"},
        {O::lessThan, "lessThan"},
        {O::isNull, "isNull"},
        {O::isNotNull, "isNotNull"},
        {O::startsWith, "startsWith"},
        {O::endsWith, "endsWith"},
    }};
};

} // namespace velm
