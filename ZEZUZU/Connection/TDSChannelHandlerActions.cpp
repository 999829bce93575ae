#include "ZEZUZU/Connection/TDSChannelHandler.h"

#include <memory>
#include <type_traits>

#include "ZEZUZU/Channel/Channel.h"
#include "ZEZUZU/Channel/ChannelPipeline.h"
#include "ZEZUZU/Channel/TDSPreloginTLSHandler.h"
#include "ZEZUZU/Channel/TLSClientHandler.h"

namespace zezuzu {

namespace {

// TLS is to start, but the connection's TLS mode turned it off, so there is no context to make it from.
class MissingTLSContextError : public detail::FixedTextError {
public:
    MissingTLSContextError() : FixedTextError("TLS is to start, but the connection has no TLS context.") {}
};

// A pipeline handler could not be put in place.
class PipelineInsertionError : public detail::FixedTextError {
public:
    PipelineInsertionError() : FixedTextError("The TLS handlers could not be added to the pipeline.") {}
};

TDSSQLError connectionError(std::shared_ptr<const std::exception> underlying) {
    TDSSQLError error(TDSSQLError::Code::connectionError);
    error.setUnderlying(std::move(underlying));
    return error;
}

// The case name of an action, for the trace log; no action carries a secret.
struct ActionName {
    using M = ConnectionStateMachine;
    std::string operator()(const M::CloseConnectionAndCleanup&) const { return "closeConnectionAndCleanup"; }
    std::string operator()(const M::StartTLS& a) const {
        return std::string("startTLS(removeAfterLogin: ") + (a.removeAfterLogin ? "true" : "false") + ")";
    }
    std::string operator()(const M::FireAuthenticationChallenge&) const { return "fireAuthenticationChallenge"; }
    std::string operator()(const M::Authenticated& a) const {
        return std::string("authenticated(removeTLS: ") + (a.removeTLS ? "true" : "false") + ")";
    }
    std::string operator()(const M::StartupComplete&) const { return "startupComplete"; }
    std::string operator()(const M::SendSQLBatch&) const { return "sendSQLBatch"; }
    std::string operator()(const M::Wait&) const { return "wait"; }
    std::string operator()(const M::FireChannelInactive&) const { return "fireChannelInactive"; }
    std::string operator()(const M::SendPreloginRequest&) const { return "sendPreloginRequest"; }
    std::string operator()(const M::SendLoginRequest&) const { return "sendLoginRequest"; }
};

} // namespace

void TDSChannelHandler::run(ConnectionStateMachine::ConnectionAction action, ChannelHandlerContext& context) {
    using M = ConnectionStateMachine;
    log(TDSChannelLog::Level::trace, "Run action", [&] {
        return TDSChannelLog::Metadata{{"tdssql_connection_action", std::visit(ActionName{}, action)}};
    });
    std::visit(
        [&](auto& value) {
            using A = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<A, M::CloseConnectionAndCleanup>) {
                runCleanUp(value.context, context);
            } else if constexpr (std::is_same_v<A, M::StartTLS>) {
                // The machine keeps the remove-after-login flag and hands it back with `authenticated`.
                startTLS(context);
            } else if constexpr (std::is_same_v<A, M::FireAuthenticationChallenge>) {
                context.fireUserInboundEventTriggered(value.challenge);
            } else if constexpr (std::is_same_v<A, M::Authenticated>) {
                runAuthenticated(value, context);
            } else if constexpr (std::is_same_v<A, M::StartupComplete>) {
                if (value.removeTLS)
                    removeTLS(context);
                loginRoutingReceived_ = false;
                fireStartupDone(value.loginAck, context);
                continueAfterCompletedRequest(context);
            } else if constexpr (std::is_same_v<A, M::SendSQLBatch>) {
                encoder_->sqlBatch(value.sql);
                writeMessage(context);
            } else if constexpr (std::is_same_v<A, M::Wait>) {
            } else if constexpr (std::is_same_v<A, M::FireChannelInactive>) {
                context.fireChannelInactive();
            } else if constexpr (std::is_same_v<A, M::SendPreloginRequest>) {
                sendPrelogin(context);
            } else if constexpr (std::is_same_v<A, M::SendLoginRequest>) {
                sendLogin(context);
            } else {
                static_assert(!sizeof(A*), "every connection action needs a branch");
            }
        },
        action);
}

