/*
 * Checks which stored value cases decode to which C++ types, and which error code each refused
 * pair gives. Successful conversions call decode directly, while refusals go through two helpers
 * that turn a thrown decoding error into a value to compare. Two kinds of refusal run through the
 * tests: a type mismatch when the source case is not accepted for the target, and a value out of
 * range when the case is accepted but its content does not fit or parse. Both codes carry the
 * target's name and the source value, so the expected codes are built from the same pair.
 */
#include "ZEZUZU/Values/TDSDecodable.h"
#include "ZEZUZU/Values/TDSJSON.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

using namespace std::chrono;
using zezuzu::Bytes;
using zezuzu::Decimal;
using zezuzu::TDSData;
using zezuzu::TDSDecodingError;
using zezuzu::TDSSQLType;
using Code = TDSDecodingError::Code;

namespace {

// Runs the conversion only for its error and drops the decoded value. An empty result means it
// succeeded; an exception of another type is not caught and fails the test.
template <class T> std::optional<TDSDecodingError> failureOf(const TDSData& value) {
    try {
        (void)zezuzu::decode<T>(value);
    } catch (const TDSDecodingError& error) {
        return error;
    }
    return std::nullopt;
}

// Keeps only the code, so comparisons do not depend on the source location that the full error
// also holds.
template <class T> std::optional<Code> codeOf(const TDSData& value) {
    auto failure = failureOf<T>(value);
    return failure ? std::optional<Code>(failure->code) : std::nullopt;
}

// The 500 ns are five steps of scale 7, so the fraction is exact at that scale and must survive
// each conversion.
const zezuzu::TDSDateTime noon{{2024, 5, 6}, {12, 0, 0, 500, 7}};

struct Pair {
    int x = 0;
    std::string y;
    friend bool operator==(const Pair&, const Pair&) = default;
};
// The JSON library finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as Pair. A missing key or a wrongly typed member throws.
void from_json(const nlohmann::json& json, Pair& pair) {
    json.at("x").get_to(pair.x);
    json.at("y").get_to(pair.y);
}

} // namespace

TEST(TDSDecodable, NullsAreAbsentForOptionalsThemselvesAsDataAndAnErrorOtherwise) {
    // One conversion to each target type, so every target meets both kinds of NULL.
    const std::vector<std::pair<const char*, std::function<std::optional<Code>(const TDSData&)>>> targets = {
        {"Bool", codeOf<bool>},
        {"UInt8", codeOf<std::uint8_t>},
        {"Int16", codeOf<std::int16_t>},
        {"Int32", codeOf<std::int32_t>},
        {"Int64", codeOf<std::int64_t>},
        {"Float", codeOf<float>},
        {"Double", codeOf<double>},
        {"Decimal", codeOf<Decimal>},
        {"String", codeOf<std::string>},
        {"Bytes", codeOf<Bytes>},
        {"ByteBuffer", codeOf<zezuzu::ByteBuffer>},
        {"TDSGUID", codeOf<zezuzu::TDSGUID>},
        {"UUID", codeOf<zezuzu::UUID>},
        {"TDSDate", codeOf<zezuzu::TDSDate>},
        {"TDSTime", codeOf<zezuzu::TDSTime>},
        {"TDSDateTime", codeOf<zezuzu::TDSDateTime>},
        {"TDSDateTimeOffset", codeOf<zezuzu::TDSDateTimeOffset>},
        {"Date", codeOf<zezuzu::Instant>},
        {"JSON", codeOf<zezuzu::TDSJSONValue<int>>},
    };
    // The untyped NULL and both typed ones must give the same code for each target, whether or not
    // the NULL's type matches the target.
    for (const TDSData& null :
         {TDSData::null(), TDSData::typedNull(TDSSQLType::bigInt()), TDSData::typedNull(TDSSQLType::nvarchar(10))}) {
        for (const auto& [name, code] : targets) {
            SCOPED_TRACE(name);
            EXPECT_EQ(code(null), Code::nullValue());
        }
        EXPECT_EQ(zezuzu::decode<std::optional<std::int64_t>>(null), std::nullopt);
        EXPECT_EQ(zezuzu::decode<std::optional<std::string>>(null), std::nullopt);
        // Asking for the raw value is not a conversion, so NULL comes back as it is instead of
        // raising an error.
        EXPECT_EQ(zezuzu::decode<TDSData>(null), null);
    }
    // An optional changes only how NULL is treated. Other values follow the inner type's rules, so
    // the 32-bit 5 widens, and a mismatch names Int64 rather than the optional.
    EXPECT_EQ(zezuzu::decode<std::optional<std::int64_t>>(TDSData::int32(5)), 5);
    EXPECT_EQ(codeOf<std::optional<std::int64_t>>(TDSData::string("5")),
              Code::typeMismatch("Int64", TDSData::string("5")));
}

