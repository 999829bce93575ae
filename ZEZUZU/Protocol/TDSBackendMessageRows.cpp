#include "ZEZUZU/Protocol/TDSBackendMessage.h"

#include "ZEZUZU/Protocol/TDSTokenReader.h"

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

using Shape = TDSBackendMessage::Row::Storage::Shape;

// The ways of walking a value quickly; `other` is walked by checkValue alone.
enum ShapeKind : std::uint8_t {
    other,
    fixed,           // `size` bytes
    dateTime,        // 8 bytes of a DATETIME, whose day number is checked
    lengthByte,      // a length byte (0: NULL) of one of `lengths`, then the value
    dateTimeN,       // the same for a DATETIMEN: 4 bytes, or 8 of a DATETIME
    bitN,            // a length byte (0: NULL), then one byte whatever the length
    decimalLength,   // a length byte (0: NULL), then a sign byte and the rest of the length
    ushortLength,    // a 16-bit length (0xFFFF: NULL), then the value
    ushortUTF16,     // the same with UTF-16 text that must be valid
};

Shape shapeOf(const TypeInfo& info) {
    const std::uint8_t scale = info.scale.value_or(0);
    auto lengths = [](std::initializer_list<std::uint8_t> allowed) {
        std::uint32_t mask = 0;
        for (std::uint8_t length : allowed)
            mask |= std::uint32_t{1} << length;
        return Shape{lengthByte, 0, mask};
    };
    switch (info.dataType) {
    case TDSDataType::int1:
    case TDSDataType::bit:
        return Shape{fixed, 1, 0};
    case TDSDataType::int2:
        return Shape{fixed, 2, 0};
    case TDSDataType::int4:
    case TDSDataType::float4:
    case TDSDataType::money4:
    case TDSDataType::datetime4:
        return Shape{fixed, 4, 0};
    case TDSDataType::int8:
    case TDSDataType::float8:
    case TDSDataType::money:
        return Shape{fixed, 8, 0};
    case TDSDataType::datetime:
        return Shape{dateTime, 8, 0};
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
        return Shape{dateTimeN, 0, 0};
    case TDSDataType::bitN:
        return Shape{bitN, 0, 0};
    case TDSDataType::decimalN:
    case TDSDataType::numericN:
    case TDSDataType::legacyDecimal:
    case TDSDataType::legacyNumeric:
        return Shape{decimalLength, 0, 0};
    case TDSDataType::bigVarBin:
    case TDSDataType::bigBinary:
    case TDSDataType::bigVarChar:
    case TDSDataType::bigChar:
        return isPLP(info) ? Shape{} : Shape{ushortLength, 0, 0};
    case TDSDataType::nVarChar:
    case TDSDataType::nChar:
        return isPLP(info) ? Shape{} : Shape{ushortUTF16, 0, 0};
    default:
        return Shape{};
    }
}

