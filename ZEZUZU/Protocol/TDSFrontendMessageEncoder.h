#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Protocol/PreloginEncryption.h"
#include "ZEZUZU/Protocol/TDSEncodingError.h"
#include "ZEZUZU/Protocol/TDSLoginConfiguration.h"
#include "ZEZUZU/Protocol/TDSPacket.h"
#include "ZEZUZU/Requests/TDSBulkLoadRequest.h"
#include "ZEZUZU/Requests/TDSRPC.h"
#include "ZEZUZU/Requests/TDSTransactionManagerRequest.h"
#include "ZEZUZU/Values/TDSData.h"
#include "ZEZUZU/Values/TDSTableValuedParameter.h"

namespace zezuzu {

// Writes each client message whole, behind a provisional 8-byte header; the packetiser cuts it into
// packets. Call one builder, then take the message.
class TDSFrontendMessageEncoder {
public:
    using PreloginEncryption = zezuzu::PreloginEncryption;
    // Fills a span with random bytes (TRACEID).
    using RandomBytes = std::function<void(std::span<std::uint8_t>)>;

    TDSFrontendMessageEncoder(std::size_t initialCapacity, std::uint32_t processID, RandomBytes randomBytes);

    void prelogin(std::optional<PreloginEncryption> encryption);
    // Fails, writing nothing, when the variable fields do not fit LOGIN7's 64 KiB offset range.
    std::optional<TDSEncodingError> login7(const TDSLoginConfiguration& configuration);

    // ALL_HEADERS, then the text as UTF-16LE, whole.
    void sqlBatch(std::string_view sql);
    // Calls the procedure by name. Fails, writing nothing, when a parameter's value could only reach
    // the server as something else (NULL, zero, a wrapped number, a cut text) or does not fit its
    // length field.
    [[nodiscard]] std::optional<TDSEncodingError> rpc(const TDSRPC& rpc);
    // Fails, writing nothing, when a name or the payload does not fit its length field.
    [[nodiscard]] std::optional<TDSEncodingError>
    transactionManagerRequest(const TDSTransactionManagerRequest& request);
    // COLMETADATA, one ROW per row and DONE. Fails, writing nothing, when a cell is not of its
    // column's kind or does not fit the column, or a row has more cells than there are columns.
    [[nodiscard]] std::optional<TDSEncodingError> bulkLoad(const TDSBulkLoadRequest& request);
    // The header alone: cancels the running request.
    void attention();
    // The client's SSPI token, unchanged.
    void sspi(std::span<const std::uint8_t> token);
    // The nonce, when given, echoes the server's. Fails, writing nothing, when the lengths overflow
    // the 32-bit length field.
    [[nodiscard]] std::optional<TDSEncodingError>
    federatedAuthenticationToken(std::span<const std::uint8_t> token,
                                 std::optional<std::span<const std::uint8_t>> nonce);

    // The message built since the last take.
    Bytes takeMessage();

    static Bytes featureExtensions(const TDSLoginConfiguration::Authentication& authentication, bool echo);
    // LOGIN7's password scrambling: each byte's halves swapped, then XOR 0xA5.
    static Bytes obfuscatedPassword(std::string_view password);

    // The 8-byte descriptor of the server's open transaction; empty outside one.
    Bytes transactionDescriptor;
    Bytes databaseCollation{0x09, 0x04, 0xD0, 0x00, 0x34};
    bool federatedAuthenticationEchoRequired = false;
    bool resetConnectionOnNextRequest = false;

private:
    enum class State { flushed, writable };

    // A value that cannot be written: a clause naming it and why ("the text "x" is not a number").
    using ValueError = std::optional<std::string>;

    void startMessage();
    void finishMessage(TDSPacket::MessageType type, TDSPacket::Status status);
    // Drops a message that failed half-way, so nothing of it is ever taken.
    std::optional<TDSEncodingError> abandonMessage(std::size_t start, std::string description);
    // The transaction-descriptor header that opens batches, RPCs and transaction-manager requests.
    void writeAllHeaders();

    // RPC parameter values: TYPE_INFO, then the value.
    ValueError writeParameterValue(const TDSData& value);
    void writeTypedNull(const TDSSQLType& type);
    ValueError writeTableValuedParameter(const TDSTableValuedParameter& table);
    // The value as one chunk of unknown total length, then the terminator.
    ValueError writePLP(std::span<const std::uint8_t> data);
    // A column of a table-valued parameter or a bulk load: the kind of its cells, its byte limit (an
    // integer's width; 65535 is the max form, sent as PLP) and, for text, its five collation bytes.
    struct CellColumn {
        enum class Kind { integer, bit, text, binary };
        Kind kind;
        std::size_t maxBytes;
        Bytes collation;
    };
    // Where a row could not be written: its index, and the column's unless the row has too many cells.
    struct RowError {
        std::size_t row;
        std::optional<std::size_t> column;
        std::string clause;
    };
    // INTN of the width, BITN, NVARCHAR with the collation or BIGVARBINARY.
    void writeColumnTypeInfo(const CellColumn& column);
    ValueError writeCell(const TDSData& cell, const CellColumn& column);
    // Each row behind the row token, its cells by column position, missing trailing cells NULL.
    std::optional<RowError> writeRows(const std::vector<std::vector<TDSData>>& rows,
                                      const std::vector<CellColumn>& columns, std::uint8_t rowToken);

    Bytes buffer_;
    State state_ = State::writable;
    std::size_t initialCapacity_;
    std::uint32_t processID_;
    RandomBytes randomBytes_;
};

} // namespace zezuzu
