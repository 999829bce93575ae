/*
 * Carries a connection from prelogin through optional TLS and login to running one request at a
 * time. Each event method checks state_, may change it, and returns a single action. Login events
 * go to authenticationStateMachine_, created in connected() and dropped when login succeeds.
 * Request events go to activeRequest_, whose answers apply() turns into connection actions. Tasks
 * enter at enqueue() and start at once when the connection is idle, else wait in taskQueue_ until
 * the caller asks startNextTask(). Failures and closes meet in errorHappened(), which moves all
 * outstanding work into one clean-up context.
 */
#include "ZEZUZU/Connection/ConnectionStateMachine.h"

#include <memory>
#include <type_traits>
#include <utility>

#include "ZEZUZU/Session/ConnectionErrors.h"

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
    // Reached only by a value outside the enumerators, which counts as not asking for TLS.
    return false;
}

// Puts a specific cause under the general connectionError code, so callers can match on the code
// and still reach the cause.
TDSSQLError connectionError(std::shared_ptr<const std::exception> underlying) {
    TDSSQLError error(TDSSQLError::Code::connectionError);
    error.setUnderlying(std::move(underlying));
    return error;
}

} // namespace

// While the startup batch runs, state_ holds SentInitialSQL instead of a Phase, so this is false
// for every phase. Guards built on it therefore treat that time as neither logged in nor running a
// request, and enqueue() queues new tasks.
bool ConnectionStateMachine::isIn(Phase phase) const {
    const auto* current = std::get_if<Phase>(&state_);
    return current && *current == phase;
}

// Both events that report an active channel may arrive. The second finds sentPrelogin and gets
// Wait, so the prelogin request goes out once.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::connected() {
    if (!isIn(Phase::initialized)) {
        return Wait{};
    }
    state_ = Phase::sentPrelogin;
    authenticationStateMachine_.emplace();
    authenticationStateMachine_->preloginSent();
    return SendPreloginRequest{};
}

// Compares what the two sides want as plain yes or no. A client encryptOn with a server encryptReq
// starts TLS, and encryptNotSup with encryptOff goes straight to login in the clear. A client
// encryptOn with no server value, or encryptNotSup with encryptReq, differs and fails the
// connection.
ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::preloginResponseReceived(std::optional<PreloginEncryption> server, PreloginEncryption client) {
    // Both machines must still be waiting for the prelogin answer, so a repeated answer cannot
    // restart the negotiation or send a second login.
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
    // The login request is not sent yet: it waits for tlsEstablished(), so that it travels
    // encrypted. The false in StartTLS keeps TLS in place after login.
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

// The phase is tested first, so the authentication machine hears of the handshake only while one
// is expected. Its own refusal also gives Wait, and the phase then stays as it was.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::tlsEstablished() {
    if (!isIn(Phase::sentTLSNegotiation) || !authenticationStateMachine_ ||
        !authenticationStateMachine_->tlsEstablished()) {
        return Wait{};
    }
    state_ = Phase::sentLoginWithCompleteAuth;
    return SendLoginRequest{};
}

// Only hands the acknowledgement on. It does not finish the login, which ends in finishLogin()
// once the login response is complete.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::loginAckReceived(const LoginAck& loginAck) {
    if (isIn(Phase::sentLoginWithCompleteAuth) && authenticationStateMachine_) {
        authenticationStateMachine_->loginAckReceived(loginAck);
    }
    return Wait{};
}

// Has no phase test: the authentication machine exists only from connected() until login succeeds,
// and without it the token is ignored.
ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::featureExtAckReceived(const std::vector<TDSBackendMessage::FeatureExtAck::Option>& options,
                                              const std::set<std::uint8_t>& requestedFeatures) {
    if (authenticationStateMachine_) {
        authenticationStateMachine_->featureExtAckReceived(options, requestedFeatures);
    }
    return Wait{};
}

// A challenge that the authentication machine does not accept, or that comes after login, is
// dropped rather than treated as an error.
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

