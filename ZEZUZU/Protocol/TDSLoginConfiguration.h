/*
 * Plain data for a login, with no checks of its own, so whoever fills it in must keep the ranges
 * noted on its fields. The authentication variant holds one method at a time together with that
 * method's data, and starts out as SQLServer.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Protocol/TDSProtocolVersion.h"

namespace zezuzu {

// What LOGIN7 carries of a connection's configuration.
struct TDSLoginConfiguration {
    enum class ApplicationIntent { readWrite, readOnly };
    // The FEDAUTH workflow byte of LOGIN7.
    enum class FederatedAuthenticationWorkflow : std::uint8_t { default_ = 1, integrated = 2 };

    struct SSPI {
        // The initial token.
        Bytes token;
    };
    struct FederatedAuthentication {
        FederatedAuthenticationWorkflow workflow = FederatedAuthenticationWorkflow::default_;
    };
    struct FederatedAuthenticationToken {
        std::string token;
    };
    struct SQLServer {};
    using Authentication = std::variant<SSPI, FederatedAuthentication, FederatedAuthenticationToken, SQLServer>;

    std::string host;
    std::string username;
    std::string password;
    // An empty optional differs from an empty string, so unset can be told from set to nothing.
    std::optional<std::string> database;
    std::optional<std::string> language;
    // Within 512...32767.
    std::int64_t packetSize = 4096;
    std::string applicationName;
    std::string clientHostName;
    std::array<std::uint8_t, 6> clientID{};
    TDSProtocolVersion protocolVersion = TDSProtocolVersion::v7_4;
    ApplicationIntent applicationIntent = ApplicationIntent::readWrite;
    Authentication authentication = SQLServer{};
};

} // namespace zezuzu
