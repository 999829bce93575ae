#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "ZEZUZU/Channel/TDSAdaptiveRowBuffer.h"
#include "ZEZUZU/Results/TDSRow.h"

namespace zezuzu::detail {

// Told by a producer what its consumer does; called from the consumer's thread.
class RowStreamProducerDelegate {
public:
    virtual ~RowStreamProducerDelegate() = default;
    // The consumer can take more rows.
    virtual void produceMore() = 0;
    // The consumer has stopped: it took the end or the error, gave up early, or was cancelled.
    virtual void didTerminate() = 0;
};

// The bridge between the event loop that yields rows and the one thread that iterates them. This is
// the one place in the TDS engine with a lock: the consumer may block in next() while the loop yields,
// so both sides meet under a mutex and a condition variable. The producer side never blocks beyond
// taking the lock, and the delegate is always called without it held.
class RowStreamProducer {
public:
    enum class YieldResult { produceMore, stopProducing, dropped };

    RowStreamProducer(TDSAdaptiveRowBuffer strategy, std::shared_ptr<RowStreamProducerDelegate> delegate);
    RowStreamProducer(const RowStreamProducer&) = delete;
    RowStreamProducer& operator=(const RowStreamProducer&) = delete;

    // Producer side. Rows after the end, or after the consumer has gone, are dropped.
    YieldResult yield(std::vector<TDSRow> rows);
    // Ends the sequence after the rows already yielded; with an error, next() throws it after them.
    void finish(std::exception_ptr error = nullptr);

    // Consumer side. One iterator per producer: a second one is a programming error.
    void makeIterator();
    // Blocks until a row, the end (none) or the error (thrown) is there. A stop requested on `stop`
    // ends the sequence for this consumer with TDSCancellationError. After the end, keeps returning none.
    std::optional<TDSRow> next(std::stop_token stop);
    // The iterator is gone; before the end this tells the delegate the consumer has stopped.
    void iteratorDropped();
    // The last copy of the sequence is gone; without an iterator made, the consumer has stopped.
    void sequenceDropped();

private:
    // Marks the consumer gone and hands back the delegate to tell, outside the lock.
    std::shared_ptr<RowStreamProducerDelegate> terminate();

    std::mutex mutex_;
    std::condition_variable_any changed_;
    // The rows waiting, in the runs they were yielded in (none empty), and how many they are.
    std::deque<std::vector<TDSRow>> buffer_;
    std::size_t bufferedRows_ = 0;
    // The run the consumer took last and the next of its rows to hand out: read and written only on
    // the consumer's thread. Its rows still count as waiting for the strategy, which sees every row
    // taken as before; a row is handed out without the lock only when taking it could change nothing
    // (rows still wait, and more are already asked for or enough wait), as read from the mirrors below.
    std::vector<TDSRow> taken_;
    std::size_t takenIndex_ = 0;
    // How many of them are still to be handed out, for the producer's count of waiting rows.
    std::atomic<std::size_t> takenLeft_ = 0;
    TDSAdaptiveRowBuffer strategy_;
    // A produceMore() was sent and no rows came since.
    std::atomic<bool> outstandingDemand_ = false;
    // Mirrors of bufferedRows_ and the strategy's target, written under the lock. Only the producer
    // raises the one and lowers the other, so a stale read only sends the consumer to the lock.
    std::atomic<std::size_t> buffered_ = 0;
    std::atomic<std::int64_t> target_ = 0;
    bool finished_ = false;
    std::exception_ptr failure_;
    // The consumer has gone or taken the end; nothing more reaches it.
    bool terminated_ = false;
    bool iteratorMade_ = false;
    // Cleared once the consumer has gone, which breaks the cycle with the stream that feeds this.
    std::shared_ptr<RowStreamProducerDelegate> delegate_;
};

} // namespace zezuzu::detail
