#pragma once

#include "Postgres/Protocol/PostgresResult.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velm {

using PostgresBytes = std::vector<std::uint8_t>;

// Builders of the messages the client sends. Integers are big-endian; a typed message is its type
// byte, an Int32 length counting itself and the body, then the body.
namespace PostgresFrontend {

// The type byte, the length (body + 4) and the body. The body must leave room for the length field.
PostgresBytes frontendMessage(char type, std::span<const std::uint8_t> body);
// The UTF-8 bytes of the text followed by one zero byte.
PostgresBytes cString(std::string_view text);

// The 8 bytes that ask the server to switch to TLS before the startup.
PostgresBytes sslRequest();
// The 16 bytes sent on a fresh connection to stop the statement of the backend given by its key.
PostgresBytes cancelRequest(std::int32_t processID, std::int32_t secretKey);

// Protocol 3.0 with "user", "database" (only when not empty) and "client_encoding" UTF8. A text holding
// a zero byte would end its C string early and change what the server reads, so it is refused.
PostgresResult<PostgresBytes> startupMessage(std::string_view user, std::string_view database);
// "p" with the C string of the cleartext or MD5 answer; a zero byte inside is refused.
PostgresResult<PostgresBytes> passwordMessage(std::string_view password);
// "p" with the mechanism, the Int32 length of the client-first message and that message.
PostgresBytes saslInitialResponse(std::string_view mechanism, std::string_view clientFirst);
// "p" with the client-final message and no terminator.
PostgresBytes saslResponse(std::string_view clientFinal);
// "Q" with the whole SQL text as a C string; a zero byte inside is refused.
PostgresResult<PostgresBytes> query(std::string_view sql);
// One unnamed statement run through the extended protocol and stopped after `maximumRows` rows (0:
// all of them): Parse (no parameter types), Bind (no parameters, every column as text), Describe of
// the portal, Execute, Close of the portal and Sync. The text must hold one statement; a zero byte
// inside is refused.
PostgresResult<PostgresBytes> boundedQuery(std::string_view sql, std::int32_t maximumRows);
// "f" with the C string of the reason: the answer to a COPY that waits for data from the client.
PostgresBytes copyFail(std::string_view reason);

} // namespace PostgresFrontend
} // namespace velm