// Routes a server error by what is running. The startup batch only collects it, login keeps it if
// the authentication machine takes it, a running request gets it with its query text attached, and
// otherwise the connection fails. The order matters, since an error taken by an earlier step must
// not reach errorHappened() as well.
ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::errorReceived(const TDSBackendMessage::InfoError& token) {
    if (isIn(Phase::closing) || isIn(Phase::closed)) {
        return Wait{};
    }
    // The first error becomes activeError_ and later ones are appended to it, so a batch that
    // reports three errors fails once with all three. The failure itself waits for the final DONE
    // in initialSQLDone().
    if (std::holds_alternative<SentInitialSQL>(state_)) {
        if (activeError_) {
            activeError_->appendServerError(token);
        } else {
            activeError_ = TDSSQLError::server(token);
        }
        return Wait{};
    }
    TDSSQLError error = TDSSQLError::server(token);
    // During login the error waits for the end of the login response; during a request it belongs to
    // the request; anywhere else it ends the connection at once.
    if (isIn(Phase::sentLoginWithCompleteAuth) && authenticationStateMachine_ &&
        authenticationStateMachine_->errorReceived(error)) {
        return Wait{};
    }
    if (activeRequest_) {
        error.setQuery(activeRequest_->context().query());
        return apply(activeRequest_->errorReceived(std::move(error)));
    }
    if (authenticationStateMachine_) {
        authenticationStateMachine_->errorReceived(error);
    }
    return errorHappened(std::move(error));
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::doneReceived(const TDSBackendMessage::Done& done,
                                                                              DoneTokenKind kind) {
    // A batch of two statements can send a DONE with the more bit and then one without it. Only
    // the second ends the startup batch, and other token kinds never do.
    if (const auto* initialSQL = std::get_if<SentInitialSQL>(&state_)) {
        if (kind != DoneTokenKind::done || done.status.contains(TDSBackendMessage::Done::Status::more)) {
            return Wait{};
        }
        return initialSQLDone(done, *initialSQL);
    }
    // A login response may also be reported through loginResponseComplete(). Once the first report
    // has succeeded the phase is loggedIn, so the other one gets Wait and login completes once.
    if (isIn(Phase::sentLoginWithCompleteAuth) && kind == DoneTokenKind::done) {
        return loginResponseComplete();
    }
    if (isIn(Phase::sentClientRequest) && activeRequest_) {
        return apply(activeRequest_->doneReceived(done, kind));
    }
    // DONE tokens are no longer given to activeRequest_ here, so a late one from the cancelled
    // request cannot complete it as a success or return the connection to loggedIn before the
    // acknowledgement.
    if (isIn(Phase::sentAttention)) {
        const bool hasAttention = done.status.contains(TDSBackendMessage::Done::Status::attention);
        debug(std::string("DONE token while waiting for attention ack kind=") + StatementStateMachine::describe(kind) +
              " statusRaw=" + std::to_string(done.status.rawValue) + " rowCount=" + std::to_string(done.rowCount) +
              " hasAttention=" + (hasAttention ? "true" : "false"));
        // The answers of the cancelled request end before the server's acknowledgement, a DONE with ATTN.
        if (kind == DoneTokenKind::done && hasAttention) {
            return attentionAcknowledged();
        }
    }
    return Wait{};
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::loginResponseComplete() {
    if (!isIn(Phase::sentLoginWithCompleteAuth) || !authenticationStateMachine_) {
        return Wait{};
    }
    return finishLogin(authenticationStateMachine_->loginResponseComplete());
}

// An outcome that is neither failure nor success means the login is still going on, so nothing
// changes and the next server message is awaited.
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
    // The outcome is held by value, so its acknowledgement outlives the authentication machine
    // dropped here. From now on late login tokens find no machine and are ignored.
    authenticationStateMachine_.reset();
    return Authenticated{std::move(succeeded->loginAck), succeeded->removeTLS};
}

// The acknowledgement is kept in the state so that StartupComplete can return it when the batch
// ends. Collected errors are cleared first, so an old one cannot fail this batch.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::startInitialSQL(std::string sql,
                                                                                 const LoginAck& loginAck) {
    if (!isIn(Phase::loggedIn)) {
        return Wait{};
    }
    state_ = SentInitialSQL{loginAck, false};
    clearActiveResult();
    return SendSQLBatch{std::move(sql)};
}

