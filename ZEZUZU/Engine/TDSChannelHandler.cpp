/*
 * Turns the inbound events of a TDS database connection into calls on one state machine and hands
 * the actions it returns to run(). Decoded messages arrive in batches and are sorted by type in
 * handleMessage(): result tokens go to the running request, login and environment tokens also
 * update the session or the encoder, and notices reach the caller's callbacks. Values an action
 * may need are stored before run(), because run() can write to the server or finish a request
 * before it returns. handlerAdded() has to come first, since it creates the encoder that later
 * steps dereference.
 */
#include "ZEZUZU/Engine/TDSChannelHandler.h"

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <type_traits>

#include <unistd.h>

#include "ZEZUZU/Channel/Channel.h"
#include "ZEZUZU/Channel/ChannelPipeline.h"
#include "ZEZUZU/Channel/TDSBackendMessageDecoderHandler.h"
#include "ZEZUZU/Channel/TDSPreloginTLSHandler.h"
#include "ZEZUZU/Channel/TLSClientHandler.h"

namespace zezuzu {

namespace {

using Level = TDSChannelLog::Level;
using DoneTokenKind = ConnectionStateMachine::DoneTokenKind;

const char* doneKindName(DoneTokenKind kind) {
    switch (kind) {
    case DoneTokenKind::done:
        return "DONE";
    case DoneTokenKind::doneProc:
        return "DONEPROC";
    case DoneTokenKind::doneInProc:
        return "DONEINPROC";
    }
    return "DONE";
}

void fillRandom(std::span<std::uint8_t> bytes) {
    std::random_device device;
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(device());
}

} // namespace

// Members are built in the order the class declares them. log_ exists before the state machine
// whose debug callback uses it, and session_ reads the protocol version from configuration_,
// because the parameter has been moved from by then. The callback captures this, so the handler
// must stay at one address while the machine lives.
TDSChannelHandler::TDSChannelHandler(TDSChannelHandlerConfiguration configuration, TDSChannelLog log)
    : log_(std::move(log)), state_([this](const std::string& message) {
          this->log(Level::debug, "TDS state machine", [&] { return TDSChannelLog::Metadata{{"tds.debug", message}}; });
      }),
      configuration_(std::move(configuration)), decoderContext_(std::make_shared<TDSBackendMessageDecoder::Context>()),
      session_(Capabilities(configuration_.login.protocolVersion)) {}

// Calls metadata only once the level is admitted, so callers may format freely inside their
// lambdas: with minimumLevel at info, a debug line ends at the first check. admits() is also false
// when no write function is set, which the call to write relies on.
void TDSChannelHandler::log(Level level, const char* text,
                            const std::function<TDSChannelLog::Metadata()>& metadata) const {
    if (!log_.admits(level))
        return;
    log_.write(level, text, metadata ? metadata() : TDSChannelLog::Metadata{});
}

void TDSChannelHandler::handlerAdded(ChannelHandlerContext& context) {
    handlerContext_ = &context;
    // A negative packet size would wrap to a huge number in the unsigned std::size_t (-1 becomes
    // 18446744073709551615 where it has 64 bits), so it is raised to 0 first.
    auto capacity = static_cast<std::size_t>(std::max<std::int64_t>(configuration_.login.packetSize, 0));
    encoder_.emplace(capacity, static_cast<std::uint32_t>(::getpid()), fillRandom);
    decoder_ = std::make_shared<TDSBackendMessageDecoderHandler>(TDSBackendMessageDecoder(decoderContext_, false));
    if (!context.pipeline().addBefore(*this, decoder_)) {
        context.fireErrorCaught(TransportError{"The TDS decoder could not be added to the pipeline."});
        return;
    }
    // A channel that is already active is started here; for one that is not, channelActive() makes
    // the same call later.
    if (context.channel().isActive())
        run(state_.connected(), context);
}

// With the context gone, requestRows() and cancelRows() return at once, so a row stream still held
// by a consumer cannot drive a pipeline the handler has left.
void TDSChannelHandler::handlerRemoved(ChannelHandlerContext&) {
    handlerContext_ = nullptr;
}

void TDSChannelHandler::channelActive(ChannelHandlerContext& context) {
    context.fireChannelActive();
    run(state_.connected(), context);
}

// Does not forward the event itself. The machine decides through its action: run() or runCleanUp()
// calls fireChannelInactive(), in the clean-up case after the tasks and the row stream it names
// have been failed.
void TDSChannelHandler::channelInactive(ChannelHandlerContext& context) {
    log(Level::trace, "Channel inactive.");
    run(state_.closed(), context);
}

void TDSChannelHandler::channelReadComplete(ChannelHandlerContext& context) {
    // The rows of this read go to the live stream in one delivery.
    run(state_.channelReadComplete(), context);
    // Forwarded last, so that rows gathered during this read can reach their consumer before later
    // handlers hear that the read is over.
    context.fireChannelReadComplete();
}

void TDSChannelHandler::channelRead(ChannelHandlerContext& context, InboundMessage message) {
    auto* batch = std::get_if<TDSBackendMessageDecoder::Batch>(&message);
    if (!batch) {
        context.fireChannelRead(std::move(message));
        return;
    }
    for (const auto& container : *batch) {
        // The phase is sampled before the messages are handled, because they can move the machine
        // on. A container that begins in this phase and has the flag bit set still reports the
        // response as complete; one that only enters the phase while it is being handled does not.
        const bool wasReadingLoginResponse = state_.isIn(ConnectionStateMachine::Phase::sentLoginWithCompleteAuth);
        for (const auto& backendMessage : container.messages)
            handleMessage(backendMessage, context);
        // A DONE in the same container may have ended the login already; the machine then ignores this.
        if (wasReadingLoginResponse && (container.flags & 0x01) != 0)
            run(state_.loginResponseComplete(), context);
    }
}

void TDSChannelHandler::userInboundEventTriggered(ChannelHandlerContext& context, InboundEvent event) {
    if (std::holds_alternative<TLSHandshakeCompleted>(event)) {
        run(state_.tlsEstablished(), context);
        return;
    }
    context.fireUserInboundEventTriggered(std::move(event));
}

// Turns a pipeline error into a TDSSQLError and lets the machine choose what follows. Once the
// machine is closing, the error is logged and dropped, so a failure that comes up during the
// shutdown does not start another round of error handling.
void TDSChannelHandler::errorCaught(ChannelHandlerContext& context, ChannelError error) {
    log(Level::debug, "Channel error caught.", [&] {
        return TDSChannelLog::Metadata{{"tdssql_error", description(error)}};
    });
    if (state_.isIn(ConnectionStateMachine::Phase::closing))
        return;
    TDSSQLError sqlError = std::visit(
        [](auto& value) -> TDSSQLError {
            using E = std::decay_t<decltype(value)>;
            // A TDSSQLError goes on unchanged. Any other kind survives only as its description
            // text, held as the underlying error of a connectionError.
            if constexpr (std::is_same_v<E, TDSSQLError>) {
                return value;
            } else {
                TDSSQLError wrapped(TDSSQLError::Code::connectionError);
                wrapped.setUnderlying(std::make_shared<detail::FixedTextError>(description(ChannelError(value))));
                return wrapped;
            }
        },
        error);
    run(state_.errorHappened(std::move(sqlError)), context);
}

// The checks run in a fixed order: row groups are split, then the attention filter applies, and
// only then does the type choose a branch. Each split row comes back through this method and meets
// the filter anew: if handling the third of ten rows leads to an attention, the other seven are
// dropped.
void TDSChannelHandler::handleMessage(const TDSBackendMessage& message, ChannelHandlerContext& context) {
    using M = TDSBackendMessage;
    // Rows read together are handled one by one, each as a row of its own.
    if (const auto* rows = std::get_if<M::Rows>(&message.value)) {
        for (std::size_t i = 0; i < rows->count(); ++i)
            handleMessage(M{rows->row(i)}, context);
        return;
    }
    log(Level::trace, "Backend message received", [&] {
        return TDSChannelLog::Metadata{{"tdssql_message", message.debugDescription()}};
    });
    if (state_.isIn(ConnectionStateMachine::Phase::sentAttention)) {
        // Only the DONE that acknowledges the attention counts; the rest of the cancelled answer goes.
        if (const auto* done = std::get_if<M::Done>(&message.value))
            run(state_.doneReceived(*done, DoneTokenKind::done), context);
        return;
    }
    message.visit(
        [&](const auto& token) {
            using T = std::decay_t<decltype(token)>;
            if constexpr (std::is_same_v<T, M::PreloginResponse>) {
                handlePrelogin(token, context);
            } else if constexpr (std::is_same_v<T, M::LoginAck>) {
                handleLoginAck(token, context);
            } else if constexpr (std::is_same_v<T, M::Done>) {
                handleDone(token, DoneTokenKind::done, context);
            } else if constexpr (std::is_same_v<T, M::DoneProc>) {
                handleDone(token, DoneTokenKind::doneProc, context);
            } else if constexpr (std::is_same_v<T, M::DoneInProc>) {
                handleDone(token, DoneTokenKind::doneInProc, context);
            } else if constexpr (std::is_same_v<T, M::EnvChange>) {
                handleEnvChange(token, context);
            } else if constexpr (std::is_same_v<T, M::Error>) {
                // The callback and the pipeline event come before the machine, because its action
                // may fail the request or close the connection. Observers thus see the server's
                // own error before its consequences.
                TDSErrorMessage error(token);
                if (configuration_.errorMessageHandler)
                    configuration_.errorMessageHandler(error);
                context.fireUserInboundEventTriggered(error);
                run(state_.errorReceived(token), context);
            } else if constexpr (std::is_same_v<T, M::Info>) {
                // An INFO is only reported. It does not reach the state machine, so it cannot
                // change the course of a request.
                TDSInfoMessage info(token);
                if (configuration_.infoMessageHandler)
                    configuration_.infoMessageHandler(info);
                context.fireUserInboundEventTriggered(info);
            } else if constexpr (std::is_same_v<T, M::FeatureExtAck>) {
                handleFeatureExtAck(token, context);
            } else if constexpr (std::is_same_v<T, M::SessionState>) {
                TDSSessionStateMessage sessionState(token);
                if (configuration_.sessionStateHandler)
                    configuration_.sessionStateHandler(sessionState);
                context.fireUserInboundEventTriggered(sessionState);
            } else if constexpr (std::is_same_v<T, M::SSPI>) {
                run(state_.sspiChallengeReceived(token.data), context);
            } else if constexpr (std::is_same_v<T, M::FedAuthInfo>) {
                run(state_.fedAuthInfoReceived(token), context);
            } else if constexpr (std::is_same_v<T, M::ColMetadata>) {
                log(Level::debug, "COLMETADATA token received", [&] {
                    std::string names = "[";
                    for (std::size_t i = 0; i < token.columns.size(); ++i)
                        names += (i ? ", \"" : "\"") + token.columns[i].name + "\"";
                    return TDSChannelLog::Metadata{{"tds.columns", std::to_string(token.columns.size())},
                                                   {"tds.column_names", names + "]"}};
                });
                handleResultToken(
                    "COLMETADATA", [&](StatementStateMachine& request) { return request.colMetadataReceived(token); },
                    context);
            } else if constexpr (std::is_same_v<T, M::Row>) {
                log(Level::trace, "ROW token received", [&] {
                    return TDSChannelLog::Metadata{{"tds.values", std::to_string(token.count())}};
                });
                handleResultToken(
                    "ROW", [&](StatementStateMachine& request) { return request.rowReceived(token); }, context);
            } else if constexpr (std::is_same_v<T, M::Rows>) {
                // Handled row by row above.
            } else if constexpr (std::is_same_v<T, M::TabName>) {
                run(state_.tabNameReceived(token.tableNames), context);
            } else if constexpr (std::is_same_v<T, M::ColInfo>) {
                handleResultToken(
                    "COLINFO", [&](StatementStateMachine& request) { return request.colInfoReceived(token); }, context);
            } else if constexpr (std::is_same_v<T, M::Order>) {
                // Marking the order gives no action to run, so this branch does not go through
                // handleResultToken(), but without a running request it falls back to the same
                // check.
                if (auto* request = state_.activeRequest())
                    request->markOrderBy(token.columnNumbers);
                else
                    run(state_.checkActiveRequest("ORDER"), context);
            } else if constexpr (std::is_same_v<T, M::Offset>) {
                run(state_.offsetReceived(TDSOffset{token.identifier, token.offset}), context);
            } else if constexpr (std::is_same_v<T, M::DataClassification>) {
                handleResultToken(
                    "DATACLASSIFICATION",
                    [&](StatementStateMachine& request) { return request.dataClassificationReceived(token); }, context);
            } else if constexpr (std::is_same_v<T, M::AltMetadata>) {
                handleResultToken(
                    "ALTMETADATA", [&](StatementStateMachine& request) { return request.altMetadataReceived(token); },
                    context);
            } else if constexpr (std::is_same_v<T, M::AltRow>) {
                handleResultToken(
                    "ALTROW", [&](StatementStateMachine& request) { return request.altRowReceived(token); }, context);
            } else if constexpr (std::is_same_v<T, M::ReturnStatus>) {
                run(state_.returnStatusReceived(token.value), context);
            } else if constexpr (std::is_same_v<T, M::ReturnValue>) {
                run(state_.returnValueReceived(token), context);
            } else {
                // The condition depends on T, so it is evaluated only when some message type
                // reaches this branch. A type added to the variant without a branch above then
                // stops the build instead of being ignored at run time.
                static_assert(!sizeof(T*), "every server message needs a branch");
            }
        });
}

// Judges the server's answer against the client's own encryption setting, worked out again from
// the TLS mode. The mapping must stay the same as in sendPrelogin(), or the machine would compare
// the answer with something that was never sent: require, for instance, is encryptReq in both
// places.
void TDSChannelHandler::handlePrelogin(const TDSBackendMessage::PreloginResponse& response,
                                       ChannelHandlerContext& context) {
    using Mode = TDSChannelHandlerConfiguration::TLS::Mode;
    const PreloginEncryption client = configuration_.tls.mode == Mode::prefer    ? PreloginEncryption::encryptOn
                                      : configuration_.tls.mode == Mode::require ? PreloginEncryption::encryptReq
                                                                                 : PreloginEncryption::encryptNotSup;
    // The machine refuses every answer that does not match what was asked: anything short of full
    // encryption when TLS was asked for, any encryption when it was turned off.
    auto action = state_.preloginResponseReceived(response.encryption, client);
    // The encoder learns this before run(), which may go straight on to write the login. An answer
    // without the field counts as false, and a refused answer leaves the encoder unchanged.
    if (!std::holds_alternative<ConnectionStateMachine::CloseConnectionAndCleanup>(action))
        encoder_->federatedAuthenticationEchoRequired = response.fedAuthRequired.value_or(false);
    run(std::move(action), context);
}

// The machine judges the LOGINACK first, but its action waits until the session holds the
// acknowledgement and the negotiated version, so code reached from run() sees them. An unknown
// version, or an interface other than 0 or 1, leaves the session as it was.
void TDSChannelHandler::handleLoginAck(const TDSBackendMessage::LoginAck& loginAck, ChannelHandlerContext& context) {
    auto action = state_.loginAckReceived(loginAck);
    if (auto version = protocolVersionOfLoginAck(loginAck.tdsVersion);
        version && (loginAck.interface == 0 || loginAck.interface == 1)) {
        session_.loginAck = loginAck;
        session_.capabilities.negotiatedProtocolVersion = *version;
    }
    run(std::move(action), context);
}

void TDSChannelHandler::handleDone(const TDSBackendMessage::Done& done, DoneTokenKind kind,
                                   ChannelHandlerContext& context) {
    log(Level::debug, "DONE token received", [&] {
        return TDSChannelLog::Metadata{{"tds.done.kind", doneKindName(kind)},
                                       {"tds.done.status", std::to_string(done.status.rawValue)},
                                       {"tds.done.row_count", std::to_string(done.rowCount)}};
    });
    run(state_.doneReceived(done, kind), context);
}

// The effects come in a fixed order: the routing event, then the session update with its follow-up
// on the encoder or the pipeline, then the callback and the general event. When the callback runs,
// the session and the encoder have already taken in the change.
void TDSChannelHandler::handleEnvChange(const TDSBackendMessage::EnvChange& envChange, ChannelHandlerContext& context) {
    if (const auto* routing = std::get_if<TDSBackendMessage::EnvChange::Routing>(&envChange.value)) {
        // Noted only while the login answer is being read. runAuthenticated() then skips the
        // startup SQL, since the server has named another one to connect to.
        if (state_.isIn(ConnectionStateMachine::Phase::sentLoginWithCompleteAuth))
            loginRoutingReceived_ = true;
        context.fireUserInboundEventTriggered(TDSSQLEvent{*routing});
    }
    std::visit(
        [&](const auto& change) {
            using C = std::decay_t<decltype(change)>;
            using Change = TDSSessionContext::Change;
            if constexpr (std::is_same_v<C, Change::TransactionDescriptor>) {
                log(Level::debug, "Transaction descriptor ENVCHANGE received", [&] {
                    return TDSChannelLog::Metadata{
                        {"tds.envchange.type", std::to_string(envChange.type)},
                        {"tds.envchange.new_length", std::to_string(change.descriptor.size())}};
                });
                encoder_->transactionDescriptor = change.descriptor;
            } else if constexpr (std::is_same_v<C, Change::DatabaseCollation>) {
                log(Level::debug, "Database collation ENVCHANGE received", [&] {
                    return TDSChannelLog::Metadata{
                        {"tds.envchange.new_length", std::to_string(change.collation.size())}};
                });
                encoder_->databaseCollation = change.collation;
            } else if constexpr (std::is_same_v<C, Change::PacketSize>) {
                context.triggerUserOutboundEvent(TDSSQLEvent{TDSSQLEvent::PacketSizeChanged{change.packetSize}});
            } else if constexpr (std::is_same_v<C, Change::ResetConnection>) {
                context.fireUserInboundEventTriggered(TDSSQLEvent{TDSSQLEvent::ResetConnection{}});
            }
        },
        session_.apply(envChange));
    TDSEnvChangeMessage message(envChange);
    if (configuration_.envChangeHandler)
        configuration_.envChangeHandler(message);
    context.fireUserInboundEventTriggered(std::move(message));
}

// Gives the machine the set of features to judge the server's list by. A login without federated
// authentication passes only utf8Support; a federated one adds fedAuth. The capabilities are
// updated before run(), and not at all when the machine answers with a clean-up.
void TDSChannelHandler::handleFeatureExtAck(const TDSBackendMessage::FeatureExtAck& ack,
                                            ChannelHandlerContext& context) {
    std::set<std::uint8_t> requested{FeatureExtension::utf8Support};
    const auto& authentication = configuration_.login.authentication;
    if (std::holds_alternative<TDSLoginConfiguration::FederatedAuthentication>(authentication) ||
        std::holds_alternative<TDSLoginConfiguration::FederatedAuthenticationToken>(authentication)) {
        requested.insert(FeatureExtension::fedAuth);
    }
    auto action = state_.featureExtAckReceived(ack.options, requested);
    if (!std::holds_alternative<ConnectionStateMachine::CloseConnectionAndCleanup>(action))
        session_.capabilities.update(ack.options);
    run(std::move(action), context);
}

// The event hands the token to the running request, and apply() turns the request's answer into an
// action run() can carry out. The request pointer is not used after that, because the action may
// end the request.
template <class Event>
void TDSChannelHandler::handleResultToken(const char* tokenName, Event event, ChannelHandlerContext& context) {
    auto* request = state_.activeRequest();
    if (!request) {
        run(state_.checkActiveRequest(tokenName), context);
        return;
    }
    run(state_.apply(event(*request)), context);
}

// Goes through the state machine instead of closing the channel here, so that the resulting
// clean-up can also settle waiting tasks and a live row stream.
void TDSChannelHandler::failConnection(std::shared_ptr<const std::exception> underlying,
                                       ChannelHandlerContext& context) {
    TDSSQLError error(TDSSQLError::Code::connectionError);
    error.setUnderlying(std::move(underlying));
    run(state_.errorHappened(std::move(error)), context);
}

} // namespace zezuzu
