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
    for (const auto& message : all) {
        (void)message.debugDescription();
        // Rows were checked when read: every value of every row reads, through a view or a kept row.
        if (message.is<TDSBackendMessage::Rows>()) {
            const auto& rows = message.as<TDSBackendMessage::Rows>();
            for (std::size_t i = 0; i < rows.count(); ++i) {
                (void)rows[i].values();
                (void)rows.row(i).values();
            }
        } else if (message.is<TDSBackendMessage::Row>()) {
            (void)message.as<TDSBackendMessage::Row>().values();
        }
    }
    return 0;
}
