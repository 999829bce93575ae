#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velm {

// Reads the native protocol's notations (big-endian integers, [string], [long string], [bytes]) from
// one frame body. Every read checks the bounds and returns nothing when too few bytes are left; a
// failed read moves nothing.
class CassandraByteReader {
public:
    explicit CassandraByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - position_; }
    bool atEnd() const { return position_ == bytes_.size(); }
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(position_); }

    std::optional<std::uint8_t> readByte() {
        if (remaining() < 1)
            return std::nullopt;
        return bytes_[position_++];
    }
    std::optional<std::uint16_t> readShort() {
        auto value = readUnsigned(2);
        if (!value)
            return std::nullopt;
        return static_cast<std::uint16_t>(*value);
    }
    std::optional<std::int32_t> readInt() {
        auto value = readUnsigned(4);
        if (!value)
            return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
    }
    std::optional<std::int64_t> readLong() {
        auto value = readUnsigned(8);
        if (!value)
            return std::nullopt;
        return static_cast<std::int64_t>(*value);
    }

    std::optional<std::span<const std::uint8_t>> readRaw(std::size_t count) {
        if (remaining() < count)
            return std::nullopt;
        auto part = bytes_.subspan(position_, count);
        position_ += count;
        return part;
    }

    // [string]: a short length, then that many UTF-8 bytes.
    std::optional<std::string_view> readString() {
        const std::size_t start = position_;
        auto length = readShort();
        if (!length)
            return std::nullopt;
        auto text = readRaw(*length);
        if (!text) {
            position_ = start;
            return std::nullopt;
        }
        return std::string_view(reinterpret_cast<const char*>(text->data()), text->size());
    }

    // [bytes]: an int length, then that many bytes; a negative length is null (the outer nullopt
    // means too few bytes, the inner one a null value).
    std::optional<std::optional<std::span<const std::uint8_t>>> readBytes() {
        const std::size_t start = position_;
        auto length = readInt();
        if (!length)
            return std::nullopt;
        if (*length < 0)
            return std::optional<std::span<const std::uint8_t>>();
        auto value = readRaw(static_cast<std::size_t>(*length));
        if (!value) {
            position_ = start;
            return std::nullopt;
        }
        return std::optional<std::span<const std::uint8_t>>(*value);
    }

    // [short bytes]: a short length, then that many bytes.
    std::optional<std::span<const std::uint8_t>> readShortBytes() {
        const std::size_t start = position_;
        auto length = readShort();
        if (!length)
            return std::nullopt;
        auto value = readRaw(*length);
        if (!value)
            position_ = start;
        return value;
    }

private:
    std::optional<std::uint64_t> readUnsigned(std::size_t count) {
        if (remaining() < count)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value = value << 8 | bytes_[position_ + i];
        position_ += count;
        return value;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

} // namespace velm
