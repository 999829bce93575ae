/*
 * Splits one encoded message into packets ready to send, copying its payload in slices behind
 * freshly built 8-byte headers. The size limit is member state, clamped on construction and again
 * by packetSizeChanged; packets only reads it, so one call cuts the whole message to one size.
 */
#include "ZEZUZU/Protocol/TDSFrontendMessagePostProcessor.h"

#include <algorithm>

#include "ZEZUZU/Protocol/TDSPacket.h"

namespace zezuzu {

std::size_t TDSFrontendMessagePostProcessor::clampedPacketLength(std::int64_t requested) {
    // Both comparisons use the signed value before the cast, since a negative request such as -1
    // would otherwise become a huge unsigned size.
    if (requested <= static_cast<std::int64_t>(minimumPacketLength))
        return minimumPacketLength;
    if (requested >= static_cast<std::int64_t>(maximumPacketLength))
        return maximumPacketLength;
    return static_cast<std::size_t>(requested);
}

std::vector<Bytes> TDSFrontendMessagePostProcessor::packets(Bytes message) const {
    std::vector<Bytes> packets;
    if (message.size() <= packetLength || message.size() < TDSPacket::headerLength) {
        packets.push_back(std::move(message));
        return packets;
    }
    using TDSPacket::StatusFlag;
    const std::uint8_t type = message[0];
    const TDSPacket::Status status(message[1]);
    const std::size_t dataPerPacket = packetLength - TDSPacket::headerLength;
    std::size_t position = TDSPacket::headerLength;
    // Rounds up: 10000 bytes at packet length 4096 leave 9992 of payload at 4088 per packet, so
    // three packets, the last carrying 1816.
    packets.reserve((message.size() - position + dataPerPacket - 1) / dataPerPacket);
    for (std::size_t number = 1; position < message.size(); ++number) {
        std::size_t chunk = std::min(dataPerPacket, message.size() - position);
        bool isFirst = number == 1;
        bool isLast = position + chunk == message.size();
        // Starting from the message's own status lets bits not adjusted below reach every packet.
        TDSPacket::Status packetStatus = status;
        if (isLast)
            packetStatus.insert(StatusFlag::eom);
        else
            packetStatus.remove(StatusFlag::eom);
        if (!isFirst)
            packetStatus.remove({StatusFlag::resetConnection, StatusFlag::resetConnectionSkipTran});
        std::size_t length = TDSPacket::headerLength + chunk;
        Bytes packet;
        packet.reserve(length);
        // The length goes high byte first: 1824 becomes 07 20.
        packet.insert(packet.end(),
                      {type, packetStatus.rawValue, static_cast<std::uint8_t>(length >> 8),
                       static_cast<std::uint8_t>(length), 0, 0, static_cast<std::uint8_t>(number % 256), 0});
        auto from = message.begin() + static_cast<std::ptrdiff_t>(position);
        packet.insert(packet.end(), from, from + static_cast<std::ptrdiff_t>(chunk));
        packets.push_back(std::move(packet));
        position += chunk;
    }
    return packets;
}

} // namespace zezuzu
