/*
 * Checks the stream that carries rows from the connection's event loop to one consumer: a blocking
 * iterator, a future of all rows, or a callback per row. A fake data source counts the requests
 * and cancellations the stream makes. Most tests drive the loop from their own thread, so the
 * order of deliveries, requests and the end is fixed; one uses a real loop thread to wake a
 * blocked consumer. Together they pin down when rows are asked for, who sees an error and when a
 * request is cancelled.
 */
#include "ZEZUZU/Channel/TDSRowStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ZEZUZU/Channel/TDSCancellationError.h"

using namespace zezuzu;
using namespace std::chrono_literals;

namespace {

TDSRow row(std::int32_t value) {
    TDSColumn id;
    id.name = "id";
    id.dataType = TDSDataType::int4;
    return TDSRow(std::vector<TDSColumn>{id}, {TDSData::int32(value)});
}

// Both ends are included, so rows(3, 3) is a single row.
std::vector<TDSRow> rows(std::int32_t from, std::int32_t to) {
    std::vector<TDSRow> out;
    for (std::int32_t i = from; i <= to; ++i)
        out.push_back(row(i));
    return out;
}

std::vector<std::int32_t> values(const std::vector<TDSRow>& rows) {
    std::vector<std::int32_t> out;
    for (const auto& r : rows)
        out.push_back(r.decode<std::int32_t>());
    return out;
}

TDSSQLError serverError(const std::string& text) {
    TDSBackendMessage::InfoError token;
    token.number = 50000;
    token.severity = 16;
    token.message = text;
    return TDSSQLError::server(token);
}

// Stands in for the channel handler: counts what the stream asks of it, on the stream's loop.
class FakeDataSource final : public TDSRowsDataSource {
public:
    void requestRows(TDSRowStream&) override {
        // The hook is taken out under the lock and called after it is released. A hook that itself
        // calls onNextRequest would otherwise lock the same mutex twice. The exchange leaves null
        // behind, so it runs once.
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            hook = std::exchange(onNextRequest_, nullptr);
        }
        if (hook)
            hook();
    }
    void cancelRows(TDSRowStream&) override { ++cancels_; }

    // The counters are atomic because a test may read them on its own thread while the loop thread
    // counts.
    int requests() const { return requests_; }
    int cancels() const { return cancels_; }
    // Runs once, at the next request for rows (which a waiting consumer makes).
    void onNextRequest(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onNextRequest_ = std::move(hook);
    }

private:
    // Guards the hook, which is set on the test thread and taken on the loop's.
    std::mutex mutex_;
    std::atomic<int> requests_ = 0;
    std::atomic<int> cancels_ = 0;
    std::function<void()> onNextRequest_;
};

// A loop driven by the test thread: work runs only inside run().
struct PolledLoop {
    // The stream is declared last because its initialiser uses the loop and the source, and its
    // logger writes to the log. All three must exist before it and outlive it.
    EventLoop loop;
    std::shared_ptr<FakeDataSource> source = std::make_shared<FakeDataSource>();
    std::vector<std::string> log;
    std::shared_ptr<TDSRowStream> stream =
        TDSRowStream::makeLive(loop, source, [this](const std::string& line) { log.push_back(line); });

    // The work has run by the time this returns, so callers may capture their locals by reference.
    template <class F> void run(F work) {
        loop.execute(std::move(work));
        loop.poll();
    }
    void deliver(std::vector<TDSRow> r) {
        run([&] { stream->deliverRows(std::move(r)); });
    }
    // Without an error the stream ends in success.
    void complete(std::optional<TDSSQLError> error = std::nullopt) {
        run([&] { stream->complete(error); });
    }
    // The sequence is taken on the loop and handed out through the optional, which run() has
    // filled before it is read.
    TDSRowSequence sequence() {
        std::optional<TDSRowSequence> made;
        run([&] { made.emplace(stream->asyncSequence()); });
        return std::move(*made);
    }
};

