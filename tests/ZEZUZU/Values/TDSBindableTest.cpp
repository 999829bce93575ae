/*
 * Checks which TDSData case and which SQL type each bindable C++ type produces. tdsData converts a
 * value, while TDSBindable<T>::tdsSQLType names a type without having a value, which is what an
 * absent optional needs for its typed null. Both are tested because they can differ in detail,
 * such as the scale of a time. The test for instants also switches the process's time zone through
 * LocalZone.
 */
#include "ZEZUZU/Values/TDSBindable.h"
#include "ZEZUZU/Values/TDSBindError.h"
#include "ZEZUZU/Values/TDSJSON.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

using namespace std::chrono;
using zezuzu::Bytes;
using zezuzu::TDSBindable;
using zezuzu::TDSData;
using zezuzu::TDSSQLType;

namespace {

// Sets TZ for one scope, as a user's machine might, and puts it back.
class LocalZone {
public:
    // The old value is copied into a string before setenv, which may invalidate the pointer that
    // getenv returned. tzset makes the C library read the new zone. The environment belongs to the
    // whole process, so no other thread may be using it meanwhile.
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // A TZ that was not set before is removed, since an empty TZ is a different setting from none.
    // The second tzset is needed for the C library to notice the restored zone.
    ~LocalZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at construction.
    std::optional<std::string> saved_;
};

} // namespace

// The names shift between the two types: TDSData::int_ holds 64 bits and goes with
// TDSSQLType::bigInt, whereas TDSSQLType::int_ goes with TDSData::int32. Likewise
// TDSSQLType::float_ is declared for a double.
TEST(TDSBindable, IntegersKeepTheirWidth) {
    EXPECT_EQ(zezuzu::tdsData(std::int32_t{7}), TDSData::int32(7));
    EXPECT_EQ(zezuzu::tdsData(std::int64_t{7}), TDSData::int_(7));
    EXPECT_EQ(zezuzu::tdsData(std::int16_t{7}), TDSData::smallInt(7));
    EXPECT_EQ(zezuzu::tdsData(std::uint8_t{7}), TDSData::tinyInt(7));
    EXPECT_EQ(TDSBindable<std::int32_t>::tdsSQLType(), TDSSQLType::int_());
    EXPECT_EQ(TDSBindable<std::int64_t>::tdsSQLType(), TDSSQLType::bigInt());
    EXPECT_EQ(zezuzu::tdsData(true), TDSData::bool_(true));
    EXPECT_EQ(zezuzu::tdsData(1.5f), TDSData::float_(1.5f));
    EXPECT_EQ(TDSBindable<double>::tdsSQLType(), TDSSQLType::float_());
}

// Trailing zeros go and exponents are written out, so "-2e-3" binds as "-0.002". The declared
// decimal(38, 0) has no room for a fraction, so it must not be used for a value that is present.
TEST(TDSBindable, ADecimalBindsItsPlainTextButDeclaresOnlyTheAbsentCase) {
    EXPECT_EQ(zezuzu::tdsData(*zezuzu::Decimal::parse("1.50")), TDSData::decimal("1.5"));
    EXPECT_EQ(zezuzu::tdsData(*zezuzu::Decimal::parse("-2e-3")), TDSData::decimal("-0.002"));
    EXPECT_EQ(TDSBindable<zezuzu::Decimal>::tdsSQLType(), TDSSQLType::decimal(38, 0));
}

