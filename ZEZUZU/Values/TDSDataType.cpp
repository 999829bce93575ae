/*
 * Turns a raw byte into a TDSDataType only when the byte equals one of the enumerators, so callers
 * never hold an unnamed type.
 */
#include "ZEZUZU/Values/TDSDataType.h"

namespace zezuzu {

std::optional<TDSDataType> tdsDataType(std::uint8_t rawValue) {
    // The cast is well defined for any byte because the enum's underlying type is fixed. 0x26
    // matches intN and is returned, while 0x00 matches no case and leaves the switch. A new
    // enumerator also needs a case here, or its byte yields none; with no default label, compilers
    // can warn about the omission.
    switch (static_cast<TDSDataType>(rawValue)) {
    case TDSDataType::null:
    case TDSDataType::int1:
    case TDSDataType::bit:
    case TDSDataType::int2:
    case TDSDataType::int4:
    case TDSDataType::datetime4:
    case TDSDataType::float4:
    case TDSDataType::money:
    case TDSDataType::datetime:
    case TDSDataType::float8:
    case TDSDataType::money4:
    case TDSDataType::int8:
    case TDSDataType::image:
    case TDSDataType::text:
    case TDSDataType::nText:
    case TDSDataType::sqlVariant:
    case TDSDataType::intN:
    case TDSDataType::decimalN:
    case TDSDataType::numericN:
    case TDSDataType::bitN:
    case TDSDataType::floatN:
    case TDSDataType::moneyN:
    case TDSDataType::datetimeN:
    case TDSDataType::dateN:
    case TDSDataType::timeN:
    case TDSDataType::datetime2N:
    case TDSDataType::datetimeOffsetN:
    case TDSDataType::guid:
    case TDSDataType::legacyVarBin:
    case TDSDataType::legacyVarChar:
    case TDSDataType::legacyBinary:
    case TDSDataType::legacyChar:
    case TDSDataType::legacyDecimal:
    case TDSDataType::legacyNumeric:
    case TDSDataType::bigVarBin:
    case TDSDataType::bigVarChar:
    case TDSDataType::bigBinary:
    case TDSDataType::bigChar:
    case TDSDataType::nVarChar:
    case TDSDataType::nChar:
    case TDSDataType::udt:
    case TDSDataType::xml:
    case TDSDataType::json:
        return static_cast<TDSDataType>(rawValue);
    }
    return std::nullopt;
}

} // namespace zezuzu
