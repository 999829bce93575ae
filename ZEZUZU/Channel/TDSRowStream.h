#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZEZUZU/Channel/EventLoop.h"
#include "ZEZUZU/Channel/EventLoopFuture.h"
#include "ZEZUZU/Channel/RowStreamProducer.h"
#include "ZEZUZU/Channel/TDSRowSequence.h"
#include "ZEZUZU/Results/TDSResultSet.h"
#include "ZEZUZU/Results/TDSRow.h"
#include "ZEZUZU/Session/TDSSQLError.h"

namespace zezuzu {

class TDSRowStream;

// Where a live stream's rows come from: the connection's channel handler. Called on the stream's
// event loop; calls for a stream that is no longer the source's current one are to be ignored.
class TDSRowsDataSource {
public:
    virtual ~TDSRowsDataSource() = default;
    // The stream's consumer can take more rows.
    virtual void requestRows(TDSRowStream& stream) = 0;
    // The stream's consumer has given up: cancel the request.
    virtual void cancelRows(TDSRowStream& stream) = 0;
};

// The rows of a running request, handed to its caller as soon as the server has described the
// columns. Rows delivered before a consumer comes are kept for it; then exactly one consumer takes
// them: a row sequence (asyncSequence), a future of all rows (all) or a callback per row (onRow).
// Its state lives on its event loop; the consumer calls may come from any thread. A consumer that
// gives up cancels the request exactly once.
class TDSRowStream final : public detail::RowStreamProducerDelegate, public std::enable_shared_from_this<TDSRowStream> {
    struct Private {};

public:
    using DebugLog = std::function<void(const std::string&)>;
    // Runs on the event loop inside a delivery of rows; must not block. Throwing stops the stream.
    using RowCallback = std::function<void(const TDSRow&)>;

    // A live stream that asks `dataSource` for rows as its consumer takes them; `columns` describe
    // the result set its rows belong to.
    static std::shared_ptr<TDSRowStream> makeLive(EventLoop& eventLoop, std::shared_ptr<TDSRowsDataSource> dataSource,
                                                  DebugLog debugLog = {}, std::vector<TDSColumn> columns = {});
    // A finished stream holding these rows; it never calls a data source. Its columns are those of
    // the first row (none without rows).
    static std::shared_ptr<TDSRowStream> makeFinished(std::vector<TDSRow> rows, EventLoop& eventLoop);
    static std::shared_ptr<TDSRowStream> makeFinished(const TDSResultSet& resultSet, EventLoop& eventLoop);

    TDSRowStream(Private, EventLoop& eventLoop, DebugLog debugLog, std::vector<TDSRow> rows,
                 std::shared_ptr<TDSRowsDataSource> dataSource, std::shared_ptr<const std::vector<TDSColumn>> columns);

    EventLoop& eventLoop() const { return eventLoop_; }
    // The columns of the result set, known before any row: an empty result still has them. None for a
    // request that returned no result set. Fixed at creation, so any thread may read them.
    const std::vector<TDSColumn>& columns() const { return *columns_; }

    // From any thread but another event loop's: blocks until the sequence is made on the stream's loop,
    // except for a finished stream, whose rows are taken at once.
    TDSRowSequence asyncSequence();
    // Every row; reads the answer as fast as it comes, without back-pressure.
    EventLoopFuture<std::vector<TDSRow>> all();
    // Completed once every row went through `callback`; fails with the callback's error, which also
    // cancels a live request.
    EventLoopFuture<void> onRow(RowCallback callback);

    // For the channel handler, on the event loop only.
    void deliverRows(std::vector<TDSRow> rows);
    // Ends the stream: successfully without an error.
    void complete(std::optional<TDSSQLError> error = std::nullopt);

    // From the row sequence's consumer; handed to the event loop in the order they came.
    void produceMore() override;
    void didTerminate() override;

    std::int64_t receivedRows() const { return receivedRows_; }
    std::int64_t yieldedRows() const { return yieldedRows_; }

private:
    struct Streaming {
        std::vector<TDSRow> buffer;
        std::shared_ptr<TDSRowsDataSource> dataSource;
    };
    struct Finished {
        std::vector<TDSRow> buffer;
    };
    struct Failure {
        TDSSQLError error;
    };
    using BufferState = std::variant<Streaming, Finished, Failure>;

    struct WaitingForConsumer {
        BufferState buffer;
    };
    struct WaitingForAll {
        std::vector<TDSRow> rows;
        EventLoopPromise<std::vector<TDSRow>> promise;
        std::shared_ptr<TDSRowsDataSource> dataSource;
    };
    struct IteratingRows {
        RowCallback callback;
        EventLoopPromise<void> promise;
        std::shared_ptr<TDSRowsDataSource> dataSource;
    };
    struct AsyncSequence {
        std::shared_ptr<detail::RowStreamProducer> source;
        std::shared_ptr<TDSRowsDataSource> dataSource;
    };
    // The stream has ended for its consumer; no error means success.
    struct Consumed {
        std::exception_ptr error;
    };
    using DownstreamState = std::variant<WaitingForConsumer, WaitingForAll, IteratingRows, AsyncSequence, Consumed>;

    TDSRowSequence asyncSequenceOnLoop();
    EventLoopFuture<std::vector<TDSRow>> allOnLoop();
    EventLoopFuture<void> onRowOnLoop(RowCallback callback);
    void deliverToCallback(IteratingRows current, std::vector<TDSRow> rows);
    void setState(DownstreamState state);

    void debug(const std::function<std::string()>& line) const;
    std::string describeState() const;
    void requireOnLoop(const char* operation) const;

    EventLoop& eventLoop_;
    DebugLog debugLog_;
    std::shared_ptr<const std::vector<TDSColumn>> columns_;
    DownstreamState downstreamState_;
    std::int64_t receivedRows_ = 0;
    std::int64_t yieldedRows_ = 0;
    // Set while the stream is finished and waits for its consumer: from then on only that one
    // consumer touches the state, so it may take the rows without hopping to the loop.
    std::atomic<bool> finishedForConsumer_ = false;
};

} // namespace zezuzu