// The future must be completed by work already queued on the loop. The first poll runs that work
// and the second runs the callback if it was queued; nothing here waits for another thread.
template <class T> Outcome<T> outcomeOf(const EventLoopFuture<T>& future, EventLoop& loop) {
    loop.poll();
    std::optional<Outcome<T>> outcome;
    future.whenComplete([&](const Outcome<T>& o) { outcome.emplace(o); });
    loop.poll();
    EXPECT_TRUE(outcome.has_value());
    return *outcome;
}

// Gives the text if an exception of type E was raised. The two fixed texts make a wrong kind of
// error show up in the comparison.
template <class E> std::string thrownText(const ChannelError& error) {
    const auto* raised = std::get_if<RaisedError>(&error);
    if (!raised)
        return "not raised";
    try {
        std::rethrow_exception(raised->error);
    } catch (const E& e) {
        return e.what();
    } catch (...) {
        return "another type";
    }
}

enum class Consumer { sequence, all, onRow };
const char* name(Consumer c) {
    switch (c) {
    case Consumer::sequence:
        return "sequence";
    case Consumer::all:
        return "all";
    case Consumer::onRow:
        return "onRow";
    }
    return "";
}

// Everything the consumer got: its rows, and its error's text when it failed.
struct Consumed {
    std::vector<std::int32_t> rows;
    std::optional<std::string> error;
};

// Reads the stream to its end in one of the three ways and brings the result into one form. The
// stream must have ended before the call: next() blocks on the very thread that drives the loop,
// and the futures are polled but not waited for.
Consumed consume(Consumer consumer, PolledLoop& p) {
    Consumed got;
    switch (consumer) {
    case Consumer::sequence: {
        auto iterator = p.sequence().makeAsyncIterator();
        try {
            while (auto r = iterator.next())
                got.rows.push_back(r->decode<std::int32_t>());
        } catch (const TDSSQLError& e) {
            got.error = e.description();
        }
        return got;
    }
    case Consumer::all: {
        // The future is created on the loop and carried out through the optional.
        std::optional<EventLoopFuture<std::vector<TDSRow>>> future;
        p.run([&] { future.emplace(p.stream->all()); });
        auto outcome = outcomeOf(*future, p.loop);
        if (outcome.isSuccess())
            got.rows = values(outcome.value());
        else
            got.error = thrownText<TDSSQLError>(outcome.error());
        return got;
    }
    case Consumer::onRow: {
        std::optional<EventLoopFuture<void>> future;
        p.run([&] {
            future.emplace(p.stream->onRow([&](const TDSRow& r) { got.rows.push_back(r.decode<std::int32_t>()); }));
        });
        auto outcome = outcomeOf(*future, p.loop);
        if (!outcome.isSuccess())
            got.error = thrownText<TDSSQLError>(outcome.error());
        return got;
    }
    }
    return got;
}

TEST(TDSRowStream, RowsAndTheOutcomeWaitForAConsumerThatComesLate) {
    for (Consumer consumer : {Consumer::sequence, Consumer::all, Consumer::onRow}) {
        SCOPED_TRACE(name(consumer));
        {
            PolledLoop p;
            p.deliver(rows(1, 2));
            // An empty delivery is neither a row nor the end: the count stays at 3 and row 3 still
            // arrives.
            p.deliver({});
            p.deliver(rows(3, 3));
            p.complete();
            Consumed got = consume(consumer, p);
            EXPECT_EQ(got.rows, (std::vector<std::int32_t>{1, 2, 3}));
            EXPECT_FALSE(got.error);
            EXPECT_EQ(p.source->requests(), 0) << "a finished stream asks for nothing";
            EXPECT_EQ(p.stream->receivedRows(), 3);
        }
        {
            PolledLoop p;
            // These two rows are buffered and then given up, since the error arrives before a
            // consumer does.
            p.deliver(rows(1, 2));
            p.complete(serverError("deadlock victim"));
            Consumed got = consume(consumer, p);
            EXPECT_TRUE(got.rows.empty()) << "a stream that failed before its consumer came gives only the error";
            EXPECT_EQ(got.error, serverError("deadlock victim").description());
            EXPECT_EQ(p.source->cancels(), 0);
        }
    }
}