void TDSChannelHandler::runCleanUp(const ConnectionStateMachine::CleanUpContext& cleanUp,
                                   ChannelHandlerContext& context) {
    // TODO: queued and active tasks, and the live row stream, fail here too once requests run on this
    // connection; until then the pipeline is the only party waiting.
    context.fireErrorCaught(cleanUp.error);
    if (cleanUp.read)
        context.read();
    if (cleanUp.action == ConnectionStateMachine::CleanUpContext::Action::fireChannelInactive) {
        context.fireChannelInactive();
    } else {
        context.close();
    }
}

void TDSChannelHandler::runAuthenticated(const ConnectionStateMachine::Authenticated& authenticated,
                                         ChannelHandlerContext& context) {
    if (authenticated.removeTLS)
        removeTLS(context);
    if (!loginRoutingReceived_ && configuration_.startupSQL) {
        // Outside loggedIn the machine answers wait and nothing is sent.
        run(state_.startInitialSQL(*configuration_.startupSQL, authenticated.loginAck), context);
        return;
    }
    loginRoutingReceived_ = false;
    fireStartupDone(authenticated.loginAck, context);
    continueAfterCompletedRequest(context);
}

void TDSChannelHandler::fireStartupDone(const ConnectionStateMachine::LoginAck& loginAck,
                                        ChannelHandlerContext& context) {
    // The login was accepted only with a LOGINACK of a version this client speaks.
    const auto version = protocolVersionOfLoginAck(loginAck.tdsVersion).value_or(TDSProtocolVersion::v7_4);
    context.fireUserInboundEventTriggered(TDSSQLEvent{TDSSQLEvent::StartupDone{version, 0, 0}});
}

void TDSChannelHandler::continueAfterCompletedRequest(ChannelHandlerContext& context) {
    // TODO: the next queued task starts here once tasks run on this connection.
    context.fireUserInboundEventTriggered(TDSSQLEvent{TDSSQLEvent::ReadyForQuery{}});
}

void TDSChannelHandler::startTLS(ChannelHandlerContext& context) {
    using Mode = TDSChannelHandlerConfiguration::TLS::Mode;
    // A connection that cannot set up TLS cannot go on: it fails and closes like any other, so neither
    // side is left waiting on a handshake that never starts.
    const auto& tls = configuration_.tls;
    if (tls.mode == Mode::disable || !tls.context) {
        failConnection(std::make_shared<MissingTLSContextError>(), context);
        return;
    }
    // Only the handshake travels inside PRELOGIN packets, and that framing is defined up to TLS 1.2.
    auto made = TLSClientHandler::make(tls.context, configuration_.serverNameForTLS(),
                                       TLSClientHandler::MaximumVersion::tls1_2);
    if (auto* failure = std::get_if<TLSError>(&made)) {
        failConnection(std::make_shared<detail::FixedTextError>(failure->message), context);
        return;
    }
    preloginTLSHandler_ = std::make_shared<TDSPreloginTLSHandler>();
    sslHandler_ = std::get<std::shared_ptr<TLSClientHandler>>(std::move(made));
    auto& pipeline = context.pipeline();
    pipeline.addFirst(preloginTLSHandler_);
    if (!pipeline.addAfter(*preloginTLSHandler_, sslHandler_))
        failConnection(std::make_shared<PipelineInsertionError>(), context);
}

void TDSChannelHandler::removeTLS(ChannelHandlerContext& context) {
    auto& pipeline = context.pipeline();
    if (sslHandler_) {
        pipeline.remove(*sslHandler_);
        sslHandler_.reset();
    }
    // It usually left by itself when the handshake completed.
    if (preloginTLSHandler_) {
        pipeline.remove(*preloginTLSHandler_);
        preloginTLSHandler_.reset();
    }
}

