#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Protocol/TDSProtocolVersion.h"

namespace zezuzu {

// Feature extension ids of LOGIN7 and FEATUREEXTACK.
namespace FeatureExtension {
inline constexpr std::uint8_t fedAuth = 0x02;
inline constexpr std::uint8_t dataClassification = 0x09;
inline constexpr std::uint8_t utf8Support = 0x0A;
inline constexpr std::uint8_t json = 0x0D;
} // namespace FeatureExtension

// What the server acknowledged about the connection at login.
struct Capabilities {
    explicit Capabilities(TDSProtocolVersion requested) : requestedProtocolVersion(requested) {}

    // Records every option; a later option with the same id replaces an earlier one.
    void update(const std::vector<TDSBackendMessage::FeatureExtAck::Option>& featureExtAck);

    TDSProtocolVersion requestedProtocolVersion;
    // From the accepted LOGINACK; absent until then.
    std::optional<TDSProtocolVersion> negotiatedProtocolVersion;
    std::map<std::uint8_t, Bytes> acknowledgedFeatureExtensions;
    std::optional<std::uint8_t> dataClassificationVersion;
    bool supportsUTF8 = false;
    bool supportsJSON = false;

    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// The protocol version of a LOGINACK's TDS version; none for a version this client does not speak.
std::optional<TDSProtocolVersion> protocolVersionOfLoginAck(std::uint32_t tdsVersion);

} // namespace zezuzu
