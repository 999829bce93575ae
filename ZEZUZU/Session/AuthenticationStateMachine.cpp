/*
 * Moves a login through a variant of states and settles its result when the login response ends.
 * The usual path is preloginSent, preloginResponseReceived, tlsEstablished if TLS was chosen, the
 * token handlers, then loginResponseComplete. The states that read the login response hand a
 * LoginProgress from one to the next by copy. A move that does not fit the current state returns
 * false and changes nothing, except errorReceived, which then fails the login. loginError_ keeps
 * just the latest problem.
 */
#include "ZEZUZU/Session/AuthenticationStateMachine.h"

#include <memory>

#include "ZEZUZU/Session/Capabilities.h"
#include "ZEZUZU/Session/ConnectionErrors.h"

namespace zezuzu {

namespace {

template <class Error, class... Arguments> TDSSQLError connectionError(Arguments... arguments) {
    TDSSQLError error(TDSSQLError::Code::connectionError);
    error.setUnderlying(std::make_shared<Error>(arguments...));
    return error;
}

} // namespace

// std::get_if needs the exact alternative, so the shared base cannot be asked for directly and
// each state is tried. The pointer leads into state_ and must not be used after state_ is
// assigned.
AuthenticationStateMachine::LoginProgress* AuthenticationStateMachine::loginProgress() {
    if (auto* state = std::get_if<Login7Sent>(&state_)) {
        return state;
    }
    if (auto* state = std::get_if<SSPIChallengeContinuation>(&state_)) {
        return state;
    }
    if (auto* state = std::get_if<FedAuthTokenContinuation>(&state_)) {
        return state;
    }
    return nullptr;
}

void AuthenticationStateMachine::loginAckReceived(const LoginAck& loginAck) {
    if (!protocolVersionOfLoginAck(loginAck.tdsVersion)) {
        // A refused LOGINACK only records the problem; one accepted earlier stays in the progress.
        loginError_ = connectionError<UnsupportedLoginAckTDSVersion>(loginAck.tdsVersion);
        return;
    }
    if (loginAck.interface != 0 && loginAck.interface != 1) {
        loginError_ = connectionError<UnsupportedLoginAckInterface>(loginAck.interface);
        return;
    }
    // Outside the login response an acceptable LOGINACK is dropped without an error.
    if (LoginProgress* progress = loginProgress()) {
        progress->loginAck = loginAck;
    }
}

void AuthenticationStateMachine::featureExtAckReceived(
    const std::vector<TDSBackendMessage::FeatureExtAck::Option>& options, const std::set<std::uint8_t>& requested) {
    if (!loginProgress()) {
        return;
    }
    const bool isFedAuthRequested = requested.contains(FeatureExtension::fedAuth);
    bool isFedAuthAcknowledged = false;
    bool hasKnownAcknowledgement = false;
    for (const auto& option : options) {
        if (option.featureID == FeatureExtension::fedAuth) {
            if (!isFedAuthRequested) {
                loginError_ = connectionError<UnexpectedFedAuthAck>();
                return;
            }
            if (!option.data.empty()) {
                loginError_ = connectionError<UnexpectedFedAuthAckData>();
                return;
            }
            isFedAuthAcknowledged = true;
            hasKnownAcknowledgement = true;
        } else if (requested.contains(option.featureID)) {
            // One requested id is enough: with 0x0A requested, an answer of 0x0A and 0x0D records
            // no error.
            hasKnownAcknowledgement = true;
        }
    }
    // The missing federated acknowledgement is tested first, so it is the one reported when both
    // conditions hold. With 0x02 and 0x0A requested and only 0x0A answered, MissingFedAuthAck is
    // recorded although a known feature was acknowledged.
    if (isFedAuthRequested && !isFedAuthAcknowledged) {
        loginError_ = connectionError<MissingFedAuthAck>();
    } else if (!hasKnownAcknowledgement) {
        loginError_ = connectionError<UnknownFeatureExtAck>();
    }
}

AuthenticationStateMachine::Outcome AuthenticationStateMachine::loginResponseComplete() {
    LoginProgress* progress = loginProgress();
    if (!progress) {
        return NotFinished{};
    }
    if (progress->loginAck) {
        // The outcome is copied out before state_ changes, because progress points into the state
        // about to be destroyed.
        LoginSucceeded outcome{*progress->loginAck, progress->removeTLSAfterLogin};
        state_ = Authenticated{};
        return outcome;
    }
    // A challenge is answered before the login response goes on; only a plain login ends here.
    if (!std::holds_alternative<Login7Sent>(state_)) {
        return NotFinished{};
    }
    state_ = Failed{};
    return LoginFailed{loginError_ ? *loginError_ : connectionError<MissingLoginAck>()};
}

bool AuthenticationStateMachine::preloginSent() {
    if (!std::holds_alternative<Initialized>(state_)) {
        return false;
    }
    state_ = PreloginSent{};
    return true;
}

bool AuthenticationStateMachine::preloginResponseReceived(std::optional<bool> tlsRemoveAfterLogin) {
    if (!std::holds_alternative<PreloginSent>(state_)) {
        return false;
    }
    // Tests whether the optional holds a value, not the flag inside: false still means TLS, kept
    // after login, while nullopt goes straight to Login7Sent.
    if (tlsRemoveAfterLogin) {
        state_ = TLSNegotiationRequired{*tlsRemoveAfterLogin};
    } else {
        state_ = Login7Sent{{false, std::nullopt}};
    }
    return true;
}

bool AuthenticationStateMachine::tlsEstablished() {
    const auto* negotiation = std::get_if<TLSNegotiationRequired>(&state_);
    if (!negotiation) {
        return false;
    }
    state_ = Login7Sent{{negotiation->removeAfterLogin, std::nullopt}};
    return true;
}

bool AuthenticationStateMachine::sspiChallengeReceived() {
    LoginProgress* progress = loginProgress();
    // A further challenge during an SSPI continuation is accepted, but not one while a federated
    // token is awaited.
    if (!progress || std::holds_alternative<FedAuthTokenContinuation>(state_)) {
        return false;
    }
    // The braces copy the progress into a temporary before the assignment replaces the state it
    // lives in, so an accepted LOGINACK and the TLS decision survive.
    state_ = SSPIChallengeContinuation{*progress};
    return true;
}

bool AuthenticationStateMachine::fedAuthInfoReceived() {
    LoginProgress* progress = loginProgress();
    if (!progress) {
        return false;
    }
    state_ = FedAuthTokenContinuation{*progress};
    return true;
}

bool AuthenticationStateMachine::authenticationTokenSent() {
    LoginProgress* progress = loginProgress();
    // Only the two continuation states wait for a token; from either, the login response is read
    // on as after LOGIN7.
    if (!progress || std::holds_alternative<Login7Sent>(state_)) {
        return false;
    }
    state_ = Login7Sent{*progress};
    return true;
}

bool AuthenticationStateMachine::errorReceived(TDSSQLError error) {
    if (loginProgress()) {
        loginError_ = std::move(error);
        return true;
    }
    // This applies even after Authenticated, and the error itself is not stored here.
    state_ = Failed{};
    return false;
}

} // namespace zezuzu
