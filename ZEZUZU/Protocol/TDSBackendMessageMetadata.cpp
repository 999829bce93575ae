/*
 * Decodes the tokens that describe columns rather than carry rows: result columns, computed
 * columns, their base tables and their sensitivity classification. The fields have no tags, so the
 * order of the reads is the format itself, and a read left out or moved shifts everything after
 * it. Both kinds of column metadata share TypeInfo::decode, whose lengths and scales later decide
 * how row values are walked. A failure is recorded in the reader and not returned, so a result may
 * be partial and counts only once the reader is known not to have failed.
 */
#include "ZEZUZU/Protocol/TDSBackendMessage.h"

#include "ZEZUZU/Protocol/TDSTokenReader.h"

namespace zezuzu {

namespace {

// A label says what was being read when a read fails. The row checks promise the same labels as
// decoding, so changing one changes the failure that is reported.
constexpr const char* raw = TDSTokenReader::rawSpanLabel;

// The byte length of a time of the given fractional-second scale.
std::uint64_t timeLength(std::uint8_t scale) {
    // Scales 0 to 2 take 3 bytes, 3 and 4 take 4, and higher ones 5. Scales above 9 are not
    // refused here but when a row's value is checked. The row walk has its own copy of this rule,
    // to be changed together with this one.
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

} // namespace

TDSBackendMessage::ColMetadata::UDTInfo TDSBackendMessage::ColMetadata::UDTInfo::decode(TDSTokenReader& reader) {
    UDTInfo info;
    info.databaseName = reader.readBVarchar("UDTInfo");
    info.schemaName = reader.readBVarchar("UDTInfo");
    info.typeName = reader.readBVarchar("UDTInfo");
    // The last name has a 16-bit length, while the three before it have a length of one byte.
    info.assemblyQualifiedName = reader.readUSVarchar("UDTInfo");
    return info;
}

std::optional<TDSBackendMessage::ColMetadata::XMLInfo>
TDSBackendMessage::ColMetadata::XMLInfo::decode(TDSTokenReader& reader) {
    // The first byte says whether a schema collection follows; for 0 nothing more is read. A
    // failed read gives the same empty result, so only reader.failed() tells the two apart.
    if (reader.readByte() == 0 || reader.failed())
        return std::nullopt;
    XMLInfo info;
    info.databaseName = reader.readBVarchar("String");
    info.owningSchema = reader.readBVarchar("String");
    info.schemaCollection = reader.readUSVarchar("String");
    return info;
}

TDSBackendMessage::ColMetadata::TypeInfo TDSBackendMessage::ColMetadata::TypeInfo::decode(TDSTokenReader& reader) {
    TypeInfo info;
    std::uint8_t typeByte = reader.readInteger<std::uint8_t>(raw);
    if (reader.failed())
        return info;
    auto type = tdsDataType(typeByte);
    // An unknown type cannot be skipped, because the type decides how many bytes of description
    // follow it.
    if (!type) {
        reader.fail(raw);
        return info;
    }
    info.dataType = *type;
    switch (*type) {
    // For these types nothing follows the type byte and the length stays unset; the row walk takes
    // the width of the fixed-length ones from the type alone.
    case TDSDataType::null:
    case TDSDataType::int1:
    case TDSDataType::bit:
    case TDSDataType::int2:
    case TDSDataType::int4:
    case TDSDataType::datetime4:
    case TDSDataType::float4:
    case TDSDataType::money:
    case TDSDataType::datetime:
    case TDSDataType::float8:
    case TDSDataType::money4:
    case TDSDataType::int8:
    case TDSDataType::json:
        break;
    case TDSDataType::intN:
    case TDSDataType::bitN:
    case TDSDataType::floatN:
    case TDSDataType::moneyN:
    case TDSDataType::datetimeN:
    case TDSDataType::guid:
    case TDSDataType::legacyVarBin:
    case TDSDataType::legacyVarChar:
    case TDSDataType::legacyBinary:
    case TDSDataType::legacyChar:
        // This is the length declared for the column. Each value of the nullable types still
        // brings its own length byte, with 0 for NULL.
        info.length = reader.readByte();
        break;
    case TDSDataType::decimalN:
    case TDSDataType::numericN:
    case TDSDataType::legacyDecimal:
    case TDSDataType::legacyNumeric:
        info.length = reader.readByte();
        info.precision = reader.readByte();
        // The scale places the decimal point later: a magnitude of 12345 with scale 2 reads
        // 123.45.
        info.scale = reader.readByte();
        break;
    case TDSDataType::dateN:
        // A date column sends no length, so the 3 bytes of its values are filled in here.
        info.length = 3;
        break;
    case TDSDataType::timeN:
    case TDSDataType::datetime2N:
    case TDSDataType::datetimeOffsetN: {
        std::uint8_t scale = reader.readByte();
        info.scale = scale;
        // A date adds 3 bytes to the time and an offset 2 more. With scale 7 the time takes 5
        // bytes, giving 8 for datetime2N and 10 for datetimeOffsetN.
        std::uint64_t extra = *type == TDSDataType::timeN ? 0 : *type == TDSDataType::datetime2N ? 3 : 5;
        info.length = timeLength(scale) + extra;
        break;
    }
    case TDSDataType::bigVarBin:
    case TDSDataType::bigBinary:
        // A length of 0xFFFF is kept as it is: for bigVarBin, as for bigVarChar and nVarChar
        // below, it marks values sent in chunks, which isPLP looks for.
        info.length = reader.readInteger<std::uint16_t>("UInt16");
        break;
    case TDSDataType::bigVarChar:
    case TDSDataType::bigChar:
    case TDSDataType::nVarChar:
    case TDSDataType::nChar:
        info.length = reader.readInteger<std::uint16_t>("UInt16");
        // Character types have five bytes of collation after the length, which the binary types
        // above lack.
        info.collation = reader.readBytes(5);
        break;
    case TDSDataType::image:
        info.length = reader.readInteger<std::uint32_t>("UInt32");
        info.tableName = reader.readTableName();
        break;
    case TDSDataType::text:
    case TDSDataType::nText:
        info.length = reader.readInteger<std::uint32_t>("UInt32");
        info.collation = reader.readBytes(5);
        // The table name comes after the collation here, but straight after the length for image.
        info.tableName = reader.readTableName();
        break;
    case TDSDataType::sqlVariant:
        info.length = reader.readInteger<std::uint32_t>("UInt32");
        break;
    case TDSDataType::udt:
        info.length = reader.readInteger<std::uint16_t>("UDTInfo");
        info.udtInfo = UDTInfo::decode(reader);
        break;
    case TDSDataType::xml:
        info.xmlInfo = XMLInfo::decode(reader);
        break;
    }
    return info;
}

TDSBackendMessage::ColMetadata TDSBackendMessage::ColMetadata::decode(TDSTokenReader& reader) {
    ColMetadata metadata;
    metadata.columnCount = reader.readInteger<std::uint16_t>(raw);
    // A count of 0xFFFF means that no metadata was sent, not 65535 columns. It is kept in
    // columnCount, with no columns, so that callers can tell it from a count of 0.
    if (reader.failed() || metadata.columnCount == 0xFFFF)
        return metadata;
    // The failure is tested before each column, so a stream cut in the middle of one still leaves
    // that partial column at the end of the list.
    for (std::uint16_t i = 0; i < metadata.columnCount && !reader.failed(); ++i) {
        Column column;
        column.userType = reader.readInteger<std::uint32_t>(raw);
        column.flags = reader.readInteger<std::uint16_t>(raw);
        column.typeInfo = TypeInfo::decode(reader);
        column.name = reader.readBVarchar(raw);
        metadata.columns.push_back(std::move(column));
    }
    return metadata;
}

TDSBackendMessage::AltMetadata TDSBackendMessage::AltMetadata::decode(TDSTokenReader& reader) {
    AltMetadata metadata;
    metadata.count = reader.readInteger<std::uint16_t>("UInt16");
    metadata.id = reader.readInteger<std::uint16_t>("UInt16");
    // The grouping columns come between the header and the computed columns, with a count of one
    // byte but numbers of two.
    std::uint8_t byCount = reader.readByte();
    for (std::uint8_t i = 0; i < byCount && !reader.failed(); ++i)
        metadata.byColumns.push_back(reader.readInteger<std::uint16_t>("UInt16"));
    for (std::uint16_t i = 0; i < metadata.count && !reader.failed(); ++i) {
        Column column;
        // The operator and its operand come first; the rest of the column is laid out as in
        // ColMetadata.
        column.op = reader.readByte();
        column.operand = reader.readInteger<std::uint16_t>("UInt16");
        column.userType = reader.readInteger<std::uint32_t>("UInt32");
        column.flags = reader.readInteger<std::uint16_t>("UInt16");
        column.typeInfo = ColMetadata::TypeInfo::decode(reader);
        column.name = reader.readBVarchar("AltMetadata");
        metadata.columns.push_back(std::move(column));
    }
    return metadata;
}

TDSBackendMessage::ColInfo TDSBackendMessage::ColInfo::decode(TDSTokenReader& reader) {
    auto slice = reader.readUShortLengthSlice();
    ColInfo info;
    // The token gives a length in bytes but no number of columns, so entries are read until the
    // slice is used up: 6 bytes without names make two columns.
    while (!slice.failed() && !slice.isAtEnd()) {
        // An entry has at least three bytes, so one or two left over cannot be one.
        if (slice.readableBytes() < 3) {
            slice.fail("ColInfo");
            break;
        }
        Column column;
        column.columnNumber = slice.readByte();
        column.tableNumber = slice.readByte();
        column.status.rawValue = slice.readByte();
        // A name is present only when this flag is set. Reading it otherwise would take the next
        // entry's bytes for a name.
        if (column.status.contains(Column::Status::differentName))
            column.baseColumnName = slice.readBVarchar("String");
        info.columns.push_back(std::move(column));
    }
    return info;
}

TDSBackendMessage::DataClassification TDSBackendMessage::DataClassification::decode(TDSTokenReader& reader,
                                                                                     std::uint8_t version) {
    DataClassification classification;
    std::uint16_t labels = reader.readInteger<std::uint16_t>("UInt16");
    // Testing for failure here keeps a large count in a cut stream from filling the list with
    // empty labels.
    for (std::uint16_t i = 0; i < labels && !reader.failed(); ++i) {
        SensitivityLabel label;
        label.name = reader.readBVarchar("DataClassification");
        label.id = reader.readBVarchar("DataClassification");
        classification.labels.push_back(std::move(label));
    }
    std::uint16_t types = reader.readInteger<std::uint16_t>("UInt16");
    for (std::uint16_t i = 0; i < types && !reader.failed(); ++i) {
        InformationType type;
        type.name = reader.readBVarchar("DataClassification");
        type.id = reader.readBVarchar("DataClassification");
        classification.informationTypes.push_back(std::move(type));
    }
    // From version 2 on, a rank for the whole result stands here. Its value is dropped, but its
    // four bytes must be consumed or the column count would be read from them.
    if (version >= 2)
        reader.readInteger<std::int32_t>("Int32");
    std::uint16_t columns = reader.readInteger<std::uint16_t>("UInt16");
    for (std::uint16_t i = 0; i < columns && !reader.failed(); ++i) {
        Column column;
        std::uint16_t properties = reader.readInteger<std::uint16_t>("UInt16");
        for (std::uint16_t j = 0; j < properties && !reader.failed(); ++j) {
            SensitivityProperty property;
            // Both indexes are positions in the label and information type lists read above,
            // stored as sent.
            property.labelIndex = reader.readInteger<std::uint16_t>("UInt16");
            property.informationTypeIndex = reader.readInteger<std::uint16_t>("UInt16");
            if (version >= 2)
                property.rank = reader.readInteger<std::int32_t>("Int32");
            column.properties.push_back(property);
        }
        // A column without properties is added too, so that positions in this list match the order
        // in which the columns were sent.
        classification.columns.push_back(std::move(column));
    }
    return classification;
}

} // namespace zezuzu
