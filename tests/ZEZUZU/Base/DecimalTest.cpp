/*
 * Checks a decimal number type through the text it reads and writes. Parsing either yields a value
 * or nothing, and a value has one shortest plain text, without exponent, plus sign or spare zeros.
 * Equality and hashing follow the number and not the way it was spelled.
 */
#include "ZEZUZU/Base/Decimal.h"
#include "ZEZUZU/Base/Hasher.h"

#include <gtest/gtest.h>

#include <limits>

using zezuzu::Decimal;

TEST(Decimal, ReadsPlainNumeralsIntoTheirShortestText) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"12.50", "12.5"},
        {"0.05", "0.05"},
        {"-0.05", "-0.05"},
        {"  +7 ", "7"},
        {"-0", "0"},
        {"0.000", "0"},
        {"1200", "1200"},
        {"1.5e3", "1500"},
        {"15E-3", "0.015"},
        {".5", "0.5"},
        {"5.", "5"},
        {"007.100", "7.1"},
        {"-123456789012345678901234567890.123456789", "-123456789012345678901234567890.123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = Decimal::parse(c.text);
        // Parsing returns an optional, so the assertion must come before the dereference; a
        // failure here ends the whole loop and not just this case.
        ASSERT_TRUE(value);
        EXPECT_EQ(value->stringValue(), c.expected);
    }
}

TEST(Decimal, RefusesTextThatIsNoNumber) {
    // A number must fill the whole text, so 12abc is refused and not read as 12. 1e99999 has the
    // same form as the accepted 1.5e3 and is still refused.
    for (const char* text :
         {"", " ", "abc", "1.2.3", "12abc", "1e", "--1", "+", ".", "1,5", "1e99999", "0x10", "NaN"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Decimal::parse(text));
    }
}

TEST(Decimal, EqualNumbersAreEqualWhateverTheirText) {
    EXPECT_EQ(*Decimal::parse("12.50"), *Decimal::parse("12.5"));
    EXPECT_EQ(zezuzu::hashValue(*Decimal::parse("12.50")), zezuzu::hashValue(*Decimal::parse("1.25e1")));
    // There is no separate negative zero: the sign is dropped and the result equals the default
    // value.
    EXPECT_EQ(*Decimal::parse("-0.0"), Decimal());
    EXPECT_NE(*Decimal::parse("12.5"), *Decimal::parse("-12.5"));
    EXPECT_EQ(Decimal(1200), *Decimal::parse("1200.00"));
}

TEST(Decimal, HoldsEverySixtyFourBitIntegerExactly) {
    // The minimum has no positive counterpart in 64 bits, so code that negates it before taking
    // its digits would overflow.
    EXPECT_EQ(Decimal(std::numeric_limits<std::int64_t>::min()).stringValue(), "-9223372036854775808");
    EXPECT_EQ(Decimal(std::numeric_limits<std::int64_t>::max()).stringValue(), "9223372036854775807");
    EXPECT_EQ(Decimal(0).stringValue(), "0");
}
