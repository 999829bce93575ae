/*
 * Turns the payloads of server messages into values the client can use. The functions share no
 * state: each takes one payload, and those with counted or multi-part layouts walk it with a
 * PostgresByteReader, whose empty results on short input become a "malformed" error. Others, such
 * as errorFields and commandTag, accept a missing terminator and return what they found. Data row
 * fields, parameter names and values, and authentication data are views into the payload, so
 * callers must use or copy them while that buffer is valid.
 */
#include "Postgres/Protocol/PostgresBackendMessages.h"

#include "Postgres/Protocol/PostgresByteReader.h"
#include "Base/IntegerText.h"

#include <charconv>

namespace velm::PostgresBackend {
namespace {

// The argument is the message's protocol name: "DataRow" gives "PostgreSQL sent a malformed
// DataRow message."
PostgresProtocolError malformed(const char* what) {
    return {std::string("PostgreSQL sent a malformed ") + what + " message."};
}

} // namespace

bool isValidUTF8(std::string_view text) {
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    auto* end = p + text.size();
    while (p < end) {
        // Eight ASCII bytes at a time: most values are plain ASCII.
        while (end - p >= 8) {
            // Copied with memcpy because p need not be aligned for a 64-bit read. The mask tests
            // the top bit of each of the eight bytes, so byte order does not matter.
            std::uint64_t word;
            __builtin_memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        // The loop above may have consumed the text exactly to its end, and *p must not be read
        // then.
        if (p == end)
            break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        std::uint32_t minimum;
        std::uint32_t cp;
        // The lead byte gives the sequence length and the first bits of the code point; minimum is
        // the smallest code point that needs that length. For C3 A9, cp starts as 3 and becomes 3
        // << 6 | 0x29 = 0xE9, which is at least 0x80 and so accepted.
        if ((c & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // Must come before the continuation bytes are read, or a sequence cut off at the end would
        // be read past the text.
        if (static_cast<std::size_t>(end - p) < length)
            return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        // Refuses overlong forms (C0 80 gives 0, below 0x80), values above the Unicode range, and
        // surrogates (ED A0 80 gives 0xD800).
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

// The payload is a run of fields, each a type letter and a zero-terminated text, closed by a zero
// byte where a letter would stand. If a letter comes twice, the later value wins.
PostgresErrorFields errorFields(std::span<const std::uint8_t> payload) {
    PostgresErrorFields fields;
    std::size_t position = 0;
    while (position < payload.size() && payload[position] != 0) {
        char type = static_cast<char>(payload[position++]);
        std::size_t end = position;
        while (end < payload.size() && payload[end] != 0)
            ++end;
        std::string value(utf8OrEmpty(asText(payload.subspan(position, end - position))));
        // Steps over the terminator. When that is missing, position ends up one past the payload
        // and the loop condition stops the walk.
        position = end + 1;
        switch (type) {
        case 'M':
            fields.message = std::move(value);
            break;
        case 'S':
            fields.severity = std::move(value);
            break;
        case 'C':
            fields.sqlState = std::move(value);
            break;
        case 'D':
            fields.detail = std::move(value);
            break;
        case 'H':
            fields.hint = std::move(value);
            break;
        // Other field types are skipped, so a server may send more fields than are kept here.
        default:
            break;
        }
    }
    return fields;
}

std::string errorText(std::span<const std::uint8_t> payload) { return errorFields(payload).message; }

PostgresResult<std::vector<std::string>> columnNames(std::span<const std::uint8_t> payload) {
    PostgresByteReader reader(payload);
    auto count = reader.readInt16();
    // A negative count must be refused before the cast below, which would turn it into a huge
    // reserve.
    if (!count || *count < 0)
        return malformed("RowDescription");
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(*count));
    for (int i = 0; i < *count; ++i) {
        auto name = reader.readCString();
        // After its name each column has 18 bytes of fixed-size data (table, type and format
        // details) that are not needed here.
        if (!name || !reader.skip(18))
            return malformed("RowDescription");
        // A name that is not UTF-8 still adds an entry, an empty one, so that indexes keep
        // matching the columns.
        names.emplace_back(utf8OrEmpty(*name));
    }
    return names;
}

// Returns no value on success and the error otherwise; after an error, fields may hold the part of
// the row already split. For example, 00 02, 00 00 00 01 '7', FF FF FF FF gives "7" and a NULL.
std::optional<PostgresProtocolError> dataRowFields(std::span<const std::uint8_t> payload,
                                                   std::vector<std::optional<std::string_view>>& fields) {
    fields.clear();
    PostgresByteReader reader(payload);
    auto count = reader.readInt16();
    if (!count || *count < 0)
        return malformed("DataRow");
    for (int i = 0; i < *count; ++i) {
        auto length = reader.readInt32();
        if (!length)
            return malformed("DataRow");
        // The protocol marks NULL with length -1 and no bytes after it. Length 0 is an empty text,
        // not NULL. Testing the sign first also keeps a negative length out of the cast below.
        if (*length < 0) {
            fields.emplace_back(std::nullopt);
            continue;
        }
        auto bytes = reader.readBytes(static_cast<std::size_t>(*length));
        if (!bytes)
            return malformed("DataRow");
        fields.emplace_back(asText(*bytes));
    }
    return std::nullopt;
}

std::string commandTag(std::span<const std::uint8_t> payload) {
    std::size_t end = 0;
    while (end < payload.size() && payload[end] != 0)
        ++end;
    return std::string(utf8OrEmpty(asText(payload.first(end))));
}

std::int64_t affectedRows(std::string_view tag) {
    // The last of at least two space-separated pieces, when it is a decimal integer.
    std::size_t pieces = 0;
    std::string_view last;
    std::size_t position = 0;
    while (position < tag.size()) {
        while (position < tag.size() && tag[position] == ' ')
            ++position;
        std::size_t start = position;
        while (position < tag.size() && tag[position] != ' ')
            ++position;
        if (position > start) {
            ++pieces;
            last = tag.substr(start, position - start);
        }
    }
    // A lone word such as "BEGIN" has no count. "CREATE TABLE" passes this test, but "TABLE" is
    // not a number, so it gives 0 as well.
    if (pieces < 2)
        return 0;
    return parseInt64(last).value_or(0);
}

PostgresResult<PostgresAuthenticationRequest> authenticationRequest(std::span<const std::uint8_t> payload) {
    PostgresByteReader reader(payload);
    auto code = reader.readInt32();
    if (!code)
        return malformed("authentication request");
    // What follows the code depends on it: the salt for MD5, the mechanism list or the SCRAM text
    // for SASL, nothing for the final acceptance.
    return PostgresAuthenticationRequest{*code, reader.rest()};
}

std::vector<std::string> saslMechanisms(std::span<const std::uint8_t> data) {
    std::vector<std::string> names;
    PostgresByteReader reader(data);
    // An empty name closes the list. A last name without its zero byte is left out, because
    // readCString() then returns nothing.
    while (auto name = reader.readCString()) {
        if (name->empty())
            break;
        names.emplace_back(*name);
    }
    return names;
}

PostgresResult<PostgresParameterStatus> parameterStatus(std::span<const std::uint8_t> payload) {
    PostgresByteReader reader(payload);
    auto name = reader.readCString();
    // The value is read only after a name was found, so one check of value covers both.
    auto value = name ? reader.readCString() : std::nullopt;
    if (!value)
        return malformed("ParameterStatus");
    return PostgresParameterStatus{*name, *value};
}

PostgresResult<PostgresBackendKey> backendKey(std::span<const std::uint8_t> payload) {
    PostgresByteReader reader(payload);
    auto processID = reader.readInt32();
    auto secretKey = reader.readInt32();
    if (!processID || !secretKey)
        return malformed("BackendKeyData");
    return PostgresBackendKey{*processID, *secretKey};
}

} // namespace velm::PostgresBackend