// The batch fails on an error bit in the DONE or on any collected server error, even when the DONE
// itself looks clean. Collected errors are preferred because they say more than the generic text
// used when only the bit is set.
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
    // The parameter refers into state_, so its values must be copied out before the next
    // assignment destroys them.
    StartupComplete complete{state.loginAck, state.removeTLS};
    state_ = Phase::loggedIn;
    clearActiveResult();
    return complete;
}

// Calling an empty std::function throws, hence the test.
void ConnectionStateMachine::debug(const std::string& line) const {
    if (debugLog_) {
        debugLog_(line);
    }
}

// On a closing or closed connection the task and its write promise fail at once, since nothing
// would ever run the task. An idle connection starts it without queueing. An attention sent during
// a request skips the queue, as it must overtake the work it cancels, and queued tasks stay
// untouched.
ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::enqueue(TDSTask task, std::optional<TDSTask::VoidPromise> writePromise) {
    if (isIn(Phase::closing) || isIn(Phase::closed)) {
        const TDSSQLError error = connectionError(std::make_shared<ChannelClosedError>());
        task.fail(error);
        if (writePromise) {
            writePromise->fail(error);
        }
        return Wait{};
    }
    if (isIn(Phase::loggedIn)) {
        return startTask(std::move(task));
    }
    // An attention that arrives during set-up matches neither phase below and is queued like other
    // work. When its turn comes nothing runs, so startTask() completes it without sending
    // anything.
    if (const auto* attention = task.as<TDSTask::Attention>()) {
        if (isIn(Phase::sentClientRequest)) {
            // The phase changes with the promise, so a further cancellation joins this one instead
            // of sending again.
            attentionPromise_ = attention->promise;
            state_ = Phase::sentAttention;
            return SendAttention{};
        }
        if (isIn(Phase::sentAttention)) {
            // One ATTENTION is outstanding and the server acknowledges only once: this cancellation
            // joins it and ends as it does, without a second ATTENTION on the wire.
            if (attentionPromise_) {
                attentionPromise_->future().whenComplete(
                    [joined = attention->promise](const Outcome<void>& outcome) { joined.complete(outcome); });
            } else {
                // The attention was sent for a row consumer that gave up; this caller waits for its
                // acknowledgement.
                attentionPromise_ = attention->promise;
            }
            return Wait{};
        }
    }
    // Set-up, a running request, or an outstanding attention: the task waits its turn. Work written
    // while an attention is outstanding runs once the server has acknowledged it.
    taskQueue_.push_back(std::move(task));
    return Wait{};
}

// Takes the oldest task, so work runs in the order it was written. The phase test makes an extra
// call harmless: while a request runs the queue is left alone.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::startNextTask() {
    if (!isIn(Phase::loggedIn) || taskQueue_.empty()) {
        return Wait{};
    }
    TDSTask task = std::move(taskQueue_.front());
    taskQueue_.pop_front();
    return startTask(std::move(task));
}

std::optional<TDSTask> ConnectionStateMachine::requestNotSent() {
    if (!isIn(Phase::sentClientRequest) || !activeTask_) {
        return std::nullopt;
    }
    // The exchange also empties activeTask_. A plain move would leave the optional engaged with a
    // moved-from task, which later code would take for a running one.
    std::optional<TDSTask> task = std::exchange(activeTask_, std::nullopt);
    // The request is dropped without being told of any failure, because the caller fails the
    // returned task itself.
    activeRequest_.reset();
    clearActiveResult();
    state_ = Phase::loggedIn;
    return task;
}

