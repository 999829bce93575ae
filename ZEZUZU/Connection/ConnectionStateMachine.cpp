#include "ZEZUZU/Connection/ConnectionStateMachine.h"

#include <memory>

#include "ZEZUZU/Connection/ConnectionErrors.h"

namespace zezuzu {

namespace {

// Whether an ENCRYPTION value asks for TLS.
bool encrypts(PreloginEncryption encryption) {
    switch (encryption) {
    case PreloginEncryption::encryptOn:
    case PreloginEncryption::encryptReq:
    case PreloginEncryption::encryptClientCertOn:
    case PreloginEncryption::encryptClientCertReq:
        return true;
    case PreloginEncryption::encryptOff:
    case PreloginEncryption::encryptNotSup:
    case PreloginEncryption::encryptClientCertOff:
        return false;
    }
    return false;
}

TDSSQLError connectionError(std::shared_ptr<const std::exception> underlying) {
    TDSSQLError error(TDSSQLError::Code::connectionError);
    error.setUnderlying(std::move(underlying));
    return error;
}

} // namespace

bool ConnectionStateMachine::isIn(Phase phase) const {
    const auto* current = std::get_if<Phase>(&state_);
    return current && *current == phase;
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::connected() {
    if (!isIn(Phase::initialized)) {
        return Wait{};
    }
    state_ = Phase::sentPrelogin;
    authenticationStateMachine_.emplace();
    authenticationStateMachine_->preloginSent();
    return SendPreloginRequest{};
}

ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::preloginResponseReceived(std::optional<PreloginEncryption> server, PreloginEncryption client) {
    if (!isIn(Phase::sentPrelogin) || !authenticationStateMachine_ ||
        !std::holds_alternative<AuthenticationStateMachine::PreloginSent>(authenticationStateMachine_->state())) {
        return Wait{};
    }
    // TLS for the login only would leave every later query open to whoever rewrote the answer, so a
    // client asking for encryption takes nothing less than the whole connection encrypted.
    const bool isServerEncrypting = server && encrypts(*server);
    if (encrypts(client) != isServerEncrypting) {
        return errorHappened(connectionError(std::make_shared<PreloginEncryptionNegotiationError>(client, server)));
    }
    if (isServerEncrypting) {
        state_ = Phase::sentTLSNegotiation;
        authenticationStateMachine_->preloginResponseReceived(false);
        removeTLSAfterLogin_ = false;
        return StartTLS{false};
    }
    state_ = Phase::sentLoginWithCompleteAuth;
    authenticationStateMachine_->preloginResponseReceived(std::nullopt);
    return SendLoginRequest{};
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::tlsEstablished() {
    if (!isIn(Phase::sentTLSNegotiation) || !authenticationStateMachine_ ||
        !authenticationStateMachine_->tlsEstablished()) {
        return Wait{};
    }
    state_ = Phase::sentLoginWithCompleteAuth;
    return SendLoginRequest{};
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::loginAckReceived(const LoginAck& loginAck) {
    if (isIn(Phase::sentLoginWithCompleteAuth) && authenticationStateMachine_) {
        authenticationStateMachine_->loginAckReceived(loginAck);
    }
    return Wait{};
}

ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::featureExtAckReceived(const std::vector<TDSBackendMessage::FeatureExtAck::Option>& options,
                                              const std::set<std::uint8_t>& requestedFeatures) {
    if (authenticationStateMachine_) {
        authenticationStateMachine_->featureExtAckReceived(options, requestedFeatures);
    }
    return Wait{};
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::sspiChallengeReceived(const Bytes& token) {
    if (!authenticationStateMachine_ || !authenticationStateMachine_->sspiChallengeReceived()) {
        return Wait{};
    }
    return FireAuthenticationChallenge{TDSAuthenticationChallengeCase::SSPI{token}};
}

ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::fedAuthInfoReceived(const TDSBackendMessage::FedAuthInfo& token) {
    if (!authenticationStateMachine_ || !authenticationStateMachine_->fedAuthInfoReceived()) {
        return Wait{};
    }
    return FireAuthenticationChallenge{TDSAuthenticationChallengeCase::FederatedInfo::from(token)};
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::authenticationTokenReceived() {
    if (authenticationStateMachine_) {
        authenticationStateMachine_->authenticationTokenSent();
    }
    return Wait{};
}

ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::errorReceived(const TDSBackendMessage::InfoError& token) {
    if (isIn(Phase::closing) || isIn(Phase::closed)) {
        return Wait{};
    }
    if (std::holds_alternative<SentInitialSQL>(state_)) {
        if (activeError_) {
            activeError_->appendServerError(token);
        } else {
            activeError_ = TDSSQLError::server(token);
        }
        return Wait{};
    }
    TDSSQLError error = TDSSQLError::server(token);
    // During login the error waits for the end of the login response; anywhere else it ends the
    // connection at once.
    if (isIn(Phase::sentLoginWithCompleteAuth) && authenticationStateMachine_ &&
        authenticationStateMachine_->errorReceived(error)) {
        return Wait{};
    }
    if (authenticationStateMachine_) {
        authenticationStateMachine_->errorReceived(error);
    }
    return errorHappened(std::move(error));
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::doneReceived(const TDSBackendMessage::Done& done,
                                                                              DoneTokenKind kind) {
    if (const auto* initialSQL = std::get_if<SentInitialSQL>(&state_)) {
        if (kind != DoneTokenKind::done || done.status.contains(TDSBackendMessage::Done::Status::more)) {
            return Wait{};
        }
        return initialSQLDone(done, *initialSQL);
    }
    if (isIn(Phase::sentLoginWithCompleteAuth) && kind == DoneTokenKind::done) {
        return loginResponseComplete();
    }
    return Wait{};
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::loginResponseComplete() {
    if (!isIn(Phase::sentLoginWithCompleteAuth) || !authenticationStateMachine_) {
        return Wait{};
    }
    return finishLogin(authenticationStateMachine_->loginResponseComplete());
}

ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::finishLogin(AuthenticationStateMachine::Outcome outcome) {
    if (auto* failed = std::get_if<AuthenticationStateMachine::LoginFailed>(&outcome)) {
        return errorHappened(std::move(failed->error));
    }
    auto* succeeded = std::get_if<AuthenticationStateMachine::LoginSucceeded>(&outcome);
    if (!succeeded) {
        return Wait{};
    }
    state_ = Phase::loggedIn;
    removeTLSAfterLogin_ = false;
    authenticationStateMachine_.reset();
    return Authenticated{std::move(succeeded->loginAck), succeeded->removeTLS};
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::startInitialSQL(std::string sql,
                                                                                 const LoginAck& loginAck) {
    if (!isIn(Phase::loggedIn)) {
        return Wait{};
    }
    state_ = SentInitialSQL{loginAck, false};
    clearActiveResult();
    return SendSQLBatch{std::move(sql)};
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::initialSQLDone(const TDSBackendMessage::Done& done,
                                                                                const SentInitialSQL& state) {
    using Status = TDSBackendMessage::Done::Status;
    const bool hasErrorStatus = done.status.contains(Status::error) || done.status.contains(Status::serverError);
    if (hasErrorStatus || activeError_) {
        TDSSQLError error =
            activeError_
                ? *activeError_
                : TDSSQLError::server(std::string("Server completed the startup SQL batch with a DONE error status."));
        return errorHappened(std::move(error));
    }
    StartupComplete complete{state.loginAck, state.removeTLS};
    state_ = Phase::loggedIn;
    clearActiveResult();
    return complete;
}

ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::errorHappened(TDSSQLError error, std::optional<CleanUpContext::Action> action) {
    clearActiveResult();
    const CleanUpContext::Action cleanUp = action.value_or(
        isIn(Phase::closed) ? CleanUpContext::Action::fireChannelInactive : CleanUpContext::Action::close);
    state_ = cleanUp == CleanUpContext::Action::fireChannelInactive ? Phase::closed : Phase::closing;
    return CloseConnectionAndCleanup{CleanUpContext{cleanUp, std::move(error), std::nullopt, false}};
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::close() {
    return errorHappened(TDSSQLError(TDSSQLError::Code::clientClosedConnection));
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::closed() {
    if (isIn(Phase::closing)) {
        state_ = Phase::closed;
        return FireChannelInactive{};
    }
    // Inactivity follows activity once; nothing is left to do before or after.
    if (isIn(Phase::initialized) || isIn(Phase::closed)) {
        return Wait{};
    }
    return errorHappened(connectionError(std::make_shared<ChannelClosedError>()),
                         CleanUpContext::Action::fireChannelInactive);
}

} // namespace zezuzu