// Walks a row whose values are all complete and sound, appending the start of each value (`base` being
// where `bytes` starts) and setting `used`; false for anything else, which checkValue then walks.
bool walkQuickly(std::span<const std::uint8_t> bytes, const std::vector<Shape>& shapes,
                 std::span<const std::uint8_t> nullBitmap, std::uint32_t base, std::vector<std::uint32_t>& offsets,
                 std::size_t& used) {
    const std::uint8_t* const begin = bytes.data();
    const std::uint8_t* const end = begin + bytes.size();
    const std::uint8_t* at = begin;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto start = base + static_cast<std::uint32_t>(at - begin);
        if (!nullBitmap.empty() && (nullBitmap[i / 8] >> (i % 8)) & 1) {
            offsets.push_back(start | TDSBackendMessage::Row::Storage::nullBit);
            continue;
        }
        offsets.push_back(start);
        const Shape& shape = shapes[i];
        const std::size_t left = static_cast<std::size_t>(end - at);
        switch (shape.kind) {
        case fixed:
            if (left < shape.size)
                return false;
            at += shape.size;
            break;
        case dateTime:
            if (left < 8 || isBeforeFirstDay(at))
                return false;
            at += 8;
            break;
        case lengthByte:
        case dateTimeN:
        case bitN:
        case decimalLength: {
            if (left < 1)
                return false;
            std::size_t length = at[0];
            if (length == 0) {
                at += 1;
                break;
            }
            if (shape.kind == bitN)
                length = 1;
            else if (shape.kind == lengthByte && (length >= 32 || !((shape.lengths >> length) & 1)))
                return false;
            else if (shape.kind == dateTimeN && length != 4 && (length != 8 || (left >= 9 && isBeforeFirstDay(at + 1))))
                return false;
            if (left - 1 < length)
                return false;
            at += 1 + length;
            break;
        }
        case ushortLength:
        case ushortUTF16: {
            if (left < 2)
                return false;
            std::size_t length = at[0] | std::size_t{at[1]} << 8;
            if (length == 0xFFFF) {
                at += 2;
                break;
            }
            if (left - 2 < length ||
                (shape.kind == ushortUTF16 && !isValidUTF16LE(std::span<const std::uint8_t>(at + 2, length))))
                return false;
            at += 2 + length;
            break;
        }
        default:
            return false;
        }
    }
    used = static_cast<std::size_t>(at - begin);
    return true;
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
    storage->values = std::move(values);
    storage_ = std::move(storage);
}

TDSBackendMessage::Row TDSBackendMessage::Row::read(TDSTokenReader& reader, const std::shared_ptr<Storage>& storage,
                                                    std::size_t base, std::span<const std::uint8_t> nullBitmap) {
    const auto& columns = *storage->columns;
    auto& offsets = storage->offsets;
    const std::size_t first = offsets.size();
    if (storage->shapes.size() != columns.size()) {
        storage->shapes.clear();
        for (const auto& column : columns)
            storage->shapes.push_back(shapeOf(column.typeInfo));
    }
    std::size_t used = 0;
    if (walkQuickly(reader.unreadBytes(), storage->shapes, nullBitmap,
                    static_cast<std::uint32_t>(base + reader.position()), offsets, used)) {
        reader.readSpan(used);
    } else {
        offsets.resize(first);
        walkChecking(reader, columns, nullBitmap, base, offsets);
    }
    Row row;
    if (reader.failed()) {
        offsets.resize(first);
        return row;
    }
    offsets.push_back(static_cast<std::uint32_t>(base + reader.position()));
    row.storage_ = storage;
    row.first_ = static_cast<std::uint32_t>(first);
    row.count_ = static_cast<std::uint32_t>(columns.size());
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

std::span<const std::uint8_t> TDSBackendMessage::Row::rawValue(std::size_t position) const {
    if (!storage_ || !storage_->values.empty() || position >= count_)
        return {};
    const std::uint32_t start = storage_->offsets[first_ + position];
    if (start & Storage::nullBit)
        return {};
    std::uint32_t end = storage_->offsets[first_ + position + 1] & ~Storage::nullBit;
    return std::span<const std::uint8_t>(storage_->bytes).subspan(start, end - start);
}

TDSData TDSBackendMessage::Row::value(std::size_t position) const {
    if (!storage_ || position >= count_)
        return {};
    if (!storage_->values.empty())
        return storage_->values[position];
    if (storage_->offsets[first_ + position] & Storage::nullBit)
        return {};
    // The bytes were checked when the row was read: this cannot fail.
    TDSTokenReader reader(rawValue(position), true, errorFile);
    return decodeValue(reader, (*storage_->columns)[position].typeInfo);
}

std::vector<TDSData> TDSBackendMessage::Row::values() const {
    std::vector<TDSData> values;
    values.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i)
        values.push_back(value(i));
    return values;
}

} // namespace zezuzu
