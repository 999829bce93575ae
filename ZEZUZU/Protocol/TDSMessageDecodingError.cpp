/*
 * Completes a partial decoding error with the packet's type byte and a hex dump of its bytes,
 * keeping the partial error's sentence and source position.
 */
#include "ZEZUZU/Protocol/TDSMessageDecodingError.h"
#include "ZEZUZU/Base/Hex.h"

namespace zezuzu {

TDSMessageDecodingError TDSMessageDecodingError::fromPartial(const TDSPartialDecodingError& partial,
                                                             std::uint8_t packetID,
                                                             std::span<const std::uint8_t> packet) {
    return {packetID, hexDump(packet), partial.description, partial.file, partial.line};
}

std::string hexDump(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Two digits and a separator per byte: four bytes fill 11 of the 12 characters reserved.
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text.push_back(' ');
        appendHexByte(text, bytes[i]);
    }
    return text;
}

} // namespace zezuzu
