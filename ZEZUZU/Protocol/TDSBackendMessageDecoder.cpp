#include "ZEZUZU/Protocol/TDSBackendMessageDecoder.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace zezuzu {

namespace {

const char* const errorFile = "ZEZUZU/TDSBackendMessageDecoder";

bool isServerMessageType(TDSPacket::MessageType type) {
    return type == TDSPacket::MessageType::preloginLoginOrTablularResponse || type == TDSPacket::MessageType::prelogin;
}

} // namespace

TDSBackendMessageDecoder::TDSBackendMessageDecoder(std::shared_ptr<Context> context, bool sendSingleMessages,
                                                   std::size_t tokenLimit)
    : context_(std::move(context)), sendSingleMessages_(sendSingleMessages), tokenLimit_(tokenLimit) {}

void TDSBackendMessageDecoder::resetMessage() {
    context_->partialPacketType.reset();
    context_->partialPayload.reset();
    hasDecodedTokens_ = false;
    hasBody_ = false;
    retryLength_ = 0;
}

std::shared_ptr<TDSBackendMessage::Row::Storage> TDSBackendMessageDecoder::rowStorage() {
    // Room kept for packets, not for the rare long token.
    constexpr std::size_t keptRoom = std::size_t{1} << 16;
    if (lastStorage_ && lastStorage_.use_count() == 1 && lastStorage_->bytes.capacity() <= keptRoom &&
        lastStorage_->offsets.size() <= keptRoom) {
        // Rows let go on other threads read the storage before they did so; what they read is written
        // only after this.
        std::atomic_thread_fence(std::memory_order_acquire);
        auto& storage = *lastStorage_;
        storage.bytes.clear();
        storage.columns.reset();
        storage.shapes.reset();
        storage.used = 0;
        storage.values.clear();
        return lastStorage_;
    }
    lastStorage_ = std::make_shared<TDSBackendMessage::Row::Storage>();
    return lastStorage_;
}

std::optional<TDSPartialDecodingError> TDSBackendMessageDecoder::decodePacket(TDSPacket::MessageType type,
                                                                              TDSPacket::Status status,
                                                                              std::span<const std::uint8_t> data,
                                                                              PacketResult& result) {
    Context& context = *context_;
    if (context.partialPacketType && *context.partialPacketType != type) {
        resetMessage();
        return TDSPartialDecodingError::unknownMessageType(TDSPacket::rawValue(type), errorFile, __LINE__);
    }
    // Servers answer with tabular responses only (PRELOGIN-typed ones included); anything else could
    // never be decoded, so it fails before its body is kept.
    if (!isServerMessageType(type)) {
        resetMessage();
        return TDSPartialDecodingError::unknownMessageType(TDSPacket::rawValue(type), errorFile, __LINE__);
    }
    if (!context.partialPacketType) {
        context.partialPacketType = type;
        context.partialPayload = Bytes();
    }
    Bytes& pending = *context.partialPayload;
    hasBody_ = hasBody_ || !data.empty();
    // Tokens are read where they arrived, in the packet itself, unless a cut one waits: then the packet is
    // appended to it, the one copy of its bytes.
    std::span<const std::uint8_t> body = data;
    if (!pending.empty()) {
        pending.insert(pending.end(), data.begin(), data.end());
        body = pending;
    }
    // Keeps the undecoded end of `body` as the pending bytes: moved back whole from the rows' storage
    // when nothing was decoded from it, so a long token is never copied while it gathers.
    std::shared_ptr<TDSBackendMessage::Row::Storage> stored;
    auto keep = [&](std::size_t consumed) {
        if (body.data() == pending.data()) {
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
        } else if (consumed == 0 && stored && body.data() == stored->bytes.data()) {
            pending.swap(stored->bytes);
            stored->bytes.clear();
        } else {
            pending.assign(body.begin() + static_cast<std::ptrdiff_t>(consumed), body.end());
        }
    };
    // Moves the body into storage that its rows share, copying it only when it is the packet itself; the
    // undecoded end is copied back by `keep`.
    auto storeBody = [&] {
        auto storage = rowStorage();
        if (body.data() == pending.data())
            storage->bytes.swap(pending);
        else
            storage->bytes.assign(body.begin(), body.end());
        body = storage->bytes;
        stored = storage;
        return storage;
    };

    bool isEnd = status.contains(TDSPacket::StatusFlag::eom);
    result.status = status.rawValue;
    result.endsMessage = isEnd;
    if (isEnd) {
        context.packetStatus = status;
        result.endsNonEmptyMessage = hasBody_;
        std::optional<TDSPartialDecodingError> error;
        auto storage = storeBody();
        if (!hasDecodedTokens_)
            error = TDSBackendMessage::decodeMessage(body, type, context, result.messages, storage);
        else
            error = TDSBackendMessage::decodeTokens(body, true, context, result.messages, storage).error;
        resetMessage();
        return error;
    }
    // A body that starts with 0x00 can only be a PRELOGIN response, which is read whole.
    if (!hasDecodedTokens_ && !body.empty() && body[0] == 0x00) {
        keep(0);
        if (pending.size() > tokenLimit_)
            return TDSPartialDecodingError{"The server sent a message larger than 272 MiB before its end.", errorFile,
                                           __LINE__};
        return std::nullopt;
    }
    if (body.size() < retryLength_ && body.size() <= tokenLimit_) {
        keep(0);
        return std::nullopt;
    }
    auto storage = storeBody();
    auto outcome = TDSBackendMessage::decodeTokens(body, false, context, result.messages, storage);
    if (outcome.error)
        return outcome.error;
    if (outcome.consumed > 0)
        hasDecodedTokens_ = true;
    keep(outcome.consumed);
    if (pending.size() > tokenLimit_)
        return TDSPartialDecodingError{
            "The server sent a row or token larger than 272 MiB, the most the client reads as one piece.", errorFile,
            __LINE__};
    std::size_t needed = outcome.neededLength > outcome.consumed ? outcome.neededLength - outcome.consumed : 0;
    retryLength_ = pending.empty() ? 0 : std::max(needed, 2 * pending.size());
    // A token known to be long (a value of announced length) gets its room once, with a little more for
    // the chunk headers, instead of growing by doubling to up to twice its size.
    if (needed > pending.capacity() && needed <= tokenLimit_)
        pending.reserve(std::min(tokenLimit_, needed + needed / 64));
    return std::nullopt;
}