TEST(TDSDecodable, IntegersWidenAndNarrowWithARangeCheck) {
    struct Case {
        TDSData value;
        // An empty code means the value fits that target.
        std::optional<Code> asUInt8, asInt16, asInt32;
    };
    auto out = [](const char* type, const TDSData& value) { return Code::valueOutOfRange(type, value); };
    // The values sit at or near the limits: 256 is one past UInt8, 2147483648 is one past Int32,
    // and -2147483648 is the lowest Int32 and so still fits. What counts is the number, not the
    // width of its source case: tinyInt 200 passes everywhere.
    const Case cases[] = {
        {TDSData::tinyInt(200), {}, {}, {}},
        {TDSData::smallInt(-1), out("UInt8", TDSData::smallInt(-1)), {}, {}},
        {TDSData::int_(256), out("UInt8", TDSData::int_(256)), {}, {}},
        {TDSData::int32(40000), out("UInt8", TDSData::int32(40000)), out("Int16", TDSData::int32(40000)), {}},
        {TDSData::int_(2147483648), out("UInt8", TDSData::int_(2147483648)), out("Int16", TDSData::int_(2147483648)),
         out("Int32", TDSData::int_(2147483648))},
        {TDSData::int_(-2147483648),
         out("UInt8", TDSData::int_(-2147483648)),
         out("Int16", TDSData::int_(-2147483648)),
         {}},
        {TDSData::smallInt(-32768), out("UInt8", TDSData::smallInt(-32768)), {}, {}},
    };
    for (const Case& c : cases) {
        // asInt() is called only for the int_ kind; the other cases are traced as 0.
        SCOPED_TRACE(c.value.kind() == TDSData::Kind::int_ ? c.value.asInt() : 0);
        EXPECT_EQ(codeOf<std::uint8_t>(c.value), c.asUInt8);
        EXPECT_EQ(codeOf<std::int16_t>(c.value), c.asInt16);
        EXPECT_EQ(codeOf<std::int32_t>(c.value), c.asInt32);
        // Each source integer fits in 64 bits, so this target has no range failure.
        EXPECT_FALSE(codeOf<std::int64_t>(c.value));
    }
    EXPECT_EQ(zezuzu::decode<std::int16_t>(TDSData::tinyInt(200)), 200);
    EXPECT_EQ(zezuzu::decode<std::int32_t>(TDSData::smallInt(-5)), -5);
    EXPECT_EQ(zezuzu::decode<std::int64_t>(TDSData::int_(std::numeric_limits<std::int64_t>::min())),
              std::numeric_limits<std::int64_t>::min());
}

