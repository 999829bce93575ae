#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ZEZUZU/Connection/AuthenticationStateMachine.h"
#include "ZEZUZU/Connection/TDSAuthenticationChallenge.h"
#include "ZEZUZU/Connection/TDSSQLError.h"
#include "ZEZUZU/Protocol/PreloginEncryption.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"

namespace zezuzu {

// The decision core of one TDS connection. Every event changes the machine and returns the one action
// the channel handler carries out; the machine itself does no I/O, owns no timer and never blocks.
// Used on the connection's event loop only.
class ConnectionStateMachine {
public:
    using LoginAck = TDSBackendMessage::LoginAck;

    enum class DoneTokenKind { done, doneProc, doneInProc };

    // Logged in; the startup SQL batch runs. TLS for the login only was already removed.
    struct SentInitialSQL {
        LoginAck loginAck;
        bool removeTLS = false;
        friend bool operator==(const SentInitialSQL&, const SentInitialSQL&) = default;
    };
    enum class Phase {
        initialized,
        sentPrelogin,
        sentTLSNegotiation,
        sentLoginWithCompleteAuth,
        loggedIn,
        sentClientRequest,
        sentAttention,
        closing,
        closed,
    };
    using State = std::variant<SentInitialSQL, Phase>;

    // The actions, in the handler's terms.
    struct CleanUpContext {
        enum class Action { close, fireChannelInactive };
        Action action = Action::close;
        // For the pipeline, and for every pending task once tasks run on this machine.
        TDSSQLError error;
        // Present when a row stream handed out for the active request must end with it.
        std::optional<TDSSQLError> rowStreamError;
        bool read = false;
    };
    struct CloseConnectionAndCleanup {
        CleanUpContext context;
    };
    struct StartTLS {
        bool removeAfterLogin = false;
        friend bool operator==(const StartTLS&, const StartTLS&) = default;
    };
    struct FireAuthenticationChallenge {
        TDSAuthenticationChallenge challenge;
        friend bool operator==(const FireAuthenticationChallenge&, const FireAuthenticationChallenge&) = default;
    };
    struct Authenticated {
        LoginAck loginAck;
        bool removeTLS = false;
        friend bool operator==(const Authenticated&, const Authenticated&) = default;
    };
    struct StartupComplete {
        LoginAck loginAck;
        bool removeTLS = false;
        friend bool operator==(const StartupComplete&, const StartupComplete&) = default;
    };
    struct SendSQLBatch {
        std::string sql;
        friend bool operator==(const SendSQLBatch&, const SendSQLBatch&) = default;
    };
    struct Wait {
        friend bool operator==(const Wait&, const Wait&) = default;
    };
    struct FireChannelInactive {
        friend bool operator==(const FireChannelInactive&, const FireChannelInactive&) = default;
    };
    struct SendPreloginRequest {
        friend bool operator==(const SendPreloginRequest&, const SendPreloginRequest&) = default;
    };
    struct SendLoginRequest {
        friend bool operator==(const SendLoginRequest&, const SendLoginRequest&) = default;
    };
    // TODO: the request-phase actions (tasks, results, row streams, attention) join once tasks and the
    // statement state machine exist in this library.
    using ConnectionAction =
        std::variant<CloseConnectionAndCleanup, StartTLS, FireAuthenticationChallenge, Authenticated, StartupComplete,
                     SendSQLBatch, Wait, FireChannelInactive, SendPreloginRequest, SendLoginRequest>;

    explicit ConnectionStateMachine(std::function<void(const std::string&)> debugLog = {})
        : debugLog_(std::move(debugLog)) {}

    const State& state() const { return state_; }
    bool isIn(Phase phase) const;
    const std::optional<AuthenticationStateMachine>& authenticationStateMachine() const {
        return authenticationStateMachine_;
    }
    bool removeTLSAfterLogin() const { return removeTLSAfterLogin_; }

    // The channel became active (from handler-added on an active channel, and from channel-active).
    ConnectionAction connected();
    // The server's ENCRYPTION option (absent when it sent none) and the value the client sent. A client
    // that asks for encryption accepts only an answer that encrypts the whole connection.
    ConnectionAction preloginResponseReceived(std::optional<PreloginEncryption> server, PreloginEncryption client);
    ConnectionAction tlsEstablished();
    ConnectionAction loginAckReceived(const LoginAck& loginAck);
    ConnectionAction featureExtAckReceived(const std::vector<TDSBackendMessage::FeatureExtAck::Option>& options,
                                           const std::set<std::uint8_t>& requestedFeatures = {0x0A});
    ConnectionAction sspiChallengeReceived(const Bytes& token);
    ConnectionAction fedAuthInfoReceived(const TDSBackendMessage::FedAuthInfo& token);
    // The caller answered a challenge; the handler writes the answer itself.
    ConnectionAction authenticationTokenReceived();
    ConnectionAction errorReceived(const TDSBackendMessage::InfoError& token);
    ConnectionAction doneReceived(const TDSBackendMessage::Done& done, DoneTokenKind kind);
    // Called after every complete server message during login.
    ConnectionAction loginResponseComplete();
    // After `authenticated` with startup SQL: runs it when logged in, else nothing.
    ConnectionAction startInitialSQL(std::string sql, const LoginAck& loginAck);
    void clearActiveResult() { activeError_.reset(); }

    // Fails the connection: everything pending fails with the error and the channel closes (or its
    // inactivity is passed on). Without an action given, the state decides which.
    ConnectionAction errorHappened(TDSSQLError error, std::optional<CleanUpContext::Action> action = std::nullopt);
    // The owner closes the connection.
    ConnectionAction close();
    // The channel became inactive.
    ConnectionAction closed();

private:
    ConnectionAction finishLogin(AuthenticationStateMachine::Outcome outcome);
    ConnectionAction initialSQLDone(const TDSBackendMessage::Done& done, const SentInitialSQL& state);

    State state_ = Phase::initialized;
    std::optional<AuthenticationStateMachine> authenticationStateMachine_;
    // Server errors collected while the startup batch runs.
    std::optional<TDSSQLError> activeError_;
    bool removeTLSAfterLogin_ = false;
    std::function<void(const std::string&)> debugLog_;
};

} // namespace zezuzu