// Called only when the connection is logged in. It marks the connection busy before returning the
// send action, so a task written from then on is queued.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::startTask(TDSTask task) {
    if (const auto* attention = task.as<TDSTask::Attention>()) {
        // Nothing runs, so nothing is cancelled and nothing is sent.
        activeTask_.reset();
        state_ = Phase::loggedIn;
        return SucceedCancel{attention->promise};
    }
    state_ = Phase::sentClientRequest;
    clearActiveResult();
    // The context is built from the task before the move on the next line empties it.
    auto context = std::make_shared<const TDSRequestContext>(task);
    activeTask_ = std::move(task);
    activeRequest_.emplace(context, debugLog_);
    if (debugLog_) {
        debugLog_("starting task=" + activeTask_->caseName());
    }
    return std::visit(
        [](const auto& message) -> ConnectionAction {
            using M = std::decay_t<decltype(message)>;
            // A message type without a branch of its own is sent as the batch SELECT 1.
            if constexpr (std::is_same_v<M, TDSRequestContext::SQLBatch>)
                return SendSQLBatch{message.sql};
            else if constexpr (std::is_same_v<M, TDSRequestContext::RPC>)
                return SendRPC{message.rpc};
            else if constexpr (std::is_same_v<M, TDSRequestContext::TransactionManager>)
                return SendTransactionManagerRequest{message.request};
            else if constexpr (std::is_same_v<M, TDSRequestContext::BulkLoad>)
                return SendBulkLoad{message.request};
            else
                return SendSQLBatch{"SELECT 1"};
        },
        context->frontendMessage());
}

// Looks at activeRequest_ rather than the phase, so tokens that still arrive for a request being
// cancelled go to it and do not fail the connection. The three methods that follow do the same.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::tabNameReceived(std::vector<std::string> tableNames) {
    if (!activeRequest_) {
        return checkActiveRequest("TABNAME");
    }
    activeRequest_->setTableNames(std::move(tableNames));
    return Wait{};
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::offsetReceived(TDSOffset offset) {
    if (!activeRequest_) {
        return checkActiveRequest("OFFSET");
    }
    activeRequest_->appendOffset(offset);
    return Wait{};
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::returnStatusReceived(std::int32_t status) {
    if (!activeRequest_) {
        return checkActiveRequest("RETURNSTATUS");
    }
    activeRequest_->setReturnStatus(status);
    return Wait{};
}

ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::returnValueReceived(const TDSBackendMessage::ReturnValue& token) {
    if (!activeRequest_) {
        return checkActiveRequest("RETURNVALUE");
    }
    return apply(activeRequest_->returnValueReceived(token));
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::checkActiveRequest(const std::string& tokenName) {
    // A connection on its way out has already failed; late tokens change nothing.
    if (isIn(Phase::closing) || isIn(Phase::closed)) {
        return Wait{};
    }
    // The error receives a copy of state_ before errorHappened() changes it, so its text names the
    // phase in which the token arrived.
    return errorHappened(connectionError(std::make_shared<UnexpectedTokenWithoutActiveRequest>(tokenName, state_)));
}

// Answers that forward rows, hand out a stream, fail a stream alone, wait or read leave the
// request running. All the others end it through requestEnded() first. The answer is held by this
// call, so its promises and rows survive the reset of the request that produced them.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::apply(StatementStateMachine::Action action) {
    using S = StatementStateMachine;
    const auto requestEnded = [this] {
        activeTask_.reset();
        activeRequest_.reset();
        // An outstanding attention still waits for its acknowledgement, which then finds no request.
        if (isIn(Phase::sentClientRequest)) {
            state_ = Phase::loggedIn;
        }
    };
    return std::visit(
        [&](auto& answer) -> ConnectionAction {
            using A = std::decay_t<decltype(answer)>;
            if constexpr (std::is_same_v<A, S::ForwardRows>) {
                return ForwardRows{std::move(answer.rows)};
            } else if constexpr (std::is_same_v<A, S::SucceedRowStream>) {
                return SucceedRowStream{std::move(answer.promise), std::move(answer.columns)};
            } else if constexpr (std::is_same_v<A, S::ForwardStreamError>) {
                return FailActiveRowStream{std::move(answer.error)};
            } else if constexpr (std::is_same_v<A, S::SucceedQuery>) {
                requestEnded();
                return SucceedQuery{std::move(answer.promise), std::move(answer.result)};
            } else if constexpr (std::is_same_v<A, S::SucceedTask>) {
                requestEnded();
                return SucceedTask{std::move(answer.promise)};
            } else if constexpr (std::is_same_v<A, S::CompleteRowStreamQuery>) {
                requestEnded();
                return CompleteRowStreamQuery{std::move(answer.promise)};
            } else if constexpr (std::is_same_v<A, S::CompleteRowStreamQueryWithRows>) {
                requestEnded();
                // With no rows left this becomes the plain completion, so the handler gets
                // ForwardRowsAndCompleteQuery only with at least one row.
                if (answer.rows.empty()) {
                    return CompleteRowStreamQuery{std::move(answer.promise)};
                }
                return ForwardRowsAndCompleteQuery{std::move(answer.rows), std::move(answer.promise)};
            } else if constexpr (std::is_same_v<A, S::Wait>) {
                return Wait{};
            } else if constexpr (std::is_same_v<A, S::Read>) {
                return Read{};
            } else if constexpr (std::is_same_v<A, S::CompleteFailedQuery>) {
                requestEnded();
                return CompleteFailedQuery{};
            } else {
                static_assert(std::is_same_v<A, S::ForwardStreamErrorAndCompleteFailedQuery>);
                requestEnded();
                return FailActiveRowStreamAndCompleteFailedQuery{std::move(answer.error)};
            }
        },
        action);
}

// Ends the cancelled request and returns the connection to loggedIn. The request fails as
// cancelled; if that answers with a stream error, a live row stream must be failed by the handler.
// Every returned action is one after which the caller asks for the next task.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::attentionAcknowledged() {
    const TDSSQLError cancelled(TDSSQLError::Code::requestCancelled);
    bool streamFailed = false;
    if (activeRequest_) {
        streamFailed =
            std::holds_alternative<StatementStateMachine::ForwardStreamError>(activeRequest_->errorHappened(cancelled));
    } else if (activeTask_) {
        activeTask_->fail(cancelled);
    }
    activeTask_.reset();
    activeRequest_.reset();
    clearActiveResult();
    state_ = Phase::loggedIn;
    // The promise is taken out before it is completed, so the next attention starts with none
    // stored.
    std::optional<TDSTask::VoidPromise> promise = std::exchange(attentionPromise_, std::nullopt);
    if (streamFailed) {
        if (promise) {
            promise->succeed();
        }
        // The cancellation promise was completed just above, so the action carries none and it
        // cannot be completed twice.
        return CancelActiveRowStream{std::nullopt};
    }
    if (promise) {
        return SucceedCancel{std::move(*promise)};
    }
    // The cancelled request ended (its task failed above); the queue must go on.
    return CompleteFailedQuery{};
}

