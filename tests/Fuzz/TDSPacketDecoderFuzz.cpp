/*
 * Cuts the input into reads, appends each to one buffer that lives across the loop, and lets the
 * decoder take from it what it can. Decoded messages are described and their row values read. A
 * decoding error ends the run; otherwise decodeLast gets the buffer once the input is used up.
 */
#include "ZEZUZU/Protocol/TDSBackendMessageDecoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// Bytes from a hostile server, delivered in reads whose sizes the first byte picks, through the
// packet decoder and the token decoders behind it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The added 1 keeps the loop's step above zero: byte 0 gives reads of 1 byte, byte 255 reads
    // of 256.
    std::size_t readSize = std::size_t{data[0]} + 1;
    std::span<const std::uint8_t> stream(data + 1, size - 1);
    zezuzu::TDSBackendMessageDecoder decoder(std::make_shared<zezuzu::TDSBackendMessageDecoder::Context>(), false,
                                             std::size_t{1} << 20);
    zezuzu::ByteBuffer input;
    for (std::size_t at = 0; at < stream.size(); at += readSize) {
        input.writeBytes(stream.subspan(at, std::min(readSize, stream.size() - at)));
        auto step = decoder.decode(input);
        if (step.batch)
            for (const auto& container : *step.batch)
                for (const auto& message : container.messages) {
                    (void)message.debugDescription();
                    if (message.is<zezuzu::TDSBackendMessage::Rows>())
                        for (const auto row : message.as<zezuzu::TDSBackendMessage::Rows>())
                            (void)row.values();
                }
        if (step.error)
            return 0;
    }
    (void)decoder.decodeLast(input);
    return 0;
}
