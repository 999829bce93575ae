#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Session/TDSSQLError.h"

namespace zezuzu {

// Follows a login from PRELOGIN to the end of the login response for the connection state machine:
// the TLS decision, the accepted LOGINACK and the last problem found. Problems are recorded, not
// raised; they decide the outcome only when no LOGINACK was accepted.
class AuthenticationStateMachine {
public:
    using LoginAck = TDSBackendMessage::LoginAck;

    struct TLSNegotiationRequired {
        // True when TLS serves the login only.
        bool removeAfterLogin = false;
        friend bool operator==(const TLSNegotiationRequired&, const TLSNegotiationRequired&) = default;
    };
    // The states that read the login response share its progress: the TLS decision, handed on
    // unchanged, and the accepted LOGINACK once one came.
    struct LoginProgress {
        bool removeTLSAfterLogin = false;
        std::optional<LoginAck> loginAck;
        friend bool operator==(const LoginProgress&, const LoginProgress&) = default;
    };
    struct Login7Sent : LoginProgress {};
    struct SSPIChallengeContinuation : LoginProgress {};
    struct FedAuthTokenContinuation : LoginProgress {};
    struct Initialized {
        friend bool operator==(const Initialized&, const Initialized&) = default;
    };
    struct PreloginSent {
        friend bool operator==(const PreloginSent&, const PreloginSent&) = default;
    };
    struct Authenticated {
        friend bool operator==(const Authenticated&, const Authenticated&) = default;
    };
    struct Failed {
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    using State = std::variant<TLSNegotiationRequired, Login7Sent, SSPIChallengeContinuation, FedAuthTokenContinuation,
                               Initialized, PreloginSent, Authenticated, Failed>;

    // How the login stands at the end of a login response.
    struct NotFinished {};
    struct LoginSucceeded {
        LoginAck loginAck;
        bool removeTLS = false;
    };
    struct LoginFailed {
        TDSSQLError error;
    };
    using Outcome = std::variant<NotFinished, LoginSucceeded, LoginFailed>;

    const State& state() const { return state_; }
    const std::optional<TDSSQLError>& loginError() const { return loginError_; }

    void loginAckReceived(const LoginAck& loginAck);
    // `requestedFeatures` are the feature ids the LOGIN7 asked for.
    void featureExtAckReceived(const std::vector<TDSBackendMessage::FeatureExtAck::Option>& options,
                               const std::set<std::uint8_t>& requestedFeatures = {0x0A});
    Outcome loginResponseComplete();

    // The moves the connection state machine makes; each answers whether it applied.
    bool preloginSent();
    // PRELOGIN response: TLS chosen (with the login-only flag) or none.
    bool preloginResponseReceived(std::optional<bool> tlsRemoveAfterLogin);
    bool tlsEstablished();
    bool sspiChallengeReceived();
    bool fedAuthInfoReceived();
    bool authenticationTokenSent();
    // True when the error was recorded for the end of the login response; false when the machine was
    // not reading a login response, in which case it is now failed.
    bool errorReceived(TDSSQLError error);

private:
    // The shared progress when the state reads the login response.
    LoginProgress* loginProgress();

    State state_ = Initialized{};
    std::optional<TDSSQLError> loginError_;
};

} // namespace zezuzu
