#pragma once

#include <cstdint>
#include <string>

namespace zezuzu {

// What a decoder could not read: one English sentence and the raising source file ("ZEZUZU/...") and
// line.
struct TDSPartialDecodingError {
    static TDSPartialDecodingError unsupportedRoutingProtocol(std::uint8_t protocolByte, std::string file,
                                                              std::int64_t line);
    // "Could not read '<label>' from the ByteBuffer."
    static TDSPartialDecodingError readFailure(const std::string& label, std::string file, std::int64_t line);
    // Numbers may be negative: a length field below the header size asks for a negative count.
    static TDSPartialDecodingError expectedAtLeast(std::int64_t needed, std::int64_t found, std::string file,
                                                   std::int64_t line);
    static TDSPartialDecodingError unknownMessageType(std::uint8_t typeByte, std::string file, std::int64_t line);
    static TDSPartialDecodingError unknownToken(std::uint8_t tokenByte, std::string file, std::int64_t line);
    static TDSPartialDecodingError packetTooShort(std::int64_t length, std::string file, std::int64_t line);

    std::string description;
    std::string file;
    std::int64_t line = 0;

    friend bool operator==(const TDSPartialDecodingError&, const TDSPartialDecodingError&) = default;
};

} // namespace zezuzu
