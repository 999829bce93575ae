#pragma once

#include "Postgres/Protocol/PostgresResult.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// One message from the server: its type letter and the bytes after the length field. The payload
// is a view into the decoder's buffer, valid until the decoder next receives bytes.
struct PostgresBackendMessage {
    char type = 0;
    std::span<const std::uint8_t> payload;
};

// The fields of an ErrorResponse or NoticeResponse that the client reports.
struct PostgresErrorFields {
    std::string message = "PostgreSQL error"; // the primary message ("M"), or this text when none came
    std::string severity;                     // "S"
    std::string sqlState;                     // "C"
    std::string detail;                       // "D"
    std::string hint;                         // "H"
};

// An authentication request: its code and the data that follows the code.
struct PostgresAuthenticationRequest {
    std::int32_t code = 0;
    std::span<const std::uint8_t> data;
};

struct PostgresParameterStatus {
    std::string_view name;
    std::string_view value;
};

// The identity the server gives for a later cancel request.
struct PostgresBackendKey {
    std::int32_t processID = 0;
    std::int32_t secretKey = 0;

    friend bool operator==(const PostgresBackendKey&, const PostgresBackendKey&) = default;
};

// Decoders of backend payloads. None reads past its payload; text that is not UTF-8 becomes "".
namespace PostgresBackend {

bool isValidUTF8(std::string_view text);
// The text itself when it is valid UTF-8, else the empty text.
inline std::string_view utf8OrEmpty(std::string_view text) { return isValidUTF8(text) ? text : std::string_view(); }

PostgresErrorFields errorFields(std::span<const std::uint8_t> payload);
// The primary message alone, "PostgreSQL error" when there is none.
std::string errorText(std::span<const std::uint8_t> payload);

PostgresResult<std::vector<std::string>> columnNames(std::span<const std::uint8_t> payload);

// Splits a DataRow into its fields (none for NULL) without copying; `fields` is reused between rows
// so a row costs no allocation. Fields view the payload and are not checked for UTF-8.
std::optional<PostgresProtocolError> dataRowFields(std::span<const std::uint8_t> payload,
                                                   std::vector<std::optional<std::string_view>>& fields);

// The tag up to its first zero byte, "" when it is not UTF-8.
std::string commandTag(std::span<const std::uint8_t> payload);
// The count a tag states ("INSERT 0 5" gives 5); 0 when it states none.
std::int64_t affectedRows(std::string_view tag);

PostgresResult<PostgresAuthenticationRequest> authenticationRequest(std::span<const std::uint8_t> payload);
// The mechanism names of a SASL request (code 10).
std::vector<std::string> saslMechanisms(std::span<const std::uint8_t> data);
PostgresResult<PostgresParameterStatus> parameterStatus(std::span<const std::uint8_t> payload);
PostgresResult<PostgresBackendKey> backendKey(std::span<const std::uint8_t> payload);

} // namespace PostgresBackend
} // namespace velm
