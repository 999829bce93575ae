#pragma once

#include "Postgres/Protocol/PostgresBackendMessages.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace velm {

// Cuts the server's byte stream into messages. Bytes may arrive in any split; a message cut short
// waits for the rest. A length over the limit fails the decoder for good, before anything is buffered
// for it, so a hostile length never decides how much memory is taken.
class PostgresMessageDecoder {
public:
    // Larger than any message a server sends for a value of at most 1 GB.
    static constexpr std::size_t defaultMaximumLength = std::size_t(1) << 30;

    explicit PostgresMessageDecoder(std::size_t maximumLength = defaultMaximumLength)
        : maximumLength_(maximumLength) {}

    // Appends bytes. Views handed out before become invalid.
    void receive(std::span<const std::uint8_t> bytes);
    // The next whole message, or none when more bytes are needed or the decoder failed.
    std::optional<PostgresBackendMessage> next();

    const std::optional<PostgresProtocolError>& error() const { return error_; }
    void setMaximumLength(std::size_t length) { maximumLength_ = length; }
    // Bytes received but not handed out yet.
    std::size_t bufferedCount() const { return buffer_.size() - start_; }
    // Those bytes, for a decoder that takes over the stream.
    std::span<const std::uint8_t> unprocessedBytes() const {
        return std::span<const std::uint8_t>(buffer_).subspan(start_);
    }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::size_t maximumLength_;
    std::optional<PostgresProtocolError> error_;
};

} // namespace velm
