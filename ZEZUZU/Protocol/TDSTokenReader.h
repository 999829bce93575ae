#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>

#include "ZEZUZU/Base/ByteBuffer.h"
#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Protocol/TDSPartialDecodingError.h"

namespace zezuzu {

// Reads the little-endian fields of a server message body. The first failed read is kept and every later
// read returns zero values without moving, so a decoder reads a whole token and checks once.
//
// A read that runs out of bytes at the end of an open body is "short": more packets may bring the rest.
// Inside a length-prefixed slice, or in a body known to be complete, running out means the token is
// malformed.
class TDSTokenReader {
public:
    struct Failure {
        TDSPartialDecodingError error;
        bool isShort = false;
        // For a short failure: the body length at which the failed read would have succeeded.
        std::size_t neededLength = 0;
    };

    // `isComplete`: no more bytes will follow the body. `file`, named in failures, must outlive the reader
    // (a string literal): a reader is made for every token and must not allocate.
    TDSTokenReader(std::span<const std::uint8_t> bytes, bool isComplete, const char* file);
    TDSTokenReader(const TDSTokenReader&) = delete;
    TDSTokenReader& operator=(const TDSTokenReader&) = delete;
    TDSTokenReader(TDSTokenReader&& other) noexcept
        : bytes_(other.bytes_), position_(other.position_), isComplete_(other.isComplete_),
          ownFailure_(std::move(other.ownFailure_)),
          failure_(other.failure_ == &other.ownFailure_ ? &ownFailure_ : other.failure_), file_(other.file_) {}
    TDSTokenReader& operator=(TDSTokenReader&&) = delete;

    bool failed() const { return failure_->has_value(); }
    const std::optional<Failure>& failure() const { return *failure_; }
    std::size_t position() const { return position_; }
    std::size_t readableBytes() const { return bytes_.size() - position_; }
    bool isAtEnd() const { return position_ >= bytes_.size(); }

    std::uint8_t readByte(std::source_location location = std::source_location::current()) {
        return readInteger<std::uint8_t>("UInt8", Endianness::little, location);
    }
    std::optional<std::uint8_t> readOptionalByte();
    template <std::integral T>
    T readInteger(const char* label, Endianness endianness = Endianness::little,
                  std::source_location location = std::source_location::current()) {
        if (!ensure(sizeof(T), label, location))
            return 0;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            std::size_t shift = endianness == Endianness::little ? i : sizeof(T) - 1 - i;
            bits |= std::uint64_t{bytes_[position_ + i]} << (8 * shift);
        }
        position_ += sizeof(T);
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
    }
    // Fails with "Expected at least 'count' remaining bytes. But found n."
    Bytes readBytes(std::size_t count, std::source_location location = std::source_location::current());
    // A view of the next bytes, valid as long as the body; the same failure as readBytes.
    std::span<const std::uint8_t> readSpan(std::size_t count,
                                           std::source_location location = std::source_location::current()) {
        if (!ensureExpectedAtLeast(count, location))
            return {};
        return advance(count);
    }
    // The same with a read failure naming `label` when bytes are missing.
    std::span<const std::uint8_t> readSpan(std::size_t count, const char* label,
                                           std::source_location location = std::source_location::current()) {
        if (!ensure(count, label, location))
            return {};
        return advance(count);
    }
    // B_VARCHAR and US_VARCHAR: an 8- or 16-bit count of UTF-16 code units, then the text as UTF-16LE.
    // Missing bytes or text that is not valid UTF-16 fail with the given label.
    std::string readBVarchar(const char* label, std::source_location location = std::source_location::current());
    std::string readUSVarchar(const char* label, std::source_location location = std::source_location::current());
    // A 16- or 32-bit length, then a complete slice of that many bytes, read as a body of its own; this
    // reader moves past it. Failures inside the slice are this reader's failures.
    TDSTokenReader readUShortLengthSlice(std::source_location location = std::source_location::current());
    TDSTokenReader readULongLengthSlice(std::source_location location = std::source_location::current());
    // A part count and that many US_VARCHAR parts, joined with ".".
    std::string readTableName(std::source_location location = std::source_location::current());
    // The rest of the bytes.
    std::span<const std::uint8_t> readRest();
    // The rest of the bytes, without moving; none after a failure.
    std::span<const std::uint8_t> unreadBytes() const {
        return failed() ? std::span<const std::uint8_t>() : bytes_.subspan(position_);
    }

    // In an open body holding fewer than `count` more bytes, fails short as reading them would, so the
    // caller comes back once they are all there; a complete body is left alone (a hint, not a read).
    void awaitBytes(std::size_t count, const char* label,
                    std::source_location location = std::source_location::current()) {
        if (!isComplete_ && readableBytes() < count)
            recordMissing(count, label, location);
    }

    // Records a failure with "Could not read '<label>' from the ByteBuffer." unless one is recorded.
    void fail(const std::string& label, std::source_location location = std::source_location::current());
    void fail(TDSPartialDecodingError error);

    // The label of a raw byte span in read failures.
    static constexpr const char* rawSpanLabel = "ByteBuffer";

private:
    TDSTokenReader(std::span<const std::uint8_t> bytes, std::optional<Failure>* failure, const char* file);
    // Whether `count` more bytes can be read; when not, records the failure (unless one is recorded).
    // Inline: every field of every row passes here.
    bool ensure(std::size_t count, const char* label, const std::source_location& location) {
        if (!failed() && readableBytes() >= count) [[likely]]
            return true;
        recordMissing(count, label, location);
        return false;
    }
    bool ensureExpectedAtLeast(std::size_t count, const std::source_location& location) {
        if (!failed() && readableBytes() >= count) [[likely]]
            return true;
        recordMissingExpectedAtLeast(count, location);
        return false;
    }
    void recordMissing(std::size_t count, const char* label, const std::source_location& location);
    void recordMissingExpectedAtLeast(std::size_t count, const std::source_location& location);
    std::span<const std::uint8_t> advance(std::size_t count) {
        auto span = bytes_.subspan(position_, count);
        position_ += count;
        return span;
    }
    void failShortOrMalformed(TDSPartialDecodingError error, std::size_t count);
    std::string readVarchar(std::size_t units, const char* label, const std::source_location& location);
    TDSTokenReader slice(std::size_t length);

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool isComplete_ = true;
    std::optional<Failure> ownFailure_;
    std::optional<Failure>* failure_ = &ownFailure_;
    const char* file_;
};

// UTF-16LE bytes as UTF-8 text; none for an odd count or an unpaired surrogate.
std::optional<std::string> validUTF16LEText(std::span<const std::uint8_t> bytes);
// Whether validUTF16LEText would give text, without making it.
bool isValidUTF16LE(std::span<const std::uint8_t> bytes);
// Appends what validUTF16LEText gives to `out` and says true; false, with `out` as it was, where it
// gives none.
bool appendValidUTF16LEText(std::span<const std::uint8_t> bytes, std::string& out);

// UTF-16LE text that arrives in pieces cut anywhere, even inside a character (the chunks of a long
// value): the whole characters of each piece are checked and, given `out`, appended as UTF-8; the rest
// waits for the next piece.
class UTF16LEPieces {
public:
    // False where the text is not valid UTF-16.
    bool append(std::span<const std::uint8_t> piece, std::string* out);
    // Whether the pieces so far end on a whole character.
    bool isWhole() const { return carried_ == 0; }

private:
    std::uint8_t carry_[4]{};
    std::size_t carried_ = 0;
};

} // namespace zezuzu
