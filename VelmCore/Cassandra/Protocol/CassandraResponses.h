#pragma once

#include "Cassandra/Protocol/CassandraByteReader.h"
#include "Cassandra/Protocol/CassandraFrame.h"
#include "Cassandra/Protocol/CassandraType.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace velm {

// An ERROR frame: the server's code and message, unchanged.
struct CassandraErrorResponse {
    std::int32_t code = 0;
    std::string message;
};

struct CassandraColumn {
    std::string name;
    CassandraType type;
};

// A RESULT of kind Rows: its columns, the paging state of the next page (empty on the last page),
// and the rows, still encoded; CassandraRowReader walks them. Views into the frame's body.
struct CassandraRows {
    std::vector<CassandraColumn> columns;
    std::vector<std::uint8_t> pagingState;
    std::int32_t rowCount = 0;
    std::span<const std::uint8_t> rowBytes;
};

// What a RESULT frame says.
struct CassandraResult {
    enum class Kind { voidResult = 1, rows = 2, setKeyspace = 3, prepared = 4, schemaChange = 5 };
    Kind kind = Kind::voidResult;
    std::string keyspace; // setKeyspace
    CassandraRows rows;   // rows
};

using CassandraParsed = std::variant<CassandraResult, CassandraProtocolError>;

namespace CassandraResponse {

// ERROR body; a body too short for code and message is a protocol error.
std::variant<CassandraErrorResponse, CassandraProtocolError> error(std::span<const std::uint8_t> body);
// AUTHENTICATE body: the authenticator's class name.
std::variant<std::string, CassandraProtocolError> authenticate(std::span<const std::uint8_t> body);
// RESULT body. Rows metadata without column specifications (never asked for) is a protocol error.
CassandraParsed result(std::span<const std::uint8_t> body);

} // namespace CassandraResponse

// Walks the encoded rows of a Rows result: each row is one [bytes] per column.
class CassandraRowReader {
public:
    explicit CassandraRowReader(const CassandraRows& rows)
        : reader_(rows.rowBytes), columnCount_(rows.columns.size()), rowsLeft_(rows.rowCount) {}

    bool hasRow() const { return rowsLeft_ > 0; }
    // The next row's values (none for null) in `values`; false when the bytes end too soon.
    bool readRow(std::vector<std::optional<std::span<const std::uint8_t>>>& values);

private:
    CassandraByteReader reader_;
    std::size_t columnCount_;
    std::int32_t rowsLeft_;
};

} // namespace velm
