#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The test side of the Cassandra native protocol v4, written apart from the client's codec: it
// builds the frames a server sends and reads the ones a client sends.
namespace velm::test::cql {

std::string shortInt(std::uint16_t value);
std::string int32(std::int32_t value);
std::string string(std::string_view text); // [string]
std::string bytes(std::string_view value); // [bytes]
inline std::string nullBytes() {
    return int32(-1);
}
std::string fromHex(std::string_view hex);

// A response frame (version 0x84) with the given flags, stream, opcode and body.
std::string frame(std::uint8_t opcode, std::string_view body, std::int16_t stream = 0, std::uint8_t flags = 0);

// Type options: simple ids, and the composite ones built from their parts.
std::string type(std::uint16_t id);
std::string listOf(std::string_view element);
std::string setOf(std::string_view element);
std::string mapOf(std::string_view key, std::string_view value);
std::string tupleOf(const std::vector<std::string>& elements);
std::string udtOf(std::string_view keyspace, std::string_view name,
                  const std::vector<std::pair<std::string, std::string>>& fields);

struct Column {
    std::string name;
    std::string type; // an encoded [option]
};
// The body of a RESULT of kind Rows whose column names share one keyspace and table; each row is one [bytes] per column
// (already encoded, so that nulls and hostile lengths can be written).
std::string rowsBody(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows,
                     std::string_view pagingState = {});
std::string textRowsBody(const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows,
                         std::string_view pagingState = {});
std::string voidBody();
std::string setKeyspaceBody(std::string_view keyspace);
std::string schemaChangeBody();
std::string errorBody(std::int32_t code, std::string_view message);

// One request frame as the client sent it.
struct Request {
    std::uint8_t version = 0;
    std::uint8_t flags = 0;
    std::int16_t stream = 0;
    std::uint8_t opcode = 0;
    std::string body;
};

// QUERY: the statement, consistency, flags, page size and paging state.
struct Query {
    std::string cql;
    std::uint16_t consistency = 0;
    std::uint8_t flags = 0;
    std::int32_t pageSize = -1;
    std::string pagingState;
};
Query parseQuery(const std::string& body);

} // namespace velm::test::cql
