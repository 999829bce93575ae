#pragma once

#include <cstdint>

namespace zezuzu {

class Hasher;

// The declared SQL type of a parameter without a value. Lengths are in bytes (nchar and nvarchar
// declare maxBytes / 2 characters), 65535 standing for "max" in varchar, nvarchar and varbinary.
// Parameters are stored as given, even beyond what SQL Server accepts.
class TDSSQLType {
public:
    // In declaration order; the enumerators named after C++ keywords carry a trailing "_".
    enum class Kind : std::uint8_t {
        bit,
        tinyInt,
        smallInt,
        int_,
        bigInt,
        real,
        float_,
        decimal,
        money,
        date,
        time,
        datetime,
        datetime2,
        datetimeOffset,
        uniqueIdentifier,
        char_,
        varchar,
        nchar,
        nvarchar,
        binary,
        varbinary,
        xml,
        json,
    };

    static constexpr std::uint16_t maxLength = 0xFFFF;

    static TDSSQLType bit() { return TDSSQLType(Kind::bit); }
    static TDSSQLType tinyInt() { return TDSSQLType(Kind::tinyInt); }
    static TDSSQLType smallInt() { return TDSSQLType(Kind::smallInt); }
    static TDSSQLType int_() { return TDSSQLType(Kind::int_); }
    static TDSSQLType bigInt() { return TDSSQLType(Kind::bigInt); }
    static TDSSQLType real() { return TDSSQLType(Kind::real); }
    static TDSSQLType float_() { return TDSSQLType(Kind::float_); }
    static TDSSQLType decimal(std::uint8_t precision, std::uint8_t scale) {
        return TDSSQLType(Kind::decimal, precision, scale);
    }
    static TDSSQLType money() { return TDSSQLType(Kind::money); }
    static TDSSQLType date() { return TDSSQLType(Kind::date); }
    static TDSSQLType time(std::uint8_t scale) { return TDSSQLType(Kind::time, 0, scale); }
    static TDSSQLType datetime() { return TDSSQLType(Kind::datetime); }
    static TDSSQLType datetime2(std::uint8_t scale) { return TDSSQLType(Kind::datetime2, 0, scale); }
    static TDSSQLType datetimeOffset(std::uint8_t scale) { return TDSSQLType(Kind::datetimeOffset, 0, scale); }
    static TDSSQLType uniqueIdentifier() { return TDSSQLType(Kind::uniqueIdentifier); }
    static TDSSQLType char_(std::uint16_t maxBytes) { return TDSSQLType(Kind::char_, 0, 0, maxBytes); }
    static TDSSQLType varchar(std::uint16_t maxBytes) { return TDSSQLType(Kind::varchar, 0, 0, maxBytes); }
    static TDSSQLType nchar(std::uint16_t maxBytes) { return TDSSQLType(Kind::nchar, 0, 0, maxBytes); }
    static TDSSQLType nvarchar(std::uint16_t maxBytes) { return TDSSQLType(Kind::nvarchar, 0, 0, maxBytes); }
    static TDSSQLType binary(std::uint16_t maxBytes) { return TDSSQLType(Kind::binary, 0, 0, maxBytes); }
    static TDSSQLType varbinary(std::uint16_t maxBytes) { return TDSSQLType(Kind::varbinary, 0, 0, maxBytes); }
    static TDSSQLType xml() { return TDSSQLType(Kind::xml); }
    static TDSSQLType json() { return TDSSQLType(Kind::json); }

    Kind kind() const { return kind_; }
    // Each is 0 for the cases without it.
    std::uint8_t precision() const { return precision_; }
    std::uint8_t scale() const { return scale_; }
    std::uint16_t maxBytes() const { return maxBytes_; }

    friend bool operator==(const TDSSQLType&, const TDSSQLType&) = default;
    // The case's position in declaration order, then the case's own parameters in order.
    void hash(Hasher& hasher) const;

private:
    explicit TDSSQLType(Kind kind, std::uint8_t precision = 0, std::uint8_t scale = 0, std::uint16_t maxBytes = 0)
        : kind_(kind), precision_(precision), scale_(scale), maxBytes_(maxBytes) {}

    Kind kind_;
    std::uint8_t precision_;
    std::uint8_t scale_;
    std::uint16_t maxBytes_;
};

} // namespace zezuzu