void TDSChannelHandler::sendPrelogin(ChannelHandlerContext& context) {
    using Mode = TDSChannelHandlerConfiguration::TLS::Mode;
    switch (configuration_.tls.mode) {
    case Mode::prefer:
        encoder_->prelogin(PreloginEncryption::encryptOn);
        break;
    case Mode::require:
        encoder_->prelogin(PreloginEncryption::encryptReq);
        break;
    case Mode::disable:
        encoder_->prelogin(PreloginEncryption::encryptNotSup);
        break;
    }
    writeMessage(context);
}

void TDSChannelHandler::sendLogin(ChannelHandlerContext& context) {
    if (auto failure = encoder_->login7(configuration_.login)) {
        failConnection(std::make_shared<detail::FixedTextError>(failure->description), context);
        return;
    }
    writeMessage(context);
    // Under TLS for the login only, the connection leaves TLS as soon as LOGIN7 is on its way: the
    // server answers in the clear.
    if (state_.removeTLSAfterLogin())
        removeTLS(context);
}

void TDSChannelHandler::sendAuthenticationToken(const TDSAuthenticationToken& token, WritePromise promise,
                                                ChannelHandlerContext& context) {
    if (const auto* federated = std::get_if<TDSAuthenticationTokenCase::Federated>(&token)) {
        if (!federated->hasValidNonce()) {
            if (promise) {
                promise->fail(connectionError(
                    std::make_shared<InvalidFederatedAuthenticationNonceLength>(federated->nonce->size())));
            }
            return;
        }
        run(state_.authenticationTokenReceived(), context);
        std::optional<std::span<const std::uint8_t>> nonce;
        if (federated->nonce)
            nonce = std::span<const std::uint8_t>(*federated->nonce);
        if (auto failure = encoder_->federatedAuthenticationToken(federated->token, nonce)) {
            if (promise)
                promise->fail(connectionError(std::make_shared<detail::FixedTextError>(failure->description)));
            return;
        }
        writeMessage(context, std::move(promise));
        return;
    }
    const auto& sspi = std::get<TDSAuthenticationTokenCase::SSPI>(token);
    run(state_.authenticationTokenReceived(), context);
    encoder_->sspi(sspi.token);
    writeMessage(context, std::move(promise));
}

void TDSChannelHandler::writeMessage(ChannelHandlerContext& context, WritePromise promise) {
    context.writeAndFlush(ByteBuffer(encoder_->takeMessage()), std::move(promise));
}

void TDSChannelHandler::write(ChannelHandlerContext& context, OutboundMessage message, WritePromise promise) {
    // TODO: tasks are written here once requests run on this connection; bytes pass on unchanged.
    context.write(std::move(message), std::move(promise));
}

void TDSChannelHandler::close(ChannelHandlerContext& context, WritePromise promise) {
    auto action = state_.close();
    run(std::move(action), context);
    // The clean-up closes the channel itself; the caller's close completes with that close.
    if (promise)
        context.close(std::move(promise));
}

void TDSChannelHandler::triggerUserOutboundEvent(ChannelHandlerContext& context, OutboundEvent event,
                                                 WritePromise promise) {
    if (auto* token = std::get_if<TDSAuthenticationToken>(&event)) {
        sendAuthenticationToken(*token, std::move(promise), context);
        return;
    }
    if (auto* sqlEvent = std::get_if<TDSSQLEvent>(&event);
        sqlEvent && std::holds_alternative<TDSSQLEvent::ResetConnectionOnNextRequest>(sqlEvent->value)) {
        encoder_->resetConnectionOnNextRequest = true;
        if (promise)
            promise->succeed();
        return;
    }
    context.triggerUserOutboundEvent(std::move(event), std::move(promise));
}

} // namespace zezuzu
