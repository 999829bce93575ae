/*
 * Tests the type that holds one database value, together with the naming of schema objects and the
 * quoting of identifiers. Display texts are compared with fixed strings, and those of reals are
 * also parsed back to the same double. Further tests fix which values count as equal and send
 * texts and blobs through copies, moves and assignments on both sides of the inline size limit.
 */
#include "Base/Bytes.h"
#include "Model/SQLValue.h"
#include "Model/SchemaObject.h"
#include "Model/SQLIdentifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <limits>

using velm::SQLValue;

TEST(SQLValue, DisplayTextOfEachCase) {
    struct Case {
        SQLValue value;
        std::string text;
    };
    // Reals keep a decimal point when whole, and switch to an exponent between 1e15 and 1e16 and
    // between 0.0001 and 0.00001. Negative zero keeps its sign, while NaN loses it.
    const Case cases[] = {
        {SQLValue::integer(42), "42"},
        {SQLValue::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {SQLValue::real(2.0), "2.0"},
        {SQLValue::real(0.1), "0.1"},
        {SQLValue::real(-0.5), "-0.5"},
        {SQLValue::real(1.0 / 3.0), "0.3333333333333333"},
        {SQLValue::real(0.0), "0.0"},
        {SQLValue::real(-0.0), "-0.0"},
        {SQLValue::real(100000.0), "100000.0"},
        {SQLValue::real(1e15), "1000000000000000.0"},
        {SQLValue::real(0.0001), "0.0001"},
        {SQLValue::real(1e16), "1e+16"},
        {SQLValue::real(0.00001), "1e-05"},
        {SQLValue::real(1e300), "1e+300"},
        {SQLValue::real(5e-324), "5e-324"},
        {SQLValue::real(std::nan("")), "nan"},
        {SQLValue::real(-std::nan("")), "nan"},
        {SQLValue::real(INFINITY), "inf"},
        {SQLValue::real(-INFINITY), "-inf"},
        {SQLValue::text("héllo"), "héllo"},
        {SQLValue::blob({}), "<0 bytes>"},
        {SQLValue::blob({1}), "<1 bytes>"},
        {SQLValue::blob({1, 2, 3}), "<3 bytes>"},
        {SQLValue::null(), "NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.displayText(), c.text);
    }
}

TEST(SQLValue, RealDisplayTextReadsBackAsTheSameDouble) {
    // 0.1 + 0.2 needs 17 digits to read back exactly. 9007199254740993 is 2^53 + 1, which no
    // double can hold, so the literal is already rounded to 9007199254740992.
    for (double d : {0.1 + 0.2, 123456.789, 1.0000000000000002e-4, 1e-7, 9007199254740993.0, 1e22, 2.5e-300}) {
        std::string text = SQLValue::real(d).displayText();
        EXPECT_EQ(std::stod(text), d) << text;
    }
}

TEST(SQLValue, EqualityKeepsCasesApart) {
    EXPECT_NE(SQLValue::integer(1), SQLValue::real(1.0));
    EXPECT_NE(SQLValue::integer(1), SQLValue::text("1"));
    EXPECT_NE(SQLValue::text("NULL"), SQLValue::null());
    EXPECT_TRUE(SQLValue::null().isNull());
    EXPECT_FALSE(SQLValue::text("NULL").isNull());
    EXPECT_NE(SQLValue::real(std::nan("")), SQLValue::real(std::nan("")));
    EXPECT_EQ(SQLValue::real(0.0), SQLValue::real(-0.0));
    // Precomposed é and e + combining acute are canonically equivalent.
    EXPECT_EQ(SQLValue::text("caf\xC3\xA9"), SQLValue::text("cafe\xCC\x81"));
    EXPECT_NE(SQLValue::text("cafe"), SQLValue::text("caf\xC3\xA9"));
}

TEST(SchemaObject, NamesDependOnTheExactSchema) {
    using K = velm::SchemaObject::Kind;
    // lookupName leaves out only the schema "main", while qualifiedName leaves out "public" as
    // well. The comparison is exact, so "Main" is kept in both.
    velm::SchemaObject inMain{K::table, "t", std::nullopt, "main"};
    velm::SchemaObject inPublic{K::table, "users", std::nullopt, "public"};
    velm::SchemaObject inCapitalMain{K::view, "t", std::nullopt, "Main"};
    EXPECT_EQ(inMain.lookupName(), "t");
    EXPECT_EQ(inMain.qualifiedName(), "t");
    EXPECT_EQ(inPublic.qualifiedName(), "users");
    EXPECT_EQ(inPublic.lookupName(), "public.users");
    EXPECT_EQ(inPublic.id(), "public.table:users");
    EXPECT_EQ(inCapitalMain.lookupName(), "Main.t");
    EXPECT_EQ(inCapitalMain.qualifiedName(), "Main.t");
    EXPECT_EQ(velm::fromRawValue<K>("Table"), std::nullopt);
    EXPECT_EQ(velm::fromRawValue<K>("index"), K::index);
    EXPECT_EQ(velm::groupTitle(K::index), "Indexes");
}

TEST(SQLIdentifier, DoublesEmbeddedQuotes) {
    // Doubling the inner quote keeps it part of the name instead of ending it. An empty name still
    // gets its pair of quotes.
    EXPECT_EQ(velm::SQLIdentifier::quote("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(velm::SQLIdentifier::quote(""), "\"\"");
}

TEST(SQLValue, TextsAndBlobsOfEverySizeSurviveCopiesAndMoves) {
    // 22 bytes still fit inside the value; 23 and more go to the heap.
    for (std::size_t size : {0u, 1u, 21u, 22u, 23u, 100u, 70000u}) {
        SCOPED_TRACE(size);
        std::string text(size, 'x');
        // With 22 bytes the NUL lands at index 11, so code that stopped at a terminator would
        // return half the text.
        if (size > 1)
            text[size / 2] = '\0'; // NUL bytes are part of the text
        velm::Bytes bytes(size, 0xAB);
        for (const SQLValue& original : {SQLValue::text(text), SQLValue::blob(bytes)}) {
            SQLValue copy = original;
            EXPECT_EQ(copy, original);
            SQLValue moved = std::move(copy);
            EXPECT_EQ(moved, original);
            // The target goes from an integer to a text or blob, then to itself, then to a real,
            // so assignment has to switch cases and cope with heap storage being replaced.
            SQLValue assigned = SQLValue::integer(7);
            assigned = moved;
            const SQLValue& self = assigned; // a reference: compilers do not warn about it
            assigned = self;
            EXPECT_EQ(assigned, original);
            assigned = SQLValue::real(1.5);
            EXPECT_EQ(assigned, SQLValue::real(1.5));
        }
        EXPECT_EQ(SQLValue::text(text).textValue(), text);
        EXPECT_EQ(SQLValue::blob(bytes).blobValue().size(), size);
        EXPECT_EQ(SQLValue::blob(bytes).displayText(), "<" + std::to_string(size) + " bytes>");
    }
    // Both texts are too long to fit inside the value and have equal lengths, so only their
    // contents can tell them apart.
    EXPECT_NE(SQLValue::text(std::string(30, 'a')), SQLValue::text(std::string(30, 'b')));
    EXPECT_NE(SQLValue::blob({1, 2}), SQLValue::blob({1, 2, 3}));
}