TEST(TDSRowStream, LiveConsumersGetRowsInOrderAndTheErrorAfterThem) {
    // The sequence is left out because its requests depend on how full its buffer is, which the
    // next test covers.
    for (Consumer consumer : {Consumer::all, Consumer::onRow}) {
        SCOPED_TRACE(name(consumer));
        for (bool fails : {false, true}) {
            PolledLoop p;
            p.deliver(rows(1, 2));
            std::optional<EventLoopFuture<std::vector<TDSRow>>> all;
            std::optional<EventLoopFuture<void>> each;
            std::vector<std::int32_t> seen;
            // The consumer comes while rows 1 and 2 wait and the stream is open, so it gets
            // buffered rows first and later deliveries after them.
            p.run([&] {
                if (consumer == Consumer::all)
                    all.emplace(p.stream->all());
                else
                    each.emplace(p.stream->onRow([&](const TDSRow& r) { seen.push_back(r.decode<std::int32_t>()); }));
            });
            EXPECT_EQ(p.source->requests(), 1) << "a live consumer asks for rows at once";
            p.deliver(rows(3, 4));
            EXPECT_EQ(p.source->requests(), 2) << "and after every delivery";
            p.complete(fails ? std::optional(serverError("lost")) : std::nullopt);
            // A failure leaves all() with the error alone, while the callback has already seen the
            // four rows by then.
            if (consumer == Consumer::all) {
                auto outcome = outcomeOf(*all, p.loop);
                ASSERT_EQ(outcome.isSuccess(), !fails);
                if (!fails) {
                    EXPECT_EQ(values(outcome.value()), (std::vector<std::int32_t>{1, 2, 3, 4}));
                }
            } else {
                auto outcome = outcomeOf(*each, p.loop);
                EXPECT_EQ(outcome.isSuccess(), !fails);
                EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3, 4}));
            }
            EXPECT_EQ(p.source->cancels(), 0);
        }
    }
}

TEST(TDSRowStream, ASequenceAsksForMoreOnlyOnceItsBufferIsBelowTheTarget) {
    PolledLoop p;
    p.deliver(rows(1, 300));
    auto iterator = p.sequence().makeAsyncIterator();
    EXPECT_EQ(p.source->requests(), 0) << "300 waiting rows are above the starting target of 256";

    std::vector<std::int32_t> seen;
    // The poll after the reads lets a request that the iterator queued on the loop reach the
    // source before it is counted.
    auto take = [&](int count) {
        for (int i = 0; i < count; ++i)
            seen.push_back(iterator.next()->decode<std::int32_t>());
        p.loop.poll();
    };
    take(44);
    EXPECT_EQ(p.source->requests(), 0) << "256 rows still wait";
    take(1);
    EXPECT_EQ(p.source->requests(), 1) << "255 rows wait: below the target";
    // The buffer falls from 255 to 155, below the target at each step, yet the open request is not
    // repeated.
    take(100);
    EXPECT_EQ(p.source->requests(), 1) << "one request until rows come";

    // 155 + 10 = 165 rows wait, still below 256. The next row taken therefore asks again, and the
    // other nine do not.
    p.deliver(rows(301, 310));
    take(10);
    EXPECT_EQ(p.source->requests(), 2) << "rows came, so the next row taken below the target asks again";
    p.complete();
    // The last 155 rows are read after completion, so the end does not cut off what was buffered.
    take(155);
    EXPECT_FALSE(iterator.next());
    EXPECT_FALSE(iterator.next()) << "the end stays the end";
    std::vector<std::int32_t> expected;
    for (std::int32_t i = 1; i <= 310; ++i)
        expected.push_back(i);
    EXPECT_EQ(seen, expected);
    p.loop.poll();
    EXPECT_EQ(p.source->cancels(), 0) << "a sequence read to its end cancels nothing";
    // Reading to the end still reports that the consumer is done. The stream has already finished,
    // so it logs this and cancels nothing.
    EXPECT_EQ(p.log.back(), "consumer termination ignored state=consumed(success)");
}

