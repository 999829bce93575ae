#include "ZEZUZU/Protocol/TDSMessageDecodingError.h"

namespace zezuzu {

TDSMessageDecodingError TDSMessageDecodingError::fromPartial(const TDSPartialDecodingError& partial,
                                                             std::uint8_t packetID,
                                                             std::span<const std::uint8_t> packet) {
    return {packetID, hexDump(packet), partial.description, partial.file, partial.line};
}

std::string hexDump(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text.push_back(' ');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace zezuzu
