/*
 * Builds Redis replies in memory and checks what the decoding helpers make of them. The tests
 * climb from one reply becoming one value, through the column names of each key type, to the row
 * decoders whose cells fill those columns, and end with scan paging and the ban on KEYS. Replies
 * of the wrong shape are part of what is pinned down: a row decoder drops what it cannot read and
 * keeps the rest, while a scan reply that cannot be used gives no page at all.
 */
#include "Redis/RedisWireSupport.h"

#include "Base/VelmError.h"
#include "Failure.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velm {
namespace {

using R = RedisReply;
using W = RedisWireSupport;

// A literal passed here becomes a std::string first, so it would be cut at a zero byte; other
// bytes, such as 0xFF, pass through unchanged.
R bulk(std::string text) { return R::bulkString(std::move(text)); }
SQLValue text(std::string_view t) { return SQLValue::text(t); }
SQLValue integer(std::int64_t v) { return SQLValue::integer(v); }

TEST(RedisWireSupport, TurnsOneReplyIntoOneValue) {
    struct Case {
        const char* name;
        RedisReply reply;
        SQLValue expected;
    };
    // The elements of an outer array are joined with a comma and a space and no brackets, while an
    // inner array is bracketed and joined with bare commas, so a, [b, c] reads "a, [b,c]". The
    // byte literals are split before "b" because b is a hex digit and would otherwise be read as
    // part of the \x escape.
    const std::vector<Case> cases{
        {"integer", R::integer(5), integer(5)},
        // A string is text whatever it looks like.
        {"digits in a bulk string", bulk("12"), text("12")},
        {"signed digits", bulk("+12"), text("+12")},
        {"leading zeros", bulk("007"), text("007")},
        {"minus zero", bulk("-0"), text("-0")},
        {"decimal", bulk("1.5"), text("1.5")},
        {"space before digits", bulk(" 1"), text(" 1")},
        {"past 64 bits", bulk("9223372036854775808"), text("9223372036854775808")},
        {"letters", bulk("abc"), text("abc")},
        {"empty", bulk(""), text("")},
        {"simple string", R::simpleString("OK"), text("OK")},
        {"error", R::error("ERR no"), text("(Redis) ERR no")},
        {"bytes that are not UTF-8", bulk("a\xff" "b"), SQLValue::blob({'a', 0xFF, 'b'})},
        {"other bytes of the same length", bulk("a\xfe" "b"), SQLValue::blob({'a', 0xFE, 'b'})},
        {"null", R::null(), SQLValue::null()},
        {"array", R::array({bulk("a"), bulk("b")}), text("a, b")},
        {"nested array", R::array({bulk("a"), R::array({bulk("b"), bulk("c")})}), text("a, [b,c]")},
        {"array of other kinds", R::array({R::null(), R::integer(3), R::array({})}), text("NULL, 3, []")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(W::sqlValue(c.reply), c.expected);
    }
}

TEST(RedisWireSupport, NamesTheColumnsOfEachKeyType) {
    using Columns = std::vector<std::string>;
    // The type name is matched in any letter case: "HASH" here, lower case below.
    EXPECT_EQ(W::columns("HASH"), (Columns{"field", "value"}));
    EXPECT_EQ(W::columns("list"), (Columns{"index", "value"}));
    EXPECT_EQ(W::columns("set"), (Columns{"member"}));
    EXPECT_EQ(W::columns("zset"), (Columns{"member", "score"}));
    EXPECT_EQ(W::columns("stream"), (Columns{"entry_id", "field", "value"}));
    // An unknown type, or an empty one, falls back to the single value column.
    for (const char* other : {"string", "none", "ReJSON-RL", ""})
        EXPECT_EQ(W::columns(other), (Columns{"value"})) << other;
}

TEST(RedisWireSupport, DecodesTheReadCommandOfEachKeyType) {
    // Fields and values alternate in one flat array, so three elements make one row and the
    // unpaired third is dropped.
    EXPECT_EQ(W::decodeHashFields(R::array({bulk("f"), bulk("v"), bulk("odd")})),
              (ResultRows{{text("f"), text("v")}}));
    EXPECT_TRUE(W::decodeHashFields(bulk("not an array")).empty());
    // The second argument is the index of the first element, so a page fetched from offset 100
    // numbers its rows 100 and 101.
    EXPECT_EQ(W::decodeListValues(R::array({bulk("first"), bulk("2")}), 100),
              (ResultRows{{integer(100), text("first")}, {integer(101), text("2")}}));
    EXPECT_EQ(W::decodeSetMembers(R::array({bulk("m")})), (ResultRows{{text("m")}}));
    // Only the score of each pair becomes a number: "007" as a member stays text, while "-inf" is
    // a valid score.
    EXPECT_EQ(W::decodeZSetMembers(R::array({bulk("a"), bulk("1.5"), bulk("007"), bulk("-inf"), bulk("odd")})),
              (ResultRows{{text("a"), SQLValue::real(1.5)}, {text("007"), SQLValue::real(-INFINITY)}}));
    EXPECT_TRUE(W::decodeZSetMembers(R::null()).empty());
}

TEST(RedisWireSupport, DecodesStreamEntriesOfXRangeAndXRead) {
    // An entry is its id followed by a flat list of fields and values; each pair becomes a row
    // that repeats the id.
    const R entry = R::array({bulk("1-1"), R::array({bulk("f1"), bulk("v1"), bulk("f2"), bulk("v2")})});
    const ResultRows expected{{text("1-1"), text("f1"), text("v1")}, {text("1-1"), text("f2"), text("v2")}};
    EXPECT_EQ(W::decodeStreamEntries(R::array({entry})), expected);
    // The stream wrapper is also a string followed by an array, just like an entry. What differs
    // is the inner list, which holds arrays here and strings in an entry.
    EXPECT_EQ(W::decodeStreamEntries(R::array({R::array({bulk("stream"), R::array({entry})})})), expected);
    // Entries of the wrong shape are skipped, the others kept.
    EXPECT_EQ(W::decodeStreamEntries(R::array({R::integer(1), R::array({bulk("2-1")}),
                                                R::array({bulk("3-1"), bulk("not a list")}), entry,
                                                R::array({bulk("4-1"), R::array({bulk("lonely")})})})),
              expected);
}

TEST(RedisWireSupport, AdvancesAScanWithinTheLimit) {
    // Names are bytes as sent: the empty name and names that are not UTF-8 too.
    const R reply = R::array({bulk("17"), R::array({bulk("a"), bulk(""), R::null(), bulk("\xff"), bulk("\xfe")})});
    using Page = W::ScanPage;
    // The last two arguments are the limit and the number of names already held. With 9998 of
    // 10000 held there is room for two, so "a" and the empty name are taken; the null is never
    // counted as a name. A full list still moves the cursor to 17.
    EXPECT_EQ(W::advanceScan("0", reply, 10000, 0), (Page{"17", {"a", "", "\xff", "\xfe"}}));
    EXPECT_EQ(W::advanceScan("0", reply, 10000, 9998), (Page{"17", {"a", ""}}));
    EXPECT_EQ(W::advanceScan("0", reply, 10000, 10000), (Page{"17", {}}));
    // A second element that is not an array counts as no names, and the page still stands.
    EXPECT_EQ(W::advanceScan("0", R::array({bulk("0"), bulk("x")}), 10, 0), (Page{"0", {}}));
    EXPECT_EQ(W::advanceScan("0", R::array({R::null(), R::array({})}), 10, 0), (Page{"0", {}}));
    // No page is not the same as an empty page: a reply without its second element, or an error,
    // yields an empty optional.
    EXPECT_FALSE(W::advanceScan("0", R::array({bulk("0")}), 10, 0));
    EXPECT_FALSE(W::advanceScan("0", R::error("ERR"), 10, 0));
}

TEST(RedisKeysPolicy, RefusesKeysInAnyLetterCase) {
    for (const char* name : {"KEYS", "keys", "Keys"})
        EXPECT_EQ(test::failureOf([&] { RedisKeysPolicy::validate(name); }),
                  "KEYS is disabled. Use SCAN in the key browser instead.")
            << name;
    // The name is compared whole and untrimmed, so " KEYS" passes; callers have to hand over the
    // bare command name.
    for (const char* name : {" KEYS", "SCAN", "GET"})
        EXPECT_NO_THROW(RedisKeysPolicy::validate(name)) << name;
}

} // namespace
} // namespace velm