TEST(TDSDecodable, BooleansAndIntegersNeverConvertIntoEachOther) {
    // The mismatch depends on the case alone, so even 0 and 1 are refused in both directions.
    EXPECT_EQ(codeOf<std::int32_t>(TDSData::bool_(true)), Code::typeMismatch("Int32", TDSData::bool_(true)));
    EXPECT_EQ(codeOf<std::uint8_t>(TDSData::bool_(false)), Code::typeMismatch("UInt8", TDSData::bool_(false)));
    EXPECT_EQ(codeOf<bool>(TDSData::tinyInt(1)), Code::typeMismatch("Bool", TDSData::tinyInt(1)));
    EXPECT_EQ(codeOf<std::int64_t>(TDSData::string("5")), Code::typeMismatch("Int64", TDSData::string("5")));
    EXPECT_TRUE(zezuzu::decode<bool>(TDSData::bool_(true)));
}

TEST(TDSDecodable, FloatingPointTargetsTakeNumbersButNotDecimalText) {
    EXPECT_EQ(zezuzu::decode<double>(TDSData::float_(1.5f)), 1.5);
    // 2^53 is 9007199254740992, which a double holds exactly.
    EXPECT_EQ(zezuzu::decode<double>(TDSData::int_(1LL << 53)), 9007199254740992.0);
    // Losing precision is accepted: the double is rounded to the nearest float.
    EXPECT_EQ(zezuzu::decode<float>(TDSData::double_(0.1)), 0.1f);
    EXPECT_EQ(zezuzu::decode<float>(TDSData::int32(3)), 3.0f);
    // Infinity and NaN must get past the range check, which applies only to finite values.
    EXPECT_EQ(zezuzu::decode<float>(TDSData::double_(-INFINITY)), -INFINITY);
    EXPECT_TRUE(std::isnan(zezuzu::decode<float>(TDSData::double_(NAN))));
    // A finite double beyond float's range does not fit, rather than becoming infinite.
    EXPECT_EQ(codeOf<float>(TDSData::double_(1e300)), Code::valueOutOfRange("Float", TDSData::double_(1e300)));
    // The largest float is about 3.4e38, so -1e39 lies just outside on the negative side.
    EXPECT_EQ(codeOf<float>(TDSData::double_(-1e39)), Code::valueOutOfRange("Float", TDSData::double_(-1e39)));
    for (const TDSData& text : {TDSData::decimal("1.5"), TDSData::money("1.5000")}) {
        EXPECT_EQ(codeOf<double>(text), Code::typeMismatch("Double", text));
        EXPECT_EQ(codeOf<float>(text), Code::typeMismatch("Float", text));
    }
}

TEST(TDSDecodable, DecimalsComeFromIntegersAndDecimalText) {
    // Decimals compare by value, so the trailing zero in 12.50 makes no difference.
    EXPECT_EQ(zezuzu::decode<Decimal>(TDSData::decimal("12.50")), *Decimal::parse("12.5"));
    EXPECT_EQ(zezuzu::decode<Decimal>(TDSData::money("-3.1000")), *Decimal::parse("-3.1"));
    EXPECT_EQ(zezuzu::decode<Decimal>(TDSData::string("12.50")), *Decimal::parse("12.5"));
    EXPECT_EQ(zezuzu::decode<Decimal>(TDSData::int_(-9)), Decimal(-9));
    // Text is an accepted source, so unreadable text counts as out of range, while a
    // floating-point source is a mismatch whatever its value.
    EXPECT_EQ(codeOf<Decimal>(TDSData::string("twelve")), Code::valueOutOfRange("Decimal", TDSData::string("twelve")));
    EXPECT_EQ(codeOf<Decimal>(TDSData::double_(1.5)), Code::typeMismatch("Decimal", TDSData::double_(1.5)));
    EXPECT_EQ(codeOf<Decimal>(TDSData::float_(1.5f)), Code::typeMismatch("Decimal", TDSData::float_(1.5f)));
    // Reading as a string returns the stored text and keeps the trailing zeros that a Decimal
    // comparison ignores.
    EXPECT_EQ(zezuzu::decode<std::string>(TDSData::decimal("12.50")), "12.50");
    EXPECT_EQ(zezuzu::decode<std::string>(TDSData::money("0.0000")), "0.0000");
}

