/*
 * Fixes the order, titles and raw names of the filter operators, and checks that predicates
 * differing only in their flag are unequal.
 */
#include "Model/RowPredicate.h"

#include <gtest/gtest.h>

using velm::RowPredicate;
using Op = RowPredicate::Op;

TEST(RowPredicate, OperatorsInMenuOrderWithTheirTitles) {
    auto ops = velm::allCases<Op>();
    ASSERT_EQ(ops.size(), 11u);
    EXPECT_EQ(ops.front(), Op::contains);
    EXPECT_EQ(ops.back(), Op::endsWith);
    std::vector<std::string> titles;
    for (Op op : ops)
        titles.push_back(velm::title(op));
    EXPECT_EQ(titles, (std::vector<std::string>{"Contains", "=", "!=", ">=", "<=", ">", "<", "IS NULL", "IS NOT NULL",
                                                "Starts with", "Ends with"}));
    // Raw names are matched with their case: the title "Contains" is not accepted in place of
    // "contains".
    EXPECT_EQ(velm::fromRawValue<Op>("contains"), Op::contains);
    EXPECT_EQ(velm::fromRawValue<Op>("Contains"), std::nullopt);
    EXPECT_NE((RowPredicate{true, "a", Op::equals, "1"}), (RowPredicate{false, "a", Op::equals, "1"}));
}
