#pragma once

#include "TDSPeerProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "ZEZUZU/Channel/TLSClientContext.h"
#include "ZEZUZU/TDSConnection/TDSConnection.h"

namespace zezuzu::test {

constexpr const char* testPassword = "Peer-Pass-1";

// A plain connection to a local peer as the login "velm".
inline TDSConnectionConfiguration peerConfiguration(int port, std::string user = "velm",
                                                    std::string password = testPassword) {
    TDSConnectionConfiguration configuration("127.0.0.1", port, std::move(user), std::move(password), "velmdb",
                                             std::nullopt, TDSConnectionConfiguration::TLS::disable(), 4096,
                                             "velm-tests", "velm-test-host", Bytes(6, 0), TDSProtocolVersion::v7_4,
                                             TDSConnectionConfiguration::ApplicationIntent::readWrite,
                                             TDSLoginConfiguration::SQLServer{});
    // Short enough that a test against a silent peer ends quickly, long enough for a busy machine.
    configuration.options.connectTimeout = std::chrono::seconds(10);
    // No startup SQL, so that the peer's batches are the test's own.
    configuration.options.initialSessionSettings = std::nullopt;
    return configuration;
}

// A context that verifies the peer's chain against the CA file the variable names.
inline std::shared_ptr<const TLSClientContext> verifyingContext(const char* caVariable) {
    auto context = TLSClientContext::verifying(environmentValue(caVariable));
    if (auto* error = std::get_if<TLSError>(&context)) {
        ADD_FAILURE() << error->message;
        return nullptr;
    }
    return std::get<std::shared_ptr<const TLSClientContext>>(context);
}

// The peer's records of one event ("login", "batch", "rpc", "transaction" ...), parsed.
inline std::vector<nlohmann::json> recordsOf(const TDSPeerProcess& peer, const std::string& event) {
    std::vector<nlohmann::json> found;
    for (const auto& line : peer.records()) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_discarded() && record.value("event", "") == event)
            found.push_back(std::move(record));
    }
    return found;
}

inline std::string recordsText(const TDSPeerProcess& peer) {
    std::string text;
    for (const auto& line : peer.records())
        text += line + "\n";
    return text;
}

// Runs `body` and returns the TDSSQLError it throws; a test failure when it throws nothing or
// something else.
template <class Body> TDSSQLError sqlErrorOf(Body&& body) {
    try {
        body();
    } catch (const TDSSQLError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a TDSSQLError: " << error.what();
        return TDSSQLError(TDSSQLError::Code::clientClosedConnection);
    }
    ADD_FAILURE() << "nothing was thrown";
    return TDSSQLError(TDSSQLError::Code::clientClosedConnection);
}

} // namespace zezuzu::test