TEST(TDSDecodable, GUIDsReadAsTextAsTDSGUIDAndAsUUID) {
    const std::string text = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    TDSData guid = TDSData::guid(zezuzu::TDSGUID(text));
    EXPECT_EQ(zezuzu::decode<std::string>(guid), text);
    EXPECT_EQ(zezuzu::decode<zezuzu::TDSGUID>(guid), zezuzu::TDSGUID(text));
    EXPECT_EQ(zezuzu::decode<zezuzu::UUID>(guid), *zezuzu::UUID::parse(text));
    EXPECT_EQ(zezuzu::decode<zezuzu::TDSGUID>(TDSData::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")).stringValue,
              text);
    // TDSGUID takes any text and only lowers its case, so the failure appears first when a UUID is
    // asked for. Bytes are refused by case, before their content matters.
    TDSData notAGUID = TDSData::string("Nope");
    EXPECT_EQ(zezuzu::decode<zezuzu::TDSGUID>(notAGUID).stringValue, "nope");
    EXPECT_EQ(codeOf<zezuzu::UUID>(notAGUID), Code::valueOutOfRange("UUID", notAGUID));
    EXPECT_EQ(codeOf<zezuzu::UUID>(TDSData::bytes({1})), Code::typeMismatch("UUID", TDSData::bytes({1})));
}

TEST(TDSDecodable, BytesComeFromTheByteCases) {
    for (const TDSData& value : {TDSData::bytes({1, 2}), TDSData::xml({1, 2}), TDSData::json({1, 2})}) {
        EXPECT_EQ(zezuzu::decode<Bytes>(value), (Bytes{1, 2}));
        zezuzu::ByteBuffer buffer = zezuzu::decode<zezuzu::ByteBuffer>(value);
        // The buffer must start unread, or the caller would miss leading bytes.
        EXPECT_EQ(buffer.readerIndex(), 0u);
        EXPECT_EQ(buffer, zezuzu::ByteBuffer(Bytes{1, 2}));
    }
    EXPECT_EQ(zezuzu::decode<zezuzu::ByteBuffer>(TDSData::bytes({})).capacity(), 0u);
    EXPECT_EQ(codeOf<Bytes>(TDSData::string("ab")), Code::typeMismatch("Bytes", TDSData::string("ab")));
}

TEST(TDSDecodable, DateAndTimePartsComeFromEveryDateTimeCase) {
    const zezuzu::TDSDateTimeOffset offsetNoon{noon, 120};
    for (const TDSData& value :
         {TDSData::datetime(noon), TDSData::datetime2(noon), TDSData::datetimeOffset(offsetNoon)}) {
        // The stored wall clock is returned unshifted, so the value with an offset of 120 minutes
        // still gives 12:00.
        EXPECT_EQ(zezuzu::decode<zezuzu::TDSDate>(value), noon.date);
        EXPECT_EQ(zezuzu::decode<zezuzu::TDSTime>(value), noon.time);
        EXPECT_EQ(zezuzu::decode<zezuzu::TDSDateTime>(value), noon);
    }
    EXPECT_EQ(zezuzu::decode<zezuzu::TDSDateTimeOffset>(TDSData::datetimeOffset(offsetNoon)), offsetNoon);
    // A source that lacks a part of the target is a mismatch: datetime2 has no offset, and a date
    // has no time to fill in as midnight.
    EXPECT_EQ(codeOf<zezuzu::TDSDateTimeOffset>(TDSData::datetime2(noon)),
              Code::typeMismatch("TDSDateTimeOffset", TDSData::datetime2(noon)));
    EXPECT_EQ(codeOf<zezuzu::TDSDateTime>(TDSData::date(noon.date)),
              Code::typeMismatch("TDSDateTime", TDSData::date(noon.date)));
    EXPECT_EQ(codeOf<zezuzu::TDSTime>(TDSData::date(noon.date)),
              Code::typeMismatch("TDSTime", TDSData::date(noon.date)));
}

TEST(TDSDecodable, PointsInTimeReadWallClocksInUTCOrAtTheirOwnOffset) {
    auto instant = [](sys_time<nanoseconds> time) { return zezuzu::Instant::fromSystemClock(time); };
    // A bare date reads as midnight UTC, unlike the wall-clock targets, which refuse it.
    EXPECT_EQ(zezuzu::decode<zezuzu::Instant>(TDSData::date(noon.date)), instant(sys_days{2024y / May / 6}));
    EXPECT_EQ(zezuzu::decode<zezuzu::Instant>(TDSData::datetime2(noon)),
              instant(sys_days{2024y / May / 6} + 12h + 500ns));
    // Noon at 120 minutes ahead of UTC is 10:00 UTC.
    EXPECT_EQ(zezuzu::decode<zezuzu::Instant>(TDSData::datetimeOffset({noon, 120})),
              instant(sys_days{2024y / May / 6} + 10h + 500ns));
    // The source cases here are accepted, but no instant can be formed from the offset or the
    // year, so the code is out of range. A time alone names no day and is a mismatch.
    TDSData overflowing = TDSData::datetimeOffset({noon, std::numeric_limits<std::int64_t>::max()});
    EXPECT_EQ(codeOf<zezuzu::Instant>(overflowing), Code::valueOutOfRange("Date", overflowing));
    TDSData farYear = TDSData::date({std::numeric_limits<std::int64_t>::max(), 1, 1});
    EXPECT_EQ(codeOf<zezuzu::Instant>(farYear), Code::valueOutOfRange("Date", farYear));
    EXPECT_EQ(codeOf<zezuzu::Instant>(TDSData::time(noon.time)), Code::typeMismatch("Date", TDSData::time(noon.time)));
}

TEST(TDSDecodable, JSONDocumentsDecodeFromBytesAndText) {
    const std::string document = R"({"x": 3, "y": "z"})";
    Bytes bytes(document.begin(), document.end());
    for (const TDSData& value : {TDSData::json(bytes), TDSData::bytes(bytes), TDSData::string(document)}) {
        EXPECT_EQ(zezuzu::decode<zezuzu::TDSJSONValue<Pair>>(value).value, (Pair{3, "z"}));
    }
    // Incomplete JSON, text that is not JSON, and valid JSON of the wrong shape all give the same
    // code. In the last one x is a string where Pair needs an integer, so the library's own
    // exceptions must be turned into decoding errors.
    for (const TDSData& broken : {TDSData::json({'{'}), TDSData::xml({'x'}), TDSData::string(R"({"x": "3"})")}) {
        EXPECT_EQ(codeOf<zezuzu::TDSJSONValue<Pair>>(broken), Code::valueOutOfRange("JSON", broken));
    }
    EXPECT_EQ(codeOf<zezuzu::TDSJSONValue<Pair>>(TDSData::int_(1)), Code::typeMismatch("JSON", TDSData::int_(1)));
}

TEST(TDSDecodingError, ConversionsReportTheirOwnLocationWithoutColumnFields) {
    auto failure = failureOf<bool>(TDSData::int_(1));
    ASSERT_TRUE(failure);
    // The location is that of the conversion code, not of the caller, and the path starts at the
    // Values folder.
    EXPECT_EQ(failure->file, "Values/TDSDecodable.cpp");
    EXPECT_GT(failure->line, 0);
    // A single value knows nothing of its column, so these fields stay empty.
    EXPECT_FALSE(failure->columnName);
    EXPECT_FALSE(failure->columnIndex);
    EXPECT_FALSE(failure->dataType);
    EXPECT_NE(failure->description().find("Bool"), std::string::npos);

    // Equality covers the line as well, so errors with the same code from different places differ.
    TDSDecodingError moved = *failure;
    moved.line += 1;
    EXPECT_NE(moved, *failure);
    EXPECT_EQ(TDSDecodingError(*failure), *failure);
}
