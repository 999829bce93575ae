/*
 * Carries out the actions the state machine returns and handles the outbound side of the
 * connection. run() deals with set-up, login and clean-up itself and leaves the rest to
 * runRequestAction(), which writes requests through the encoder, settles promises and feeds the
 * live row stream. When a request ends, continueAfterCompletedRequest() asks the machine for the
 * next task, and that task's action goes through run() again, so these methods call each other
 * recursively. Outbound tasks, reads and closes also go to the machine first. Promises are settled
 * before the next task starts, and rowStream_ decides which stream may still ask for rows or
 * cancel.
 */
#include "ZEZUZU/Engine/TDSChannelHandler.h"

#include <memory>
#include <type_traits>
#include <utility>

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

// The case name of an action, for the trace log; no action carries a secret, and none names SQL or
// values, which only trace lines of their own may carry.
struct ActionName {
    using M = ConnectionStateMachine;
    // There is one overload per action and no catch-all, so std::visit in run() fails to compile
    // when the machine gains an action that has no name here. Some names carry a detail: a row
    // stream with three columns is logged as succeedRowStream(columns: 3).
    std::string operator()(const M::CloseConnection&) const { return "closeConnection"; }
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
    std::string operator()(const M::SendRPC&) const { return "sendRPC"; }
    std::string operator()(const M::SendTransactionManagerRequest&) const { return "sendTransactionManagerRequest"; }
    std::string operator()(const M::SendBulkLoad&) const { return "sendBulkLoad"; }
    std::string operator()(const M::SucceedQuery&) const { return "succeedQuery"; }
    std::string operator()(const M::SucceedTask&) const { return "succeedTask"; }
    std::string operator()(const M::FailTask&) const { return "failTask"; }
    std::string operator()(const M::SucceedRowStream& a) const {
        return "succeedRowStream(columns: " + std::to_string(a.columns.size()) + ")";
    }
    std::string operator()(const M::ForwardRows& a) const {
        return "forwardRows(rows: " + std::to_string(a.rows.size()) + ")";
    }
    std::string operator()(const M::ForwardRowsAndCompleteQuery& a) const {
        return "forwardRowsAndCompleteQuery(rows: " + std::to_string(a.rows.size()) + ")";
    }
    std::string operator()(const M::ForwardRow&) const { return "forwardRow"; }
    std::string operator()(const M::FailActiveRowStream&) const { return "failActiveRowStream"; }
    std::string operator()(const M::CancelActiveRowStream&) const { return "cancelActiveRowStream"; }
    std::string operator()(const M::CompleteRowStreamQuery&) const { return "completeRowStreamQuery"; }
    std::string operator()(const M::SucceedCancel&) const { return "succeedCancel"; }
    std::string operator()(const M::Wait&) const { return "wait"; }
    std::string operator()(const M::Read&) const { return "read"; }
    std::string operator()(const M::FireChannelInactive&) const { return "fireChannelInactive"; }
    std::string operator()(const M::SendPreloginRequest&) const { return "sendPreloginRequest"; }
    std::string operator()(const M::SendLoginRequest&) const { return "sendLoginRequest"; }
    std::string operator()(const M::SendAttention&) const { return "sendAttention"; }
    std::string operator()(const M::CompleteFailedQuery&) const { return "completeFailedQuery"; }
    std::string operator()(const M::FailActiveRowStreamAndCompleteFailedQuery&) const {
        return "failActiveRowStreamAndCompleteFailedQuery";
    }
};

} // namespace

// Live row streams hold this rather than the handler: it outlives neither the handler's calls nor
// the handler itself, and a stream that outlives the handler reaches nothing.
class TDSChannelHandler::RowsSource final : public TDSRowsDataSource {
public:
    explicit RowsSource(TDSChannelHandler& handler) : handler_(&handler) {}
    void requestRows(TDSRowStream& stream) override {
        if (handler_)
            handler_->requestRows(stream);
    }
    void cancelRows(TDSRowStream& stream) override {
        if (handler_)
            handler_->cancelRows(stream);
    }
    // Called when the handler is destroyed. Streams share ownership of this object and may keep it
    // longer than the handler lives; with the pointer cleared, both calls above do nothing.
    void detach() { handler_ = nullptr; }

private:
    TDSChannelHandler* handler_;
};

// The source exists only once a first live stream has been created. This destructor sits below
// RowsSource because detach() needs the complete class.
TDSChannelHandler::~TDSChannelHandler() {
    if (rowsSource_)
        rowsSource_->detach();
}

