/*
 * Checks how a whole message is cut into packets and how the packet size is kept within limits.
 * message() builds an input with a known body; the split test goes through the packets, checks
 * their headers and joins the bodies again to compare them with the input.
 */
#include "ZEZUZU/Protocol/TDSFrontendMessagePostProcessor.h"

#include <gtest/gtest.h>

namespace zezuzu {
namespace {

Bytes message(std::uint8_t type, std::uint8_t status, std::size_t length) {
    Bytes bytes(length, 0);
    // Steps of 7 repeat after 256 bytes, so two neighbouring bodies of 504 bytes differ and a lost
    // or swapped packet shows.
    for (std::size_t i = 8; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    bytes[0] = type;
    bytes[1] = status;
    // The longest case exceeds this field, so the split has to go by the real size of the bytes.
    std::size_t capped = std::min<std::size_t>(length, 0xFFFF);
    bytes[2] = static_cast<std::uint8_t>(capped >> 8);
    bytes[3] = static_cast<std::uint8_t>(capped);
    bytes[6] = 1;
    return bytes;
}

TEST(TDSFrontendMessagePostProcessor, SplitsMessagesIntoNumberedPackets) {
    struct Case {
        const char* name;
        std::size_t packetLength;
        std::uint8_t status;
        std::size_t length;
        std::size_t packets;
    };
    // A 512-byte packet carries 504 bytes after its header: 1992 bytes of body need four packets,
    // 1092 need three.
    std::vector<Case> cases{
        {"exactly one packet", 4096, 0x01, 4096, 1},
        {"one byte over", 4096, 0x01, 4097, 2},
        {"reset bits", 512, 0x09, 2000, 4},
        {"skip-tran and ignore bits", 512, 0x13, 1100, 3},
        {"300 packets", 512, 0x01, 8 + 504 * 299 + 10, 300},
        {"attention", 4096, 0x01, 8, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDSFrontendMessagePostProcessor processor(8, static_cast<std::int64_t>(c.packetLength));
        Bytes whole = message(0x01, c.status, c.length);
        auto packets = processor.packets(whole);
        ASSERT_EQ(packets.size(), c.packets);
        if (c.packets == 1) {
            EXPECT_EQ(packets[0], whole);
            continue;
        }
        Bytes data;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const Bytes& packet = packets[i];
            bool isLast = i + 1 == packets.size();
            EXPECT_EQ(packet[0], 0x01);
            // Status 0x13 becomes 0x12, 0x02 and 0x03: 0x02 stays on every packet, the 0x18 bits
            // on the first, 0x01 on the last.
            std::uint8_t expected = c.status & 0x02;
            if (i == 0)
                expected |= c.status & 0x18;
            if (isLast)
                expected |= 0x01;
            EXPECT_EQ(packet[1], expected) << i;
            EXPECT_EQ(std::size_t(packet[2] << 8 | packet[3]), packet.size());
            // Numbers start at 1 and wrap in one byte: packet 256 has 0 and packet 300 has 44.
            EXPECT_EQ(packet[6], static_cast<std::uint8_t>((i + 1) % 256));
            if (!isLast) {
                EXPECT_EQ(packet.size(), c.packetLength);
            }
            data.insert(data.end(), packet.begin() + 8, packet.end());
        }
        EXPECT_EQ(data, Bytes(whole.begin() + 8, whole.end()));
    }
}

TEST(TDSFrontendMessagePostProcessor, KeepsThePacketSizeWithinBounds) {
    TDSFrontendMessagePostProcessor processor(8, 4096);
    // The size is signed, and -5 has to reach the lower bound instead of turning into a huge
    // unsigned value.
    for (auto [size, expected] : std::vector<std::pair<std::int64_t, std::size_t>>{
             {100, 512}, {40000, 32767}, {8192, 8192}, {-5, 512}, {512, 512}, {32767, 32767}}) {
        processor.packetSizeChanged(size);
        EXPECT_EQ(processor.packetLength, expected) << size;
    }
}

} // namespace
} // namespace zezuzu
