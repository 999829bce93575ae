#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Protocol/TDSBackendMessageDecoderContext.h"

#include <cstddef>
#include <cstdint>
#include <span>

// One message body through the token decoders: first as the body grows (an open message, where
// running out is not an error), then whole.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zezuzu::TDSBackendMessage;
    std::span<const std::uint8_t> body(data, size);
    zezuzu::TDSBackendMessageDecoderContext streaming;
    zezuzu::TinySequence<TDSBackendMessage> messages;
    std::size_t consumed = 0;
    for (std::size_t end = 1; end <= size; ++end) {
        auto outcome = TDSBackendMessage::decodeTokens(body.subspan(consumed, end - consumed), false, streaming,
                                                       messages);
        consumed += outcome.consumed;
        if (outcome.error)
            break;
    }
    zezuzu::TDSBackendMessageDecoderContext whole;
    zezuzu::TinySequence<TDSBackendMessage> all;
    (void)TDSBackendMessage::decodeMessage(body, zezuzu::TDSPacket::MessageType::preloginLoginOrTablularResponse,
                                           whole, all);
    for (const auto& message : all)
        (void)message.debugDescription();
    return 0;
}
