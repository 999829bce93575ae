#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZEZUZU/Connection/TDSRequestContext.h"
#include "ZEZUZU/Connection/TDSSQLError.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Results/TDSAlternateResultSet.h"
#include "ZEZUZU/Results/TDSColumn.h"
#include "ZEZUZU/Results/TDSOffset.h"
#include "ZEZUZU/Results/TDSOutputParameter.h"
#include "ZEZUZU/Results/TDSQueryResult.h"
#include "ZEZUZU/Results/TDSResultSet.h"
#include "ZEZUZU/Results/TDSRow.h"

namespace zezuzu {

// Back-pressure state of a live row stream. Interim: holds the rows not yet handed to the stream and
// whether the stream failed; the reading decisions join it with the row stream itself.
class RowStreamStateMachine {
public:
    void receivedRow(TDSRow row);
    std::vector<TDSRow> takeBufferedRows();
    // Drops the buffered rows; later rows are dropped too.
    void fail();
    bool failed() const { return failed_; }

private:
    std::vector<TDSRow> buffered_;
    bool failed_ = false;
};

// Follows the server's answer to one request, from the first token after it was sent to its final
// DONE: gathers result sets, records the first error, and answers every token with the one action
// the connection carries out. No I/O; used on the connection's event loop only.
class StatementStateMachine {
public:
    enum class DoneTokenKind { done, doneProc, doneInProc };

    struct ForwardRows {
        std::vector<TDSRow> rows;
    };
    struct ForwardRowsAndComplete {
        std::vector<TDSRow> rows;
    };
    // Create a live row stream for these columns and fulfil the promise with it.
    struct SucceedRowStream {
        TDSTask::RowStreamPromise promise;
        std::vector<TDSColumn> columns;
    };
    struct ForwardStreamError {
        TDSSQLError error;
    };
    // Fulfil the promise; the request has ended.
    struct SucceedQuery {
        TDSTask::QueryResultPromise promise;
        TDSQueryResult result;
    };
    // Fulfil the promise; the request has ended.
    struct SucceedTask {
        TDSTask::VoidPromise promise;
    };
    // The request has ended. With a promise (no stream was handed out): fulfil it with a finished,
    // empty stream; without, complete the live stream.
    struct CompleteRowStreamQuery {
        std::optional<TDSTask::RowStreamPromise> promise;
    };
    // The request has ended. With a promise: fulfil it with a finished stream of these rows; without,
    // hand the rows to the live stream, then complete it.
    struct CompleteRowStreamQueryWithRows {
        std::vector<TDSRow> rows;
        std::optional<TDSTask::RowStreamPromise> promise;
    };
    struct Wait {};
    struct Read {};
    struct ForwardStreamComplete {};
    // The request has ended and its task has already been failed.
    struct CompleteFailedQuery {};
    // A final DONE reported an error while a stream was live: fail the stream with the error, and the
    // request has ended (its caller already holds the stream, so its promise is not touched).
    struct ForwardStreamErrorAndCompleteFailedQuery {
        TDSSQLError error;
    };

    using Action = std::variant<ForwardRows, ForwardRowsAndComplete, SucceedRowStream, ForwardStreamError,
                                SucceedQuery, SucceedTask, CompleteRowStreamQuery, CompleteRowStreamQueryWithRows,
                                Wait, Read, ForwardStreamComplete, CompleteFailedQuery,
                                ForwardStreamErrorAndCompleteFailedQuery>;

    static const char* describe(DoneTokenKind kind);
    static TDSColumn column(std::uint32_t userType, std::uint16_t flags, const TDSBackendMessage::ColMetadata::TypeInfo& typeInfo,
                            std::string name);

    explicit StatementStateMachine(std::shared_ptr<const TDSRequestContext> context,
                                   std::function<void(const std::string&)> debugLog = {});

    Action colMetadataReceived(const TDSBackendMessage::ColMetadata& token);
    Action colInfoReceived(const TDSBackendMessage::ColInfo& token);
    Action dataClassificationReceived(const TDSBackendMessage::DataClassification& token);
    Action altMetadataReceived(const TDSBackendMessage::AltMetadata& token);
    Action altRowReceived(const TDSBackendMessage::AltRow& token);
    Action rowReceived(const TDSBackendMessage::Row& token);
    Action returnValueReceived(const TDSBackendMessage::ReturnValue& token);
    Action errorReceived(TDSSQLError error);
    Action doneReceived(const TDSBackendMessage::Done& token, DoneTokenKind kind);
    // The request is abandoned (an acknowledged attention); the machine is dropped afterwards.
    Action errorHappened(const TDSSQLError& error);

    // The channel's read-complete event, its request to read, and the consumer's demand for rows,
    // for the row stream of this request: rows to hand over (ForwardRows), Read or Wait.
    Action channelReadComplete();
    Action read();
    Action demandMoreRows();

    // Written by the connection while the request is active.
    void setTableNames(std::vector<std::string> names) { activeTableNames_ = std::move(names); }
    void appendOffset(TDSOffset offset) { activeOffsets_.push_back(offset); }
    void setReturnStatus(std::int32_t status) { activeReturnStatus_ = status; }
    // 1-based column numbers; numbers out of range are skipped.
    void markOrderBy(const std::vector<std::uint16_t>& columnNumbers);

    const TDSRequestContext& context() const { return *context_; }
    const std::vector<TDSColumn>& activeColumns() const { return activeColumns_; }
    const std::optional<TDSSQLError>& activeError() const { return activeError_; }
    bool activeRowStreamStarted() const { return activeRowStreamStarted_; }

private:
    void debug(const std::string& line) const;
    void closeResultSet(const TDSBackendMessage::Done& token);
    TDSQueryResult queryResult() const;
    void reset();

    std::shared_ptr<const TDSRequestContext> context_;
    std::vector<TDSColumn> activeColumns_;
    std::vector<TDSRow> activeRows_;
    // The column list shared by the rows gathered since the columns last changed.
    std::shared_ptr<const std::vector<TDSColumn>> activeRowsColumns_;
    bool activeRowStreamStarted_ = false;
    // The row-stream promise was fulfilled; a later result set gets no stream of its own, and its rows
    // are dropped, so it never holds up reading the rest of the answer.
    bool rowStreamHandedOut_ = false;
    std::optional<RowStreamStateMachine> rowStreamStateMachine_;
    std::vector<TDSResultSet> activeResultSets_;
    std::vector<TDSOffset> activeOffsets_;
    std::vector<TDSAlternateResultSet> activeAlternateResultSets_;
    std::optional<std::int32_t> activeReturnStatus_;
    std::vector<TDSOutputParameter> activeOutputParameters_;
    std::vector<std::string> activeTableNames_;
    std::optional<TDSSQLError> activeError_;
    bool activeTaskFailed_ = false;
    std::function<void(const std::string&)> debugLog_;
};

} // namespace zezuzu