TDSBackendMessageDecoder::Step TDSBackendMessageDecoder::decode(ByteBuffer& input) {
    Step step;
    if (hasFailed_) {
        step.error = TDSMessageDecodingError{0, {}, "The decoder has already failed.", errorFile, __LINE__};
        return step;
    }
    bool lastPacketEnded = true;
    for (;;) {
        auto bytes = input.readableBytesView();
        if (bytes.size() < TDSPacket::headerLength)
            break;
        std::size_t length = static_cast<std::size_t>(bytes[2] << 8 | bytes[3]);
        if (length >= TDSPacket::headerLength && bytes.size() < length)
            break;
        std::uint8_t typeByte = bytes[0];
        auto packet = bytes.first(std::min(length, bytes.size()));
        auto fail = [&](const TDSPartialDecodingError& partial) {
            step.error = TDSMessageDecodingError::fromPartial(partial, typeByte, packet);
            step.batch.reset();
            hasFailed_ = true;
            input.moveReaderIndex(packet.size());
            return step;
        };
        auto type = TDSPacket::messageType(typeByte);
        if (!type)
            return fail(TDSPartialDecodingError::unknownMessageType(typeByte, errorFile, __LINE__));
        if (length < TDSPacket::headerLength)
            return fail(
                TDSPartialDecodingError::packetTooShort(static_cast<std::int64_t>(length), errorFile, __LINE__));
        PacketResult result;
        if (auto error =
                decodePacket(*type, TDSPacket::Status(bytes[1]), packet.subspan(TDSPacket::headerLength), result))
            return fail(*error);
        input.moveReaderIndex(length);
        lastPacketEnded = result.endsMessage;
        if (!result.messages.isEmpty() || result.endsNonEmptyMessage) {
            if (!step.batch)
                step.batch = Batch();
            step.batch->append(Container{result.status, std::move(result.messages)});
        }
    }
    // Released once per call: discarding after every packet would move the unread bytes each time.
    input.discardReadBytes();
    step.state = input.readableBytes() > 0 || !lastPacketEnded || !step.batch ? DecodingState::needMoreData
                                                                              : DecodingState::continue_;
    return step;
}

TDSBackendMessageDecoder::Step TDSBackendMessageDecoder::decodeLast(ByteBuffer& input) {
    Step step = decode(input);
    step.state = DecodingState::needMoreData;
    return step;
}

} // namespace zezuzu
