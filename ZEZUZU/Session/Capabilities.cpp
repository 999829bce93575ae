/*
 * Turns the server's feature acknowledgements into capability values and matches a raw LOGINACK
 * version to a known one. Updates accumulate: a feature absent from a later list keeps its earlier
 * value.
 */
#include "ZEZUZU/Session/Capabilities.h"

namespace zezuzu {

void Capabilities::update(const std::vector<TDSBackendMessage::FeatureExtAck::Option>& featureExtAck) {
    for (const auto& option : featureExtAck) {
        acknowledgedFeatureExtensions[option.featureID] = option.data;
        // An acknowledgement without data means the feature is on (version 1 for data classification).
        const bool isOn = option.data.empty() || option.data.front() != 0;
        switch (option.featureID) {
        case FeatureExtension::dataClassification:
            // The first byte is the version: data starting with 2 gives 2, and empty data gives 1.
            dataClassificationVersion = option.data.empty() ? std::uint8_t{1} : option.data.front();
            break;
        case FeatureExtension::utf8Support:
            supportsUTF8 = isOn;
            break;
        case FeatureExtension::json:
            supportsJSON = isOn;
            break;
        // Other ids have no field of their own and are kept only in the map.
        default:
            break;
        }
    }
}

std::optional<TDSProtocolVersion> protocolVersionOfLoginAck(std::uint32_t tdsVersion) {
    for (const TDSProtocolVersion version : {TDSProtocolVersion::v7_4, TDSProtocolVersion::v8_0}) {
        if (loginValue(version) == tdsVersion) {
            return version;
        }
    }
    return std::nullopt;
}

} // namespace zezuzu
