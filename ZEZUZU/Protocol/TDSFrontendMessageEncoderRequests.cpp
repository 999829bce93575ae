/*
 * Builds whole request messages in buffer_: a builder opens with startMessage, appends its body
 * and closes with finishMessage, which receives the message type and status. RPCs and
 * transaction-manager requests start their body with the ALL_HEADERS block; the other messages
 * here do not. Parameter values and rows are left to the value writers, whose error clauses become
 * full sentences here. A failure found after startMessage goes through abandonMessage, and
 * finishMessage is then never reached.
 */
#include "ZEZUZU/Protocol/TDSFrontendMessageEncoder.h"

#include <limits>
#include <type_traits>
#include <variant>

#include "ZEZUZU/Protocol/TDSWireWriting.h"

namespace zezuzu {
namespace {

using detail::append;
using detail::appendBytes;

// B_VARCHAR names: a count of UTF-16 code units in one byte.
constexpr std::size_t largestNameUnits = 255;
constexpr std::size_t largestProcedureUnits = 0xFFFF;
// Transaction names: a count of bytes in one byte.
constexpr std::size_t largestTransactionName = 255;

// Turns the zero-based index into a position counted from one: an unnamed parameter at index 0 is
// "The parameter in position 1".
std::string parameterLabel(const std::string& name, std::size_t index) {
    return name.empty() ? "The parameter in position " + std::to_string(index + 1) : "The parameter " + name;
}

} // namespace

// `start` is the offset of the message's header, so the header goes as well as the body, and
// anything before it stays. The result always holds an error, which lets callers return it
// directly.
std::optional<TDSEncodingError> TDSFrontendMessageEncoder::abandonMessage(std::size_t start, std::string description) {
    buffer_.resize(start);
    return TDSEncodingError{std::move(description)};
}

std::optional<TDSEncodingError> TDSFrontendMessageEncoder::rpc(const TDSRPC& rpc) {
    startMessage();
    // startMessage has just appended the header, so the message begins headerLength bytes before
    // the end. This has to be worked out before anything else is appended.
    const std::size_t start = buffer_.size() - TDSPacket::headerLength;
    writeAllHeaders();
    std::optional<Bytes> procedure = detail::utf16LEBytesCut(rpc.procedure, largestProcedureUnits);
    if (!procedure)
        return abandonMessage(start, "The procedure name would be cut inside a character.");
    append<std::uint16_t>(buffer_, static_cast<std::uint16_t>(procedure->size() / 2));
    appendBytes(buffer_, *procedure);
    append<std::uint16_t>(buffer_, 0); // option flags
    for (std::size_t i = 0; i < rpc.parameters.size(); ++i) {
        const TDSRPC::Parameter& parameter = rpc.parameters[i];
        // The @ is added only where it is missing: both id and @id are sent as @id. An empty name
        // stays empty, leaving the parameter to its position. As the prefix is added before the
        // length limit is applied, it counts towards the 255 code units.
        const std::string name =
            parameter.name.empty() || parameter.name.front() == '@' ? parameter.name : "@" + parameter.name;
        std::optional<Bytes> nameBytes = detail::utf16LEBytesCut(name, largestNameUnits);
        if (!nameBytes)
            return abandonMessage(start, "The parameter name \"" + name + "\" would be cut inside a character.");
        buffer_.push_back(static_cast<std::uint8_t>(nameBytes->size() / 2));
        appendBytes(buffer_, *nameBytes);
        buffer_.push_back(parameter.isOutput ? 0x01 : 0x00); // by reference: the server returns the value
        // One value that cannot be sent drops the whole call, including the parameters already
        // written. The parts join into a sentence such as: The parameter @price cannot be sent:
        // the text "abc" is not a decimal number of at most 38 digits.
        if (ValueError error = writeParameterValue(parameter.value))
            return abandonMessage(start, parameterLabel(name, i) + " cannot be sent: " + *error + ".");
    }
    finishMessage(TDSPacket::MessageType::rpc, TDSPacket::StatusFlag::eom);
    return std::nullopt;
}

std::optional<TDSEncodingError>
TDSFrontendMessageEncoder::transactionManagerRequest(const TDSTransactionManagerRequest& request) {
    using Request = TDSTransactionManagerRequest;
    startMessage();
    const std::size_t start = buffer_.size() - TDSPacket::headerLength;
    writeAllHeaders();
    append<std::uint16_t>(buffer_, request.requestType);
    // A longer name would be cut, and with it a UTF-16 code unit: refused rather than renamed.
    std::optional<std::size_t> longName;
    auto writeName = [&](const Bytes& name) {
        // The limit is in bytes, so the longest UTF-16 name that fits has 127 code units, or 254
        // bytes.
        if (name.size() > largestTransactionName) {
            longName = name.size();
            return;
        }
        buffer_.push_back(static_cast<std::uint8_t>(name.size()));
        appendBytes(buffer_, name);
    };
    auto level = [](Request::IsolationLevel isolation) { return static_cast<std::uint8_t>(isolation); };
    std::optional<std::size_t> longPayload;
    // A return inside the visitor leaves only the lambda, not this method. A length that does not
    // fit is therefore noted in longName or longPayload and acted on after the visit. Whatever the
    // visitor still appends after that is cut off with the rest of the message.
    std::visit(
        [&](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, Request::VarBytes>) {
                if (payload.bytes.size() > std::numeric_limits<std::uint16_t>::max()) {
                    longPayload = payload.bytes.size();
                    return;
                }
                append<std::uint16_t>(buffer_, static_cast<std::uint16_t>(payload.bytes.size()));
                appendBytes(buffer_, payload.bytes);
            } else if constexpr (std::is_same_v<Payload, Request::Begin>) {
                buffer_.push_back(level(payload.isolationLevel));
                writeName(payload.name);
            } else if constexpr (std::is_same_v<Payload, Request::CommitOrRollback>) {
                writeName(payload.name);
                // The byte after the name tells whether a new transaction begins at once. If it is
                // 1, the isolation level and the new name follow, in the same order as in Begin;
                // if it is 0, the request ends there.
                if (payload.beginAfterwards) {
                    buffer_.push_back(0x01);
                    buffer_.push_back(level(payload.beginAfterwards->isolationLevel));
                    writeName(payload.beginAfterwards->name);
                } else {
                    buffer_.push_back(0x00);
                }
            } else if constexpr (std::is_same_v<Payload, Request::Savepoint>) {
                writeName(payload.name);
            }
        },
        request.payload);
    if (longName)
        return abandonMessage(start, "The transaction name of " + std::to_string(*longName) +
                                         " bytes is longer than the 255 bytes a transaction-manager request carries.");
    if (longPayload)
        return abandonMessage(start, "The transaction-manager request's " + std::to_string(*longPayload) +
                                         " bytes are more than the 65535 its length field carries.");
    finishMessage(TDSPacket::MessageType::transactionManagerRequest, TDSPacket::StatusFlag::eom);
    return std::nullopt;
}

