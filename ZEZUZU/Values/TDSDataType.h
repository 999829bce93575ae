#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace zezuzu {

// The one-byte type identifier TDS carries in every TYPE_INFO; each enumerator's value is that byte.
enum class TDSDataType : std::uint8_t {
    null = 0x1F,
    int1 = 0x30,
    bit = 0x32,
    int2 = 0x34,
    int4 = 0x38,
    datetime4 = 0x3A,
    float4 = 0x3B,
    money = 0x3C,
    datetime = 0x3D,
    float8 = 0x3E,
    money4 = 0x7A,
    int8 = 0x7F,
    image = 0x22,
    text = 0x23,
    nText = 0x63,
    sqlVariant = 0x62,
    intN = 0x26,
    decimalN = 0x6A,
    numericN = 0x6C,
    bitN = 0x68,
    floatN = 0x6D,
    moneyN = 0x6E,
    datetimeN = 0x6F,
    dateN = 0x28,
    timeN = 0x29,
    datetime2N = 0x2A,
    datetimeOffsetN = 0x2B,
    guid = 0x24,
    legacyVarBin = 0x25,
    legacyVarChar = 0x27,
    legacyBinary = 0x2D,
    legacyChar = 0x2F,
    legacyDecimal = 0x37,
    legacyNumeric = 0x3F,
    bigVarBin = 0xA5,
    bigVarChar = 0xA7,
    bigBinary = 0xAD,
    bigChar = 0xAF,
    nVarChar = 0xE7,
    nChar = 0xEF,
    udt = 0xF0,
    xml = 0xF1,
    json = 0xF4,
};

constexpr std::uint8_t rawValue(TDSDataType type) {
    return static_cast<std::uint8_t>(type);
}

// The type whose byte this is; none for every byte that names no type (0x00 and the table-valued
// parameter's 0xF3 among them).
std::optional<TDSDataType> tdsDataType(std::uint8_t rawValue);

} // namespace zezuzu