TEST(TDSRowStream, AConsumerThatGivesUpCancelsTheRequestExactlyOnce) {
    struct Case {
        std::string name;
        // Gives up on the stream, which holds rows 1...5 and is live unless said otherwise.
        std::function<void(PolledLoop&)> giveUp;
        int cancels;
    };
    const std::vector<Case> cases = {
        {"the iterator is dropped early",
         [](PolledLoop& p) {
             // The iterator is destroyed when this function returns, with four rows unread, and
             // that is what gives the stream up.
             auto iterator = p.sequence().makeAsyncIterator();
             iterator.next();
         },
         1},
        {"the sequence is dropped without an iterator", [](PolledLoop& p) { p.sequence(); }, 1},
        {"a stop is requested",
         [](PolledLoop& p) {
             auto iterator = p.sequence().makeAsyncIterator();
             std::stop_source stop;
             // A token without a stop request changes nothing, and a waiting row is returned.
             EXPECT_TRUE(iterator.next(stop.get_token()));
             stop.request_stop();
             // The stop wins over the four rows still in the buffer.
             EXPECT_THROW(iterator.next(stop.get_token()), TDSCancellationError);
             EXPECT_FALSE(iterator.next()) << "the sequence has ended for this consumer";
         },
         1},
        {"a row callback throws on the third row",
         [](PolledLoop& p) {
             std::vector<std::int32_t> seen;
             std::optional<EventLoopFuture<void>> future;
             p.run([&] {
                 // The five rows are already there, so the callback runs and throws within this
                 // piece of loop work. Rows 4 and 5 are not passed on, and the error comes out
                 // through the future.
                 future.emplace(p.stream->onRow([&](const TDSRow& r) {
                     if (r.decode<std::int32_t>() == 3)
                         throw std::runtime_error("bad row");
                     seen.push_back(r.decode<std::int32_t>());
                 }));
             });
             EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2}));
             EXPECT_EQ(thrownText<std::runtime_error>(outcomeOf(*future, p.loop).error()), "bad row");
         },
         1},
        {"a row callback throws on a later delivery",
         [](PolledLoop& p) {
             std::optional<EventLoopFuture<void>> future;
             p.run([&] {
                 future.emplace(p.stream->onRow([](const TDSRow& r) {
                     if (r.decode<std::int32_t>() == 7)
                         throw std::runtime_error("bad row");
                 }));
             });
             // Rows 1 to 5 have passed the callback by now. Row 7 throws in the middle of this
             // delivery, while the stream is live and waiting for more.
             p.deliver(rows(6, 8));
             EXPECT_EQ(thrownText<std::runtime_error>(outcomeOf(*future, p.loop).error()), "bad row");
         },
         1},
        {"a row callback throws on a finished stream",
         [](PolledLoop& p) {
             // Once the stream has ended there is no request left, so the failing callback fails
             // the future but cancels nothing.
             p.complete();
             std::optional<EventLoopFuture<void>> future;
             p.run(
                 [&] { future.emplace(p.stream->onRow([](const TDSRow&) { throw std::runtime_error("bad row"); })); });
             EXPECT_FALSE(outcomeOf(*future, p.loop).isSuccess());
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolledLoop p;
        p.deliver(rows(1, 5));
        c.giveUp(p);
        // Giving up may leave work on the loop; it has to run before the cancellations are
        // counted.
        p.loop.poll();
        EXPECT_EQ(p.source->cancels(), c.cancels);
        // Whatever comes afterwards from the connection is dropped and cancels nothing more.
        p.deliver(rows(9, 9));
        // The same termination is reported again, and the count must not go up.
        p.run([&] { p.stream->didTerminate(); });
        EXPECT_EQ(p.source->cancels(), c.cancels);
    }
}

TEST(TDSRowStream, AFailureReachesTheIteratorAfterTheRowsBeforeIt) {
    PolledLoop p;
    p.deliver(rows(1, 2));
    auto iterator = p.sequence().makeAsyncIterator();
    // One delivery comes before the iterator and one after it, and the error last. Since the
    // consumer was there before the failure, it gets all three rows first.
    p.deliver(rows(3, 3));
    p.complete(serverError("Arithmetic overflow"));
    std::vector<std::int32_t> seen;
    try {
        while (auto r = iterator.next())
            seen.push_back(r->decode<std::int32_t>());
        ADD_FAILURE() << "the stream's error must be thrown";
    } catch (const TDSSQLError& error) {
        EXPECT_EQ(error.code(), TDSSQLError::Code::server);
        EXPECT_EQ(error.serverInfo()->message(), "Arithmetic overflow");
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3}));
    // The error is thrown once. After that the iterator is simply at its end.
    EXPECT_FALSE(iterator.next());
    p.loop.poll();
    EXPECT_EQ(p.source->cancels(), 0) << "a failed stream has nothing to cancel";
}

