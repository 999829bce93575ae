/*
 * Writes the SQL Server type name under which a bound value is declared. One overload goes by the
 * value, taking scales from time values and digit counts from decimal text. The other goes by a
 * type alone and brings its lengths, precision and scale into declarable ranges. A typed NULL
 * passes from the first to the second, as it has no content to measure.
 */
#include "ZEZUZU/Requests/TDSTypeDeclaration.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ZEZUZU/Values/TDSTableValuedParameter.h"

namespace zezuzu {
namespace {

std::string withSize(std::string_view name, unsigned size) {
    return std::string(name) + "(" + std::to_string(size) + ")";
}

std::string decimalDeclaration(unsigned precision, unsigned scale) {
    return "decimal(" + std::to_string(precision) + ", " + std::to_string(scale) + ")";
}

// The code points of the text; ill-formed bytes become U+FFFD.
std::vector<UChar32> codePoints(std::string_view text) {
    std::vector<UChar32> points;
    std::int32_t index = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (index < length) {
        UChar32 point = 0;
        // The macro moves index past the sequence it read, which is what ends the loop.
        U8_NEXT_OR_FFFD(text.data(), index, length, point);
        points.push_back(point);
    }
    return points;
}

// A decimal text's precision is its digit count, its scale that of the digits after the first ".".
std::string decimalTextDeclaration(std::string_view text) {
    auto points = codePoints(text);
    auto first = points.begin();
    auto last = points.end();
    while (first != last && u_isUWhiteSpace(*first)) ++first;
    while (last != first && u_isUWhiteSpace(*(last - 1))) --last;
    if (first != last && (*first == '-' || *first == '+')) ++first;
    unsigned integerDigits = 0;
    unsigned fractionDigits = 0;
    bool inFraction = false;
    for (auto it = first; it != last; ++it) {
        // Only the first "." switches to the fraction; a later one is neither a digit nor a
        // switch. "-12.50" counts two digits on each side and becomes decimal(4, 2).
        if (*it == '.' && !inFraction) {
            inFraction = true;
        } else if (u_getIntPropertyValue(*it, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
            // Anything with a Unicode numeric type counts as a digit, not just 0 to 9; other
            // characters are passed over.
            ++(inFraction ? fractionDigits : integerDigits);
        }
    }
    // Text without digits still gives decimal(1, 0). Both numbers stop at 38, and the fraction is
    // part of the sum, so the scale can't exceed the precision.
    const unsigned precision = std::clamp(integerDigits + fractionDigits, 1u, 38u);
    return decimalDeclaration(precision, std::min(fractionDigits, 38u));
}

} // namespace

std::string sqlTypeDeclaration(const TDSData& value) {
    using Kind = TDSData::Kind;
    switch (value.kind()) {
    case Kind::typedNull: return sqlTypeDeclaration(value.asSQLType());
    case Kind::bool_: return "bit";
    case Kind::tinyInt: return "tinyint";
    case Kind::smallInt: return "smallint";
    case Kind::int32: return "int";
    case Kind::int_: return "bigint";
    // SQL Server's real is the four-byte type and its float the eight-byte one, so float_ maps to
    // "real" and double_ to "float".
    case Kind::float_: return "real";
    case Kind::double_: return "float";
    case Kind::decimal: return decimalTextDeclaration(value.asText());
    case Kind::money: return "money";
    case Kind::date: return "date";
    case Kind::time: return withSize("time", value.asTime().scale);
    case Kind::datetime: return "datetime";
    case Kind::datetime2: return withSize("datetime2", value.asDateTime().time.scale);
    case Kind::datetimeOffset: return withSize("datetimeoffset", value.asDateTimeOffset().dateTime.time.scale);
    case Kind::guid: return "uniqueidentifier";
    case Kind::xml: return "xml";
    case Kind::table: return value.asTable().sqlTypeDeclaration();
    // These kinds share the return below the switch. An untyped NULL is declared like a string, as
    // nvarchar(max).
    case Kind::string:
    case Kind::bytes:
    case Kind::json:
    case Kind::null: break;
    }
    return value.kind() == Kind::bytes ? "varbinary(max)" : "nvarchar(max)";
}

std::string sqlTypeDeclaration(const TDSSQLType& type) {
    using Kind = TDSSQLType::Kind;
    const unsigned maxBytes = type.maxBytes();
    // Tested on the byte count before any halving or clamping, which would hide the marker value.
    const bool isMax = maxBytes == TDSSQLType::maxLength;
    const unsigned timeScale = std::min<unsigned>(type.scale(), 7);
    // Fixed-length types have no max form, so 65535 bytes becomes 8000 and 0 becomes 1.
    const auto fixedLength = [&](std::string_view name) { return withSize(name, std::clamp(maxBytes, 1u, 8000u)); };
    const auto variableLength = [&](std::string_view name, unsigned size) {
        // A size of 0 can't be declared, so it is raised to 1.
        return isMax ? std::string(name) + "(max)" : withSize(name, std::max(size, 1u));
    };
    switch (type.kind()) {
    case Kind::decimal: {
        const unsigned precision = std::clamp<unsigned>(type.precision(), 1, 38);
        // The scale is held to the clamped precision: precision 5 with scale 9 gives decimal(5,
        // 5).
        return decimalDeclaration(precision, std::min<unsigned>(type.scale(), precision));
    }
    case Kind::time: return withSize("time", timeScale);
    case Kind::datetime2: return withSize("datetime2", timeScale);
    case Kind::datetimeOffset: return withSize("datetimeoffset", timeScale);
    case Kind::char_: return fixedLength("char");
    case Kind::binary: return fixedLength("binary");
    case Kind::varchar: return variableLength("varchar", maxBytes);
    case Kind::varbinary: return variableLength("varbinary", maxBytes);
    // maxBytes counts bytes, but nvarchar is declared in two-byte units, so 100 becomes
    // nvarchar(50). A single byte halves to 0 and is raised to 1.
    case Kind::nvarchar: return variableLength("nvarchar", maxBytes / 2);
    // Like nvarchar in two-byte units, but without a max form: 20 bytes gives nchar(10), and 65535
    // gives the upper limit of 4000.
    case Kind::nchar: return withSize("nchar", isMax ? 4000 : std::max(std::min(maxBytes, 8000u) / 2, 1u));
    case Kind::bit: return "bit";
    case Kind::tinyInt: return "tinyint";
    case Kind::smallInt: return "smallint";
    // This int_ is "int", whereas int_ of TDSData::Kind is "bigint"; the two enums don't share
    // their meaning.
    case Kind::int_: return "int";
    case Kind::bigInt: return "bigint";
    case Kind::real: return "real";
    case Kind::float_: return "float";
    case Kind::money: return "money";
    case Kind::date: return "date";
    case Kind::datetime: return "datetime";
    case Kind::uniqueIdentifier: return "uniqueidentifier";
    case Kind::xml: return "xml";
    case Kind::json: break;
    }
    return "nvarchar(max)";
}

} // namespace zezuzu