// Matters only to a running request, whose machine decides whether rows gathered so far go on now.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::channelReadComplete() {
    if (!isIn(Phase::sentClientRequest) || !activeRequest_) {
        return Wait{};
    }
    return apply(activeRequest_->channelReadComplete());
}

// During a request its machine decides whether to read, which lets a slow row consumer hold the
// socket back. At other times reading simply goes on.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::readEventCaught() {
    // Waiting for an attention's acknowledgement, reads go on whatever the consumer's pace: the
    // acknowledgement must arrive.
    if (!isIn(Phase::sentClientRequest) || !activeRequest_) {
        return Read{};
    }
    return apply(activeRequest_->read());
}

ConnectionStateMachine::ConnectionAction ConnectionStateMachine::rowStreamDemand() {
    if (!isIn(Phase::sentClientRequest) || !activeRequest_) {
        return Wait{};
    }
    return apply(activeRequest_->demandMoreRows());
}

// Leaves attentionPromise_ empty, as no caller waits for this cancellation. The phase change makes
// a second call return Wait, so one ATTENTION goes out. The request stays until
// attentionAcknowledged() ends it.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::rowStreamCancelled() {
    if (!isIn(Phase::sentClientRequest)) {
        return Wait{};
    }
    state_ = Phase::sentAttention;
    return SendAttention{};
}