// Takes the action by value, so the branches can move promises, rows and errors out of it. A
// branch may call run() again before it returns, directly or through the next task, so what a
// branch does after such a call already sees the machine's later state.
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
                // TLS goes first, so nothing that reacts to the startup event, and no task started
                // next, still writes through handlers that are about to be removed.
                if (value.removeTLS)
                    removeTLS(context);
                loginRoutingReceived_ = false;
                fireStartupDone(value.loginAck, context);
                continueAfterCompletedRequest(context);
            } else if constexpr (std::is_same_v<A, M::FireChannelInactive>) {
                context.fireChannelInactive();
            } else if constexpr (std::is_same_v<A, M::SendPreloginRequest>) {
                sendPrelogin(context);
            } else if constexpr (std::is_same_v<A, M::SendLoginRequest>) {
                sendLogin(context);
            } else {
                runRequestAction(action, context);
            }
        },
        action);
}

// Works on the same action object that run() owns, by reference, so moving a promise or rows out
// of it here is final.
void TDSChannelHandler::runRequestAction(ConnectionStateMachine::ConnectionAction& action,
                                         ChannelHandlerContext& context) {
    using M = ConnectionStateMachine;
    std::visit(
        [&](auto& value) {
            using A = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<A, M::CloseConnection>) {
                context.close(std::move(value.promise));
            } else if constexpr (std::is_same_v<A, M::SendSQLBatch>) {
                // sqlBatch() reports no encoding failure, so the message is written at once. The
                // three request kinds below can fail while being built and go through
                // writeEncoded(), which deals with that before anything is sent.
                encoder_->sqlBatch(value.sql);
                writeMessage(context);
            } else if constexpr (std::is_same_v<A, M::SendRPC>) {
                writeEncoded(encoder_->rpc(value.rpc), context);
            } else if constexpr (std::is_same_v<A, M::SendTransactionManagerRequest>) {
                writeEncoded(encoder_->transactionManagerRequest(value.request), context);
            } else if constexpr (std::is_same_v<A, M::SendBulkLoad>) {
                writeEncoded(encoder_->bulkLoad(value.request), context);
            } else if constexpr (std::is_same_v<A, M::SucceedQuery>) {
                // The caller gets the result before the next task is started; otherwise the next
                // request could already be on its way, or have failed, when this one is reported.
                value.promise.succeed(std::move(value.result));
                continueAfterCompletedRequest(context);
            } else if constexpr (std::is_same_v<A, M::SucceedTask> || std::is_same_v<A, M::SucceedCancel>) {
                value.promise.succeed();
                continueAfterCompletedRequest(context);
            } else if constexpr (std::is_same_v<A, M::FailTask>) {
                value.promise.fail(value.error);
            } else if constexpr (std::is_same_v<A, M::SucceedRowStream>) {
                createRowStream(value);
            } else if constexpr (std::is_same_v<A, M::ForwardRows>) {
                deliverRows(std::move(value.rows));
            } else if constexpr (std::is_same_v<A, M::ForwardRow>) {
                deliverRows({std::move(value.row)});
            } else if constexpr (std::is_same_v<A, M::ForwardRowsAndCompleteQuery>) {
                // A promise here means no stream has been handed out yet: the caller gets a
                // finished one that already holds the rows, and rowStream_ is not involved.
                // Without a promise the stream is live, and the last rows must be delivered before
                // endRowStream(), which clears rowStream_ and would leave deliverRows() with no
                // target.
                if (value.promise) {
                    value.promise->succeed(
                        TDSRowStream::makeFinished(std::move(value.rows), value.promise->eventLoop()));
                } else {
                    deliverRows(std::move(value.rows));
                    endRowStream(std::nullopt);
                }
                continueAfterCompletedRequest(context);
            } else if constexpr (std::is_same_v<A, M::CompleteRowStreamQuery>) {
                if (value.promise)
                    value.promise->succeed(
                        TDSRowStream::makeFinished(std::vector<TDSRow>{}, value.promise->eventLoop()));
                else
                    endRowStream(std::nullopt);
                continueAfterCompletedRequest(context);
            } else if constexpr (std::is_same_v<A, M::FailActiveRowStream>) {
                // Ends only the stream and does not start the next task. The action in the branch
                // below does both.
                endRowStream(std::move(value.error));
            } else if constexpr (std::is_same_v<A, M::FailActiveRowStreamAndCompleteFailedQuery>) {
                endRowStream(std::move(value.error));
                continueAfterCompletedRequest(context);
            } else if constexpr (std::is_same_v<A, M::CancelActiveRowStream>) {
                // When the consumer itself cancelled, cancelRows() has already cleared rowStream_
                // and this call does nothing. The promise is optional, as not every cancellation
                // has someone waiting for it.
                endRowStream(TDSSQLError(TDSSQLError::Code::requestCancelled));
                if (value.promise)
                    value.promise->succeed();
                continueAfterCompletedRequest(context);
            } else if constexpr (std::is_same_v<A, M::CompleteFailedQuery>) {
                continueAfterCompletedRequest(context);
            } else if constexpr (std::is_same_v<A, M::Read>) {
                context.read();
            } else if constexpr (std::is_same_v<A, M::Wait>) {
            } else if constexpr (std::is_same_v<A, M::SendAttention>) {
                log(TDSChannelLog::Level::debug, "Sending TDS attention packet.");
                encoder_->attention();
                writeMessage(context);
                // The acknowledgement must be read even when a paused row consumer holds the socket.
                if (auto* request = state_.activeRequest())
                    run(state_.apply(request->rowStreamConsumerGone()), context);
            } else {
                // The set-up and login actions are run by run() itself.
                static_assert(std::is_same_v<A, M::CloseConnectionAndCleanup> || std::is_same_v<A, M::StartTLS> ||
                                  std::is_same_v<A, M::FireAuthenticationChallenge> ||
                                  std::is_same_v<A, M::Authenticated> || std::is_same_v<A, M::StartupComplete> ||
                                  std::is_same_v<A, M::FireChannelInactive> ||
                                  std::is_same_v<A, M::SendPreloginRequest> || std::is_same_v<A, M::SendLoginRequest>,
                              "every connection action needs a branch");
            }
        },
        action);
}

