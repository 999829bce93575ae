#include "MySQL/MySQLCellText.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"

#include <mysql.h>

namespace velm {
namespace {

// The collation number the server gives binary strings, and every number, date and time.
constexpr unsigned int binaryCharset = 63;

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isASCII(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

void appendText(ResultRows& rows, std::string_view text) {
    if (isASCII(text) || unicode::isValidUTF8(text)) {
        rows.appendText(text);
        return;
    }
    std::string repaired;
    repaired.reserve(text.size() + 8);
    for (std::size_t index = 0; index < text.size();)
        appendUTF8(repaired, unicode::nextCharacter(text, index));
    rows.appendText(repaired);
}

} // namespace

MySQLCellKind mySQLCellKind(unsigned int fieldType, unsigned int flags, unsigned int charsetNumber) {
    switch (fieldType) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
        // ZEROFILL columns are shown padded ("00042"), as the server writes them.
        return (flags & ZEROFILL_FLAG) != 0 ? MySQLCellKind::text : MySQLCellKind::integer;
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
        return MySQLCellKind::bytes;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        // A string type in the binary collation is a byte string (BINARY, VARBINARY, BLOB).
        return charsetNumber == binaryCharset ? MySQLCellKind::bytes : MySQLCellKind::text;
    default:
        // DECIMAL, FLOAT and DOUBLE keep the server's digits; YEAR, dates, times, ENUM, SET and JSON are text.
        return MySQLCellKind::text;
    }
}

void appendMySQLCell(ResultRows& rows, MySQLCellKind kind, std::string_view text) {
    switch (kind) {
    case MySQLCellKind::integer:
        if (auto integer = parseInt64(text)) {
            rows.appendInteger(*integer);
            return;
        }
        // BIGINT UNSIGNED past the signed range: its exact digits.
        rows.appendText(text);
        return;
    case MySQLCellKind::bytes:
        rows.appendBlob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return;
    case MySQLCellKind::text:
        appendText(rows, text);
        return;
    }
}

} // namespace velm
