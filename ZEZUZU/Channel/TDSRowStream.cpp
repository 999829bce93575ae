/*
 * Passes the rows of one request to a single consumer, which takes them as an async sequence, as
 * one vector or through a callback. `downstreamState_` holds the stage: rows wait until a consumer
 * comes, `deliverRows` and `complete` then serve the chosen one, and `Consumed` ends it. The state
 * has no lock. Work from other threads is posted to the event loop, apart from taking a finished
 * stream as a sequence, which the consumer does on its own thread.
 */
#include "ZEZUZU/Channel/TDSRowStream.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>

#include "ZEZUZU/Channel/TDSCancellationError.h"

namespace zezuzu {

namespace {

// Ends the process on misuse, so code after a failed state check never runs with the wrong state.
[[noreturn]] void programmingError(const std::string& text) {
    std::fprintf(stderr, "TDSRowStream: %s\n", text.c_str());
    std::abort();
}

// Lines about rows are written for the first few and every thousandth, so millions of rows write few.
bool sampled(std::int64_t count) {
    // The count is a running total taken after a batch, so a batch can step over a mark: going
    // from 998 to 1003 writes no line.
    return count < 6 || count % 1000 == 0;
}

std::string describe(const std::exception_ptr& error) { return description(ChannelError(RaisedError{error})); }

std::string describeResult(const std::exception_ptr& error) {
    return error ? "failure(" + describe(error) + ")" : "success";
}

const char* describe(detail::RowStreamProducer::YieldResult result) {
    switch (result) {
    case detail::RowStreamProducer::YieldResult::produceMore:
        return "produceMore";
    case detail::RowStreamProducer::YieldResult::stopProducing:
        return "stopProducing";
    case detail::RowStreamProducer::YieldResult::dropped:
        return "dropped";
    }
    return "dropped";
}

template <class... Fs> struct Overloaded : Fs... { using Fs::operator()...; };
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

} // namespace

std::shared_ptr<TDSRowStream> TDSRowStream::makeLive(EventLoop& eventLoop,
                                                     std::shared_ptr<TDSRowsDataSource> dataSource, DebugLog debugLog,
                                                     std::vector<TDSColumn> columns) {
    // The object has to be owned by a `shared_ptr` from the start, because tasks posted to the
    // loop later call `shared_from_this`.
    return std::make_shared<TDSRowStream>(Private{}, eventLoop, std::move(debugLog), std::vector<TDSRow>{},
                                          std::move(dataSource),
                                          std::make_shared<const std::vector<TDSColumn>>(std::move(columns)));
}

std::shared_ptr<TDSRowStream> TDSRowStream::makeFinished(std::vector<TDSRow> rows, EventLoop& eventLoop) {
    auto columns = rows.empty() ? std::make_shared<const std::vector<TDSColumn>>() : rows.front().sharedColumns();
    // The null data source is what makes the constructor start in the finished state.
    return std::make_shared<TDSRowStream>(Private{}, eventLoop, DebugLog{}, std::move(rows), nullptr,
                                          std::move(columns));
}

std::shared_ptr<TDSRowStream> TDSRowStream::makeFinished(const TDSResultSet& resultSet, EventLoop& eventLoop) {
    return std::make_shared<TDSRowStream>(Private{}, eventLoop, DebugLog{}, resultSet.rows, nullptr,
                                          std::make_shared<const std::vector<TDSColumn>>(resultSet.columns));
}

// The presence of a data source decides between a streaming and a finished buffer. The flag is
// computed from `downstreamState_`, so that member has to be initialized first, and index 1 has to
// stay the `Finished` alternative.
TDSRowStream::TDSRowStream(Private, EventLoop& eventLoop, DebugLog debugLog, std::vector<TDSRow> rows,
                           std::shared_ptr<TDSRowsDataSource> dataSource,
                           std::shared_ptr<const std::vector<TDSColumn>> columns)
    : eventLoop_(eventLoop), debugLog_(std::move(debugLog)),
      columns_(columns ? std::move(columns) : std::make_shared<const std::vector<TDSColumn>>()),
      downstreamState_(dataSource ? WaitingForConsumer{Streaming{std::move(rows), std::move(dataSource)}}
                                  : WaitingForConsumer{Finished{std::move(rows)}}),
      finishedForConsumer_(std::get<WaitingForConsumer>(downstreamState_).buffer.index() == 1) {}

// Changes of state go through here so that `finishedForConsumer_` stays in step; the flag is
// stored last, once the new state is complete. Assigning destroys the old alternative, so callers
// first copy or move out what they still need.
void TDSRowStream::setState(DownstreamState state) {
    downstreamState_ = std::move(state);
    const auto* waiting = std::get_if<WaitingForConsumer>(&downstreamState_);
    finishedForConsumer_.store(waiting && std::holds_alternative<Finished>(waiting->buffer), std::memory_order_release);
}

void TDSRowStream::debug(const std::function<std::string()>& line) const {
    if (debugLog_) {
        debugLog_(line());
    }
}

void TDSRowStream::requireOnLoop(const char* operation) const {
    if (!eventLoop_.inEventLoop()) {
        programmingError(std::string(operation) + " called off the stream's event loop.");
    }
}

std::string TDSRowStream::describeState() const {
    return std::visit(
        Overloaded{
            [](const WaitingForConsumer& s) {
                std::string buffer = std::visit(
                    Overloaded{
                        [](const Streaming& b) { return "streaming(buffer: " + std::to_string(b.buffer.size()) + ")"; },
                        [](const Finished& b) { return "finished(buffer: " + std::to_string(b.buffer.size()) + ")"; },
                        [](const Failure& b) { return "failure(" + b.error.description() + ")"; },
                    },
                    s.buffer);
                return "waitingForConsumer(" + buffer + ")";
            },
            [](const WaitingForAll& s) { return "waitingForAll(rows: " + std::to_string(s.rows.size()) + ")"; },
            [](const IteratingRows&) { return std::string("iteratingRows"); },
            [](const AsyncSequence&) { return std::string("asyncSequence"); },
            [](const Consumed& s) { return "consumed(" + describeResult(s.error) + ")"; },
        },
        downstreamState_);
}

// Gives a batch to whichever consumer the state names. While no consumer has come, the rows are
// only buffered and no more are requested. After `Consumed` they are dropped, since rows already
// on their way can still arrive once a request was cancelled.
void TDSRowStream::deliverRows(std::vector<TDSRow> rows) {
    requireOnLoop("deliverRows");
    if (rows.empty()) {
        return;
    }
    const auto count = static_cast<std::int64_t>(rows.size());
    receivedRows_ += count;
    if (sampled(receivedRows_)) {
        debug([&] {
            return "received rows receivedRows=" + std::to_string(receivedRows_) +
                   " yieldedRows=" + std::to_string(yieldedRows_) + " state=" + describeState();
        });
    }
    if (auto* waiting = std::get_if<WaitingForConsumer>(&downstreamState_)) {
        auto* streaming = std::get_if<Streaming>(&waiting->buffer);
        if (!streaming) {
            programmingError("rows delivered to a completed stream.");
        }
        std::move(rows.begin(), rows.end(), std::back_inserter(streaming->buffer));
    } else if (auto* gathering = std::get_if<WaitingForAll>(&downstreamState_)) {
        std::move(rows.begin(), rows.end(), std::back_inserter(gathering->rows));
        // The local copy keeps the data source alive if the call changes this stream's state and
        // so destroys `gathering`.
        auto dataSource = gathering->dataSource;
        dataSource->requestRows(*this);
    } else if (auto* iterating = std::get_if<IteratingRows>(&downstreamState_)) {
        deliverToCallback(*iterating, std::move(rows));
    } else if (auto* sequence = std::get_if<AsyncSequence>(&downstreamState_)) {
        auto dataSource = sequence->dataSource;
        const auto result = sequence->source->yield(std::move(rows));
        yieldedRows_ += count;
        if (sampled(yieldedRows_)) {
            debug([&] {
                return std::string("yielded row to async sequence result=") + describe(result) +
                       " receivedRows=" + std::to_string(receivedRows_) +
                       " yieldedRows=" + std::to_string(yieldedRows_) + " state=" + describeState();
            });
        }
        // With another result no request goes out here; the next one comes through `produceMore`.
        if (result == detail::RowStreamProducer::YieldResult::produceMore) {
            dataSource->requestRows(*this);
        }
    } else {
        debug([&] {
            return "dropping row after stream consumed receivedRows=" + std::to_string(receivedRows_) +
                   " yieldedRows=" + std::to_string(yieldedRows_);
        });
    }
}

// Takes the state by value, because `setState` destroys the stored copy while the promise and data
// source are still needed. More rows are requested only after the whole batch has gone through the
// callback.
void TDSRowStream::deliverToCallback(IteratingRows current, std::vector<TDSRow> rows) {
    for (const TDSRow& row : rows) {
        try {
            current.callback(row);
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            debug([&] { return "onRow threw; sending attention error=" + describe(error); });
            // The state changes before the promise fails and the request is cancelled, so code run
            // by either already finds the stream consumed. If the second of five rows throws, the
            // last three never reach the callback.
            setState(Consumed{error});
            current.promise.fail(RaisedError{error});
            current.dataSource->cancelRows(*this);
            return;
        }
    }
    yieldedRows_ += static_cast<std::int64_t>(rows.size());
    if (sampled(yieldedRows_)) {
        debug([&] {
            return "delivered row to onRow receivedRows=" + std::to_string(receivedRows_) +
                   " yieldedRows=" + std::to_string(yieldedRows_) + " state=" + describeState();
        });
    }
    current.dataSource->requestRows(*this);
}

// Ends the stream for the consumer at hand. With none yet, the outcome is stored for whoever comes
// later: the buffered rows on success, or only the error on failure. A stream already consumed,
// for example after a cancellation, ignores the completion.
void TDSRowStream::complete(std::optional<TDSSQLError> error) {
    requireOnLoop("complete");
    std::exception_ptr raised = error ? std::make_exception_ptr(*error) : nullptr;
    debug([&] {
        return "received completion result=" + describeResult(raised) + " state=" + describeState() +
               " receivedRows=" + std::to_string(receivedRows_) + " yieldedRows=" + std::to_string(yieldedRows_);
    });
    if (auto* waiting = std::get_if<WaitingForConsumer>(&downstreamState_)) {
        auto* streaming = std::get_if<Streaming>(&waiting->buffer);
        if (!streaming) {
            programmingError("a completed stream completed again.");
        }
        if (error) {
            setState(WaitingForConsumer{Failure{std::move(*error)}});
        } else {
            setState(WaitingForConsumer{Finished{std::move(streaming->buffer)}});
        }
    } else if (auto* gathering = std::get_if<WaitingForAll>(&downstreamState_)) {
        // Moved out first, since the next line destroys the alternative that holds the rows and
        // the promise.
        WaitingForAll current = std::move(*gathering);
        setState(Consumed{raised});
        if (raised) {
            current.promise.fail(RaisedError{raised});
        } else {
            debug([&] { return "succeeding all() rows=" + std::to_string(current.rows.size()); });
            current.promise.succeed(std::move(current.rows));
        }
    } else if (auto* iterating = std::get_if<IteratingRows>(&downstreamState_)) {
        IteratingRows current = std::move(*iterating);
        setState(Consumed{raised});
        if (raised) {
            current.promise.fail(RaisedError{raised});
        } else {
            current.promise.succeed();
        }
    } else if (auto* sequence = std::get_if<AsyncSequence>(&downstreamState_)) {
        auto source = std::move(sequence->source);
        setState(Consumed{raised});
        if (raised) {
            debug([&] { return "finishing async sequence with error=" + describe(raised); });
        } else {
            debug([&] {
                return "finishing async sequence receivedRows=" + std::to_string(receivedRows_) +
                       " yieldedRows=" + std::to_string(yieldedRows_);
            });
        }
        // The state is already `Consumed` here, so if the consumer ends as a result,
        // `didTerminate` finds nothing to cancel.
        source->finish(raised);
    }
}

// On the loop this works directly, because waiting there for a posted task would block the very
// thread that has to run it. Elsewhere a finished stream is emptied at once, and any other is
// handed over by a task on the loop.
TDSRowSequence TDSRowStream::asyncSequence() {
    if (eventLoop_.inEventLoop()) {
        return asyncSequenceOnLoop();
    }
    // The acquire load pairs with the release store in `setState`, which makes the finished buffer
    // visible to this thread.
    if (finishedForConsumer_.load(std::memory_order_acquire)) {
        // Only this consumer touches a finished stream's state, so its rows are taken here.
        auto& finished = std::get<Finished>(std::get<WaitingForConsumer>(downstreamState_).buffer);
        std::vector<TDSRow> rows = std::move(finished.buffer);
        setState(Consumed{});
        return TDSRowSequence(std::move(rows), columns_);
    }
    std::promise<TDSRowSequence> made;
    std::future<TDSRowSequence> sequence = made.get_future();
    // Capturing `made` by reference works because this thread waits in `get` below until the task
    // has set the value.
    eventLoop_.execute([self = shared_from_this(), &made] { made.set_value(self->asyncSequenceOnLoop()); });
    return sequence.get();
}

// Turns the waiting buffer into a producer: a live one gets the buffered rows and stays open, a
// finished one gets its rows and the end, a failed one just the error. Each path leaves
// `WaitingForConsumer`, so asking for a second consumer aborts.
TDSRowSequence TDSRowStream::asyncSequenceOnLoop() {
    auto* waiting = std::get_if<WaitingForConsumer>(&downstreamState_);
    if (!waiting) {
        programmingError("a second consumer asked for the stream's rows.");
    }
    auto producer = std::make_shared<detail::RowStreamProducer>(TDSAdaptiveRowBuffer{}, shared_from_this());
    if (auto* streaming = std::get_if<Streaming>(&waiting->buffer)) {
        const auto count = static_cast<std::int64_t>(streaming->buffer.size());
        debug([&] { return "creating live async sequence bufferedRows=" + std::to_string(count); });
        auto dataSource = streaming->dataSource;
        const auto result = producer->yield(std::move(streaming->buffer));
        yieldedRows_ += count;
        debug([] { return std::string("async sequence now waiting for live rows"); });
        // Set before more rows are requested, so that rows delivered during that call already find
        // the producer. The buffered ones were yielded above and stay ahead of them.
        setState(AsyncSequence{producer, dataSource});
        if (result == detail::RowStreamProducer::YieldResult::produceMore) {
            dataSource->requestRows(*this);
        }
    } else if (auto* finished = std::get_if<Finished>(&waiting->buffer)) {
        debug(
            [&] { return "creating finished async sequence bufferedRows=" + std::to_string(finished->buffer.size()); });
        producer->yield(std::move(finished->buffer));
        producer->finish();
        setState(Consumed{});
    } else {
        TDSSQLError error = std::get<Failure>(waiting->buffer).error;
        debug([&] { return "creating failed async sequence error=" + error.description(); });
        std::exception_ptr raised = std::make_exception_ptr(error);
        producer->finish(raised);
        setState(Consumed{raised});
    }
    return TDSRowSequence(producer, columns_);
}

// Gathers the rows into one vector. Off the loop, a separate promise is returned at once and
// completed from the inner future after the task has run.
EventLoopFuture<std::vector<TDSRow>> TDSRowStream::all() {
    if (eventLoop_.inEventLoop()) {
        return allOnLoop();
    }
    EventLoopPromise<std::vector<TDSRow>> promise(eventLoop_);
    eventLoop_.execute([self = shared_from_this(), promise] {
        self->allOnLoop().whenComplete(
            [promise](const Outcome<std::vector<TDSRow>>& outcome) { promise.complete(outcome); });
    });
    return promise.future();
}

EventLoopFuture<std::vector<TDSRow>> TDSRowStream::allOnLoop() {
    auto* waiting = std::get_if<WaitingForConsumer>(&downstreamState_);
    if (!waiting) {
        programmingError("a second consumer asked for the stream's rows.");
    }
    EventLoopPromise<std::vector<TDSRow>> promise(eventLoop_);
    if (auto* failure = std::get_if<Failure>(&waiting->buffer)) {
        std::exception_ptr raised = std::make_exception_ptr(failure->error);
        setState(Consumed{raised});
        promise.fail(RaisedError{raised});
    } else if (auto* finished = std::get_if<Finished>(&waiting->buffer)) {
        std::vector<TDSRow> rows = std::move(finished->buffer);
        setState(Consumed{});
        promise.succeed(std::move(rows));
    } else {
        auto& streaming = std::get<Streaming>(waiting->buffer);
        debug([&] { return "all() waiting for live rows bufferedRows=" + std::to_string(streaming.buffer.size()); });
        auto dataSource = streaming.dataSource;
        // The buffered rows become the start of the result. From here `deliverRows` asks for more
        // after each batch however many have gathered, so the whole result is held in memory.
        setState(WaitingForAll{std::move(streaming.buffer), promise, dataSource});
        dataSource->requestRows(*this);
    }
    return promise.future();
}

EventLoopFuture<void> TDSRowStream::onRow(RowCallback callback) {
    if (eventLoop_.inEventLoop()) {
        return onRowOnLoop(std::move(callback));
    }
    EventLoopPromise<void> promise(eventLoop_);
    eventLoop_.execute([self = shared_from_this(), promise, callback = std::move(callback)]() mutable {
        self->onRowOnLoop(std::move(callback)).whenComplete([promise](const Outcome<void>& outcome) {
            promise.complete(outcome);
        });
    });
    return promise.future();
}

// Runs the callback over the rows already buffered, then either finishes or switches to live
// delivery. `IteratingRows` is set only once the buffered rows are through, which keeps the rows
// in order.
EventLoopFuture<void> TDSRowStream::onRowOnLoop(RowCallback callback) {
    auto* waiting = std::get_if<WaitingForConsumer>(&downstreamState_);
    if (!waiting) {
        programmingError("a second consumer asked for the stream's rows.");
    }
    EventLoopPromise<void> promise(eventLoop_);
    if (auto* failure = std::get_if<Failure>(&waiting->buffer)) {
        std::exception_ptr raised = std::make_exception_ptr(failure->error);
        setState(Consumed{raised});
        promise.fail(RaisedError{raised});
        return promise.future();
    }
    const bool live = std::holds_alternative<Streaming>(waiting->buffer);
    // The rows leave the state before the callback runs, so the loop below walks a local vector
    // that no state change can destroy.
    std::vector<TDSRow> rows = live ? std::move(std::get<Streaming>(waiting->buffer).buffer)
                                    : std::move(std::get<Finished>(waiting->buffer).buffer);
    auto dataSource = live ? std::get<Streaming>(waiting->buffer).dataSource : nullptr;
    for (const TDSRow& row : rows) {
        try {
            callback(row);
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            setState(Consumed{error});
            promise.fail(RaisedError{error});
            // A finished stream has no request left to cancel.
            if (dataSource) {
                dataSource->cancelRows(*this);
            }
            return promise.future();
        }
    }
    if (!live) {
        setState(Consumed{});
        promise.succeed();
        return promise.future();
    }
    debug([&] { return "onRow waiting for live rows bufferedRows=" + std::to_string(rows.size()); });
    setState(IteratingRows{std::move(callback), promise, dataSource});
    dataSource->requestRows(*this);
    return promise.future();
}

// Posts the request to the loop, where the state may be read, and keeps the stream alive until the
// task runs. By then the stream may have ended, in which case nothing is requested.
void TDSRowStream::produceMore() {
    eventLoop_.execute([self = shared_from_this()] {
        if (auto* sequence = std::get_if<AsyncSequence>(&self->downstreamState_)) {
            auto dataSource = sequence->dataSource;
            dataSource->requestRows(*self);
        }
    });
}

// Ends a live request when its sequence consumer stops early. The check runs on the loop, so it is
// ordered with `complete`: if completion came first, the state is already `Consumed` and no cancel
// is sent.
void TDSRowStream::didTerminate() {
    eventLoop_.execute([self = shared_from_this()] {
        auto* sequence = std::get_if<AsyncSequence>(&self->downstreamState_);
        if (!sequence) {
            self->debug([&] { return "consumer termination ignored state=" + self->describeState(); });
            return;
        }
        self->debug([&] {
            return "consumer terminated async sequence; sending attention receivedRows=" +
                   std::to_string(self->receivedRows_) + " yieldedRows=" + std::to_string(self->yieldedRows_);
        });
        auto dataSource = sequence->dataSource;
        // Set before `cancelRows`, so that rows still arriving are dropped by `deliverRows` and
        // the final completion changes nothing.
        self->setState(Consumed{std::make_exception_ptr(TDSCancellationError())});
        dataSource->cancelRows(*self);
    });
}

} // namespace zezuzu
