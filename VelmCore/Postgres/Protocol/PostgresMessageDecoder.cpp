#include "Postgres/Protocol/PostgresMessageDecoder.h"

#include <cstring>
#include <string>

namespace velm {

void PostgresMessageDecoder::receive(std::span<const std::uint8_t> bytes) {
    if (error_ || bytes.empty())
        return;
    // Drop what was handed out before growing, so the buffer holds at most one partial message more
    // than the bytes of this call.
    if (start_ > 0) {
        std::size_t kept = buffer_.size() - start_;
        if (kept > 0)
            std::memmove(buffer_.data(), buffer_.data() + start_, kept);
        buffer_.resize(kept);
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<PostgresBackendMessage> PostgresMessageDecoder::next() {
    if (error_)
        return std::nullopt;
    std::size_t available = buffer_.size() - start_;
    if (available < 5)
        return std::nullopt;
    const std::uint8_t* head = buffer_.data() + start_;
    std::uint32_t raw = std::uint32_t(head[1]) << 24 | std::uint32_t(head[2]) << 16 | std::uint32_t(head[3]) << 8 |
                        std::uint32_t(head[4]);
    auto length = static_cast<std::int32_t>(raw);
    // A length below 4 cannot count itself; such a message is read as one without payload.
    std::size_t payloadLength = length > 4 ? static_cast<std::size_t>(length) - 4 : 0;
    if (payloadLength > maximumLength_) {
        error_ = PostgresProtocolError{"PostgreSQL sent a message of " + std::to_string(payloadLength) +
                                       " bytes, more than the client accepts (" + std::to_string(maximumLength_) +
                                       ")."};
        return std::nullopt;
    }
    if (available - 5 < payloadLength)
        return std::nullopt;
    PostgresBackendMessage message{static_cast<char>(head[0]), {head + 5, payloadLength}};
    start_ += 5 + payloadLength;
    return message;
}

} // namespace velm
