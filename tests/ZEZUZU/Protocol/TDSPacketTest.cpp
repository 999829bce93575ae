/*
 * Checks how single header bytes are read. The lookups for message types and flags give an empty
 * result for a byte they do not know, while Status is a bit set that accepts any byte. The two are
 * tested apart because a status byte may combine flags, whereas statusFlag answers for one flag at
 * a time.
 */
#include "ZEZUZU/Protocol/TDSPacket.h"

#include <gtest/gtest.h>

namespace zezuzu {
namespace {

using TDSPacket::MessageType;
using TDSPacket::Status;
using TDSPacket::StatusFlag;

TEST(TDSPacket, MessageTypesAreKnownOnlyForTheirBytes) {
    EXPECT_EQ(TDSPacket::messageType(0x12), MessageType::prelogin);
    EXPECT_EQ(TDSPacket::messageType(0x99), MessageType::sslKickoff);
    EXPECT_EQ(TDSPacket::messageType(0x04), MessageType::preloginLoginOrTablularResponse);
    int known = 0;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int byte = 0; byte < 256; ++byte)
        known += TDSPacket::messageType(static_cast<std::uint8_t>(byte)).has_value();
    EXPECT_EQ(known, 12);
    for (std::uint8_t byte : {0x00, 0x05, 0x09, 0x0D, 0x0F, 0x13, 0x98, 0xFF})
        EXPECT_FALSE(TDSPacket::messageType(byte)) << int(byte);
}

TEST(TDSPacket, StatusFlagsAreSingleBits) {
    EXPECT_EQ(TDSPacket::statusFlag(0x08), StatusFlag::resetConnection);
    EXPECT_EQ(TDSPacket::statusFlag(0x00), StatusFlag::normal);
    // 0x09 is 0x08 and 0x01 together: a valid Status, but not one flag.
    EXPECT_FALSE(TDSPacket::statusFlag(0x09));
    EXPECT_FALSE(TDSPacket::statusFlag(0x04));
}

TEST(TDSPacket, StatusWorksBitwiseOnAnyByte) {
    Status status{StatusFlag::eom, StatusFlag::resetConnection};
    EXPECT_EQ(status.rawValue, 0x09);
    status.remove(StatusFlag::eom);
    EXPECT_EQ(status.rawValue, 0x08);
    EXPECT_TRUE(status.isSubset(Status(0x18)));
    EXPECT_TRUE(Status(0x18).isSuperset(status));
    EXPECT_EQ(Status(0xF0).symmetricDifference(Status(0x18)).rawValue, 0xE8);
    EXPECT_EQ(Status(0xF0).intersection(Status(0x18)).rawValue, 0x10);
    EXPECT_EQ(Status(0x40).unionWith(StatusFlag::eom).rawValue, 0x41);
    EXPECT_EQ(Status(0xFF).rawValue, 0xFF);
}

} // namespace
} // namespace zezuzu
