#include "ZEZUZU/Protocol/TDSBackendMessage.h"

#include "ZEZUZU/Protocol/TDSTokenReader.h"

namespace zezuzu {

namespace {

using TypeInfo = TDSBackendMessage::ColMetadata::TypeInfo;

const char* const errorFile = "ZEZUZU/TDSBackendMessage";

// The byte length of a time of fractional-second scale 0 to 9.
std::size_t timeLength(std::uint8_t scale) {
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

bool isPLP(const TypeInfo& info) {
    return info.length == 0xFFFF && (info.dataType == TDSDataType::bigVarBin ||
                                     info.dataType == TDSDataType::bigVarChar || info.dataType == TDSDataType::nVarChar);
}

// Moves past one value, failing wherever decoding it would fail and with the same failure, without
// making the value. Types whose values are cheap to make, or rare, are simply decoded.
void checkValue(TDSTokenReader& reader, const TypeInfo& info) {
    const std::uint8_t scale = info.scale.value_or(0);
    switch (info.dataType) {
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
    TDSBackendMessage::decodeValue(reader, info);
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
    for (std::size_t i = 0; i < columns.size() && !reader.failed(); ++i) {
        auto start = static_cast<std::uint32_t>(base + reader.position());
        if (!nullBitmap.empty() && (nullBitmap[i / 8] >> (i % 8)) & 1) {
            offsets.push_back(start | Storage::nullBit);
            continue;
        }
        offsets.push_back(start);
        checkValue(reader, columns[i].typeInfo);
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