// Takes what the encoder returned: no failure means a complete message is waiting to be written.
// On a failure the request is taken back from the machine, its promise fails with the encoding
// error, and the next task gets its turn, so one bad parameter does not cost the connection.
void TDSChannelHandler::writeEncoded(std::optional<TDSEncodingError> failure, ChannelHandlerContext& context) {
    if (!failure) {
        writeMessage(context);
        return;
    }
    // Nothing of the message went out, so the session is as it was: only this request fails.
    if (auto task = state_.requestNotSent()) {
        const ChannelError error = RaisedError{std::make_exception_ptr(TDSRequestEncodingError(failure->description))};
        // Each kind of task has its own promise type, but all of them accept the same
        // ChannelError, so one generic lambda serves them all.
        std::visit([&](const auto& value) { value.promise.fail(error); }, task->value());
        continueAfterCompletedRequest(context);
        return;
    }
    // With no task to take back, there is no single caller to report to, so the connection as a
    // whole fails.
    failConnection(std::make_shared<detail::FixedTextError>(failure->description), context);
}

// Opens the live stream for a request whose rows are about to arrive. The RowsSource is created
// once and shared by all later streams, which is why requestRows() and cancelRows() have to check
// which stream is calling.
void TDSChannelHandler::createRowStream(ConnectionStateMachine::SucceedRowStream& action) {
    if (!rowsSource_)
        rowsSource_ = std::make_shared<RowsSource>(*this);
    TDSRowStream::DebugLog debugLog;
    if (log_.admits(TDSChannelLog::Level::debug)) {
        // A copy of the log: the stream can outlive this handler (its reader may finish a stream after
        // the connection is gone).
        debugLog = [log = log_](const std::string& line) {
            log.write(TDSChannelLog::Level::debug, "TDS row stream", TDSChannelLog::Metadata{{"tds.debug", line}});
        };
    }
    // Read before the columns are moved into the stream, because the log line further down still
    // needs the number.
    const std::size_t columnCount = action.columns.size();
    rowStream_ =
        TDSRowStream::makeLive(action.promise.eventLoop(), rowsSource_, std::move(debugLog), std::move(action.columns));
    // Cleared first, so that without an active request an error cannot be given the query of an
    // earlier stream.
    rowStreamQuery_.reset();
    if (auto* request = state_.activeRequest())
        rowStreamQuery_ = request->context().query();
    log(TDSChannelLog::Level::debug, "TDS row stream", [&] {
        return TDSChannelLog::Metadata{{"tds.debug", "created live row stream columns=" + std::to_string(columnCount)}};
    });
    // Comes after rowStream_ is set, since a consumer may ask for rows as soon as the promise
    // succeeds, and requestRows() ignores a stream that is not the current one.
    action.promise.succeed(rowStream_);
}

