/*
 * Checks how acknowledged feature options are turned into capability values and how a LOGINACK
 * version number maps to a protocol version. Options are applied in order, so a repeated id ends
 * with the value of its last occurrence. The raw data is kept by id as well, even for ids that
 * change no other value.
 */
#include "ZEZUZU/Session/Capabilities.h"

#include <gtest/gtest.h>

using namespace zezuzu;
using Option = TDSBackendMessage::FeatureExtAck::Option;

TEST(Capabilities, ReadsTheAcknowledgedFeatures) {
    struct Case {
        const char* name;
        std::vector<Option> options;
        std::optional<std::uint8_t> dataClassificationVersion;
        bool supportsUTF8;
        bool supportsJSON;
    };
    // Missing data does not mean off: UTF-8 without data is on and classification without data is
    // version 1. A zero byte switches UTF-8 or JSON off, while 2 still counts as JSON on.
    const Case cases[] = {
        {"utf8 on", {{0x0A, {0x01}}}, std::nullopt, true, false},
        {"utf8 without data", {{0x0A, {}}}, std::nullopt, true, false},
        {"utf8 off", {{0x0A, {0x00}}}, std::nullopt, false, false},
        {"json off", {{0x0D, {0x00}}}, std::nullopt, false, false},
        {"json on", {{0x0D, {0x02}}}, std::nullopt, false, true},
        {"classification without data", {{0x09, {}}}, 1, false, false},
        {"classification version 2", {{0x09, {0x02, 0x00}}}, 2, false, false},
        {"later option wins", {{0x0A, {0x01}}, {0x0A, {0x00}}}, std::nullopt, false, false},
        {"unknown only recorded", {{0x42, {1, 2}}}, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capabilities capabilities(TDSProtocolVersion::v8_0);
        capabilities.update(c.options);
        EXPECT_EQ(capabilities.dataClassificationVersion, c.dataClassificationVersion);
        EXPECT_EQ(capabilities.supportsUTF8, c.supportsUTF8);
        EXPECT_EQ(capabilities.supportsJSON, c.supportsJSON);
        // Needs at least one option in each row, since back() on an empty list is undefined. In
        // the repeated 0x0A row the stored data must be the later {0x00}, not {0x01}.
        EXPECT_EQ(capabilities.acknowledgedFeatureExtensions.at(c.options.back().featureID), c.options.back().data);
        // Feature options leave both versions alone: none becomes negotiated, and the requested
        // one stays as constructed.
        EXPECT_FALSE(capabilities.negotiatedProtocolVersion);
        EXPECT_EQ(capabilities.requestedProtocolVersion, TDSProtocolVersion::v8_0);
    }
}

TEST(Capabilities, KnowsOnlyTheTwoLoginAckVersions) {
    EXPECT_EQ(protocolVersionOfLoginAck(0x74000004), TDSProtocolVersion::v7_4);
    EXPECT_EQ(protocolVersionOfLoginAck(0x08000000), TDSProtocolVersion::v8_0);
    // This is 0x74000004 with its bytes reversed, so a value read in the wrong byte order is not
    // taken for 7.4.
    EXPECT_FALSE(protocolVersionOfLoginAck(0x04000074));
    EXPECT_FALSE(protocolVersionOfLoginAck(0x730B0003));
}
