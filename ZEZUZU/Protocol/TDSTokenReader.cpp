/*
 * Decodes fields from a borrowed span of bytes, moving a position forward, and turns UTF-16LE text
 * into UTF-8. Counted reads first ask ensure for their bytes; when these are missing, the
 * recordMissing functions pass an error to failShortOrMalformed, which files it as short or final.
 * Slices are readers over part of the same span that share the failure slot of the reader they
 * came from, so one check covers both. The text functions agree on what is valid, and
 * UTF16LEPieces applies them to text cut at arbitrary bytes.
 */
#include "ZEZUZU/Protocol/TDSTokenReader.h"

#include <bit>
#include <cstring>
#include <utility>

namespace zezuzu {

TDSTokenReader::TDSTokenReader(std::span<const std::uint8_t> bytes, bool isComplete, const char* file)
    : bytes_(bytes), isComplete_(isComplete), file_(file) {}

// Used for slices. isComplete_ is true because the length prefix has fixed the slice's end.
// failure_ points to a slot held by an enclosing reader, which must outlive the slice and not be
// moved meanwhile.
TDSTokenReader::TDSTokenReader(std::span<const std::uint8_t> bytes, std::optional<Failure>* failure, const char* file)
    : bytes_(bytes), isComplete_(true), failure_(failure), file_(file) {}

void TDSTokenReader::fail(const std::string& label, std::source_location location) {
    fail(TDSPartialDecodingError::readFailure(label, file_, location.line()));
}

// Errors recorded here are not short, even in an open body: more bytes would not cure them.
void TDSTokenReader::fail(TDSPartialDecodingError error) {
    if (!failed())
        *failure_ = Failure{std::move(error), false, 0};
}

void TDSTokenReader::failShortOrMalformed(TDSPartialDecodingError error, std::size_t count) {
    if (failed())
        return;
    // Only an open outer body can be short. Its neededLength counts from the start of the body: at
    // position 10 with 4 bytes wanted it is 14, however many of the 4 are already there.
    if (isComplete_)
        *failure_ = Failure{std::move(error), false, 0};
    else
        *failure_ = Failure{std::move(error), true, position_ + count};
}

void TDSTokenReader::recordMissing(std::size_t count, const char* label, const std::source_location& location) {
    if (failed())
        return;
    failShortOrMalformed(TDSPartialDecodingError::readFailure(label, file_, location.line()), count);
}

void TDSTokenReader::recordMissingExpectedAtLeast(std::size_t count, const std::source_location& location) {
    if (failed())
        return;
    failShortOrMalformed(TDSPartialDecodingError::expectedAtLeast(static_cast<std::int64_t>(count),
                                                                  static_cast<std::int64_t>(readableBytes()), file_,
                                                                  location.line()),
                         count);
}

// The end of the bytes is not a failure here, so a caller that gets nothing must ask failed() to
// tell the two apart.
std::optional<std::uint8_t> TDSTokenReader::readOptionalByte() {
    if (failed() || isAtEnd())
        return std::nullopt;
    return bytes_[position_++];
}

Bytes TDSTokenReader::readBytes(std::size_t count, std::source_location location) {
    auto span = readSpan(count, location);
    return Bytes(span.begin(), span.end());
}

std::span<const std::uint8_t> TDSTokenReader::readRest() {
    if (failed())
        return {};
    auto span = bytes_.subspan(position_);
    position_ = bytes_.size();
    return span;
}

std::string TDSTokenReader::readVarchar(std::size_t units, const char* label, const std::source_location& location) {
    if (!ensure(units * 2, label, location))
        return {};
    // The position moves only once the text has proved valid; on failure it stays at the first
    // text byte. Callers pass at most 65535 units, so units * 2 cannot overflow.
    auto text = validUTF16LEText(bytes_.subspan(position_, units * 2));
    if (!text) {
        fail(label, location);
        return {};
    }
    position_ += units * 2;
    return std::move(*text);
}

std::string TDSTokenReader::readBVarchar(const char* label, std::source_location location) {
    if (!ensure(1, label, location))
        return {};
    std::size_t units = bytes_[position_];
    ++position_;
    std::string text = readVarchar(units, label, location);
    return text;
}

std::string TDSTokenReader::readUSVarchar(const char* label, std::source_location location) {
    if (!ensure(2, label, location))
        return {};
    std::size_t units = bytes_[position_] | std::size_t{bytes_[position_ + 1]} << 8;
    position_ += 2;
    return readVarchar(units, label, location);
}

// The caller must have ensured length bytes, since subspan does not check its range.
TDSTokenReader TDSTokenReader::slice(std::size_t length) {
    TDSTokenReader slice(bytes_.subspan(position_, length), failure_, file_);
    position_ += length;
    return slice;
}

TDSTokenReader TDSTokenReader::readUShortLengthSlice(std::source_location location) {
    std::size_t start = position_;
    std::size_t length = readInteger<std::uint16_t>(rawSpanLabel, Endianness::little, location);
    if (!ensure(length, rawSpanLabel, location)) {
        // Steps back to the length field, so that a failed call moves nothing. A short failure was
        // recorded before this, with neededLength at start + 2 + length. The empty reader shares
        // the failure, so reads from it return zero values too.
        position_ = start;
        return TDSTokenReader({}, failure_, file_);
    }
    return slice(length);
}

TDSTokenReader TDSTokenReader::readULongLengthSlice(std::source_location location) {
    std::size_t start = position_;
    std::size_t length = readInteger<std::uint32_t>(rawSpanLabel, Endianness::little, location);
    if (!ensure(length, rawSpanLabel, location)) {
        position_ = start;
        return TDSTokenReader({}, failure_, file_);
    }
    return slice(length);
}

std::string TDSTokenReader::readTableName(std::source_location location) {
    std::uint8_t parts = readByte(location);
    std::string name;
    for (std::uint8_t i = 0; i < parts && !failed(); ++i) {
        // Tests the index and not the text, so an empty first part keeps its dot: "" and "dbo"
        // give ".dbo".
        if (i > 0)
            name += '.';
        name += readUSVarchar("String", location);
    }
    return name;
}

namespace {

std::uint32_t unitAt(std::span<const std::uint8_t> bytes, std::size_t i) {
    return bytes[i] | std::uint32_t{bytes[i + 1]} << 8;
}

// The UTF-8 length of UTF-16LE text of an even byte count; none for an unpaired surrogate.
std::optional<std::size_t> utf8Length(std::span<const std::uint8_t> bytes) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t unit = unitAt(bytes, i);
        if (unit < 0x80) {
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= bytes.size())
                return std::nullopt;
            std::uint32_t low = unitAt(bytes, i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            length += 4;
            i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            length += 3;
        }
    }
    return length;
}

