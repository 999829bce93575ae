#include "ZEZUZU/Protocol/TDSTokenReader.h"

#include <utility>

namespace zezuzu {

TDSTokenReader::TDSTokenReader(std::span<const std::uint8_t> bytes, bool isComplete, std::string file)
    : bytes_(bytes), isComplete_(isComplete), file_(std::move(file)) {}

TDSTokenReader::TDSTokenReader(std::span<const std::uint8_t> bytes, std::optional<Failure>* failure,
                               std::string file)
    : bytes_(bytes), isComplete_(true), failure_(failure), file_(std::move(file)) {}

void TDSTokenReader::fail(const std::string& label, std::source_location location) {
    fail(TDSPartialDecodingError::readFailure(label, file_, location.line()));
}

void TDSTokenReader::fail(TDSPartialDecodingError error) {
    if (!failed())
        *failure_ = Failure{std::move(error), false, 0};
}

void TDSTokenReader::failShortOrMalformed(TDSPartialDecodingError error, std::size_t count) {
    if (failed())
        return;
    if (isComplete_)
        *failure_ = Failure{std::move(error), false, 0};
    else
        *failure_ = Failure{std::move(error), true, position_ + count};
}

bool TDSTokenReader::ensure(std::size_t count, const char* label, const std::source_location& location) {
    if (failed())
        return false;
    if (readableBytes() >= count)
        return true;
    failShortOrMalformed(TDSPartialDecodingError::readFailure(label, file_, location.line()), count);
    return false;
}

bool TDSTokenReader::ensureExpectedAtLeast(std::size_t count, const std::source_location& location) {
    if (failed())
        return false;
    if (readableBytes() >= count)
        return true;
    failShortOrMalformed(TDSPartialDecodingError::expectedAtLeast(static_cast<std::int64_t>(count),
                                                                  static_cast<std::int64_t>(readableBytes()), file_,
                                                                  location.line()),
                         count);
    return false;
}

std::uint8_t TDSTokenReader::readByte(std::source_location location) {
    return readInteger<std::uint8_t>("UInt8", Endianness::little, location);
}

std::optional<std::uint8_t> TDSTokenReader::readOptionalByte() {
    if (failed() || isAtEnd())
        return std::nullopt;
    return bytes_[position_++];
}

std::span<const std::uint8_t> TDSTokenReader::readSpan(std::size_t count, std::source_location location) {
    if (!ensureExpectedAtLeast(count, location))
        return {};
    auto span = bytes_.subspan(position_, count);
    position_ += count;
    return span;
}

std::span<const std::uint8_t> TDSTokenReader::readSpan(std::size_t count, const char* label,
                                                      std::source_location location) {
    if (!ensure(count, label, location))
        return {};
    auto span = bytes_.subspan(position_, count);
    position_ += count;
    return span;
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

TDSTokenReader TDSTokenReader::slice(std::size_t length) {
    TDSTokenReader slice(bytes_.subspan(position_, length), failure_, file_);
    position_ += length;
    return slice;
}

TDSTokenReader TDSTokenReader::readUShortLengthSlice(std::source_location location) {
    std::size_t start = position_;
    std::size_t length = readInteger<std::uint16_t>(rawSpanLabel, Endianness::little, location);
    if (!ensure(length, rawSpanLabel, location)) {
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
        if (i > 0)
            name += '.';
        name += readUSVarchar("String", location);
    }
    return name;
}

std::optional<std::string> validUTF16LEText(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t unit = bytes[i] | std::uint32_t{bytes[i + 1]} << 8;
        std::uint32_t codePoint = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= bytes.size())
                return std::nullopt;
            std::uint32_t low = bytes[i + 2] | std::uint32_t{bytes[i + 3]} << 8;
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        if (codePoint < 0x80) {
            text.push_back(static_cast<char>(codePoint));
        } else if (codePoint < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
            text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
            text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
            text.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    }
    return text;
}

} // namespace zezuzu