TEST(TDSRowStream, AConsumerBlockedOnAnotherThreadWakesForWhatComes) {
    enum class Wake { rows, finish, fail, stop };
    for (Wake wake : {Wake::rows, Wake::finish, Wake::fail, Wake::stop}) {
        SCOPED_TRACE(static_cast<int>(wake));
        // Here the loop runs on a thread of its own, so next() can block without stopping the work
        // that is to wake it.
        EventLoopThread thread;
        auto source = std::make_shared<FakeDataSource>();
        auto stream = TDSRowStream::makeLive(thread.loop(), source);
        std::stop_source stop;

        // The consumer asks for rows only once it waits on an empty sequence; then the peer acts.
        std::promise<void> waiting;
        // The hook is set before the consumer starts, so its first request cannot be missed. It
        // runs once, which matters because a promise can be set just once.
        source->onNextRequest([&] { waiting.set_value(); });
        auto consumer = std::async(std::launch::async, [&]() -> std::string {
            auto iterator = stream->asyncSequence().makeAsyncIterator();
            try {
                auto r = iterator.next(stop.get_token());
                return r ? "row " + std::to_string(r->decode<std::int32_t>()) : "end";
            } catch (const TDSSQLError& e) {
                return "error " + e.serverInfo()->message();
            } catch (const TDSCancellationError&) {
                return "cancelled";
            }
        });
        // The time limits turn a consumer that does not ask or does not wake into a failed check.
        ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);
        switch (wake) {
        case Wake::rows:
            thread.loop().execute([&] { stream->deliverRows(rows(7, 7)); });
            break;
        case Wake::finish:
            thread.loop().execute([&] { stream->complete(); });
            break;
        case Wake::fail:
            thread.loop().execute([&] { stream->complete(serverError("gone")); });
            break;
        case Wake::stop:
            // The stop is requested from the test thread and has to wake the consumer without any
            // work from the loop.
            stop.request_stop();
            break;
        }
        ASSERT_EQ(consumer.wait_for(10s), std::future_status::ready);
        // The texts stand in the order of the Wake values, which serve as the index.
        const std::string expected[] = {"row 7", "end", "error gone", "cancelled"};
        EXPECT_EQ(consumer.get(), expected[static_cast<int>(wake)]);

        // Once the loop has run the consumer's last word, only a consumer that left early has cancelled.
        EventLoopPromise<void> drained(thread.loop());
        // This is queued behind whatever the consumer left on the loop, so once it has run the
        // count is final.
        thread.loop().execute([&] { drained.succeed(); });
        ASSERT_TRUE(drained.future().wait(10s));
        // In the rows case the consumer takes row 7 and drops its iterator while the stream is
        // open, which cancels just as a stop does. After an end or an error nothing is left to
        // cancel.
        EXPECT_EQ(source->cancels(), wake == Wake::rows || wake == Wake::stop ? 1 : 0);
    }
}

TEST(TDSRowStream, AFinishedStreamGivesItsSequenceOffTheLoopWithoutRunningIt) {
    EventLoop loop; // never run
    auto stream = TDSRowStream::makeFinished(rows(1, 3), loop);
    // The rows are there from the start, so collect() returns although no work on this loop is
    // ever carried out. The result set below takes the same path.
    EXPECT_EQ(values(stream->asyncSequence().collect()), (std::vector<std::int32_t>{1, 2, 3}));
    TDSResultSet set;
    set.rows = rows(4, 5);
    EXPECT_EQ(values(TDSRowStream::makeFinished(set, loop)->asyncSequence().collect()),
              (std::vector<std::int32_t>{4, 5}));
}

