#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Values/TDSDateTimeOffset.h"
#include "ZEZUZU/Values/TDSGUID.h"
#include "ZEZUZU/Values/TDSSQLType.h"

namespace zezuzu {

class Hasher;
struct TDSTableValuedParameter;

// One SQL Server value: every value decoded from a row or a return value, and every value sent as
// a parameter. Immutable once built.
class TDSData {
    using Storage =
        std::variant<std::monostate, TDSSQLType, bool, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, float,
                     double, std::string, std::string, TDSDate, TDSTime, TDSDateTime, TDSDateTime, TDSDateTimeOffset,
                     TDSGUID, std::string, Bytes, Bytes, Bytes, std::shared_ptr<const TDSTableValuedParameter>>;

public:
    // In declaration order; the enumerators named after C++ keywords carry a trailing "_".
    enum class Kind : std::uint8_t {
        null,           // a NULL without a declared type; every NULL decoded from the wire
        typedNull,      // a NULL parameter declared with a TDSSQLType
        bool_,          // bit
        tinyInt,        // tinyint
        smallInt,       // smallint
        int32,          // int
        int_,           // bigint (64 bits)
        float_,         // real
        double_,        // float
        decimal,        // decimal and numeric, as decimal text
        money,          // money and smallmoney, as decimal text with four places
        date,           // date
        time,           // time
        datetime,       // datetime and smalldatetime
        datetime2,      // datetime2
        datetimeOffset, // datetimeoffset
        guid,           // uniqueidentifier
        string,         // char, varchar, nchar, nvarchar, text and ntext
        bytes,          // binary, varbinary, image and other raw values
        xml,            // an XML value's bytes as the protocol carries them (UTF-16LE)
        json,           // a JSON document as UTF-8 text
        table,          // a table-valued parameter (outgoing only)
    };

    TDSData() = default; // null

    static TDSData null() { return TDSData(); }
    // The NULL of a parameter declared with the type.
    static TDSData null(const TDSSQLType& of) { return typedNull(of); }
    static TDSData typedNull(const TDSSQLType& type) { return make<Kind::typedNull>(type); }
    static TDSData bool_(bool value) { return make<Kind::bool_>(value); }
    static TDSData tinyInt(std::uint8_t value) { return make<Kind::tinyInt>(value); }
    static TDSData smallInt(std::int16_t value) { return make<Kind::smallInt>(value); }
    static TDSData int32(std::int32_t value) { return make<Kind::int32>(value); }
    static TDSData int_(std::int64_t value) { return make<Kind::int_>(value); }
    static TDSData float_(float value) { return make<Kind::float_>(value); }
    static TDSData double_(double value) { return make<Kind::double_>(value); }
    // Incoming: "-" for a negative number, the integer digits, then "." and exactly scale digits when
    // the scale is above zero. Outgoing: any plain numeral ("  +12.5 "), no exponent.
    static TDSData decimal(std::string text) { return make<Kind::decimal>(std::move(text)); }
    // The integer part, "." and exactly four digits, "-" before a negative amount.
    static TDSData money(std::string text) { return make<Kind::money>(std::move(text)); }
    static TDSData date(const TDSDate& value) { return make<Kind::date>(value); }
    static TDSData time(const TDSTime& value) { return make<Kind::time>(value); }
    static TDSData datetime(const TDSDateTime& value) { return make<Kind::datetime>(value); }
    static TDSData datetime2(const TDSDateTime& value) { return make<Kind::datetime2>(value); }
    static TDSData datetimeOffset(const TDSDateTimeOffset& value) { return make<Kind::datetimeOffset>(value); }
    static TDSData guid(TDSGUID value) { return make<Kind::guid>(std::move(value)); }
    static TDSData string(std::string value) { return make<Kind::string>(std::move(value)); }
    static TDSData bytes(Bytes value) { return make<Kind::bytes>(std::move(value)); }
    static TDSData xml(Bytes value) { return make<Kind::xml>(std::move(value)); }
    static TDSData json(Bytes value) { return make<Kind::json>(std::move(value)); }
    static TDSData table(TDSTableValuedParameter value);

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    // `null` or `typedNull`.
    bool isNull() const { return kind() == Kind::null || kind() == Kind::typedNull; }

    // The payload of the case; asking for that of another case throws std::logic_error.
    const TDSSQLType& asSQLType() const { return payload<Kind::typedNull>(); }
    bool asBool() const { return payload<Kind::bool_>(); }
    std::uint8_t asTinyInt() const { return payload<Kind::tinyInt>(); }
    std::int16_t asSmallInt() const { return payload<Kind::smallInt>(); }
    std::int32_t asInt32() const { return payload<Kind::int32>(); }
    std::int64_t asInt() const { return payload<Kind::int_>(); }
    float asFloat() const { return payload<Kind::float_>(); }
    double asDouble() const { return payload<Kind::double_>(); }
    // The text of `decimal`, `money` and `string`.
    const std::string& asText() const;
    const TDSDate& asDate() const { return payload<Kind::date>(); }
    const TDSTime& asTime() const { return payload<Kind::time>(); }
    // The date and time of `datetime` and `datetime2`.
    const TDSDateTime& asDateTime() const;
    const TDSDateTimeOffset& asDateTimeOffset() const { return payload<Kind::datetimeOffset>(); }
    const TDSGUID& asGUID() const { return payload<Kind::guid>(); }
    // The bytes of `bytes`, `xml` and `json`.
    const Bytes& asBytes() const;
    const TDSTableValuedParameter& asTable() const { return *payload<Kind::table>(); }

    // Same case and equal payloads: floats by IEEE comparison (+0 equals -0, NaN equals nothing),
    // text as Unicode text. Different cases never compare equal.
    friend bool operator==(const TDSData& a, const TDSData& b);
    // The case's position, then the payload.
    void hash(Hasher& hasher) const;

private:
    template <Kind kind, class Payload> static TDSData make(Payload&& payload) {
        TDSData data;
        data.storage_.template emplace<static_cast<std::size_t>(kind)>(std::forward<Payload>(payload));
        return data;
    }
    template <Kind kind> const std::variant_alternative_t<static_cast<std::size_t>(kind), Storage>& payload() const {
        checkKind(kind);
        return std::get<static_cast<std::size_t>(kind)>(storage_);
    }
    void checkKind(Kind expected) const;

    Storage storage_;
};

} // namespace zezuzu

template <> struct std::hash<zezuzu::TDSData> { std::size_t operator()(const zezuzu::TDSData& value) const; };