// Rows that arrive when no stream is live, for instance after cancelRows() cleared it, are
// dropped.
void TDSChannelHandler::deliverRows(std::vector<TDSRow> rows) {
    if (rowStream_ && !rows.empty())
        rowStream_->deliverRows(std::move(rows));
}

void TDSChannelHandler::endRowStream(std::optional<TDSSQLError> error) {
    // The member is emptied before the stream is completed, so a call coming back from complete()
    // finds no live stream, and a second end does nothing. The local pointer keeps the stream
    // alive until then.
    auto stream = std::exchange(rowStream_, nullptr);
    if (!stream)
        return;
    // An error that already names its query keeps it; otherwise it gets the query saved when the
    // stream was created.
    if (error && !error->query())
        error->setQuery(rowStreamQuery_);
    stream->complete(std::move(error));
}

void TDSChannelHandler::requestRows(TDSRowStream& stream) {
    // Streams are compared by address: a consumer still holding an earlier stream must not release
    // reads for the request that runs now.
    if (!handlerContext_ || rowStream_.get() != &stream)
        return;
    run(state_.rowStreamDemand(), *handlerContext_);
}

void TDSChannelHandler::cancelRows(TDSRowStream& stream) {
    if (!handlerContext_ || rowStream_.get() != &stream)
        return;
    // The stream tells its own consumer; the request is cancelled with one attention, and running it
    // releases a read held for the consumer.
    rowStream_.reset();
    run(state_.rowStreamCancelled(), *handlerContext_);
}

// Callers hear of the failure first: tasks fail, then the row stream ends, then the error goes up
// the pipeline. The channel is closed or reported inactive last, so anything that reacts to that
// finds the promises already settled.
void TDSChannelHandler::runCleanUp(const ConnectionStateMachine::CleanUpContext& cleanUp,
                                   ChannelHandlerContext& context) {
    for (const auto& task : cleanUp.tasks)
        task.fail(cleanUp.error);
    if (cleanUp.rowStreamError)
        endRowStream(*cleanUp.rowStreamError);
    context.fireErrorCaught(cleanUp.error);
    if (cleanUp.read)
        context.read();
    // On this path nothing is closed here, so the close promise is succeeded by hand once the
    // event has gone out. On the other path it travels with the close call, which completes it.
    if (cleanUp.action == ConnectionStateMachine::CleanUpContext::Action::fireChannelInactive) {
        context.fireChannelInactive();
        if (cleanUp.closePromise)
            cleanUp.closePromise->succeed();
    } else {
        context.close(cleanUp.closePromise);
    }
}

// Finishes the login in one of two ways. With startup SQL configured and no routing received, the
// SQL is started and StartupDone waits for the StartupComplete action. Otherwise the event is
// fired right away; a routing change during the login leads here even when startup SQL is set, so
// it is not run on a server the client is told to leave.
void TDSChannelHandler::runAuthenticated(const ConnectionStateMachine::Authenticated& authenticated,
                                         ChannelHandlerContext& context) {
    if (authenticated.removeTLS)
        removeTLS(context);
    if (!loginRoutingReceived_ && configuration_.startupSQL) {
        // Outside loggedIn the machine answers wait and nothing is sent.
        run(state_.startInitialSQL(*configuration_.startupSQL, authenticated.loginAck), context);
        return;
    }
    // Cleared once used, so the note holds for one login only.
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

// Either starts the next task or announces that the connection is idle. If two RPCs are waiting
// and the first cannot be encoded, writeEncoded() fails its promise and comes back here, the
// second is sent, and no ReadyForQuery is fired in between. The event therefore means that the
// machine had nothing left to start.
void TDSChannelHandler::continueAfterCompletedRequest(ChannelHandlerContext& context) {
    auto next = state_.startNextTask();
    if (std::holds_alternative<ConnectionStateMachine::Wait>(next)) {
        context.fireUserInboundEventTriggered(TDSSQLEvent{TDSSQLEvent::ReadyForQuery{}});
        return;
    }
    run(std::move(next), context);
}

void TDSChannelHandler::startTLS(ChannelHandlerContext& context) {
    using Mode = TDSChannelHandlerConfiguration::TLS::Mode;
    // A connection that cannot set up TLS cannot go on: it fails and closes like any other, so neither
    // side is left waiting on a handshake that never starts.
    const auto& tls = configuration_.tls;
    // A mode of prefer or require without a context ends here too, since there is nothing to make
    // the TLS handler from.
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
    // Being first puts the PRELOGIN framing handler next to the socket, with the TLS handler right
    // after it: incoming handshake bytes lose their packet framing before TLS sees them, and
    // outgoing ones gain it after TLS has produced them. Both sit ahead of the decoder, which
    // reads decrypted data.
    pipeline.addFirst(preloginTLSHandler_);
    if (!pipeline.addAfter(*preloginTLSHandler_, sslHandler_))
        failConnection(std::make_shared<PipelineInsertionError>(), context);
}

// Can be called repeatedly, because each pointer is cleared once its handler is removed. If
// sendLogin() has already taken TLS out, a later authenticated action that asks for the same finds
// nothing left to do.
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
    // Has to come before removeTLS(): the login, with its credentials, passes through the TLS
    // handler only while that handler is still in the pipeline.
    writeMessage(context);
    // Under TLS for the login only, the connection leaves TLS as soon as LOGIN7 is on its way: the
    // server answers in the clear.
    if (state_.removeTLSAfterLogin())
        removeTLS(context);
}

