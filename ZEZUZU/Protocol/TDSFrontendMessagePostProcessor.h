#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ZEZUZU/Base/Bytes.h"

namespace zezuzu {

// Cuts each whole encoded client message into packets of the negotiated size and rewrites their
// headers: end-of-message on the last packet only, the reset-connection bits on the first only, packet
// ids counting from 1 modulo 256.
class TDSFrontendMessagePostProcessor {
public:
    static constexpr std::size_t minimumPacketLength = 512;
    static constexpr std::size_t maximumPacketLength = 32767;

    TDSFrontendMessagePostProcessor(std::size_t headerLength, std::int64_t packetLength)
        : headerLength(headerLength), packetLength(clampedPacketLength(packetLength)) {}

    static std::size_t clampedPacketLength(std::int64_t requested);

    // The packet size the server announced; applies from the next message.
    void packetSizeChanged(std::int64_t size) { packetLength = clampedPacketLength(size); }

    // `message` starts with the encoder's 8-byte header. A message that fits one packet is returned
    // unchanged, as one packet.
    std::vector<Bytes> packets(Bytes message) const;

    std::size_t headerLength;
    std::size_t packetLength;
};

} // namespace zezuzu
