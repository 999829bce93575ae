#pragma once

// How the rows of a token stream are walked without a token reader: the shape of each column's values,
// the walk of a row whose values are all complete and sound, and the layout of rows alike. Used by the
// row decoding alone.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Protocol/TDSTokenReader.h"

namespace zezuzu::detail {

using TypeInfo = TDSBackendMessage::ColMetadata::TypeInfo;

// Days from 0001-01-01 to 1900-01-01, the epoch of DATETIME.
constexpr std::int64_t daysTo1900 = 693595;

// The byte length of a time of fractional-second scale 0 to 9.
inline std::size_t timeLength(std::uint8_t scale) {
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

inline bool isPLP(const TypeInfo& info) {
    return info.length == 0xFFFF &&
           (info.dataType == TDSDataType::bigVarBin || info.dataType == TDSDataType::bigVarChar ||
            info.dataType == TDSDataType::nVarChar);
}

// Whether the day number of a DATETIME starting at `bytes` lies before 0001-01-01.
inline bool isBeforeFirstDay(const std::uint8_t* bytes) {
    auto days = static_cast<std::int32_t>(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                          std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
    return std::int64_t{days} + daysTo1900 < 0;
}

using Shape = TDSBackendMessage::Row::Storage::Shape;

// The ways of walking a value quickly; `other` is left to the token reader.
enum ShapeKind : std::uint8_t {
    other,
    lengthByte,   // a length byte (0: NULL) of one of `lengths`, then the value
    ushortLength, // a 16-bit length (0xFFFF: NULL), then the value
    ushortUTF16,  // the same with UTF-16 text that must be valid
    fixed,        // `size` bytes
    dateTime,     // 8 bytes of a DATETIME, whose day number is checked
    dateTimeN,    // a length byte for a DATETIMEN: 0 (NULL), 4, or 8 of a DATETIME
    bitN,         // a length byte (0: NULL), then one byte whatever the length
};

// For a value after a 16-bit length: its length prefix and the length its column declares, or 0 for none.
inline std::uint16_t declaredLimit(const TypeInfo& info) {
    if (!info.length || *info.length > 8000)
        return 0;
    return static_cast<std::uint16_t>(2 + *info.length);
}

inline Shape shapeOf(const TypeInfo& info) {
    const std::uint8_t scale = info.scale.value_or(0);
    auto lengths = [](std::initializer_list<std::uint8_t> allowed) {
        // Length 0 is NULL.
        std::uint64_t mask = 1;
        std::uint16_t longest = 0;
        for (std::uint8_t length : allowed) {
            mask |= std::uint64_t{1} << length;
            longest = std::max<std::uint16_t>(longest, length);
        }
        return Shape{mask, lengthByte, 0, static_cast<std::uint16_t>(1 + longest)};
    };
    switch (info.dataType) {
    case TDSDataType::int1:
    case TDSDataType::bit:
        return Shape{0, fixed, 1, 1};
    case TDSDataType::int2:
        return Shape{0, fixed, 2, 2};
    case TDSDataType::int4:
    case TDSDataType::float4:
    case TDSDataType::money4:
    case TDSDataType::datetime4:
        return Shape{0, fixed, 4, 4};
    case TDSDataType::int8:
    case TDSDataType::float8:
    case TDSDataType::money:
        return Shape{0, fixed, 8, 8};
    case TDSDataType::datetime:
        return Shape{0, dateTime, 8, 8};
    case TDSDataType::intN:
        return lengths({1, 2, 4, 8});
    case TDSDataType::floatN:
    case TDSDataType::moneyN:
        return lengths({4, 8});
    case TDSDataType::guid:
        return lengths({16});
    case TDSDataType::dateN:
        return lengths({3});
    case TDSDataType::timeN:
    case TDSDataType::datetime2N:
    case TDSDataType::datetimeOffsetN: {
        if (scale > 9)
            return Shape{};
        std::size_t extra = info.dataType == TDSDataType::timeN ? 0 : info.dataType == TDSDataType::datetime2N ? 3 : 5;
        return lengths({static_cast<std::uint8_t>(timeLength(scale) + extra)});
    }
    case TDSDataType::datetimeN:
        return Shape{0, dateTimeN, 0, 9};
    case TDSDataType::bitN:
        return Shape{0, bitN, 0, 2};
    case TDSDataType::decimalN:
    case TDSDataType::numericN:
    case TDSDataType::legacyDecimal:
    case TDSDataType::legacyNumeric:
        // A sign byte and up to 16 bytes of digits; longer values are left to the token reader.
        return lengths({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    case TDSDataType::bigVarBin:
    case TDSDataType::bigBinary:
    case TDSDataType::bigVarChar:
    case TDSDataType::bigChar:
        return isPLP(info) ? Shape{} : Shape{0, ushortLength, 0, declaredLimit(info)};
    case TDSDataType::nVarChar:
    case TDSDataType::nChar:
        return isPLP(info) ? Shape{} : Shape{0, ushortUTF16, 0, declaredLimit(info)};
    default:
        return Shape{};
    }
}

// Eight bytes as a little-endian number.
inline std::uint64_t load64(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// Whether UTF-16LE text is valid: plain ASCII, the common case, is seen eight bytes at a time.
inline bool isValidText(const std::uint8_t* bytes, std::size_t length) {
    if (length % 2 != 0)
        return false;
    std::uint64_t seen = 0;
    if (length >= 8) [[likely]] {
        std::size_t i = 0;
        for (; i + 32 <= length; i += 32)
            seen |= load64(bytes + i) | load64(bytes + i + 8) | load64(bytes + i + 16) | load64(bytes + i + 24);
        for (; i + 8 <= length; i += 8)
            seen |= load64(bytes + i);
        // The last eight bytes, overlapping those seen: the length is even, so they start on a character.
        if (i < length)
            seen |= load64(bytes + length - 8);
    } else {
        for (std::size_t i = 0; i < length; i += 2)
            seen |= std::uint64_t{bytes[i]} | std::uint64_t{bytes[i + 1]} << 8;
    }
    return (seen & 0xFF80FF80FF80FF80ull) == 0 || isValidUTF16LE(std::span<const std::uint8_t>(bytes, length));
}

// Walks a row whose values are all complete and sound from `at`, writing the start of each value (`base`
// being where `begin` lies in the stored bytes) and the end of the last to `out`; none for anything else,
// which the token reader then walks. When the first value that is not sound is only cut short by `end`,
// `cutLength` is set to the length from `begin` that it needs. With `Nulls` the columns whose bit is set
// in `nullBitmap` have no bytes.
//
// With `Checked` false every value must fit in its shape's limit and the bytes must hold the limits of all
// the columns: values are then walked without looking for the end, and any other value gives none.
template <bool Nulls, bool Checked = true>
[[gnu::always_inline]] inline const std::uint8_t*
walkQuickly(const std::uint8_t* const begin, const std::uint8_t* at, const std::uint8_t* const end, const Shape* shapes,
            std::size_t count, const std::uint8_t* nullBitmap, std::uint32_t base, std::uint32_t* out,
            std::size_t& cutLength) {
    // The value at `at` needs `length` bytes of which fewer are there.
    auto cut = [&](std::size_t length) {
        cutLength = static_cast<std::size_t>(at - begin) + length;
        return nullptr;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = base + static_cast<std::uint32_t>(at - begin);
        if constexpr (Nulls) {
            if ((nullBitmap[i / 8] >> (i % 8)) & 1) {
                out[i] = start | TDSBackendMessage::Row::Storage::nullBit;
                continue;
            }
        }
        out[i] = start;
        const Shape& shape = shapes[i];
        const std::size_t left = static_cast<std::size_t>(end - at);
        if (shape.kind == lengthByte) [[likely]] {
            if (Checked && left == 0)
                return cut(1);
            const std::size_t length = at[0];
            if (length >= 64 || !((shape.lengths >> length) & 1))
                return nullptr;
            if (Checked && length >= left)
                return cut(1 + length);
            at += 1 + length;
            continue;
        }
        switch (shape.kind) {
        case ushortLength:
        case ushortUTF16: {
            if (Checked && left < 2)
                return cut(2);
            const std::size_t length = at[0] | std::size_t{at[1]} << 8;
            if (length == 0xFFFF) {
                at += 2;
                break;
            }
            if (!Checked && length > static_cast<std::size_t>(shape.limit - 2))
                return nullptr;
            if (Checked && left - 2 < length)
                return cut(2 + length);
            if (shape.kind == ushortUTF16 && !isValidText(at + 2, length))
                return nullptr;
            at += 2 + length;
            break;
        }
        case fixed:
            if (left < shape.size)
                return cut(shape.size);
            at += shape.size;
            break;
        case dateTime:
            if (left < 8)
                return cut(8);
            if (isBeforeFirstDay(at))
                return nullptr;
            at += 8;
            break;
        case dateTimeN: {
            if (left < 1)
                return cut(1);
            const std::size_t length = at[0];
            if (length != 0 && length != 4 && length != 8)
                return nullptr;
            if (left - 1 < length)
                return cut(1 + length);
            if (length == 8 && isBeforeFirstDay(at + 1))
                return nullptr;
            at += 1 + length;
            break;
        }
        case bitN: {
            if (left < 1)
                return cut(1);
            const std::size_t length = at[0] != 0;
            if (left - 1 < length)
                return cut(1 + length);
            at += 1 + length;
            break;
        }
        default:
            return nullptr;
        }
    }
    out[count] = base + static_cast<std::uint32_t>(at - begin);
    return at;
}

// How the last ROW walked was laid out: where each value starts from the row's first value, the length
// prefixes that put them there, and the values whose bytes decide whether they are sound (UTF-16 text,
// DATETIME days). A later row with the same prefixes is laid out the same way: reading it compares them,
// each at a place known beforehand, instead of finding every value from the length of the one before.
class RowLayout {
public:
    static constexpr std::size_t maximumColumns = 64;

    // Learns the layout of the row whose values start at `from`, from the offsets its walk wrote to `out`
    // (counted from `begin`).
    void learn(const std::uint8_t* begin, const std::uint8_t* from, const Shape* shapes, std::size_t count,
               const std::uint32_t* out) {
        length_ = 0;
        if (count == 0 || count > maximumColumns)
            return;
        const auto rowStart = static_cast<std::uint32_t>(from - begin);
        prefixCount_ = 0;
        contentCount_ = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t at = out[i] - rowStart;
            const std::uint8_t* const value = begin + out[i];
            starts_[i] = at;
            switch (shapes[i].kind) {
            case lengthByte:
            case bitN:
                prefixes_[prefixCount_++] = {at, value[0], 0xFF};
                break;
            case dateTimeN:
                prefixes_[prefixCount_++] = {at, value[0], 0xFF};
                if (value[0] == 8)
                    contents_[contentCount_++] = {at + 1, 8, false};
                break;
            case ushortLength:
            case ushortUTF16: {
                const auto length = static_cast<std::uint16_t>(value[0] | value[1] << 8);
                prefixes_[prefixCount_++] = {at, length, 0xFFFF};
                if (shapes[i].kind == ushortUTF16 && length != 0xFFFF)
                    contents_[contentCount_++] = {at + 2, length, true};
                break;
            }
            case fixed:
                break;
            case dateTime:
                contents_[contentCount_++] = {at, 8, false};
                break;
            default:
                return;
            }
        }
        starts_[count] = out[count] - rowStart;
        length_ = starts_[count];
    }

    // Whether the row whose values start at `from`, with `left` bytes after it, is laid out as the row
    // learnt and sound; then its offsets, `start` being where `from` lies, are written to `out`.
    bool read(const std::uint8_t* from, std::size_t left, std::uint32_t start, std::size_t count,
              std::uint32_t* out) const {
        // A prefix is read as two bytes, its mask keeping those it has: the byte after the row (the next
        // token's) must be there.
        if (length_ == 0 || left <= length_)
            return false;
        bool same = true;
        for (std::size_t i = 0; i < prefixCount_; ++i) {
            const Prefix& prefix = prefixes_[i];
            const std::uint8_t* const at = from + prefix.at;
            same &= ((at[0] | unsigned{at[1]} << 8) & prefix.mask) == prefix.value;
        }
        if (!same)
            return false;
        for (std::size_t i = 0; i < contentCount_; ++i) {
            const Content& content = contents_[i];
            if (content.isText ? !isValidText(from + content.at, content.length) : isBeforeFirstDay(from + content.at))
                return false;
        }
        const std::uint32_t* const starts = starts_;
        for (std::size_t i = 0; i <= count; ++i)
            out[i] = start + starts[i];
        return true;
    }

    // The bytes of a row laid out this way, 0 when none was learnt.
    std::uint32_t length() const { return length_; }
    void forget() { length_ = 0; }

private:
    struct Prefix {
        std::uint32_t at;
        std::uint16_t value;
        // 0xFF for a length byte, 0xFFFF for a 16-bit length.
        std::uint16_t mask;
    };
    struct Content {
        std::uint32_t at;
        std::uint32_t length;
        bool isText;
    };
    std::uint32_t starts_[maximumColumns + 1];
    Prefix prefixes_[maximumColumns];
    std::size_t prefixCount_ = 0;
    Content contents_[maximumColumns];
    std::size_t contentCount_ = 0;
    std::uint32_t length_ = 0;
};

} // namespace zezuzu::detail
