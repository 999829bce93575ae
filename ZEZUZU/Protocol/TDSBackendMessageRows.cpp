#include "ZEZUZU/Protocol/TDSBackendMessage.h"

#include "ZEZUZU/Protocol/TDSTokenReader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace zezuzu {

namespace {

using TypeInfo = TDSBackendMessage::ColMetadata::TypeInfo;

const char* const errorFile = "ZEZUZU/TDSBackendMessage";
// Days from 0001-01-01 to 1900-01-01, the epoch of DATETIME.
constexpr std::int64_t daysTo1900 = 693595;

// The byte length of a time of fractional-second scale 0 to 9.
std::size_t timeLength(std::uint8_t scale) {
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

bool isPLP(const TypeInfo& info) {
    return info.length == 0xFFFF && (info.dataType == TDSDataType::bigVarBin ||
                                     info.dataType == TDSDataType::bigVarChar || info.dataType == TDSDataType::nVarChar);
}

// Whether the day number of a DATETIME starting at `bytes` lies before 0001-01-01.
bool isBeforeFirstDay(const std::uint8_t* bytes) {
    auto days = static_cast<std::int32_t>(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                          std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
    return std::int64_t{days} + daysTo1900 < 0;
}

// Moves past a value of a fixed-length type, failing as decoding it would (the same labels); false for
// another type.
bool checkFixed(TDSTokenReader& reader, TDSDataType type) {
    switch (type) {
    case TDSDataType::int1:
    case TDSDataType::bit:
        reader.readSpan(1, "UInt8");
        return true;
    case TDSDataType::int2:
        reader.readSpan(2, "Int16");
        return true;
    case TDSDataType::int4:
    case TDSDataType::money4:
        reader.readSpan(4, "Int32");
        return true;
    case TDSDataType::int8:
        reader.readSpan(8, "Int64");
        return true;
    case TDSDataType::float4:
        reader.readSpan(4, "UInt32");
        return true;
    case TDSDataType::float8:
        reader.readSpan(8, "UInt64");
        return true;
    case TDSDataType::money:
        reader.readSpan(4, "Int64");
        reader.readSpan(4, "Int64");
        return true;
    case TDSDataType::datetime4:
        reader.readSpan(2, "UInt16");
        reader.readSpan(2, "UInt16");
        return true;
    case TDSDataType::datetime: {
        // The day number may be out of range.
        auto days = reader.readSpan(4, "Int32");
        reader.readSpan(4, "UInt32");
        if (!reader.failed() && isBeforeFirstDay(days.data()))
            reader.fail("TDSDateTime");
        return true;
    }
    default:
        return false;
    }
}

// The fixed-length type a nullable type's value of that length has, or none for a length it cannot have.
std::optional<TDSDataType> fixedTypeOfLength(TDSDataType type, std::uint8_t length) {
    switch (type) {
    case TDSDataType::intN:
        switch (length) {
        case 1: return TDSDataType::int1;
        case 2: return TDSDataType::int2;
        case 4: return TDSDataType::int4;
        case 8: return TDSDataType::int8;
        default: return std::nullopt;
        }
    case TDSDataType::bitN:
        return TDSDataType::bit;
    case TDSDataType::floatN:
        return length == 4 ? std::optional(TDSDataType::float4)
                           : length == 8 ? std::optional(TDSDataType::float8) : std::nullopt;
    case TDSDataType::moneyN:
        return length == 4 ? std::optional(TDSDataType::money4)
                           : length == 8 ? std::optional(TDSDataType::money) : std::nullopt;
    default: // datetimeN
        return length == 4 ? std::optional(TDSDataType::datetime4)
                           : length == 8 ? std::optional(TDSDataType::datetime) : std::nullopt;
    }
}

// Moves past one value, failing wherever decoding it would fail and with the same failure, without
// making the value. Rare types are simply decoded.
void checkValue(TDSTokenReader& reader, const TypeInfo& info) {
    const std::uint8_t scale = info.scale.value_or(0);
    switch (info.dataType) {
    case TDSDataType::intN:
    case TDSDataType::bitN:
    case TDSDataType::floatN:
    case TDSDataType::moneyN:
    case TDSDataType::datetimeN: {
        std::uint8_t length = reader.readByte();
        if (reader.failed() || length == 0)
            return;
        if (auto type = fixedTypeOfLength(info.dataType, length)) {
            checkFixed(reader, *type);
            return;
        }
        return reader.fail("TDSData");
    }
    case TDSDataType::decimalN:
    case TDSDataType::numericN:
    case TDSDataType::legacyDecimal:
    case TDSDataType::legacyNumeric: {
        std::uint8_t length = reader.readByte();
        if (reader.failed() || length == 0)
            return;
        reader.readByte();
        reader.readSpan(length - 1u);
        return;
    }
    case TDSDataType::bigVarBin:
    case TDSDataType::bigBinary:
    case TDSDataType::bigVarChar:
    case TDSDataType::bigChar:
    case TDSDataType::nVarChar:
    case TDSDataType::nChar: {
        if (isPLP(info))
            break;
        std::uint16_t length = reader.readInteger<std::uint16_t>("UInt16");
        if (reader.failed() || length == 0xFFFF)
            return;
        auto bytes = reader.readSpan(length);
        bool isUTF16 = info.dataType == TDSDataType::nVarChar || info.dataType == TDSDataType::nChar;
        if (!reader.failed() && isUTF16 && !isValidUTF16LE(bytes))
            reader.fail("String");
        return;
    }
    case TDSDataType::guid: {
        std::uint8_t length = reader.readByte();
        if (reader.failed() || length == 0)
            return;
        if (length != 16)
            return reader.fail("TDSGUID");
        reader.readSpan(16);
        return;
    }
    case TDSDataType::datetime2N:
    case TDSDataType::datetimeOffsetN: {
        bool hasOffset = info.dataType == TDSDataType::datetimeOffsetN;
        std::uint8_t length = reader.readByte();
        if (reader.failed() || length == 0)
            return;
        if (scale > 9 || length != timeLength(scale) + (hasOffset ? 5 : 3))
            return reader.fail(hasOffset ? "TDSDateTimeOffset" : "TDSDateTime");
        reader.readSpan(timeLength(scale));
        reader.readSpan(3);
        if (hasOffset)
            reader.readInteger<std::int16_t>("Int16");
        return;
    }
    default:
        break;
    }
    if (!checkFixed(reader, info.dataType))
        TDSBackendMessage::decodeValue(reader, info);
}

// A checked integer value as decoding it would make it, without a reader; none for any other value
// (and for NULL).
std::optional<TDSData> quickInteger(std::span<const std::uint8_t> bytes, TDSDataType type) {
    if (type == TDSDataType::intN) {
        if (bytes.empty() || bytes[0] == 0)
            return std::nullopt;
        bytes = bytes.subspan(1);
    } else if (type != TDSDataType::int1 && type != TDSDataType::int2 && type != TDSDataType::int4 &&
               type != TDSDataType::int8) {
        return std::nullopt;
    }
    std::uint64_t bits = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        bits = bits << 8 | bytes[i];
    switch (bytes.size()) {
    case 1: return TDSData::tinyInt(static_cast<std::uint8_t>(bits));
    case 2: return TDSData::smallInt(static_cast<std::int16_t>(bits));
    case 4: return TDSData::int32(static_cast<std::int32_t>(bits));
    case 8: return TDSData::int_(static_cast<std::int64_t>(bits));
    default: return std::nullopt;
    }
}

using Shape = TDSBackendMessage::Row::Storage::Shape;

// The ways of walking a value quickly; `other` is walked by checkValue alone.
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
std::uint16_t declaredLimit(const TypeInfo& info) {
    if (!info.length || *info.length > 8000)
        return 0;
    return static_cast<std::uint16_t>(2 + *info.length);
}

Shape shapeOf(const TypeInfo& info) {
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
// which checkValue then walks. When the first value that is not sound is only cut short by `end`,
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

// Room for `count` more offsets after those in use, growing the offsets by half again when they run out
// (rows write their offsets in place).
[[gnu::noinline]] void growOffsets(TDSBackendMessage::Row::Storage& storage, std::size_t count) {
    auto& offsets = storage.offsets;
    offsets.resize(storage.used + std::max(count, offsets.size() / 2 + 64));
}

inline std::uint32_t* offsetsRoom(TDSBackendMessage::Row::Storage& storage, std::size_t count) {
    if (storage.offsets.size() - storage.used < count) [[unlikely]]
        growOffsets(storage, count);
    return storage.offsets.data() + storage.used;
}

// Walks a row value by value as decoding it would, with the same failures.
void walkChecking(TDSTokenReader& reader, const std::vector<TDSBackendMessage::ColMetadata::Column>& columns,
                  std::span<const std::uint8_t> nullBitmap, std::size_t base, std::vector<std::uint32_t>& offsets) {
    for (std::size_t i = 0; i < columns.size() && !reader.failed(); ++i) {
        auto start = static_cast<std::uint32_t>(base + reader.position());
        if (!nullBitmap.empty() && (nullBitmap[i / 8] >> (i % 8)) & 1) {
            offsets.push_back(start | TDSBackendMessage::Row::Storage::nullBit);
            continue;
        }
        offsets.push_back(start);
        checkValue(reader, columns[i].typeInfo);
    }
}


} // namespace

TDSBackendMessage::Row::Row(std::vector<TDSData> values) {
    auto storage = std::make_shared<Storage>();
    count_ = static_cast<std::uint32_t>(values.size());
    // No raw values: each reads as a NULL of an NBCROW.
    storage->offsets.assign(values.size() + 1, Storage::nullBit);
    storage->values = std::move(values);
    storage_ = std::move(storage);
}

void TDSBackendMessage::Row::prepare(Storage& storage) {
    if (storage.shapes && storage.shapes->size() == storage.columns->size())
        return;
    auto shapes = std::make_shared<std::vector<Shape>>();
    shapes->reserve(storage.columns->size());
    for (const auto& column : *storage.columns)
        shapes->push_back(shapeOf(column.typeInfo));
    storage.shapes = std::move(shapes);
}

TDSBackendMessage::Row::QuickRead TDSBackendMessage::Row::readQuickly(const std::shared_ptr<Storage>& storage,
                                                                      std::size_t at, bool isComplete,
                                                                      TinySequence<TDSBackendMessage>& messages) {
    Storage& store = *storage;
    prepare(store);
    const Shape* const shapes = store.shapes->data();
    const std::size_t count = store.shapes->size();
    const std::size_t stride = count + 1;
    const std::uint8_t* const begin = store.bytes.data();
    const std::uint8_t* const end = begin + store.bytes.size();
    const std::size_t bitmapLength = (count + 7) / 8;
    // Rows with room for the most every column can take are walked without looking for the end.
    std::size_t rowLimit = 0;
    for (std::size_t i = 0; i < count; ++i)
        rowLimit = shapes[i].limit == 0 || rowLimit == SIZE_MAX ? SIZE_MAX : rowLimit + shapes[i].limit;
    // The offsets are written in place, in room made before each walk.
    std::uint32_t* offsets = store.offsets.data();
    std::size_t room = store.offsets.size();
    const std::size_t firstUsed = store.used;
    std::size_t used = firstUsed;
    auto makeRoom = [&](std::size_t wanted) {
        store.used = used;
        growOffsets(store, wanted);
        offsets = store.offsets.data();
        room = store.offsets.size();
    };
    QuickRead result;
    // Rows laid out like the last one are read by its layout, as long as that pays: it is given up when
    // rows mostly differ.
    RowLayout layout;
    bool usesLayout = true;
    std::size_t sameLayouts = 0;
    std::size_t otherLayouts = 0;
    // First the rows are walked, one after another, then they are appended together.
    while (at < store.bytes.size()) {
        const std::uint8_t token = begin[at];
        const std::uint8_t* from = begin + at + 1;
        const std::uint8_t* to;
        std::size_t cutLength = 0;
        if (room - used < stride) [[unlikely]]
            makeRoom(stride);
        std::uint32_t* const out = offsets + used;
        if (token == 0xD1) [[likely]] {
            const auto left = static_cast<std::size_t>(end - from);
            if (layout.read(from, left, static_cast<std::uint32_t>(from - begin), count, out)) {
                to = from + layout.length();
                ++sameLayouts;
            } else {
                if (layout.length() != 0 && ++otherLayouts > sameLayouts + 2) {
                    usesLayout = false;
                    layout.forget();
                }
                to = left >= rowLimit
                         ? walkQuickly<false, false>(begin, from, end, shapes, count, nullptr, 0, out, cutLength)
                         : nullptr;
                if (!to)
                    to = walkQuickly<false>(begin, from, end, shapes, count, nullptr, 0, out, cutLength);
                if (to && usesLayout)
                    layout.learn(begin, from, shapes, count, out);
            }
        } else if (token == 0xD2) {
            if (static_cast<std::size_t>(end - from) < bitmapLength) {
                to = nullptr;
                cutLength = at + 1 + bitmapLength;
            } else {
                to = count > 0
                         ? walkQuickly<true>(begin, from + bitmapLength, end, shapes, count, from, 0, out, cutLength)
                         : walkQuickly<false>(begin, from, end, shapes, count, nullptr, 0, out, cutLength);
            }
        } else {
            break;
        }
        if (!to) {
            // A row cut by the end of a complete body is malformed; the reader says how.
            if (cutLength > 0 && !isComplete)
                result.neededLength = cutLength;
            break;
        }
        if (used == firstUsed) [[unlikely]] {
            // Later rows are likely as long as this one.
            const std::size_t length = static_cast<std::size_t>(to - begin) - at;
            const std::size_t rest = static_cast<std::size_t>(end - to) / length + 1;
            if (room - used < stride * (rest + 1))
                makeRoom(stride * (rest + 1));
        }
        used += stride;
        at = static_cast<std::size_t>(to - begin);
    }
    store.used = used;
    result.end = at;

    const std::size_t rows = (used - firstUsed) / stride;
    if (rows > 0)
        messages.append(
            TDSBackendMessage{Rows(storage, static_cast<std::uint32_t>(firstUsed), static_cast<std::uint32_t>(rows))});
    return result;
}

TDSBackendMessage::Row TDSBackendMessage::Row::read(TDSTokenReader& reader, const std::shared_ptr<Storage>& storage,
                                                    std::size_t base, std::span<const std::uint8_t> nullBitmap) {
    const auto& columns = *storage->columns;
    const std::size_t first = storage->used;
    prepare(*storage);
    const std::size_t count = columns.size();
    auto bytes = reader.unreadBytes();
    const std::uint8_t* const begin = bytes.data();
    std::uint32_t* const out = offsetsRoom(*storage, count + 1);
    const std::uint32_t start = static_cast<std::uint32_t>(base + reader.position());
    std::size_t cutLength = 0;
    const std::uint8_t* const to = !nullBitmap.empty()
                                       ? walkQuickly<true>(begin, begin, begin + bytes.size(), storage->shapes->data(),
                                                           count, nullBitmap.data(), start, out, cutLength)
                                       : walkQuickly<false>(begin, begin, begin + bytes.size(), storage->shapes->data(),
                                                            count, nullptr, start, out, cutLength);
    if (to) {
        reader.readSpan(static_cast<std::size_t>(to - begin));
    } else {
        std::vector<std::uint32_t> checked;
        walkChecking(reader, columns, nullBitmap, base, checked);
        if (!reader.failed()) {
            checked.push_back(static_cast<std::uint32_t>(base + reader.position()));
            std::copy(checked.begin(), checked.end(), out);
        }
    }
    Row row;
    if (reader.failed())
        return row;
    storage->used += count + 1;
    row.storage_ = storage;
    row.first_ = static_cast<std::uint32_t>(first);
    row.count_ = static_cast<std::uint32_t>(count);
    return row;
}

TDSBackendMessage::Row TDSBackendMessage::Row::decode(TDSTokenReader& reader, const std::shared_ptr<Storage>& storage,
                                                      std::size_t base) {
    return read(reader, storage, base, {});
}

TDSBackendMessage::Row TDSBackendMessage::Row::decodeNBC(TDSTokenReader& reader,
                                                         const std::shared_ptr<Storage>& storage, std::size_t base) {
    auto bitmap = reader.readSpan((storage->columns->size() + 7) / 8);
    if (reader.failed())
        return Row();
    // Every column NULL: the bitmap is all there is.
    if (bitmap.empty())
        return read(reader, storage, base, {});
    return read(reader, storage, base, bitmap);
}

TDSData TDSBackendMessage::Row::valueAt(const Storage& storage, std::size_t first, std::size_t position) {
    if (!storage.values.empty())
        return storage.values[position];
    const std::uint32_t* const offsets = storage.offsets.data() + first + position;
    if (offsets[0] & Storage::nullBit)
        return {};
    const std::uint32_t end = offsets[1] & ~Storage::nullBit;
    std::span<const std::uint8_t> bytes(storage.bytes.data() + offsets[0], end - offsets[0]);
    const TypeInfo& info = (*storage.columns)[position].typeInfo;
    if (auto integer = quickInteger(bytes, info.dataType))
        return *integer;
    // The bytes were checked when the row was read: this cannot fail.
    TDSTokenReader reader(bytes, true, errorFile);
    return decodeValue(reader, info);
}

TDSData TDSBackendMessage::Row::value(std::size_t position) const {
    if (!storage_ || position >= count_)
        return {};
    return valueAt(*storage_, first_, position);
}

std::vector<TDSData> TDSBackendMessage::Row::values() const {
    std::vector<TDSData> values;
    values.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i)
        values.push_back(value(i));
    return values;
}

std::vector<TDSData> TDSBackendMessage::Rows::View::values() const {
    std::vector<TDSData> values;
    values.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i)
        values.push_back(value(i));
    return values;
}

TDSBackendMessage::Row TDSBackendMessage::Rows::row(std::size_t index) const {
    Row made;
    if (index >= count_)
        return made;
    const std::uint32_t stride = this->stride();
    made.storage_ = storage_;
    made.first_ = first_ + static_cast<std::uint32_t>(index) * stride;
    made.count_ = stride - 1;
    return made;
}

} // namespace zezuzu
