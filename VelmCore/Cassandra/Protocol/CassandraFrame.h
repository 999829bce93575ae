#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

using CassandraBytes = std::vector<std::uint8_t>;

// A reply the client cannot read: the connection is out of step and must be dropped.
struct CassandraProtocolError {
    std::string message;
};

enum class CassandraOpcode : std::uint8_t {
    error = 0x00,
    startup = 0x01,
    ready = 0x02,
    authenticate = 0x03,
    options = 0x05,
    supported = 0x06,
    query = 0x07,
    result = 0x08,
    prepare = 0x09,
    execute = 0x0A,
    registerEvents = 0x0B,
    event = 0x0C,
    batch = 0x0D,
    authChallenge = 0x0E,
    authResponse = 0x0F,
    authSuccess = 0x10,
};

// Consistency levels of a QUERY.
enum class CassandraConsistency : std::uint16_t {
    any = 0x0000,
    one = 0x0001,
    quorum = 0x0004,
    all = 0x0005,
    localQuorum = 0x0006,
    localOne = 0x000A,
};

// One response frame of protocol version 4. `body` starts after the optional tracing id, warnings
// and custom payload, which are skipped; it is a view into the decoder's buffer, valid until the
// next receive().
struct CassandraFrame {
    std::int16_t stream = 0;
    CassandraOpcode opcode = CassandraOpcode::error;
    std::vector<std::string> warnings;
    std::span<const std::uint8_t> body;
};

namespace CassandraRequest {

inline constexpr std::uint8_t requestVersion = 0x04;
inline constexpr std::uint8_t responseVersion = 0x84;
inline constexpr std::size_t headerSize = 9;

// STARTUP with CQL_VERSION 3.0.0 and no compression.
CassandraBytes startup(std::int16_t stream);
// AUTH_RESPONSE carrying a SASL PLAIN token: an empty authorization id, the user, the password.
CassandraBytes plainAuthResponse(std::int16_t stream, std::string_view user, std::string_view password);
// QUERY without bound values. `pageSize` must be positive; `pagingState` continues an earlier page.
CassandraBytes query(std::int16_t stream, std::string_view cql, CassandraConsistency consistency, std::int32_t pageSize,
                     std::span<const std::uint8_t> pagingState = {});

} // namespace CassandraRequest

// Cuts the server's byte stream into frames. Bytes may arrive in any split; a frame cut short waits
// for the rest. A frame of another protocol version, a compressed frame, a length over the limit or a
// body whose flagged prefix does not decode fails the decoder for good. A length is only believed as
// its bytes arrive: nothing is reserved for it in advance.
class CassandraFrameDecoder {
public:
    // The protocol's largest frame body.
    static constexpr std::size_t defaultMaximumLength = std::size_t(256) << 20;

    explicit CassandraFrameDecoder(std::size_t maximumLength = defaultMaximumLength) : maximumLength_(maximumLength) {}

    // Appends bytes. Frames handed out before become invalid.
    void receive(std::span<const std::uint8_t> bytes);
    // The next whole frame, or none when more bytes are needed or the decoder failed.
    std::optional<CassandraFrame> next();

    const std::optional<CassandraProtocolError>& error() const { return error_; }

private:
    std::optional<CassandraFrame> fail(std::string message);

    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::size_t maximumLength_;
    std::optional<CassandraProtocolError> error_;
};

} // namespace velm