// Gathers everything before resetting it: tasks are moved into the context for the handler to
// fail, while an attention promise is failed right here. Whether a row stream had started must be
// read while the request still exists.
ConnectionStateMachine::ConnectionAction
ConnectionStateMachine::errorHappened(TDSSQLError error, std::optional<TDSTask::VoidPromise> closePromise,
                                      std::optional<CleanUpContext::Action> action) {
    std::vector<TDSTask> tasks(std::make_move_iterator(taskQueue_.begin()), std::make_move_iterator(taskQueue_.end()));
    // The moved-from tasks still occupy the queue, so it has to be emptied.
    taskQueue_.clear();
    if (activeTask_) {
        tasks.push_back(std::move(*activeTask_));
    }
    std::optional<TDSSQLError> rowStreamError;
    if (activeRequest_ && activeRequest_->activeRowStreamStarted()) {
        rowStreamError = error;
    }
    activeTask_.reset();
    activeRequest_.reset();
    if (attentionPromise_) {
        attentionPromise_->fail(error);
        attentionPromise_.reset();
    }
    clearActiveResult();
    // Reads the old phase, so this must come before state_ is assigned. A connection already
    // closed passes on inactivity, since there is no channel left to close.
    const CleanUpContext::Action cleanUp = action.value_or(
        isIn(Phase::closed) ? CleanUpContext::Action::fireChannelInactive : CleanUpContext::Action::close);
    // Passing on inactivity means the channel is gone, so the state is closed. Otherwise it is
    // closing until closed() reports the end. For example, close() when logged in gives closing,
    // and the later closed() gives closed and FireChannelInactive.
    state_ = cleanUp == CleanUpContext::Action::fireChannelInactive ? Phase::closed : Phase::closing;
    return CloseConnectionAndCleanup{CleanUpContext{cleanUp, std::move(tasks), std::move(error),
                                                    std::move(rowStreamError), false, std::move(closePromise)}};
}

// A call with a promise goes on even when the connection is closing or closed, so that the promise
// travels in the clean-up context and is not lost.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::close(std::optional<TDSTask::VoidPromise> promise) {
    // Closing again while the first close runs, or after the channel went away, has nothing left to
    // fail or report: a second clean-up would send the error and the inactivity down the pipeline twice.
    if (!promise && (isIn(Phase::closing) || isIn(Phase::closed))) {
        return Wait{};
    }
    return errorHappened(TDSSQLError(TDSSQLError::Code::clientClosedConnection), std::move(promise));
}

// After a close begun here the clean-up was already handed out, so only the inactivity remains to
// be passed on. If the channel drops without one, tasks and inactivity go out together in a single
// clean-up.
ConnectionStateMachine::ConnectionAction ConnectionStateMachine::closed() {
    if (isIn(Phase::closing)) {
        state_ = Phase::closed;
        return FireChannelInactive{};
    }
    // Inactivity follows activity once; nothing is left to do before or after.
    if (isIn(Phase::initialized) || isIn(Phase::closed)) {
        return Wait{};
    }
    return errorHappened(connectionError(std::make_shared<ChannelClosedError>()), std::nullopt,
                         CleanUpContext::Action::fireChannelInactive);
}

std::string ConnectionStateMachine::describe(const State& state) {
    if (const auto* initialSQL = std::get_if<SentInitialSQL>(&state)) {
        const LoginAck& ack = initialSQL->loginAck;
        return "sentInitialSQL(loginAck: LoginAck(interface: " + std::to_string(ack.interface) +
               ", tdsVersion: " + std::to_string(ack.tdsVersion) + ", programName: \"" + ack.programName +
               "\"), removeTLS: " + (initialSQL->removeTLS ? "true" : "false") + ")";
    }
    // State has just two alternatives and the other one returned above, so the Phase is present.
    switch (std::get<Phase>(state)) {
    case Phase::initialized:
        return "initialized";
    case Phase::sentPrelogin:
        return "sentPrelogin";
    case Phase::sentTLSNegotiation:
        return "sentTLSNegotiation";
    case Phase::sentLoginWithCompleteAuth:
        return "sentLoginWithCompleteAuth";
    case Phase::loggedIn:
        return "loggedIn";
    case Phase::sentClientRequest:
        return "sentClientRequest";
    case Phase::sentAttention:
        return "sentAttention";
    case Phase::closing:
        return "closing";
    case Phase::closed:
        return "closed";
    }
    return "closed";
}

// The base class is initialised before the members, so the text is built from both parameters
// before they are moved into the fields.
UnexpectedTokenWithoutActiveRequest::UnexpectedTokenWithoutActiveRequest(std::string tokenName,
                                                                         ConnectionStateMachine::State state)
    : FixedTextError("Unexpected token '" + tokenName + "' while no SQL request is active in state '" +
                     ConnectionStateMachine::describe(state) + "'."),
      tokenName(std::move(tokenName)), state(std::move(state)) {}

} // namespace zezuzu
