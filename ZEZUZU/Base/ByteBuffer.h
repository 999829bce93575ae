#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ZEZUZU/Base/Bytes.h"

namespace zezuzu {

enum class Endianness { big, little };

// A growable byte buffer with separate read and write positions: bytes are appended at the writer
// index and consumed from the reader index; the bytes between the two are the readable bytes.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::size_t capacity) { storage_.reserve(capacity); }
    explicit ByteBuffer(std::span<const std::uint8_t> bytes) : storage_(bytes.begin(), bytes.end()) {}

    std::size_t readerIndex() const { return readerIndex_; }
    std::size_t writerIndex() const { return storage_.size(); }
    std::size_t readableBytes() const { return storage_.size() - readerIndex_; }
    std::size_t capacity() const { return storage_.capacity(); }
    // Valid until the buffer is next changed.
    std::span<const std::uint8_t> readableBytesView() const {
        return std::span<const std::uint8_t>(storage_).subspan(readerIndex_);
    }

    void reserveCapacity(std::size_t capacity) { storage_.reserve(capacity); }
    void writeBytes(std::span<const std::uint8_t> bytes) {
        storage_.insert(storage_.end(), bytes.begin(), bytes.end());
    }
    template <std::integral T> void writeInteger(T value, Endianness endianness = Endianness::little) {
        auto bits = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            std::size_t shift = endianness == Endianness::little ? i : sizeof(T) - 1 - i;
            storage_.push_back(static_cast<std::uint8_t>(bits >> (8 * shift)));
        }
    }

    // None, and nothing consumed, when fewer bytes are readable.
    template <std::integral T> std::optional<T> readInteger(Endianness endianness = Endianness::little) {
        if (readableBytes() < sizeof(T))
            return std::nullopt;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            std::size_t shift = endianness == Endianness::little ? i : sizeof(T) - 1 - i;
            bits |= std::uint64_t{storage_[readerIndex_ + i]} << (8 * shift);
        }
        readerIndex_ += sizeof(T);
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
    }
    std::optional<Bytes> readBytes(std::size_t count);
    // False, and nothing consumed, when fewer bytes are readable.
    bool moveReaderIndex(std::size_t forwardBy);
    // Drops the bytes already read; the readable bytes move to the front.
    void discardReadBytes();
    void clear() {
        storage_.clear();
        readerIndex_ = 0;
    }

    // Buffers are equal when their readable bytes are.
    friend bool operator==(const ByteBuffer& a, const ByteBuffer& b);

private:
    std::vector<std::uint8_t> storage_;
    std::size_t readerIndex_ = 0;
};

} // namespace zezuzu
