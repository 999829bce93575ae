/*
 * Builds the byte sequences a client sends to a PostgreSQL server, each function returning one
 * complete buffer ready to be written. Apart from the startup and cancel requests, which have no
 * type letter, a message is a letter, a big-endian Int32 length that counts itself but not the
 * letter, and the body. Texts mostly end with a zero byte, so startupMessage, passwordMessage,
 * query and boundedQuery refuse input that contains one, and input too long for the length field.
 * No state is kept between calls; the caller is responsible for sending the messages in the order
 * the protocol expects.
 */
#include "Postgres/Protocol/PostgresFrontendMessages.h"

#include <limits>

namespace velm::PostgresFrontend {
namespace {

void appendInt32(PostgresBytes& out, std::int32_t value) {
    // Shifting the unsigned value gives big-endian bytes whatever the host's order; 16 becomes 00
    // 00 00 10.
    auto v = static_cast<std::uint32_t>(value);
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void appendText(PostgresBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void appendCString(PostgresBytes& out, std::string_view text) {
    appendText(out, text);
    out.push_back(0);
}

// The server reads lengths as signed Int32; its own limit for a message is far below this.
constexpr std::size_t maximumBody = std::numeric_limits<std::int32_t>::max() - 4;

PostgresResult<PostgresBytes> refuseTooLong() {
    return PostgresProtocolError{"The PostgreSQL message is too long to send."};
}

} // namespace

// The body plus 4 must fit in an Int32, which is not tested here. A three-byte body gives length 7
// and eight bytes in all.
PostgresBytes frontendMessage(char type, std::span<const std::uint8_t> body) {
    PostgresBytes out;
    out.reserve(body.size() + 5);
    out.push_back(static_cast<std::uint8_t>(type));
    appendInt32(out, static_cast<std::int32_t>(body.size() + 4));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

PostgresBytes cString(std::string_view text) {
    PostgresBytes out;
    out.reserve(text.size() + 1);
    appendCString(out, text);
    return out;
}

PostgresBytes sslRequest() { return {0x00, 0x00, 0x00, 0x08, 0x04, 0xD2, 0x16, 0x2F}; }

// The two numbers are the ones the server gave in its BackendKeyData message at login. The server
// takes this request as the first message on a separate connection, not on the one running the
// query.
PostgresBytes cancelRequest(std::int32_t processID, std::int32_t secretKey) {
    PostgresBytes out;
    out.reserve(16);
    appendInt32(out, 16);
    appendInt32(out, 80877102);
    appendInt32(out, processID);
    appendInt32(out, secretKey);
    return out;
}

PostgresResult<PostgresBytes> startupMessage(std::string_view user, std::string_view database) {
    if (user.find('\0') != std::string_view::npos)
        return PostgresProtocolError{"The PostgreSQL user name must not contain a NUL character."};
    if (database.find('\0') != std::string_view::npos)
        return PostgresProtocolError{"The PostgreSQL database name must not contain a NUL character."};
    // Keeps the total far inside the Int32 range, so the length cast below cannot overflow.
    if (user.size() + database.size() > 10'000'000)
        return refuseTooLong();
    PostgresBytes body;
    appendInt32(body, 196608);
    appendCString(body, "user");
    appendCString(body, user);
    // Without a database parameter the server uses the user name as the database name.
    if (!database.empty()) {
        appendCString(body, "database");
        appendCString(body, database);
    }
    // Asks the server for UTF-8 text whatever the database's encoding; the backend decoders
    // replace names and messages that are not UTF-8 with an empty text.
    appendCString(body, "client_encoding");
    appendCString(body, "UTF8");
    // An empty name ends the parameter list. For user "ann" and no database the body has 4 + 5 + 4
    // + 16 + 5 + 1 = 35 bytes, so the length below is 39.
    body.push_back(0);
    PostgresBytes out;
    out.reserve(body.size() + 4);
    appendInt32(out, static_cast<std::int32_t>(body.size() + 4));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

PostgresResult<PostgresBytes> passwordMessage(std::string_view password) {
    if (password.find('\0') != std::string_view::npos)
        return PostgresProtocolError{"The PostgreSQL password must not contain a NUL character."};
    // Equality is refused too, because the terminating zero adds one byte to the body.
    if (password.size() >= maximumBody)
        return refuseTooLong();
    return frontendMessage('p', cString(password));
}

PostgresBytes saslInitialResponse(std::string_view mechanism, std::string_view clientFirst) {
    PostgresBytes body;
    appendCString(body, mechanism);
    // The client-first text is counted, not zero-terminated, unlike the mechanism name before it.
    appendInt32(body, static_cast<std::int32_t>(clientFirst.size()));
    appendText(body, clientFirst);
    return frontendMessage('p', body);
}

PostgresBytes saslResponse(std::string_view clientFinal) {
    // The text fills the whole body without a count or terminator; the message length alone marks
    // its end.
    PostgresBytes body(clientFinal.begin(), clientFinal.end());
    return frontendMessage('p', body);
}

// Puts a whole extended-query round into one buffer, so it costs a single round trip. Unlike
// query(), it can limit the rows, and the server accepts just one statement in the text.
PostgresResult<PostgresBytes> boundedQuery(std::string_view sql, std::int32_t maximumRows) {
    if (sql.find('\0') != std::string_view::npos)
        return PostgresProtocolError{"The SQL text must not contain a NUL character."};
    if (sql.size() >= maximumBody - 8)
        return refuseTooLong();
    PostgresBytes out;
    out.reserve(sql.size() + 64);
    // Parse: the unnamed statement, the text, no parameter types.
    out.push_back('P');
    // Length field, empty statement name, SQL with its terminator, and the Int16 count of
    // parameter types: "SELECT 1" gives 4 + 1 + 8 + 1 + 2 = 16.
    appendInt32(out, static_cast<std::int32_t>(4 + 1 + sql.size() + 1 + 2));
    appendCString(out, "");
    appendCString(out, sql);
    out.insert(out.end(), {0, 0});
    // Bind: the unnamed portal of the unnamed statement; no parameter formats, no parameters, no
    // result formats (every column in text, as a simple query sends it).
    out.push_back('B');
    appendInt32(out, 4 + 1 + 1 + 2 + 2 + 2);
    appendCString(out, "");
    appendCString(out, "");
    out.insert(out.end(), {0, 0, 0, 0, 0, 0});
    // Describe the portal: its RowDescription, or NoData.
    out.push_back('D');
    appendInt32(out, 4 + 1 + 1);
    out.push_back('P');
    appendCString(out, "");
    // Execute: the server stops after maximumRows rows and reports the portal as suspended; 0
    // means no limit.
    out.push_back('E');
    appendInt32(out, 4 + 1 + 4);
    appendCString(out, "");
    appendInt32(out, maximumRows);
    // Closing the portal ends a suspended one inside a transaction block too.
    out.push_back('C');
    appendInt32(out, 4 + 1 + 1);
    out.push_back('P');
    appendCString(out, "");
    // Sync makes the server answer with ReadyForQuery. After an error in an earlier step the
    // server skips everything up to this message, so the caller gets one clear end in both cases.
    out.push_back('S');
    appendInt32(out, 4);
    return out;
}

PostgresResult<PostgresBytes> query(std::string_view sql) {
    if (sql.find('\0') != std::string_view::npos)
        return PostgresProtocolError{"The SQL text must not contain a NUL character."};
    if (sql.size() >= maximumBody)
        return refuseTooLong();
    PostgresBytes out;
    out.reserve(sql.size() + 6);
    out.push_back('Q');
    // Four bytes of length plus the terminator: "SELECT 1" gives 13, and 14 bytes with the letter.
    appendInt32(out, static_cast<std::int32_t>(sql.size() + 5));
    appendCString(out, sql);
    return out;
}

// Ends a COPY from the client in failure; the server then reports an error that includes the
// reason.
PostgresBytes copyFail(std::string_view reason) {
    return frontendMessage('f', cString(reason));
}

} // namespace velm::PostgresFrontend
