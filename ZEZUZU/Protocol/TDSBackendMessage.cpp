/*
 * Turns the body of a server packet into messages. The entry point checks the packet type, then
 * sends the body to the PRELOGIN decoder or walks it token by token: rows are tried on a quick
 * path first, and the rest goes through a token reader. Tokens depend on earlier ones through the
 * decoder context, where column metadata sets the layout of later rows. Failures are recorded in
 * the reader, and a token is appended and consumed only once it was read whole, so a cut one can
 * be tried again from its first byte.
 */
#include "ZEZUZU/Protocol/TDSBackendMessage.h"

#include <utility>

#include "ZEZUZU/Protocol/TDSBackendMessageDecoderContext.h"
#include "ZEZUZU/Protocol/TDSTokenReader.h"

namespace zezuzu {

namespace {

const char* const errorFile = "ZEZUZU/TDSBackendMessage";
constexpr const char* raw = TDSTokenReader::rawSpanLabel;

// Has no bounds check: callers must first make sure that at + 1 lies inside the bytes. The bytes
// 0x01 0x02 give 0x0102, which is 258.
std::uint16_t bigEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Serves all three DONE tokens. The record is 2 + 2 + 8 = 12 bytes, taken from the outer reader in
// one step; if that fails, decodeToken drops the record because it checks the outer reader.
TDSBackendMessage::Done readDone(TDSTokenReader& reader) {
    TDSTokenReader fields(reader.readSpan(12, raw), true, errorFile);
    TDSBackendMessage::Done done;
    done.status.rawValue = fields.readInteger<std::uint16_t>(raw);
    done.currentCommand = fields.readInteger<std::uint16_t>(raw);
    done.rowCount = fields.readInteger<std::uint64_t>(raw);
    return done;
}

// Where the rows of one pass over a body keep their bytes: the caller's storage of the body or else a
// copy made at the first row, shared by every row of the pass, so that a row costs no allocation of
// its own.
struct RowBytes {
    // A view only: the caller's bytes must outlive the pass. Rows that outlast it depend on the
    // storage instead.
    std::span<const std::uint8_t> body;
    // Where the token being read starts in the body.
    std::size_t base = 0;
    std::shared_ptr<TDSBackendMessage::Row::Storage> storage;
    // The storage holds the body but not yet the columns of its rows.
    bool needsColumns = false;
    // Gives the storage for the next row in one of three ways: the one already set up, the
    // caller's one once its columns are filled in, or a new copy of the body.
    const std::shared_ptr<TDSBackendMessage::Row::Storage>& storageFor(TDSBackendMessageDecoderContext& context) {
        if (storage && !needsColumns)
            return storage;
        // Columns only change with a COLMETADATA, which compares them once.
        if (!context.rowColumns || context.rowColumns->size() != context.columns.size()) {
            context.rowColumns =
                std::make_shared<const std::vector<TDSBackendMessage::ColMetadata::Column>>(context.columns);
            // The shapes were made for the old column list, so they go with it; decodeTokens makes
            // new ones before the next row is read.
            context.rowShapes.reset();
        }
        if (!storage) {
            storage = std::make_shared<TDSBackendMessage::Row::Storage>();
            // The whole body is copied, not just the row, so that a position in the body is the
            // same position in the storage for every row of the pass.
            storage->bytes.assign(body.begin(), body.end());
        }
        storage->columns = context.rowColumns;
        // May still be null here, in which case decodeTokens prepares the shapes and puts them in
        // the context for later storages.
        storage->shapes = context.rowShapes;
        needsColumns = false;
        return storage;
    }
};

// Decodes one token after its token byte and appends it to `messages` unless the reader failed; false
// for an unknown token. Appending here moves each message once: rows are most of what is decoded.
bool decodeToken(std::uint8_t token, TDSTokenReader& reader, TDSBackendMessageDecoderContext& context,
                 RowBytes& rows, TinySequence<TDSBackendMessage>& messages) {
    using M = TDSBackendMessage;
    // Returns true even when the reader failed, because the token itself was known. The caller
    // must therefore look at the reader as well as at the result.
    auto emit = [&](auto&& value) {
        if (!reader.failed())
            messages.append(M{std::forward<decltype(value)>(value)});
        return true;
    };
    switch (token) {
    case 0x78: {
        M::Offset offset;
        offset.identifier = reader.readInteger<std::uint16_t>("UInt16");
        offset.offset = reader.readInteger<std::uint16_t>("UInt16");
        return emit(offset);
    }
    case 0x79:
        return emit(M::ReturnStatus{reader.readInteger<std::int32_t>("Int32")});
    case 0x81: {
        auto metadata = M::ColMetadata::decode(reader);
        // The context changes only after a whole token. A cut one is decoded again later, and must
        // not leave half-read columns behind.
        if (!reader.failed()) {
            // Equal columns keep the shared list and its shapes, so a run of results with the same
            // layout does not rebuild them.
            if (context.rowColumns && *context.rowColumns != metadata.columns) {
                context.rowColumns.reset();
                context.rowShapes.reset();
            }
            context.columns = metadata.columns;
            // Later rows of this pass keep the new columns with bytes of their own.
            rows.storage.reset();
        }
        return emit(std::move(metadata));
    }
    case 0x88: {
        auto metadata = M::AltMetadata::decode(reader);
        // Kept by id because several layouts can be in force at once; ALTROW tokens are decoded
        // against this map. A second token with the same id replaces the first one's columns.
        if (!reader.failed())
            context.altColumns[metadata.id] = metadata.columns;
        return emit(std::move(metadata));
    }
    case 0xA3:
        return emit(M::DataClassification::decode(reader, context.dataClassificationVersion));
    case 0xA4:
        return emit(M::TabName::decode(reader));
    case 0xA5:
        return emit(M::ColInfo::decode(reader));
    case 0xAC:
        return emit(M::ReturnValue::decode(reader));
    case 0xD1:
        return emit(M::Row::decode(reader, rows.storageFor(context), rows.base));
    case 0xD2:
        return emit(M::Row::decodeNBC(reader, rows.storageFor(context), rows.base));
    case 0xD3:
        return emit(M::AltRow::decode(reader, context.altColumns));
    case 0xA9:
        return emit(M::Order::decode(reader));
    case 0xAA:
        return emit(M::Error{M::InfoError::decode(reader)});
    case 0xAB:
        return emit(M::Info{M::InfoError::decode(reader)});
    case 0xAD:
        return emit(M::LoginAck::decode(reader));
    case 0xAE: {
        auto ack = M::FeatureExtAck::decode(reader);
        if (!reader.failed()) {
            // Only the first option with feature 0x09 counts. Its first byte becomes the version
            // with which later 0xA3 tokens are decoded, so data starting with 0x02 sets version 2;
            // empty data leaves the version as it was.
            for (const auto& option : ack.options) {
                if (option.featureID != 0x09)
                    continue;
                if (!option.data.empty())
                    context.dataClassificationVersion = option.data[0];
                break;
            }
        }
        return emit(std::move(ack));
    }
    case 0xE3:
        return emit(M::EnvChange::decode(reader));
    case 0xE4:
        return emit(M::SessionState::decode(reader));
    case 0xED: {
        auto length = reader.readInteger<std::uint16_t>(raw);
        auto data = reader.readSpan(length, raw);
        return emit(M::SSPI{Bytes(data.begin(), data.end())});
    }
    case 0xEE:
        return emit(M::FedAuthInfo::decode(reader));
    case 0xFD:
        return emit(readDone(reader));
    case 0xFE:
        return emit(M::DoneProc{readDone(reader)});
    case 0xFF:
        return emit(M::DoneInProc{readDone(reader)});
    default:
        return false;
    }
}

} // namespace

bool TDSBackendMessage::isPreloginResponse(std::span<const std::uint8_t> body) {
    // decodeToken knows no token 0x00, so this byte alone already keeps an ordinary token stream
    // from being taken for a PRELOGIN response.
    if (body.empty() || body[0] != 0x00)
        return false;
    // Table entries are 5 bytes long, so a terminator can stand only at 5, 10, 15 and so on: after
    // two entries it is at 10. An 0xFF between those positions belongs to an offset or a length
    // and is passed over.
    for (std::size_t at = 5; at < body.size(); at += 5)
        if (body[at] == 0xFF)
            return true;
    return false;
}

TDSBackendMessage::TokenOutcome TDSBackendMessage::decodeTokens(std::span<const std::uint8_t> body, bool isComplete,
                                                                TDSBackendMessageDecoderContext& context,
                                                                TinySequence<TDSBackendMessage>& messages,
                                                                std::shared_ptr<Row::Storage> bodyStorage) {
    TokenOutcome outcome;
    // Offsets into a row's bytes have 31 bits; the decoder never holds a body near that size.
    if (body.size() > Row::Storage::nullBit) {
        outcome.error = TDSPartialDecodingError{"The server sent a token larger than 1 GiB.", errorFile, __LINE__};
        return outcome;
    }
    RowBytes rows{body, 0, nullptr};
    // The caller's storage is used only if it holds this very memory and no row offsets yet. Row
    // offsets count from the start of the body, so a storage that starts elsewhere would make them
    // point at the wrong bytes.
    if (bodyStorage && bodyStorage->bytes.data() == body.data() && bodyStorage->used == 0) {
        rows.storage = std::move(bodyStorage);
        rows.needsColumns = true;
    }
    while (outcome.consumed < body.size()) {
        // Rows sound and whole are read straight from the bytes; anything else goes through the reader,
        // which fails as it should.
        if (body[outcome.consumed] == 0xD1 || body[outcome.consumed] == 0xD2) {
            // Must come before the shapes are looked at: it fills in the columns that prepare
            // works from and drops shapes that no longer fit them.
            rows.storageFor(context);
            if (!context.rowShapes) {
                Row::prepare(*rows.storage);
                context.rowShapes = rows.storage->shapes;
            }
            // Three results are possible: a cut row ends the call, a later end means at least one
            // row was read, and an unchanged end leaves this token to the reader below.
            const auto read = Row::readQuickly(rows.storage, outcome.consumed, isComplete, messages);
            if (read.neededLength > 0) {
                // A row cut at the end of the open body: it waits for more, as the reader would have it.
                outcome.consumed = read.end;
                outcome.neededLength = read.neededLength;
                return outcome;
            }
            if (read.end != outcome.consumed) {
                outcome.consumed = read.end;
                continue;
            }
        }
        // The reader starts at the token, so its positions and needed lengths count from there,
        // and the bytes already consumed have to be added to them.
        TDSTokenReader reader(body.subspan(outcome.consumed), isComplete, errorFile);
        rows.base = outcome.consumed;
        const std::uint8_t token = reader.readByte();
        if (!decodeToken(token, reader, context, rows, messages)) {
            // Without knowing the token there is no telling where the next one starts, so decoding
            // stops. Messages appended before it stay in the sequence.
            outcome.error = TDSPartialDecodingError::unknownToken(token, errorFile, __LINE__);
            return outcome;
        }
        if (reader.failed()) {
            const auto& failure = *reader.failure();
            if (failure.isShort) {
                // Changes a length counted from the token into one counted from the body: a token
                // at 100 that needs 40 bytes gives 140.
                outcome.neededLength = outcome.consumed + failure.neededLength;
                return outcome;
            }
            outcome.error = failure.error;
            return outcome;
        }
        // Moves only past whole tokens, so on every return the consumed count is a token boundary.
        outcome.consumed += reader.position();
    }
    return outcome;
}

std::optional<TDSPartialDecodingError> TDSBackendMessage::decodeMessage(std::span<const std::uint8_t> body,
                                                                        TDSPacket::MessageType type,
                                                                        TDSBackendMessageDecoderContext& context,
                                                                        TinySequence<TDSBackendMessage>& messages,
                                                                        std::shared_ptr<Row::Storage> bodyStorage) {
    // Any other packet type is refused before the body is looked at, so even an empty body of such
    // a type gives an error.
    if (type != TDSPacket::MessageType::preloginLoginOrTablularResponse && type != TDSPacket::MessageType::prelogin)
        return TDSPartialDecodingError::unknownMessageType(TDSPacket::rawValue(type), errorFile, __LINE__);
    // The choice rests on the content and not on the packet type, so a PRELOGIN response is
    // recognised under either accepted type.
    if (isPreloginResponse(body)) {
        TDSTokenReader reader(body, true, errorFile);
        auto response = PreloginResponse::decode(reader);
        if (reader.failed())
            return reader.failure()->error;
        messages.append(TDSBackendMessage{std::move(response)});
        return std::nullopt;
    }
    // The body is complete, so only the error matters to the caller; the consumed and needed
    // lengths are dropped.
    return decodeTokens(body, true, context, messages, std::move(bodyStorage)).error;
}

// Works in two passes: it reads the option table up to its terminator, then fetches each option's
// data by offset. If an option occurs twice, the later entry overwrites the earlier one.
TDSBackendMessage::PreloginResponse TDSBackendMessage::PreloginResponse::decode(TDSTokenReader& reader) {
    // Takes everything at once because the offsets in the table count from the start of the body.
    auto body = reader.readRest();
    PreloginResponse response;
    if (body.empty()) {
        reader.fail(raw);
        return response;
    }
    struct Entry {
        std::uint8_t token;
        std::size_t offset;
        std::size_t length;
    };
    std::vector<Entry> entries;
    std::size_t at = 0;
    for (;;) {
        if (at >= body.size()) {
            reader.fail(raw);
            return response;
        }
        if (body[at] == 0xFF)
            break;
        if (body.size() - at < 5) {
            reader.fail(raw);
            return response;
        }
        // For example, 01 00 1A 00 01 is option 1 with one byte of data at offset 26.
        entries.push_back({body[at], bigEndian16(body, at + 1), bigEndian16(body, at + 3)});
        at += 5;
    }
    for (const Entry& entry : entries) {
        // Both numbers come from 16 bits, so the sum cannot overflow. The check covers unknown
        // options too, even though their data is then ignored.
        if (entry.offset + entry.length > body.size()) {
            reader.fail(raw);
            return response;
        }
        auto data = body.subspan(entry.offset, entry.length);
        switch (entry.token) {
        case 0x00:
            // Major and minor take one byte each, build and sub-build two each. The bytes 10 00 04
            // 1F 00 00 give 16, 0, 1055 and 0; further bytes are ignored.
            if (data.size() < 6) {
                reader.fail(raw);
                return response;
            }
            response.version = Version{data[0], data[1], bigEndian16(data, 2), bigEndian16(data, 4)};
            break;
        case 0x01: {
            // Stricter than the flags below: empty data or an unknown value fails the whole
            // response instead of leaving the field unset.
            auto encryption = data.empty() ? std::nullopt : preloginEncryption(data[0]);
            if (!encryption) {
                reader.fail(raw);
                return response;
            }
            response.encryption = encryption;
            break;
        }
        case 0x04:
            // Empty data leaves the flag unset, which differs from false; any nonzero byte counts
            // as true.
            response.mars = data.empty() ? std::nullopt : std::optional<bool>(data[0] != 0);
            break;
        case 0x06:
            response.fedAuthRequired = data.empty() ? std::nullopt : std::optional<bool>(data[0] != 0);
            break;
        case 0x07:
            response.nonce = Bytes(data.begin(), data.end());
            break;
        default:
            break;
        }
    }
    return response;
}

TDSBackendMessage::LoginAck TDSBackendMessage::LoginAck::decode(TDSTokenReader& reader) {
    auto slice = reader.readUShortLengthSlice();
    LoginAck ack;
    ack.interface = slice.readInteger<std::uint8_t>(raw);
    ack.tdsVersion = slice.readInteger<std::uint32_t>(raw, Endianness::big);
    ack.programName = slice.readBVarchar(raw);
    ack.serverVersion.major = slice.readInteger<std::uint8_t>(raw);
    ack.serverVersion.minor = slice.readInteger<std::uint8_t>(raw);
    ack.serverVersion.buildHigh = slice.readInteger<std::uint8_t>(raw);
    ack.serverVersion.buildLow = slice.readInteger<std::uint8_t>(raw);
    return ack;
}

// Shared by the ERROR and INFO tokens. Each read starts where the last one ended, so these
// statements must stay in wire order.
TDSBackendMessage::InfoError TDSBackendMessage::InfoError::decode(TDSTokenReader& reader) {
    auto slice = reader.readUShortLengthSlice();
    InfoError info;
    info.number = slice.readInteger<std::int32_t>(raw);
    info.state = slice.readInteger<std::uint8_t>(raw);
    info.severity = slice.readInteger<std::uint8_t>(raw);
    info.message = slice.readUSVarchar(raw);
    info.serverName = slice.readBVarchar(raw);
    info.procedureName = slice.readBVarchar(raw);
    info.lineNumber = slice.readInteger<std::uint32_t>(raw);
    return info;
}

// This token has no total length: options follow one another until a feature id of 0xFF. An option
// whose data failed to read may still be added here, but decodeToken then drops the whole
// acknowledgement.
TDSBackendMessage::FeatureExtAck TDSBackendMessage::FeatureExtAck::decode(TDSTokenReader& reader) {
    FeatureExtAck ack;
    while (!reader.failed()) {
        std::uint8_t featureID = reader.readByte();
        if (reader.failed() || featureID == 0xFF)
            break;
        std::uint32_t length = reader.readInteger<std::uint32_t>("UInt32");
        Bytes data = reader.readBytes(length);
        ack.options.push_back({featureID, std::move(data)});
    }
    return ack;
}

// The slice holds a count, a table of 9-byte entries and then the data they point to, with offsets
// counted from the start of the slice, count included.
TDSBackendMessage::FedAuthInfo TDSBackendMessage::FedAuthInfo::decode(TDSTokenReader& reader) {
    auto slice = reader.readULongLengthSlice();
    FedAuthInfo info;
    if (slice.failed())
        return info;
    std::size_t sliceLength = slice.readableBytes();
    std::uint32_t count = slice.readInteger<std::uint32_t>("UInt32");
    struct Entry {
        std::uint8_t id;
        std::uint32_t length;
        std::uint32_t offset;
    };
    std::vector<Entry> entries;
    // The count comes from the server, so the loop also ends at the first failed read; a huge
    // count cannot run past the bytes present.
    for (std::uint32_t i = 0; i < count && !slice.failed(); ++i) {
        Entry entry{};
        entry.id = slice.readByte();
        entry.length = slice.readInteger<std::uint32_t>("UInt32");
        entry.offset = slice.readInteger<std::uint32_t>("UInt32");
        if (!slice.failed())
            entries.push_back(entry);
    }
    if (slice.failed())
        return info;
    // With two entries the table ends at 4 + 2 × 9 = 22, so data at offset 22 begins at position 0
    // of the rest.
    std::size_t tableEnd = slice.position();
    auto rest = slice.readRest();
    for (const Entry& entry : entries) {
        // Added in 64 bits, since two 32-bit numbers could wrap around and pass the bounds check.
        std::uint64_t end = std::uint64_t{entry.offset} + entry.length;
        // An offset inside the table is refused as well; the subtraction below would otherwise
        // wrap to a huge position.
        if (entry.offset < tableEnd || end > sliceLength) {
            slice.fail("FedAuthInfo");
            return info;
        }
        auto data = rest.subspan(entry.offset - tableEnd, entry.length);
        info.options.push_back({entry.id, Bytes(data.begin(), data.end())});
    }
    return info;
}

TDSBackendMessage::SessionState TDSBackendMessage::SessionState::decode(TDSTokenReader& reader) {
    auto slice = reader.readULongLengthSlice();
    SessionState state;
    state.sequenceNumber = slice.readInteger<std::uint32_t>("UInt32");
    state.status.rawValue = slice.readByte();
    // There is no entry count: entries run to the end of the slice, and an empty remainder gives
    // none.
    while (!slice.failed() && !slice.isAtEnd()) {
        Entry entry;
        entry.stateID = slice.readByte();
        std::uint32_t length = slice.readByte();
        // Lengths up to 254 fit in the one byte; 0xFF announces that the real length follows in
        // four bytes.
        if (length == 0xFF)
            length = slice.readInteger<std::uint32_t>("UInt32");
        entry.value = slice.readBytes(length);
        state.entries.push_back(std::move(entry));
    }
    return state;
}


TDSBackendMessage::TabName TDSBackendMessage::TabName::decode(TDSTokenReader& reader) {
    auto slice = reader.readUShortLengthSlice();
    TabName tabName;
    while (!slice.failed() && !slice.isAtEnd())
        tabName.tableNames.push_back(slice.readTableName());
    return tabName;
}

// The length counts bytes, not columns: 6 bytes give three column numbers, and an empty slice
// gives none.
TDSBackendMessage::Order TDSBackendMessage::Order::decode(TDSTokenReader& reader) {
    auto slice = reader.readUShortLengthSlice();
    Order order;
    while (!slice.failed() && !slice.isAtEnd())
        order.columnNumbers.push_back(slice.readInteger<std::uint16_t>("UInt16"));
    return order;
}

TDSBackendMessage::EnvChange TDSBackendMessage::EnvChange::decode(TDSTokenReader& reader) {
    auto slice = reader.readUShortLengthSlice();
    EnvChange change;
    change.type = slice.readInteger<std::uint8_t>(raw);
    // Without this return, the switch would pick a layout from a type byte that was never read.
    if (slice.failed())
        return change;
    // One length byte, then that many bytes. The new value comes before the old one on the wire,
    // so the calls below must keep that order.
    auto bVarbyte = [&slice] {
        std::uint8_t length = slice.readInteger<std::uint8_t>("Array<UInt8>");
        return slice.readBytes(length);
    };
    switch (change.type) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 13: case 19: {
        StringValue value;
        value.newValue = slice.readBVarchar("EnvChange");
        value.oldValue = slice.readBVarchar("EnvChange");
        change.value = std::move(value);
        break;
    }
    case 7: case 8: case 9: case 10: case 11: case 12: case 17: case 18: {
        BytesValue value;
        value.newValue = bVarbyte();
        value.oldValue = bVarbyte();
        change.value = std::move(value);
        break;
    }
    // The new value has a four-byte length here instead of one, and whatever follows it is kept as
    // the old value, without reading a length.
    case 15: {
        BytesValue value;
        std::uint32_t length = slice.readInteger<std::uint32_t>("Array<UInt8>");
        value.newValue = slice.readBytes(length);
        auto rest = slice.readRest();
        value.oldValue = Bytes(rest.begin(), rest.end());
        change.value = std::move(value);
        break;
    }
    case 20: {
        std::uint16_t length = slice.readInteger<std::uint16_t>("EnvChange");
        auto routingBytes = slice.readSpan(length, "EnvChange");
        // Bounds the routing fields by their own length, so that a long server name cannot run on
        // into the old value.
        TDSTokenReader routingReader(routingBytes, true, errorFile);
        Routing routing;
        routing.protocolByte = routingReader.readInteger<std::uint8_t>("EnvChange");
        // Little-endian like most of the stream: the bytes 99 05 give port 1433.
        routing.port = routingReader.readInteger<std::uint16_t>("EnvChange");
        routing.server = routingReader.readUSVarchar("EnvChange");
        if (routingReader.failed()) {
            // The inner reader keeps its own failure, so it has to be handed on; otherwise the
            // slice would not learn that the routing data was malformed.
            slice.fail(routingReader.failure()->error);
            break;
        }
        if (routing.protocolByte != 0) {
            slice.fail(TDSPartialDecodingError::unsupportedRoutingProtocol(routing.protocolByte, errorFile, __LINE__));
            break;
        }
        std::uint16_t oldLength = slice.readInteger<std::uint16_t>(raw);
        // The old value is read past but not kept, as Routing has no place for it.
        slice.readSpan(oldLength, raw);
        change.value = std::move(routing);
        break;
    }
    // A type without a layout here is not an error: its bytes are kept as they came and decoding
    // goes on with the next token.
    default: {
        auto rest = slice.readRest();
        change.value = Unknown{Bytes(rest.begin(), rest.end())};
        break;
    }
    }
    return change;
}

} // namespace zezuzu