TEST(TDSRowStream, ItsSequenceNamesTheColumnsWithOrWithoutRows) {
    TDSColumn id;
    id.name = "id";
    TDSColumn name;
    name.name = "name";
    const std::vector<TDSColumn> described{id, name};
    const auto namesOf = [](const std::vector<TDSColumn>& columns) {
        std::vector<std::string> names;
        for (const auto& column : columns)
            names.push_back(column.name);
        return names;
    };
    struct Case {
        const char* name;
        std::function<TDSRowSequence(EventLoop&)> sequence;
        std::vector<std::string> columns;
    };
    // A live stream knows its columns from the description it was made with, and a result set from
    // its own list, so both can name them without a row. Bare rows bring the columns along
    // themselves, and an empty list of rows leaves none to name.
    const Case cases[] = {
        {"live, taken while rows may still come",
         [&](EventLoop& loop) {
             auto stream = TDSRowStream::makeLive(loop, std::make_shared<FakeDataSource>(), {}, described);
             std::optional<TDSRowSequence> made;
             loop.execute([&] { made.emplace(stream->asyncSequence()); });
             loop.poll();
             return std::move(*made);
         },
         {"id", "name"}},
        {"live, ended without rows before the consumer came",
         [&](EventLoop& loop) {
             auto stream = TDSRowStream::makeLive(loop, std::make_shared<FakeDataSource>(), {}, described);
             loop.execute([&] { stream->complete(); });
             loop.poll();
             // The stream has ended, so its sequence can be taken here without loop work.
             return stream->asyncSequence();
         },
         {"id", "name"}},
        {"finished result set without rows",
         [&](EventLoop& loop) {
             TDSResultSet set;
             set.columns = described;
             return TDSRowStream::makeFinished(set, loop)->asyncSequence();
         },
         {"id", "name"}},
        {"finished rows",
         [&](EventLoop& loop) { return TDSRowStream::makeFinished(rows(1, 2), loop)->asyncSequence(); },
         {"id"}},
        {"no result set",
         [&](EventLoop& loop) { return TDSRowStream::makeFinished(std::vector<TDSRow>{}, loop)->asyncSequence(); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the sequence, so the loop outlives what is made from it.
        EventLoop loop;
        TDSRowSequence sequence = c.sequence(loop);
        EXPECT_EQ(namesOf(sequence.columns()), c.columns);
        auto iterator = sequence.makeAsyncIterator();
        EXPECT_EQ(namesOf(iterator.columns()), c.columns);
        // The names have to move along with the iterator.
        auto moved = std::move(iterator);
        EXPECT_EQ(namesOf(moved.columns()), c.columns);
    }
}

TEST(TDSRowStream, DebugLinesTellTheStateAndAreSampled) {
    PolledLoop p;
    // A thousand deliveries of one row make six log lines, so a large result does not flood the
    // log.
    for (int i = 1; i <= 1000; ++i)
        p.deliver(rows(i, i));
    p.complete();
    EXPECT_EQ(p.log.front(),
              "received rows receivedRows=1 yieldedRows=0 state=waitingForConsumer(streaming(buffer: 0))");
    // The row line is written before its row is stored: 1000 received, but 999 in the buffer. The
    // completion line that follows shows all 1000.
    const std::vector<std::string> tail(p.log.end() - 2, p.log.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  "received rows receivedRows=1000 yieldedRows=0 state=waitingForConsumer(streaming(buffer: 999))",
                  "received completion result=success state=waitingForConsumer(streaming(buffer: 1000)) "
                  "receivedRows=1000 yieldedRows=0",
              }));
    EXPECT_EQ(p.log.size(), 7u) << "rows 1 to 5 and 1000, then the completion";
}

TEST(TDSRowStreamDeathTest, ASecondConsumerStopsTheProgram) {
    // This style runs the test program again for the statement that dies, which suits code that
    // may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first sequence is dropped at once, yet it still counts as the stream's consumer, so
    // all() ends the program. The error output must contain the given text.
    EXPECT_DEATH(
        {
            PolledLoop p;
            p.sequence();
            std::optional<EventLoopFuture<std::vector<TDSRow>>> all;
            p.run([&] { all.emplace(p.stream->all()); });
        },
        "second consumer");
}

} // namespace
