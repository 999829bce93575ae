/*
 * Builds decoding errors from the offending value and the source position the caller passes in.
 * Each function words one kind of failure and moves the file name into the result.
 * TDSMessageDecodingError::fromPartial later copies sentence, file and line into the full error.
 * Equality compares the sentence too, so rewording one changes which errors compare equal.
 */
#include "ZEZUZU/Protocol/TDSPartialDecodingError.h"

#include <utility>

namespace zezuzu {

TDSPartialDecodingError TDSPartialDecodingError::unsupportedRoutingProtocol(std::uint8_t protocolByte,
                                                                            std::string file, std::int64_t line) {
    // The byte is promoted to an integer, so it prints as a decimal number and not as a character.
    return {"Unsupported routing ENVCHANGE protocol byte '" + std::to_string(protocolByte) + "'.", std::move(file),
            line};
}

TDSPartialDecodingError TDSPartialDecodingError::readFailure(const std::string& label, std::string file,
                                                             std::int64_t line) {
    return {"Could not read '" + label + "' from the ByteBuffer.", std::move(file), line};
}

TDSPartialDecodingError TDSPartialDecodingError::expectedAtLeast(std::int64_t needed, std::int64_t found,
                                                                 std::string file, std::int64_t line) {
    // Needing 8 bytes with 3 left reads: Expected at least '8' remaining bytes. But found 3.
    return {"Expected at least '" + std::to_string(needed) + "' remaining bytes. But found " + std::to_string(found) +
                ".",
            std::move(file), line};
}

TDSPartialDecodingError TDSPartialDecodingError::unknownMessageType(std::uint8_t typeByte, std::string file,
                                                                    std::int64_t line) {
    return {"Received a message with messageID '" + std::to_string(typeByte) +
                "'. There is no message type associated with this message identifier.",
            std::move(file), line};
}

TDSPartialDecodingError TDSPartialDecodingError::unknownToken(std::uint8_t tokenByte, std::string file,
                                                              std::int64_t line) {
    // Token bytes are usually written in hex, but the text shows decimal: 0xAA appears as '170'.
    return {"Received a token with type '" + std::to_string(tokenByte) +
                "'. There is no token type associated with this token identifier.",
            std::move(file), line};
}

TDSPartialDecodingError TDSPartialDecodingError::packetTooShort(std::int64_t length, std::string file,
                                                                std::int64_t line) {
    // The 8 in the text is TDSPacket::headerLength written out by hand, so the two must stay in
    // step.
    return {"Received a packet length of '" + std::to_string(length) + "', expected at least '8'.", std::move(file),
            line};
}

} // namespace zezuzu
