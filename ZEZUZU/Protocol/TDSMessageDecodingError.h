#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ZEZUZU/Protocol/TDSPartialDecodingError.h"

namespace zezuzu {

// A server packet that could not be decoded: the packet's type byte and a dump of its bytes, with the
// reason of the partial error that caused it.
struct TDSMessageDecodingError {
    // `packet` is the whole packet, header included (fewer bytes when its length field says so).
    static TDSMessageDecodingError fromPartial(const TDSPartialDecodingError& partial, std::uint8_t packetID,
                                               std::span<const std::uint8_t> packet);

    std::uint8_t packetID = 0;
    // Two lower-case hex digits per byte, separated by single spaces.
    std::string payload;
    std::string description;
    std::string file;
    std::int64_t line = 0;

    friend bool operator==(const TDSMessageDecodingError&, const TDSMessageDecodingError&) = default;
};

// "12 01 00 5e"
std::string hexDump(std::span<const std::uint8_t> bytes);

} // namespace zezuzu