std::optional<TDSEncodingError> TDSFrontendMessageEncoder::bulkLoad(const TDSBulkLoadRequest& request) {
    using ColumnKind = TDSBulkLoadRequest::Column::DataType::Kind;
    startMessage();
    const std::size_t start = buffer_.size() - TDSPacket::headerLength;
    const std::size_t columnCount = request.columns.size();
    // No ALL_HEADERS block here: the body starts with COLMETADATA. The column count is a two-byte
    // field.
    if (columnCount > std::numeric_limits<std::uint16_t>::max())
        return abandonMessage(start, "The bulk load has " + std::to_string(columnCount) +
                                         " columns; at most 65535 can be sent.");
    buffer_.push_back(0x81); // COLMETADATA
    append<std::uint16_t>(buffer_, static_cast<std::uint16_t>(columnCount));
    std::vector<CellColumn> cellColumns;
    for (const auto& column : request.columns) {
        const auto& type = column.dataType;
        // Starts out as a bit column, so the bit case below leaves it alone.
        CellColumn cellColumn{CellColumn::Kind::bit, 1, {}};
        switch (type.kind()) {
        case ColumnKind::nVarChar:
            if (type.collation().size() != 5)
                return abandonMessage(start, "The bulk-load column \"" + column.name +
                                                 "\" has a collation that is not five bytes long.");
            // Unlike in a table-valued parameter, 65535 is allowed here: writeCell then sends the
            // column's cells as PLP.
            cellColumn = {CellColumn::Kind::text, type.maxBytes(), type.collation()};
            break;
        case ColumnKind::varBinary:
            cellColumn = {CellColumn::Kind::binary, type.maxBytes(), {}};
            break;
        case ColumnKind::int_:
            // Integer columns are declared eight bytes wide whatever the cells hold, so no integer
            // cell can be out of range. A tinyint 5 takes nine bytes: the length 08 and the
            // widened value.
            cellColumn = {CellColumn::Kind::integer, 8, {}};
            break;
        case ColumnKind::bit:
            break;
        }
        std::optional<Bytes> name = detail::utf16LEBytesCut(column.name, largestNameUnits);
        if (!name)
            return abandonMessage(start,
                                  "The bulk-load column name \"" + column.name + "\" would be cut inside a character.");
        append<std::uint32_t>(buffer_, column.userType);
        append<std::uint16_t>(buffer_, column.flags);
        writeColumnTypeInfo(cellColumn);
        buffer_.push_back(static_cast<std::uint8_t>(name->size() / 2));
        appendBytes(buffer_, *name);
        cellColumns.push_back(std::move(cellColumn));
    }
    // Without a column the error means too many cells, and the clause follows the row directly:
    // "Row 3 of the bulk load has 5 values for 4 columns." Otherwise the column is named in
    // between.
    if (std::optional<RowError> error = writeRows(request.rows, cellColumns, 0xD1)) {
        const std::string row = "Row " + std::to_string(error->row + 1) + " of the bulk load ";
        return abandonMessage(start, error->column
                                         ? row + "cannot be sent: its column \"" +
                                               request.columns[*error->column].name + "\" " + error->clause + "."
                                         : row + error->clause + ".");
    }
    buffer_.push_back(0xFD); // DONE: no status, no command, the row count
    append<std::uint16_t>(buffer_, 0);
    append<std::uint16_t>(buffer_, 0);
    // With no rows the message is still complete: COLMETADATA, then DONE with a count of 0.
    append<std::uint64_t>(buffer_, request.rows.size());
    finishMessage(TDSPacket::MessageType::bulkLoadData, TDSPacket::StatusFlag::eom);
    return std::nullopt;
}

