/*
 * Checks, without a server, how a MySQL cell becomes a typed SQLValue and how table names are
 * quoted. One table of cases feeds a kind and a text through appendMySQLCell and reads the value
 * back. Another checks that mySQLCellKind derives such a kind from a field's type, flags and
 * character set number. Together they cover the path from column metadata to value, so a new kind
 * needs cases in both.
 */
#include "MySQL/MySQLCellText.h"

#include "MySQL/MySQLDriverDatabase.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>
#include <mysql.h>

namespace velm {
namespace {

// Builds a result of one row and one cell, so the cell sits at (0, 0) once finishRow() has closed
// the row. The value is taken out with toValue() before the local rows are destroyed.
SQLValue cellOf(MySQLCellKind kind, std::string_view text) {
    ResultRows rows;
    appendMySQLCell(rows, kind, text);
    rows.finishRow();
    return rows.cell(0, 0).toValue();
}

TEST(MySQLCellText, ReadsEachCellByItsColumnsKindNotByItsText) {
    using K = MySQLCellKind;
    struct Case {
        K kind;
        // A std::string rather than a C string, because one case starts with a zero byte and needs
        // its length of 3 given. The literals are split after \xff so that the following b or A is
        // not read as another hex digit.
        std::string text;
        SQLValue value;
    };
    for (const auto& c : {
             Case{K::integer, "-9223372036854775808", SQLValue::integer(INT64_MIN)},
             Case{K::integer, "42", SQLValue::integer(42)},
             // BIGINT UNSIGNED past the signed range keeps every digit.
             Case{K::integer, "18446744073709551615", SQLValue::text("18446744073709551615")},
             Case{K::text, "0171", SQLValue::text("0171")},
             Case{K::text, "2.50", SQLValue::text("2.50")},
             Case{K::text, "123456789012345678901234567890", SQLValue::text("123456789012345678901234567890")},
             Case{K::text, "NaN", SQLValue::text("NaN")},
             Case{K::text, "-inf", SQLValue::text("-inf")},
             Case{K::text, "0000", SQLValue::text("0000")},
             Case{K::text, "", SQLValue::text("")},
             Case{K::text, std::string("a\xff"
                                       "b",
                                       3),
                  SQLValue::text("a\xef\xbf\xbd"
                                 "b")},
             Case{K::bytes, std::string("\0\xff"
                                        "A",
                                        3),
                  SQLValue::blob({0x00, 0xFF, 0x41})},
             Case{K::bytes, "42", SQLValue::blob({0x34, 0x32})},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cellOf(c.kind, c.text), c.value);
    }
}

TEST(MySQLCellText, TakesTheKindFromTheFieldMetadata) {
    constexpr unsigned int utf8mb4 = 45, binary = 63;
    using K = MySQLCellKind;
    struct Case {
        const char* name;
        unsigned int type, flags, charset;
        K kind;
    };
    // The binary character set alone does not mean bytes: numbers and DATETIME report it too, so
    // the type has to be weighed as well. ZEROFILL turns an integer into text because its leading
    // zeros would be lost in a number.
    for (const auto& c : {
             Case{"INT", MYSQL_TYPE_LONG, NUM_FLAG, binary, K::integer},
             Case{"BIGINT UNSIGNED", MYSQL_TYPE_LONGLONG, NUM_FLAG | UNSIGNED_FLAG, binary, K::integer},
             Case{"INT ZEROFILL", MYSQL_TYPE_LONG, NUM_FLAG | ZEROFILL_FLAG, binary, K::text},
             Case{"DECIMAL", MYSQL_TYPE_NEWDECIMAL, NUM_FLAG, binary, K::text},
             Case{"DOUBLE", MYSQL_TYPE_DOUBLE, NUM_FLAG, binary, K::text},
             Case{"YEAR", MYSQL_TYPE_YEAR, NUM_FLAG | ZEROFILL_FLAG | UNSIGNED_FLAG, binary, K::text},
             Case{"DATETIME", MYSQL_TYPE_DATETIME, BINARY_FLAG, binary, K::text},
             Case{"VARCHAR", MYSQL_TYPE_VAR_STRING, 0, utf8mb4, K::text},
             Case{"TEXT", MYSQL_TYPE_BLOB, BLOB_FLAG, utf8mb4, K::text},
             Case{"VARBINARY", MYSQL_TYPE_VAR_STRING, BINARY_FLAG, binary, K::bytes},
             Case{"BINARY", MYSQL_TYPE_STRING, BINARY_FLAG, binary, K::bytes},
             Case{"BLOB", MYSQL_TYPE_BLOB, BLOB_FLAG | BINARY_FLAG, binary, K::bytes},
             Case{"BIT", MYSQL_TYPE_BIT, UNSIGNED_FLAG, binary, K::bytes},
             Case{"GEOMETRY", MYSQL_TYPE_GEOMETRY, BLOB_FLAG | BINARY_FLAG, binary, K::bytes},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mySQLCellKind(c.type, c.flags, c.charset), c.kind);
    }
}

TEST(MySQLDriverDatabase, QuotesTableNamesWithTheirSchema) {
    // A schema in the name wins over the default one, and an empty default leaves the name
    // unqualified. The split is at the first dot, so a.b.c is table b.c in schema a.
    EXPECT_EQ(MySQLDriverDatabase::quotedTableName("sales.orders", "app"), "`sales`.`orders`");
    EXPECT_EQ(MySQLDriverDatabase::quotedTableName("orders", "app"), "`app`.`orders`");
    EXPECT_EQ(MySQLDriverDatabase::quotedTableName("orders", ""), "`orders`");
    EXPECT_EQ(MySQLDriverDatabase::quotedTableName("a.b.c", "app"), "`a`.`b.c`");
}

} // namespace
} // namespace velm
