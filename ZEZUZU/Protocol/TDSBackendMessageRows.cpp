#include "ZEZUZU/Protocol/TDSBackendMessage.h"

#include "ZEZUZU/Protocol/TDSBackendMessageRowWalk.h"
#include "ZEZUZU/Protocol/TDSPLPChunks.h"
#include "ZEZUZU/Protocol/TDSTokenReader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

namespace zezuzu {

namespace {

using namespace detail;

const char* const errorFile = "ZEZUZU/TDSBackendMessage";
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
        case 1:
            return TDSDataType::int1;
        case 2:
            return TDSDataType::int2;
        case 4:
            return TDSDataType::int4;
        case 8:
            return TDSDataType::int8;
        default:
            return std::nullopt;
        }
    case TDSDataType::bitN:
        return TDSDataType::bit;
    case TDSDataType::floatN:
        return length == 4   ? std::optional(TDSDataType::float4)
               : length == 8 ? std::optional(TDSDataType::float8)
                             : std::nullopt;
    case TDSDataType::moneyN:
        return length == 4   ? std::optional(TDSDataType::money4)
               : length == 8 ? std::optional(TDSDataType::money)
                             : std::nullopt;
    default: // datetimeN
        return length == 4   ? std::optional(TDSDataType::datetime4)
               : length == 8 ? std::optional(TDSDataType::datetime)
                             : std::nullopt;
    }
}

// Moves past a long value where it lies, failing as decoding it would: the same cap and, for
// nvarchar(max), text checked chunk by chunk, without gathering it.
void checkPLP(TDSTokenReader& reader, const TypeInfo& info) {
    if (!readPLPStart(reader))
        return;
    const bool isText = info.dataType == TDSDataType::nVarChar;
    UTF16LEPieces pieces;
    bool valid = true;
    if (!readPLPChunks(reader, [&](std::span<const std::uint8_t> chunk) {
            if (isText)
                valid = valid && pieces.append(chunk, nullptr);
        }))
        return;
    if (!valid || !pieces.isWhole())
        reader.fail("String");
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
            return checkPLP(reader, info);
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
    case 1:
        return TDSData::tinyInt(static_cast<std::uint8_t>(bits));
    case 2:
        return TDSData::smallInt(static_cast<std::int16_t>(bits));
    case 4:
        return TDSData::int32(static_cast<std::int32_t>(bits));
    case 8:
        return TDSData::int_(static_cast<std::int64_t>(bits));
    default:
        return std::nullopt;
    }
}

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

// A decimal or numeric value's bytes after its length byte: a sign byte (0: negative), then the
// magnitude, little-endian. Up to eight bytes of magnitude are written here, as the value's text
// would read; longer ones are left to the value.
bool appendDecimalText(std::span<const std::uint8_t> bytes, std::uint8_t scale, std::string& out) {
    if (bytes.size() < 2 || bytes.size() > 9)
        return false;
    std::uint64_t magnitude = 0;
    for (std::size_t i = bytes.size() - 1; i >= 1; --i)
        magnitude = magnitude << 8 | bytes[i];
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    const std::size_t count = static_cast<std::size_t>(end - digits);
    if (bytes[0] == 0 && magnitude != 0)
        out += '-';
    if (count > scale)
        out.append(digits, count - scale);
    else
        out += '0';
    if (scale == 0)
        return true;
    out += '.';
    if (count < scale)
        out.append(scale - count, '0');
    out.append(count > scale ? end - scale : digits, end);
    return true;
}

// An nvarchar(max) value's text appended straight from its chunks; false for NULL (and for bytes that
// were not checked, which a row's never are).
bool appendPLPText(std::span<const std::uint8_t> raw, std::string& out) {
    TDSTokenReader reader(raw, true, errorFile);
    auto start = readPLPStart(reader);
    if (!start)
        return false;
    const std::size_t at = out.size();
    // Plain ASCII takes half the bytes.
    if (start->total)
        out.reserve(at + static_cast<std::size_t>(*start->total / 2));
    UTF16LEPieces pieces;
    bool valid = true;
    if (readPLPChunks(reader,
                      [&](std::span<const std::uint8_t> chunk) { valid = valid && pieces.append(chunk, &out); }) &&
        valid && pieces.isWhole())
        return true;
    out.resize(at);
    return false;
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

bool TDSBackendMessage::Row::appendText(std::size_t position, std::string& out) const {
    // A row made from values has no bytes: every raw value is empty.
    if (!storage_ || position >= count_ || !storage_->values.empty())
        return false;
    const TypeInfo& info = (*storage_->columns)[position].typeInfo;
    auto raw = rawValue(position);
    switch (info.dataType) {
    case TDSDataType::nVarChar:
    case TDSDataType::nChar: {
        if (isPLP(info))
            return appendPLPText(raw, out);
        // A 16-bit byte length (0xFFFF: NULL), then the text.
        if (raw.size() < 2)
            return false;
        const std::size_t length = raw[0] | std::size_t{raw[1]} << 8;
        if (length == 0xFFFF || raw.size() != 2 + length)
            return false;
        return appendValidUTF16LEText(raw.subspan(2), out);
    }
    case TDSDataType::decimalN:
    case TDSDataType::numericN:
        // A length byte (0: NULL), then the value.
        if (raw.empty() || raw[0] == 0 || raw.size() != 1u + raw[0])
            return false;
        return appendDecimalText(raw.subspan(1), info.scale.value_or(0), out);
    default:
        return false;
    }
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