// Eight bytes as a little-endian number.
std::uint64_t load64(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// Whether every UTF-16LE unit is below 0x80, tested four units at a time.
bool isASCII(std::span<const std::uint8_t> bytes) {
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8)
        seen |= load64(bytes.data() + i);
    // The tail keeps each byte in its even or odd lane, which the mask below relies on.
    for (; i < bytes.size(); ++i)
        seen |= std::uint64_t{bytes[i]} << (8 * (i % 8));
    // Each 16-bit lane is masked with 0xFF80: 0x0041 leaves 0, while 0x00E9 leaves 0x80 and fails.
    // Empty input passes.
    return (seen & 0xFF80FF80FF80FF80ull) == 0;
}

// The low bytes of ASCII units, four at a time.
void narrowASCII(std::span<const std::uint8_t> bytes, char* out) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8, out += 4) {
        // Each unit fills 16 bits of the word, so shifts of 0, 16, 32 and 48 bring its low byte
        // down. out needs room for half of bytes.size().
        std::uint64_t word = load64(bytes.data() + i);
        out[0] = static_cast<char>(word);
        out[1] = static_cast<char>(word >> 16);
        out[2] = static_cast<char>(word >> 32);
        out[3] = static_cast<char>(word >> 48);
    }
    for (; i < bytes.size(); i += 2)
        *out++ = static_cast<char>(bytes[i]);
}

} // namespace

// Plain ASCII, the common case, is a narrowing copy. Other text takes two passes: the first checks it
// and sizes the result, the second writes it in place, so a cell costs one allocation at most.
std::optional<std::string> validUTF16LEText(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    if (isASCII(bytes)) {
        std::string text(bytes.size() / 2, '\0');
        narrowASCII(bytes, text.data());
        return text;
    }
    // This pass proves that every high surrogate has its low half, so the loop below reads i + 2
    // without a check and fills the string exactly.
    auto length = utf8Length(bytes);
    if (!length)
        return std::nullopt;
    std::string text(*length, '\0');
    char* out = text.data();
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t codePoint = unitAt(bytes, i);
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            // The pair 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (unitAt(bytes, i + 2) - 0xDC00);
            i += 2;
        }
        if (codePoint < 0x80) {
            *out++ = static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
            *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
            *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
            *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }
    return text;
}

bool appendValidUTF16LEText(std::span<const std::uint8_t> bytes, std::string& out) {
    if (bytes.size() % 2 != 0)
        return false;
    if (isASCII(bytes)) {
        const std::size_t at = out.size();
        out.resize(at + bytes.size() / 2);
        narrowASCII(bytes, out.data() + at);
        return true;
    }
    // Built apart, so that out is untouched when the text is invalid.
    auto text = validUTF16LEText(bytes);
    if (!text)
        return false;
    out += *text;
    return true;
}

bool isValidUTF16LE(std::span<const std::uint8_t> bytes) {
    return bytes.size() % 2 == 0 && (isASCII(bytes) || utf8Length(bytes).has_value());
}

bool UTF16LEPieces::append(std::span<const std::uint8_t> piece, std::string* out) {
    // Without out the text is only checked. Text taken from earlier pieces stays in out when a
    // later one fails.
    auto take = [&](std::span<const std::uint8_t> text) {
        return out ? appendValidUTF16LEText(text, *out) : isValidUTF16LE(text);
    };
    // First the character the last piece cut: a unit, or a surrogate pair.
    while (carried_ > 0 && !piece.empty()) {
        carry_[carried_++] = piece[0];
        piece = piece.subspan(1);
        // carry_[1] may be stale while one byte is held, but the test below needs 2 or 4 bytes.
        // For 3D D8 00 DE cut after 3D, the bytes D8, 00 and DE join the carry in turn, and the
        // pair is taken at 4.
        const bool highSurrogate = carry_[1] >= 0xD8 && carry_[1] <= 0xDB;
        if ((carried_ == 2 && !highSurrogate) || carried_ == 4) {
            if (!take(std::span<const std::uint8_t>(carry_, carried_)))
                return false;
            carried_ = 0;
        }
    }
    if (carried_ > 0)
        return true;
    // The whole characters; an odd last byte, or a high surrogate at the end, waits.
    std::size_t whole = piece.size() & ~std::size_t{1};
    // For 41 00 3D D8 00, whole starts at 4 and drops to 2: "A" is taken and three bytes wait, the
    // most that can be left over.
    if (whole >= 2 && piece[whole - 1] >= 0xD8 && piece[whole - 1] <= 0xDB)
        whole -= 2;
    if (!take(piece.first(whole)))
        return false;
    for (std::size_t i = whole; i < piece.size(); ++i)
        carry_[carried_++] = piece[i];
    return true;
}

} // namespace zezuzu
