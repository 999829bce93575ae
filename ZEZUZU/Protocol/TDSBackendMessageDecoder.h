#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "ZEZUZU/Base/ByteBuffer.h"
#include "ZEZUZU/Base/TinySequence.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Protocol/TDSBackendMessageDecoderContext.h"
#include "ZEZUZU/Protocol/TDSMessageDecodingError.h"

namespace zezuzu {

// Cuts the server's byte stream into packets and decodes the tokens of each message as its packets
// arrive, so a long answer is handed on row by row instead of being held whole. Only the undecoded tail
// of the open message is kept.
class TDSBackendMessageDecoder {
public:
    using Context = TDSBackendMessageDecoderContext;

    // The messages that one packet completed. `flags` is that packet's status: its end-of-message bit
    // tells the last container of a server message.
    struct Container {
        std::uint8_t flags = 0;
        TinySequence<TDSBackendMessage> messages;
    };
    using Batch = TinySequence<Container>;

    enum class DecodingState { continue_, needMoreData };

    struct Step {
        std::optional<Batch> batch;
        DecodingState state = DecodingState::needMoreData;
        // The decoder is unusable after an error; the connection must close.
        std::optional<TDSMessageDecodingError> error;
    };

    // One token, or a value inside it, may not exceed this; a hostile server cannot make the decoder
    // hold more. A row holds at most one value of the largest size and some room for its other cells.
    static constexpr std::size_t maximumTokenLength = (std::size_t{256} + 16) << 20;

    // `tokenLimit` replaces maximumTokenLength (tests use small ones).
    explicit TDSBackendMessageDecoder(std::shared_ptr<Context> context, bool sendSingleMessages = false,
                                      std::size_t tokenLimit = maximumTokenLength);

    // Takes every complete packet of `input` (consuming them) and returns what they decoded to.
    Step decode(ByteBuffer& input);
    // The same when the input has ended; an incomplete packet or message stays as it is.
    Step decodeLast(ByteBuffer& input);

    const std::shared_ptr<Context>& context() const { return context_; }
    bool sendSingleMessages() const { return sendSingleMessages_; }

private:
    struct PacketResult {
        std::uint8_t status = 0;
        TinySequence<TDSBackendMessage> messages;
        bool endsMessage = false;
        bool endsNonEmptyMessage = false;
    };
    std::optional<TDSPartialDecodingError> decodePacket(TDSPacket::MessageType type, TDSPacket::Status status,
                                                        std::span<const std::uint8_t> data, PacketResult& result);
    void resetMessage();
    // Storage for the rows of a packet: the last one again once no row holds it (keeping its room for
    // bytes and offsets, up to a packet's worth), else a new one.
    std::shared_ptr<TDSBackendMessage::Row::Storage> rowStorage();

    std::shared_ptr<Context> context_;
    bool sendSingleMessages_;
    std::size_t tokenLimit_;
    // Of the open message: whether a token has been decoded from it, whether it had any body, and the
    // body length at which a cut token is worth trying again (which keeps large tokens linear).
    bool hasDecodedTokens_ = false;
    bool hasBody_ = false;
    std::size_t retryLength_ = 0;
    bool hasFailed_ = false;
    std::shared_ptr<TDSBackendMessage::Row::Storage> lastStorage_;
};

} // namespace zezuzu