TEST(TDSBindable, ByteBufferBindsOnlyItsReadableBytesAndIsLeftAsItWas) {
    zezuzu::ByteBuffer buffer(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Six of the ten bytes stay readable, and binding must not consume them: the reader index is
    // still 4 afterwards.
    ASSERT_TRUE(buffer.moveReaderIndex(4));
    EXPECT_EQ(zezuzu::tdsData(buffer), TDSData::bytes({4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(buffer.readerIndex(), 4u);
    EXPECT_EQ(zezuzu::tdsData(zezuzu::ByteBuffer()), TDSData::bytes({}));
}

TEST(TDSBindable, GUIDsBindInLowerCaseAndRefuseTextThatIsNone) {
    auto uuid = *zezuzu::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    TDSData bound = zezuzu::tdsData(uuid);
    // Compared as text, because TDSGUID equality does not distinguish letter case.
    EXPECT_EQ(bound.asGUID().stringValue, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(zezuzu::tdsData(zezuzu::TDSGUID(uuid)), bound);
    EXPECT_THROW(zezuzu::tdsData(zezuzu::TDSGUID("not a guid")), zezuzu::TDSBindError);
}

TEST(TDSBindable, DatesAndTimesBindAsTheirOwnCases) {
    // The value has scale 3, yet the type declared without a value has scale 7.
    zezuzu::TDSTime time(1, 2, 3, 4, 3);
    EXPECT_EQ(zezuzu::tdsData(time), TDSData::time(time));
    EXPECT_EQ(TDSBindable<zezuzu::TDSTime>::tdsSQLType(), TDSSQLType::time(7));
    zezuzu::TDSDateTime dateTime({2024, 1, 1}, time);
    EXPECT_EQ(zezuzu::tdsData(dateTime), TDSData::datetime2(dateTime));
    EXPECT_EQ(zezuzu::tdsData(zezuzu::TDSDateTimeOffset(dateTime, 60)),
              TDSData::datetimeOffset(zezuzu::TDSDateTimeOffset(dateTime, 60)));
    EXPECT_EQ(TDSBindable<zezuzu::TDSDateTimeOffset>::tdsSQLType(), TDSSQLType::datetimeOffset(7));
}

TEST(TDSBindable, AnInstantBindsItsUTCWallClockWhateverTheLocalZone) {
    // Scale 7 counts steps of 100 ns, so the extra 99 ns are cut off and not rounded up.
    zezuzu::Instant halfPast = zezuzu::Instant::fromSystemClock(sys_days{2024y / January / 1} + 500ms + 99ns);
    // 23:30 on 31 December 2023 one hour east of UTC.
    zezuzu::Instant eastEvening =
        *zezuzu::TDSDateTime({2023, 12, 31}, {23, 30, 0, 0, 7}).dateValue(*zezuzu::TimeZone::fixed(3600));
    // These zones would expose a use of local time: midnight UTC is 14:00 in Kiritimati, and in St
    // John's it is 20:30 on the day before.
    for (const char* zone : {"UTC0", "Pacific/Kiritimati", "America/St_Johns"}) {
        SCOPED_TRACE(zone);
        LocalZone local(zone);
        EXPECT_EQ(zezuzu::tdsData(halfPast), TDSData::datetime2({{2024, 1, 1}, {0, 0, 0, 500'000'000, 7}}));
        EXPECT_EQ(zezuzu::tdsData(eastEvening), TDSData::datetime2({{2023, 12, 31}, {22, 30, 0, 0, 7}}));
    }
    EXPECT_EQ(TDSBindable<zezuzu::Instant>::tdsSQLType(), TDSSQLType::datetime2(7));
}

// The null takes the type of the optional's element, with 65535 as the length for text and bytes;
// a present value binds as it would without the optional.
TEST(TDSBindable, AnAbsentOptionalBindsAsTheNullOfItsDeclaredType) {
    EXPECT_EQ(zezuzu::tdsData(std::optional<std::string>()), TDSData::typedNull(TDSSQLType::nvarchar(65535)));
    EXPECT_EQ(zezuzu::tdsData(std::optional<zezuzu::TDSTime>()), TDSData::typedNull(TDSSQLType::time(7)));
    EXPECT_EQ(zezuzu::tdsData(std::optional<Bytes>()), TDSData::typedNull(TDSSQLType::varbinary(65535)));
    EXPECT_EQ(zezuzu::tdsData(std::optional<std::string>("x")), TDSData::string("x"));
}

// The document is encoded when the TDSJSON is constructed, so invalid UTF-8 throws there, before
// anything is bound. The encoding is compact, without spaces.
TEST(TDSBindable, JSONBindsItsEncodedBytes) {
    zezuzu::TDSJSON<std::map<std::string, int>> document({{"a", 1}});
    EXPECT_EQ(zezuzu::tdsData(document), TDSData::json(Bytes{'{', '"', 'a', '"', ':', '1', '}'}));
    EXPECT_EQ(TDSBindable<decltype(document)>::tdsSQLType(), TDSSQLType::json());
    // The encoder's own error passes through.
    EXPECT_THROW(zezuzu::TDSJSON<std::string>("\xFF"), nlohmann::json::exception);
}
