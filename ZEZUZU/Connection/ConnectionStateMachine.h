#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ZEZUZU/Connection/StatementStateMachine.h"
#include "ZEZUZU/Connection/TDSTask.h"
#include "ZEZUZU/Protocol/PreloginEncryption.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Session/AuthenticationStateMachine.h"
#include "ZEZUZU/Session/TDSAuthenticationChallenge.h"
#include "ZEZUZU/Session/TDSSQLError.h"

namespace zezuzu {

// The decision core of one TDS connection. Every event changes the machine and returns the one action
// the channel handler carries out; the machine itself does no I/O, owns no timer and never blocks.
// Used on the connection's event loop only.
class ConnectionStateMachine {
public:
    using LoginAck = TDSBackendMessage::LoginAck;

    using DoneTokenKind = StatementStateMachine::DoneTokenKind;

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

    // The actions, in the handler's terms. Promises travel with the actions that complete them.
    struct CleanUpContext {
        enum class Action { close, fireChannelInactive };
        Action action = Action::close;
        // Every queued task in queue order, then the active one.
        std::vector<TDSTask> tasks;
        // For the tasks and for the pipeline.
        TDSSQLError error;
        // Present when a row stream handed out for the active request must end with it.
        std::optional<TDSSQLError> rowStreamError;
        bool read = false;
        // Completed by the channel close.
        std::optional<TDSTask::VoidPromise> closePromise;
    };
    struct CloseConnection {
        std::optional<TDSTask::VoidPromise> promise;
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
    struct SendRPC {
        TDSRPC rpc;
        friend bool operator==(const SendRPC&, const SendRPC&) = default;
    };
    struct SendTransactionManagerRequest {
        TDSTransactionManagerRequest request;
        friend bool operator==(const SendTransactionManagerRequest&, const SendTransactionManagerRequest&) = default;
    };
    struct SendBulkLoad {
        TDSBulkLoadRequest request;
        friend bool operator==(const SendBulkLoad&, const SendBulkLoad&) = default;
    };
    // Succeed; next task.
    struct SucceedQuery {
        TDSTask::QueryResultPromise promise;
        TDSQueryResult result;
    };
    // Succeed; next task.
    struct SucceedTask {
        TDSTask::VoidPromise promise;
    };
    struct FailTask {
        TDSTask::QueryResultPromise promise;
        TDSSQLError error;
    };
    // Create the live row stream and succeed the promise with it.
    struct SucceedRowStream {
        TDSTask::RowStreamPromise promise;
        std::vector<TDSColumn> columns;
    };
    struct ForwardRows {
        std::vector<TDSRow> rows;
    };
    // Finish the stream, or with a promise hand out a finished one; next task.
    struct ForwardRowsAndCompleteQuery {
        std::vector<TDSRow> rows;
        std::optional<TDSTask::RowStreamPromise> promise;
    };
    struct ForwardRow {
        TDSRow row;
    };
    struct FailActiveRowStream {
        TDSSQLError error;
    };
    // Fail the live stream as cancelled, succeed the promise when there is one; next task.
    struct CancelActiveRowStream {
        std::optional<TDSTask::VoidPromise> promise;
    };
    // Finish the stream, or with a promise hand out an empty one; next task.
    struct CompleteRowStreamQuery {
        std::optional<TDSTask::RowStreamPromise> promise;
    };
    // Succeed the attention's promise; next task.
    struct SucceedCancel {
        TDSTask::VoidPromise promise;
    };
    struct Wait {
        friend bool operator==(const Wait&, const Wait&) = default;
    };
    struct Read {
        friend bool operator==(const Read&, const Read&) = default;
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
    struct SendAttention {
        friend bool operator==(const SendAttention&, const SendAttention&) = default;
    };
    // The request ended and its task was failed already; next task.
    struct CompleteFailedQuery {
        friend bool operator==(const CompleteFailedQuery&, const CompleteFailedQuery&) = default;
    };
    // A final DONE reported an error while the stream was live: fail the stream; the request has
    // ended too (its caller holds the stream, so its promise is not touched); next task.
    struct FailActiveRowStreamAndCompleteFailedQuery {
        TDSSQLError error;
    };
    using ConnectionAction =
        std::variant<CloseConnection, CloseConnectionAndCleanup, StartTLS, FireAuthenticationChallenge, Authenticated,
                     StartupComplete, SendSQLBatch, SendRPC, SendTransactionManagerRequest, SendBulkLoad, SucceedQuery,
                     SucceedTask, FailTask, SucceedRowStream, ForwardRows, ForwardRowsAndCompleteQuery, ForwardRow, FailActiveRowStream, CancelActiveRowStream,
                     CompleteRowStreamQuery, SucceedCancel, Wait, Read, FireChannelInactive, SendPreloginRequest,
                     SendLoginRequest, SendAttention, CompleteFailedQuery,
                     FailActiveRowStreamAndCompleteFailedQuery>;

