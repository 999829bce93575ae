#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Requests/TDSTransactionManagerRequest.h"
#include "ZEZUZU/Session/TDSEnvChangeMessage.h"
#include "ZEZUZU/Session/TDSServerMessage.h"
#include "ZEZUZU/Session/TDSSessionStateMessage.h"

namespace zezuzu {

// The options of a connect and of the session start.
struct TDSConnectionOptions {
    // SET options sent once after login. Every set field gives one line; values go in as they are,
    // unquoted and unchecked: the server judges them.
    struct InitialSessionSettings {
        std::optional<bool> ansiNulls;
        std::optional<bool> ansiNullDefault;
        std::optional<bool> ansiPadding;
        std::optional<bool> ansiWarnings;
        std::optional<bool> arithAbort;
        std::optional<bool> concatNullYieldsNull;
        std::optional<bool> cursorCloseOnCommit;
        std::optional<std::int64_t> dateFirst;
        std::optional<std::string> dateFormat;
        std::optional<bool> implicitTransactions;
        std::optional<std::string> language;
        std::optional<bool> numericRoundAbort;
        std::optional<bool> quotedIdentifier;
        std::optional<std::int64_t> textSize;
        // `current` keeps the server's level and gives no line.
        std::optional<TDSTransactionManagerRequest::IsolationLevel> isolationLevel;
        std::optional<bool> xactAbort;

        // The settings most drivers apply; nothing applies them unless a caller assigns them.
        static InitialSessionSettings driverDefaults();
        // Only the largest text size, 2^31 - 1.
        static InitialSessionSettings textSizeOnly();

        // One "set ..." line per set field, joined by line feeds; empty when nothing is set.
        std::string sql() const;

        friend bool operator==(const InitialSessionSettings&, const InitialSessionSettings&) = default;
        void hash(Hasher& hasher) const;
    };

    // Bounds the TCP connect of each attempt.
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(10);
    // The TLS server name, used verbatim (even when empty) instead of the host.
    std::optional<std::string> tlsServerName;
    // How many routing redirects one connect follows.
    std::int64_t routingRedirectLimit = 1;
    // The handlers are called synchronously on the connection's event-loop thread while it handles the
    // token, possibly for several connections at once when a pool shares the configuration.
    std::function<void(const TDSInfoMessage&)> infoMessageHandler;
    std::function<void(const TDSErrorMessage&)> errorMessageHandler;
    std::function<void(const TDSEnvChangeMessage&)> envChangeHandler;
    // Sent once after login instead of the session settings when it holds more than white space.
    std::optional<std::string> initialSQL;
    // A text size of 2^31 - 1 so that long texts and binaries are not cut at the server's default.
    std::optional<InitialSessionSettings> initialSessionSettings = InitialSessionSettings::textSizeOnly();
    std::function<void(const TDSSessionStateMessage&)> sessionStateHandler;

    // The SQL to send once the login is acknowledged: `initialSQL` verbatim when it has content, else
    // the settings' SQL when it has content, else none.
    std::optional<std::string> startupSQL() const;
};

} // namespace zezuzu
