/*
 * Checks the two ends of addressing a remote SQLite row by its rowid. Storing an id is strict:
 * only an integer, or text that is already its plain decimal form, is kept. Reading it back is
 * more lenient about spelling but writes the condition from the parsed number, and anything else
 * raises an error.
 */
#include "Databases/RemoteQueryPage.h"

#include "Base/VelmError.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

using namespace velm;

TEST(SQLiteRemoteRowID, StoresOnlyCanonicalDecimalRowIDs) {
    struct Case {
        const char* name;
        SQLValue value;
        std::optional<std::string> stored;
    };
    // Text is trimmed and must then be exactly what the number would print as, so "042", "+42" and
    // "-0" give nothing. 9223372036854775808 is one past the largest 64-bit integer. The blob
    // holds the same bytes as the text "42" and is refused for its type.
    const Case cases[] = {
        {"negative integer", SQLValue::integer(-5), "-5"},
        {"largest integer", SQLValue::integer(INT64_MAX), "9223372036854775807"},
        {"text with blanks around", SQLValue::text(" 42\n"), "42"},
        {"negative text", SQLValue::text("-7"), "-7"},
        {"plus sign", SQLValue::text("+42"), std::nullopt},
        {"leading zero", SQLValue::text("042"), std::nullopt},
        {"negative zero", SQLValue::text("-0"), std::nullopt},
        {"decimal point", SQLValue::text("4.2"), std::nullopt},
        {"beyond 64 bits", SQLValue::text("9223372036854775808"), std::nullopt},
        {"real", SQLValue::real(42.0), std::nullopt},
        {"blob", SQLValue::blob({'4', '2'}), std::nullopt},
        {"null", SQLValue::null(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SQLiteRemoteRowID::storedID(c.value), c.stored);
    }
}

TEST(SQLiteRemoteRowID, WhereClauseReadsBackANumberOrFails) {
    // Signs and leading zeros vanish because the number is printed afresh: "007" becomes 7 and
    // "+42" becomes 42.
    const std::pair<const char*, const char*> accepted[] = {
        {"42", "rowid = 42"},         {"ROWID = 42", "rowid = 42"}, {"rowid = +42", "rowid = 42"},
        {" -3 \n", "rowid = -3"},     {"007", "rowid = 7"},         {"RowId =   9 ", "rowid = 9"},
    };
    for (const auto& [input, clause] : accepted) {
        SCOPED_TRACE(input);
        EXPECT_EQ(SQLiteRemoteRowID::whereClause(input), clause);
    }
    // Where a column takes the name rowid, the condition names the rowid as the adapter chose.
    EXPECT_EQ(SQLiteRemoteRowID::whereClause("rowid = 42", "_rowid_"), "_rowid_ = 42");
    // The whole input must be a number, so "4 2" is not read as 4, and the optional prefix needs
    // its blanks, so "rowid=42" is refused. The twenty nines do not fit 64 bits.
    for (const char* input : {"", "abc", "99999999999999999999", "rowid = ", "42; DROP TABLE t", "rowid=42", "4 2"}) {
        SCOPED_TRACE(input);
        try {
            SQLiteRemoteRowID::whereClause(input);
            ADD_FAILURE() << "accepted";
        } catch (const VelmError& error) {
            EXPECT_EQ(error.text(), "Missing row id");
        }
    }
}
