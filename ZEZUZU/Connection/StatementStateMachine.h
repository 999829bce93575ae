#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZEZUZU/Connection/RowStreamStateMachine.h"
#include "ZEZUZU/Connection/TDSRequestContext.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Results/TDSAlternateResultSet.h"
#include "ZEZUZU/Results/TDSColumn.h"
#include "ZEZUZU/Results/TDSOffset.h"
#include "ZEZUZU/Results/TDSOutputParameter.h"
#include "ZEZUZU/Results/TDSQueryResult.h"
#include "ZEZUZU/Results/TDSResultSet.h"
#include "ZEZUZU/Results/TDSRow.h"
#include "ZEZUZU/Session/TDSSQLError.h"

namespace zezuzu {

// Follows the server's answer to one request, from the first token after it was sent to its final
// DONE: gathers result sets, records the first error, and answers every token with the one action
// the connection carries out. No I/O; used on the connection's event loop only.
class StatementStateMachine {
public:
    enum class DoneTokenKind { done, doneProc, doneInProc };

    struct ForwardRows {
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
    // The request has ended and its task has already been failed.
    struct CompleteFailedQuery {};
    // A final DONE reported an error while a stream was live: fail the stream with the error, and the
    // request has ended (its caller already holds the stream, so its promise is not touched).
    struct ForwardStreamErrorAndCompleteFailedQuery {
        TDSSQLError error;
    };

    using Action = std::variant<ForwardRows, SucceedRowStream, ForwardStreamError, SucceedQuery, SucceedTask,
                                CompleteRowStreamQuery, CompleteRowStreamQueryWithRows, Wait, Read, CompleteFailedQuery,
                                ForwardStreamErrorAndCompleteFailedQuery>;

    static const char* describe(DoneTokenKind kind);
    static TDSColumn column(std::uint32_t userType, std::uint16_t flags,
                            const TDSBackendMessage::ColMetadata::TypeInfo& typeInfo, std::string name);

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

    // The live row stream's events, passed on by the connection. Without a live row-stream machine a
    // read passes and the other two have nothing to do.
    // The socket read has ended: ForwardRows with the rows of that read, or Wait.
    Action channelReadComplete();
    // The channel wants to read again: Read, or Wait while the stream's consumer wants no rows.
    Action read();
    // The stream's consumer wants rows: Read when a read was held for it, else Wait.
    Action demandMoreRows();
    // The live stream's consumer stopped or threw and the request is being cancelled: nothing asks
    // for rows any more, so a held read is released (Read) and later reads pass.
    Action rowStreamConsumerGone();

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
    // The column list shared by the rows gathered since the columns last changed; every change of
    // activeColumns_ drops it, so rows never compare the columns.
    std::shared_ptr<const std::vector<TDSColumn>> activeRowsColumns_;
    // The same list as the rows are given it, with a reference count of its own for each run of rows.
    std::shared_ptr<const std::vector<TDSColumn>> columnsHandle_;
    std::size_t rowsOnColumnsHandle_ = 0;
    static constexpr std::size_t rowsPerColumnsHandle = 64;
    bool activeRowStreamStarted_ = false;
    // The row-stream promise was fulfilled; a later result set gets no stream of its own, and its rows
    // are dropped, so it never holds up reading the rest of the answer.
    bool rowStreamHandedOut_ = false;
    // The stream's own result set has ended; the stream stays open for the request's outcome.
    bool rowStreamSetEnded_ = false;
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
