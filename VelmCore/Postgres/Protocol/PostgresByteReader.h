#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velm {

// Reads big-endian integers and C strings from one message payload. Every read checks the bounds
// and returns nothing when the payload is too short; the position then stays where it was.
class PostgresByteReader {
public:
    explicit PostgresByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    bool atEnd() const { return position_ == bytes_.size(); }

    std::optional<std::uint8_t> readByte() {
        if (remaining() < 1)
            return std::nullopt;
        return bytes_[position_++];
    }

    std::optional<std::int16_t> readInt16() {
        if (remaining() < 2)
            return std::nullopt;
        auto value = static_cast<std::uint16_t>(bytes_[position_] << 8 | bytes_[position_ + 1]);
        position_ += 2;
        return static_cast<std::int16_t>(value);
    }

    std::optional<std::int32_t> readInt32() {
        if (remaining() < 4)
            return std::nullopt;
        std::uint32_t value = std::uint32_t(bytes_[position_]) << 24 | std::uint32_t(bytes_[position_ + 1]) << 16 |
                              std::uint32_t(bytes_[position_ + 2]) << 8 | std::uint32_t(bytes_[position_ + 3]);
        position_ += 4;
        return static_cast<std::int32_t>(value);
    }

    // The bytes up to the next zero byte; the zero byte is consumed. None when no zero byte follows.
    std::optional<std::string_view> readCString() {
        for (std::size_t i = position_; i < bytes_.size(); ++i) {
            if (bytes_[i] == 0) {
                std::string_view text(reinterpret_cast<const char*>(bytes_.data() + position_), i - position_);
                position_ = i + 1;
                return text;
            }
        }
        return std::nullopt;
    }

    std::optional<std::span<const std::uint8_t>> readBytes(std::size_t count) {
        if (remaining() < count)
            return std::nullopt;
        auto part = bytes_.subspan(position_, count);
        position_ += count;
        return part;
    }

    // Everything not read yet.
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(position_); }

    bool skip(std::size_t count) {
        if (remaining() < count)
            return false;
        position_ += count;
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

inline std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace velm