void TDSFrontendMessageEncoder::attention() {
    startMessage();
    finishMessage(TDSPacket::MessageType::attentionSignal, TDSPacket::StatusFlag::eom);
}

void TDSFrontendMessageEncoder::sspi(std::span<const std::uint8_t> token) {
    startMessage();
    appendBytes(buffer_, token);
    finishMessage(TDSPacket::MessageType::sspi, TDSPacket::StatusFlag::eom);
}

std::optional<TDSEncodingError>
TDSFrontendMessageEncoder::federatedAuthenticationToken(std::span<const std::uint8_t> token,
                                                        std::optional<std::span<const std::uint8_t>> nonce) {
    const std::size_t nonceLength = nonce ? nonce->size() : 0;
    // DataLen counts TokenLen's four bytes, the token and the nonce.
    constexpr std::size_t largest = std::numeric_limits<std::uint32_t>::max() - 4;
    // The nonce is tested first so that largest - nonceLength cannot wrap below zero, and no sum
    // is formed that could overflow. As this precedes startMessage, there is nothing to abandon.
    if (nonceLength > largest || token.size() > largest - nonceLength)
        return TDSEncodingError{"The federated authentication token is too large to send."};
    startMessage();
    // For a token of 100 bytes and a nonce of 32 this sends 136 and then 100. The nonce has no
    // length field of its own; its size is what remains, 136 - 4 - 100 = 32.
    append<std::uint32_t>(buffer_, static_cast<std::uint32_t>(4 + token.size() + nonceLength));
    append<std::uint32_t>(buffer_, static_cast<std::uint32_t>(token.size()));
    appendBytes(buffer_, token);
    // An absent nonce and an empty one produce the same bytes.
    if (nonce)
        appendBytes(buffer_, *nonce);
    finishMessage(TDSPacket::MessageType::federatedAuthenticationToken, TDSPacket::StatusFlag::eom);
    return std::nullopt;
}

} // namespace zezuzu
