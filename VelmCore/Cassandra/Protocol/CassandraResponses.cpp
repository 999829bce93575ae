/*
 * Decodes the bodies of ERROR, AUTHENTICATE and RESULT frames into values or a protocol error. For
 * a Rows result, result() reads the metadata at once and leaves the row values encoded in
 * rowBytes; a CassandraRowReader then splits them row by row. Names, messages and the paging state
 * are copied, but the rows remain views into the frame body, so they must be read before the
 * decoder receives more bytes.
 */
#include "Cassandra/Protocol/CassandraResponses.h"

namespace velm {
namespace {

constexpr std::int32_t globalTablesSpecFlag = 0x0001;
constexpr std::int32_t hasMorePagesFlag = 0x0002;
constexpr std::int32_t noMetadataFlag = 0x0004;

CassandraProtocolError cut(const char* what) {
    return CassandraProtocolError{std::string("The Cassandra server sent a malformed ") + what + "."};
}

// Fills `rows` in wire order: flags, column count, paging state, shared table name, columns, row
// count. After a failure `rows` may be partly filled and must not be used.
std::optional<CassandraProtocolError> readRowsMetadata(CassandraByteReader& reader, CassandraRows& rows) {
    auto flags = reader.readInt();
    // A column count implies that the flags were read too, so testing it alone makes both safe to
    // dereference.
    auto columnCount = flags ? reader.readInt() : std::nullopt;
    if (!columnCount || *columnCount < 0)
        return cut("rows result");
    if ((*flags & hasMorePagesFlag) != 0) {
        auto state = reader.readBytes();
        if (!state)
            return cut("rows result");
        // A null state leaves pagingState empty, which reads as the last page.
        if (*state)
            rows.pagingState.assign((*state)->begin(), (*state)->end());
    }
    if ((*flags & noMetadataFlag) != 0)
        return cut("rows result without column metadata");
    const bool global = (*flags & globalTablesSpecFlag) != 0;
    // With the global flag, keyspace and table stand once before all columns; without it, each
    // column carries its own pair. They are read only to reach the column name.
    if (global && (!reader.readString() || !reader.readString()))
        return cut("rows result");
    // Each column takes at least four bytes: the count is checked against them before it is believed.
    if (static_cast<std::size_t>(*columnCount) > reader.remaining() / 4)
        return cut("rows result");
    for (std::int32_t i = 0; i < *columnCount; ++i) {
        if (!global && (!reader.readString() || !reader.readString()))
            return cut("rows result");
        auto name = reader.readString();
        if (!name)
            return cut("rows result");
        auto type = CassandraType::read(reader);
        if (!type)
            return cut("column type");
        rows.columns.push_back(CassandraColumn{std::string(*name), std::move(*type)});
    }
    auto rowCount = reader.readInt();
    if (!rowCount || *rowCount < 0)
        return cut("rows result");
    // Every value takes at least its four length bytes, so the count cannot exceed what is left.
    const std::size_t rowSize = 4 * static_cast<std::size_t>(*columnCount);
    // With 3 columns a row takes at least 12 bytes, so 30 bytes left allow 2 rows and a count of 3
    // is refused. Rows without columns are refused as well, which also keeps the division from
    // meeting zero; no columns with no rows is accepted.
    if (*rowCount > 0 && (rowSize == 0 || static_cast<std::size_t>(*rowCount) > reader.remaining() / rowSize))
        return cut("rows result");
    rows.rowCount = *rowCount;
    rows.rowBytes = reader.rest();
    return std::nullopt;
}

} // namespace

std::variant<CassandraErrorResponse, CassandraProtocolError>
CassandraResponse::error(std::span<const std::uint8_t> body) {
    CassandraByteReader reader(body);
    auto code = reader.readInt();
    auto message = code ? reader.readString() : std::nullopt;
    if (!message)
        return cut("error");
    // The rest depends on the code (consistency, replica counts, function names) and is not needed.
    return CassandraErrorResponse{*code, std::string(*message)};
}

std::variant<std::string, CassandraProtocolError> CassandraResponse::authenticate(std::span<const std::uint8_t> body) {
    CassandraByteReader reader(body);
    auto name = reader.readString();
    if (!name)
        return cut("authentication request");
    return std::string(*name);
}

// Dispatches on the leading kind number; a kind outside 1 to 5 is a protocol error. For a prepared
// statement or a schema change only the kind is reported and the rest of the body stays unread.
CassandraParsed CassandraResponse::result(std::span<const std::uint8_t> body) {
    CassandraByteReader reader(body);
    auto kind = reader.readInt();
    if (!kind)
        return cut("result");
    CassandraResult result;
    switch (*kind) {
    case 1:
        result.kind = CassandraResult::Kind::voidResult;
        return result;
    case 2:
        result.kind = CassandraResult::Kind::rows;
        if (auto failure = readRowsMetadata(reader, result.rows))
            return *failure;
        return result;
    case 3: {
        auto keyspace = reader.readString();
        if (!keyspace)
            return cut("result");
        result.kind = CassandraResult::Kind::setKeyspace;
        result.keyspace = std::string(*keyspace);
        return result;
    }
    case 4:
        result.kind = CassandraResult::Kind::prepared;
        return result;
    case 5:
        // The change, its target and names: nothing the client shows.
        result.kind = CassandraResult::Kind::schemaChange;
        return result;
    default:
        return cut("result");
    }
}

// False means either that no rows are left or that a value was cut short. In the second case
// rowsLeft_ is not lowered, so hasRow() still returns true and tells the two apart; `values` then
// holds only part of a row, and the caller must stop.
bool CassandraRowReader::readRow(std::vector<std::optional<std::span<const std::uint8_t>>>& values) {
    values.clear();
    if (rowsLeft_ <= 0)
        return false;
    for (std::size_t i = 0; i < columnCount_; ++i) {
        auto value = reader_.readBytes();
        if (!value)
            return false;
        values.push_back(*value);
    }
    --rowsLeft_;
    return true;
}

} // namespace velm
