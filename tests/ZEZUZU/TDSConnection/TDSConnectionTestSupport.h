#pragma once

#include "TDSPeerProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZEZUZU/Channel/EventLoopFuture.h"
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

// Runs the operations one after another on the loop's thread and tells what each did: "ran;" when it
// returned, else its std::logic_error's text followed by ";". Waits for them ten seconds at most.
inline std::optional<Outcome<std::string>> outcomesOnEventLoop(EventLoop& loop,
                                                               std::vector<std::function<void()>> operations) {
    using namespace std::chrono_literals;
    EventLoopPromise<std::string> outcomes(loop);
    // The promise and the list go along as copies.
    loop.execute([operations, outcomes] {
        std::string text;
        for (const auto& operation : operations) {
            try {
                operation();
                text += "ran;";
            } catch (const std::logic_error& error) {
                text += std::string(error.what()) + ";";
            }
        }
        outcomes.succeed(text);
    });
    return outcomes.future().wait(10s);
}

} // namespace zezuzu::test