void TDSChannelHandler::sendAuthenticationToken(const TDSAuthenticationToken& token, WritePromise promise,
                                                ChannelHandlerContext& context) {
    if (const auto* federated = std::get_if<TDSAuthenticationTokenCase::Federated>(&token)) {
        // Checked before the machine is told of a token, so a nonce of the wrong length fails only
        // the promise, and the machine goes on waiting as before. Reading the size in the error
        // relies on hasValidNonce() being true when there is no nonce.
        if (!federated->hasValidNonce()) {
            if (promise) {
                promise->fail(connectionError(
                    std::make_shared<InvalidFederatedAuthenticationNonceLength>(federated->nonce->size())));
            }
            return;
        }
        // The machine is told before the token is written, so it has already moved on by the time
        // the server can answer.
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

// A task becomes the machine's, and the action that comes back is run at once. The write promise
// has succeeded by then, even if the task has to wait in the queue or fails later. Any other
// message passes through with its promise untouched.
void TDSChannelHandler::write(ChannelHandlerContext& context, OutboundMessage message, WritePromise promise) {
    auto* task = std::get_if<TDSTask>(&message);
    if (!task) {
        context.write(std::move(message), std::move(promise));
        return;
    }
    // The write's promise only says the task was taken; the task's own promise carries its outcome.
    if (promise)
        promise->succeed();
    run(state_.enqueue(std::move(*task)), context);
}

void TDSChannelHandler::read(ChannelHandlerContext& context) {
    // Only the machine's `read` reaches the socket: a row consumer that wants nothing holds it back.
    run(state_.readEventCaught(), context);
}

void TDSChannelHandler::close(ChannelHandlerContext& context, WritePromise promise) {
    // The machine goes first, so that open work is settled by its clean-up before the caller's
    // close is passed on.
    auto action = state_.close();
    run(std::move(action), context);
    // The clean-up closes the channel itself; the caller's close completes with that close.
    if (promise)
        context.close(std::move(promise));
}

void TDSChannelHandler::triggerUserOutboundEvent(ChannelHandlerContext& context, OutboundEvent event,
                                                 WritePromise promise) {
    // The caller's answer to an authentication challenge comes in as an event, not as a task,
    // because it belongs to the login and must not wait behind queued requests.
    if (auto* token = std::get_if<TDSAuthenticationToken>(&event)) {
        sendAuthenticationToken(*token, std::move(promise), context);
        return;
    }
    if (auto* sqlEvent = std::get_if<TDSSQLEvent>(&event);
        sqlEvent && std::holds_alternative<TDSSQLEvent::ResetConnectionOnNextRequest>(sqlEvent->value)) {
        // Only sets a mark on the encoder and writes nothing, so the promise says that the reset
        // was noted, not that the server has done it. The server's confirmation comes later as an
        // ENVCHANGE, which handleEnvChange() reports as a ResetConnection event.
        encoder_->resetConnectionOnNextRequest = true;
        if (promise)
            promise->succeed();
        return;
    }
    context.triggerUserOutboundEvent(std::move(event), std::move(promise));
}

} // namespace zezuzu
