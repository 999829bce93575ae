/*
 * Builds the response frames and bodies a scripted Cassandra node sends, and parses the QUERY
 * bodies it receives. Small encoders for integers, strings and type descriptions return byte
 * strings that the larger builders join, with every integer big-endian. A body builder such as
 * rowsBody gives only the body; frame puts the header before it. Nothing here keeps state between
 * calls.
 */
#include "CassandraWire.h"

#include <stdexcept>

namespace velm::test::cql {

// The high byte comes first: 258 becomes 01 02.
std::string shortInt(std::uint16_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

// Shifts the unsigned form, so a negative value keeps its two's complement bits: -1 becomes FF FF
// FF FF.
std::string int32(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16 & 0xFF), static_cast<char>(bits >> 8 & 0xFF),
            static_cast<char>(bits & 0xFF)};
}

// The length prefix has 16 bits, so the text may hold at most 65535 bytes; bytes() has a 32-bit
// prefix.
std::string string(std::string_view text) {
    return shortInt(static_cast<std::uint16_t>(text.size())) + std::string(text);
}

std::string bytes(std::string_view value) {
    return int32(static_cast<std::int32_t>(value.size())) + std::string(value);
}

// Two digits make one byte, so "0aff" gives 0A FF. A pair that does not start with a hex digit can
// make stoi throw.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string frame(std::uint8_t opcode, std::string_view body, std::int16_t stream, std::uint8_t flags) {
    std::string out;
    // The high bit marks a response, the rest is protocol version 4.
    out.push_back(static_cast<char>(0x84));
    out.push_back(static_cast<char>(flags));
    out += shortInt(static_cast<std::uint16_t>(stream));
    out.push_back(static_cast<char>(opcode));
    out += int32(static_cast<std::int32_t>(body.size()));
    out += body;
    return out;
}

std::string type(std::uint16_t id) {
    return shortInt(id);
}
// The element is an already encoded type, so these builders nest: listOf(type(0x0D)) gives 00 20
// 00 0D.
std::string listOf(std::string_view element) {
    return shortInt(0x20) + std::string(element);
}
std::string setOf(std::string_view element) {
    return shortInt(0x22) + std::string(element);
}
std::string mapOf(std::string_view key, std::string_view value) {
    return shortInt(0x21) + std::string(key) + std::string(value);
}
// The element count goes before the types, as a reader could not tell otherwise where the tuple
// ends.
std::string tupleOf(const std::vector<std::string>& elements) {
    std::string out = shortInt(0x31) + shortInt(static_cast<std::uint16_t>(elements.size()));
    for (const auto& element : elements)
        out += element;
    return out;
}
std::string udtOf(std::string_view keyspace, std::string_view name,
                  const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out =
        shortInt(0x30) + string(keyspace) + string(name) + shortInt(static_cast<std::uint16_t>(fields.size()));
    for (const auto& [field, fieldType] : fields)
        out += string(field) + fieldType;
    return out;
}

// The values must already carry their length prefix, as bytes() gives them, and each row needs one
// per column, since they are joined without a check.
std::string rowsBody(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows,
                     std::string_view pagingState) {
    // This flag says that keyspace and table are written once for all columns; 0x0002 announces a
    // paging state, which has to come between the column count and those names.
    std::int32_t flags = 0x0001;
    if (!pagingState.empty())
        flags |= 0x0002;
    std::string out = int32(2) + int32(flags) + int32(static_cast<std::int32_t>(columns.size()));
    if (!pagingState.empty())
        out += bytes(pagingState);
    out += string("ks") + string("t");
    for (const auto& column : columns)
        out += string(column.name) + column.type;
    out += int32(static_cast<std::int32_t>(rows.size()));
    for (const auto& row : rows)
        for (const auto& value : row)
            out += value;
    return out;
}

// Declares every column with type 0x0D and encodes each value with bytes(), so an empty string is
// an empty value, not a null.
std::string textRowsBody(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
                         std::string_view pagingState) {
    std::vector<Column> typed;
    for (const auto& name : columns)
        typed.push_back({name, type(0x0D)});
    std::vector<std::vector<std::string>> encoded;
    for (const auto& row : rows) {
        encoded.emplace_back();
        for (const auto& value : row)
            encoded.back().push_back(bytes(value));
    }
    return rowsBody(typed, encoded, pagingState);
}

std::string voidBody() {
    return int32(1);
}
std::string setKeyspaceBody(std::string_view keyspace) {
    return int32(3) + string(keyspace);
}
std::string schemaChangeBody() {
    return int32(5) + string("CREATED") + string("TABLE") + string("ks") + string("t");
}
std::string errorBody(std::int32_t code, std::string_view message) {
    return int32(code) + string(message);
}

// Reads the fields strictly in wire order through one moving offset, and throws on a body it
// cannot account for.
Query parseQuery(const std::string& body) {
    std::size_t at = 0;
    auto take = [&](std::size_t count) {
        // The offset never passes the end, so the subtraction cannot wrap. A negative length turns
        // into a huge count and is refused here too.
        if (body.size() - at < count)
            throw std::runtime_error("QUERY body cut short");
        std::string part = body.substr(at, count);
        at += count;
        return part;
    };
    auto readInt = [&]() {
        const std::string part = take(4);
        return static_cast<std::int32_t>(std::uint32_t(std::uint8_t(part[0])) << 24 |
                                         std::uint32_t(std::uint8_t(part[1])) << 16 |
                                         std::uint32_t(std::uint8_t(part[2])) << 8 | std::uint8_t(part[3]));
    };
    Query query;
    query.cql = take(static_cast<std::size_t>(readInt()));
    const std::string consistency = take(2);
    query.consistency = static_cast<std::uint16_t>(std::uint8_t(consistency[0]) << 8 | std::uint8_t(consistency[1]));
    query.flags = static_cast<std::uint8_t>(take(1)[0]);
    // Bound values would come before the page size, so the fields after them could not be found
    // without decoding them.
    if (query.flags & 0x01)
        throw std::runtime_error("QUERY with bound values");
    if (query.flags & 0x04)
        query.pageSize = readInt();
    if (query.flags & 0x08)
        query.pagingState = take(static_cast<std::size_t>(readInt()));
    // Also catches optional fields announced by flags not handled above, since their bytes remain
    // unread.
    if (at != body.size())
        throw std::runtime_error("QUERY body has bytes left over");
    return query;
}

} // namespace velm::test::cql
