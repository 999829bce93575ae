#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"

namespace zezuzu {

// What the server asks of the holder of the credentials during an SSPI or federated login.
namespace TDSAuthenticationChallengeCase {

// The server's SSPI token, unchanged.
struct SSPI {
    Bytes token;
    friend bool operator==(const SSPI&, const SSPI&) = default;
};

struct FederatedInfo {
    struct Option {
        // The FedAuthInfoID: 1 STS URL, 2 SPN.
        std::uint8_t id = 0;
        Bytes data;
        friend bool operator==(const Option&, const Option&) = default;
    };

    // One option for each of the FEDAUTHINFO token's, in order.
    static FederatedInfo from(const TDSBackendMessage::FedAuthInfo& token);

    // The first option with the id, as UTF-16LE text; absent when missing or not valid UTF-16LE.
    std::optional<std::string> stsURL() const;
    std::optional<std::string> spn() const;

    std::vector<Option> options;
    friend bool operator==(const FederatedInfo&, const FederatedInfo&) = default;
};

} // namespace TDSAuthenticationChallengeCase

using TDSAuthenticationChallenge =
    std::variant<TDSAuthenticationChallengeCase::SSPI, TDSAuthenticationChallengeCase::FederatedInfo>;

} // namespace zezuzu
