#include "MySQL/MySQLCellText.h"

#include "MySQL/MySQLDriverDatabase.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velm {
namespace {

SQLValue cellOf(std::string_view text) {
    ResultRows rows;
    appendMySQLCell(rows, text);
    rows.finishRow();
    return rows.cell(0, 0).toValue();
}

TEST(MySQLCellText, ReadsEachCellByTheFormOfItsText) {
    struct Case {
        std::string text;
        SQLValue value;
    };
    for (const auto& c : {
             Case{"00123", SQLValue::integer(123)},
             Case{"-9223372036854775808", SQLValue::integer(INT64_MIN)},
             Case{"+7", SQLValue::integer(7)},
             Case{"3.5", SQLValue::real(3.5)},
             Case{"18446744073709551615", SQLValue::real(18446744073709551615.0)},
             Case{"1e3", SQLValue::real(1000)},
             Case{"-0x1p3", SQLValue::real(-8)},
             Case{"1e-400", SQLValue::real(0)},
             Case{"12 ", SQLValue::text("12 ")},
             Case{" 12", SQLValue::text(" 12")},
             Case{"+-1", SQLValue::text("+-1")},
             Case{"0x", SQLValue::text("0x")},
             Case{"", SQLValue::text("")},
             Case{"007 Bond", SQLValue::text("007 Bond")},
             Case{"caf\xc3\xa9", SQLValue::text("caf\xc3\xa9")},
             Case{std::string("a\xff"
                              "b",
                              3),
                  SQLValue::text("a\xef\xbf\xbd"
                                 "b")},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cellOf(c.text), c.value);
    }
    EXPECT_TRUE(std::isinf(cellOf("1e400").realValue()));
    EXPECT_TRUE(std::isnan(cellOf("nan").realValue()));
    EXPECT_EQ(cellOf("-inf").realValue(), -INFINITY);
}

TEST(MySQLDriverDatabase, QuotesTableNamesWithTheirSchema) {
    EXPECT_EQ(MySQLDriverDatabase::quotedTableName("sales.orders", "app"), "`sales`.`orders`");
    EXPECT_EQ(MySQLDriverDatabase::quotedTableName("orders", "app"), "`app`.`orders`");
    EXPECT_EQ(MySQLDriverDatabase::quotedTableName("orders", ""), "`orders`");
    EXPECT_EQ(MySQLDriverDatabase::quotedTableName("a.b.c", "app"), "`a`.`b.c`");
}

} // namespace
} // namespace velm
