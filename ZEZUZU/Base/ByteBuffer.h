#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ZEZUZU/Base/Bytes.h"

namespace zezuzu {

enum class Endianness { big, little };

// A growable byte buffer with separate read and write positions: bytes are appended at the writer
// index and consumed from the reader index; the bytes between the two are the readable bytes.
// Slices share the storage of the buffer they come from, without a copy; a buffer whose storage is
// shared copies it before its first change, so neither side ever sees the other's writes.
// A buffer and its slices may be used on one thread at a time only.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::size_t capacity) { reserveCapacity(capacity); }
    explicit ByteBuffer(std::span<const std::uint8_t> bytes)
        : storage_(std::make_shared<Bytes>(bytes.begin(), bytes.end())), writerIndex_(bytes.size()) {}
    // Takes the bytes over without a copy.
    explicit ByteBuffer(Bytes&& bytes)
        : storage_(std::make_shared<Bytes>(std::move(bytes))), writerIndex_(storage_->size()) {}

    std::size_t readerIndex() const { return readerIndex_; }
    std::size_t writerIndex() const { return writerIndex_; }
    std::size_t readableBytes() const { return writerIndex_ - readerIndex_; }
    std::size_t capacity() const { return storage_ ? storage_->capacity() - offset_ : 0; }
    // Valid until this buffer is next changed; a slice's view lives as long as any buffer sharing it.
    std::span<const std::uint8_t> readableBytesView() const {
        if (!storage_)
            return {};
        return std::span<const std::uint8_t>(*storage_).subspan(offset_ + readerIndex_, readableBytes());
    }

    void reserveCapacity(std::size_t capacity) {
        makeWritable();
        storage_->reserve(offset_ + capacity);
    }
    void writeBytes(std::span<const std::uint8_t> bytes) {
        makeWritable();
        storage_->insert(storage_->end(), bytes.begin(), bytes.end());
        writerIndex_ += bytes.size();
    }
    // Appends the other buffer's readable bytes; `other` is not changed.
    void writeBuffer(const ByteBuffer& other) { writeBytes(other.readableBytesView()); }
    template <std::integral T> void writeInteger(T value, Endianness endianness = Endianness::little) {
        makeWritable();
        auto bits = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            std::size_t shift = endianness == Endianness::little ? i : sizeof(T) - 1 - i;
            storage_->push_back(static_cast<std::uint8_t>(bits >> (8 * shift)));
        }
        writerIndex_ += sizeof(T);
    }

    // None, and nothing consumed, when fewer bytes are readable.
    template <std::integral T> std::optional<T> readInteger(Endianness endianness = Endianness::little) {
        if (readableBytes() < sizeof(T))
            return std::nullopt;
        const std::uint8_t* bytes = storage_->data() + offset_ + readerIndex_;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            std::size_t shift = endianness == Endianness::little ? i : sizeof(T) - 1 - i;
            bits |= std::uint64_t{bytes[i]} << (8 * shift);
        }
        readerIndex_ += sizeof(T);
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
    }
    std::optional<Bytes> readBytes(std::size_t count);
    // The next `count` readable bytes as a slice sharing this buffer's storage; none, and nothing
    // consumed, when fewer bytes are readable.
    std::optional<ByteBuffer> readSlice(std::size_t count);
    // The bytes at `index` ..< `index + length` (indices as readerIndex/writerIndex count them) as a
    // buffer of its own that shares the storage. The range must lie below the writer index.
    ByteBuffer slice(std::size_t index, std::size_t length) const {
        assert(index + length <= writerIndex_);
        ByteBuffer out;
        if (length > 0) {
            out.storage_ = storage_;
            out.offset_ = offset_ + index;
            out.writerIndex_ = length;
        }
        return out;
    }
    // False, and nothing consumed, when fewer bytes are readable.
    bool moveReaderIndex(std::size_t forwardBy);
    // Drops the bytes already read; the readable bytes move to the front.
    void discardReadBytes();
    void clear();

    // True when another buffer shares this one's storage.
    bool isShared() const { return storage_ && storage_.use_count() > 1; }

    // Buffers are equal when their readable bytes are.
    friend bool operator==(const ByteBuffer& a, const ByteBuffer& b);

private:
    // Gives this buffer storage of its own that ends at its writer index.
    void makeWritable();

    std::shared_ptr<Bytes> storage_;
    std::size_t offset_ = 0;
    std::size_t readerIndex_ = 0;
    std::size_t writerIndex_ = 0;
};

} // namespace zezuzu