    explicit ConnectionStateMachine(std::function<void(const std::string&)> debugLog = {})
        : debugLog_(std::move(debugLog)) {}

    const State& state() const { return state_; }
    bool isIn(Phase phase) const;
    const std::optional<AuthenticationStateMachine>& authenticationStateMachine() const {
        return authenticationStateMachine_;
    }
    bool removeTLSAfterLogin() const { return removeTLSAfterLogin_; }
    const std::deque<TDSTask>& taskQueue() const { return taskQueue_; }
    const std::optional<TDSTask>& activeTask() const { return activeTask_; }
    // The handler gives the running request's result tokens (COLMETADATA, ROW, ...) straight to it
    // and passes the answers through apply(). Absent without a running request.
    StatementStateMachine* activeRequest() { return activeRequest_ ? &*activeRequest_ : nullptr; }
    const std::optional<TDSTask::VoidPromise>& attentionPromise() const { return attentionPromise_; }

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

    // A task written into the channel, with the write's own promise.
    ConnectionAction enqueue(TDSTask task, std::optional<TDSTask::VoidPromise> writePromise = std::nullopt);
    // After every action that completes a request: the next queued task, or Wait when there is none.
    ConnectionAction startNextTask();
    // The message of the send action just returned could not be built, so nothing of it went out: the
    // request ends and its task comes back for the caller to fail; the connection stays ready for the
    // next one. Only the handler knows that nothing went out, so it calls this right after the failed
    // build, never later. None when no request runs.
    std::optional<TDSTask> requestNotSent();

    ConnectionAction tabNameReceived(std::vector<std::string> tableNames);
    ConnectionAction offsetReceived(TDSOffset offset);
    ConnectionAction returnStatusReceived(std::int32_t status);
    ConnectionAction returnValueReceived(const TDSBackendMessage::ReturnValue& token);
    // A result token arrived without a running request: the connection fails.
    ConnectionAction checkActiveRequest(const std::string& tokenName);
    // Turns the running request's answer into a connection action, ending the request when it ended.
    ConnectionAction apply(StatementStateMachine::Action action);

    // The channel's read-complete event, its request to read, and the row consumer's demand.
    ConnectionAction channelReadComplete();
    ConnectionAction readEventCaught();
    ConnectionAction rowStreamDemand();
    // The consumer of the running request's row stream gave up: one attention cancels the request.
    ConnectionAction rowStreamCancelled();

    // Fails the connection: every queued and active task, an outstanding attention and a handed-out
    // row stream fail with the error and the channel closes (or its inactivity is passed on). Without
    // an action given, the state decides which.
    ConnectionAction errorHappened(TDSSQLError error, std::optional<TDSTask::VoidPromise> closePromise = std::nullopt,
                                   std::optional<CleanUpContext::Action> action = std::nullopt);
    // The owner closes the connection; nothing waits for a running request.
    ConnectionAction close(std::optional<TDSTask::VoidPromise> promise = std::nullopt);
    // The channel became inactive.
    ConnectionAction closed();

    // The state's case name; sentInitialSQL with its values in parentheses.
    static std::string describe(const State& state);

private:
    ConnectionAction startTask(TDSTask task);
    ConnectionAction attentionAcknowledged();
    void debug(const std::string& line) const;

    ConnectionAction finishLogin(AuthenticationStateMachine::Outcome outcome);
    ConnectionAction initialSQLDone(const TDSBackendMessage::Done& done, const SentInitialSQL& state);

    State state_ = Phase::initialized;
    std::deque<TDSTask> taskQueue_;
    std::optional<AuthenticationStateMachine> authenticationStateMachine_;
    std::optional<TDSTask> activeTask_;
    std::optional<StatementStateMachine> activeRequest_;
    // Server errors collected while the startup batch runs.
    std::optional<TDSSQLError> activeError_;
    bool removeTLSAfterLogin_ = false;
    // The promise of the attention whose ATTENTION message is outstanding; cancellations that come
    // while it is are completed with it.
    std::optional<TDSTask::VoidPromise> attentionPromise_;
    std::function<void(const std::string&)> debugLog_;
};

// A result token that only a running request can take arrived while none runs.
class UnexpectedTokenWithoutActiveRequest : public detail::FixedTextError {
public:
    UnexpectedTokenWithoutActiveRequest(std::string tokenName, ConnectionStateMachine::State state);
    std::string tokenName;
    ConnectionStateMachine::State state;
};

} // namespace zezuzu
