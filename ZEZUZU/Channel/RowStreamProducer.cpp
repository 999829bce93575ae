/*
 * Hands batches of rows from a yielding thread to one consuming thread and steers how fast they
 * come. yield() queues a whole batch under the mutex; next() takes it whole into taken_ and serves
 * rows from it, often without the lock. Both report the number of waiting rows to the strategy,
 * whose answer becomes the yield result or a produceMore() call. The sequence ends once, through
 * terminate(), when next() meets the end, the error or a stop, or when the iterator or a sequence
 * without one is dropped.
 */
#include "ZEZUZU/Channel/RowStreamProducer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ZEZUZU/Channel/TDSCancellationError.h"

namespace zezuzu::detail {

RowStreamProducer::RowStreamProducer(TDSAdaptiveRowBuffer strategy, std::shared_ptr<RowStreamProducerDelegate> delegate)
    : strategy_(strategy), target_(strategy.target), delegate_(std::move(delegate)) {}

RowStreamProducer::YieldResult RowStreamProducer::yield(std::vector<TDSRow> rows) {
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        if (terminated_ || finished_) {
            return YieldResult::dropped;
        }
        // Rows stay in the runs they were yielded in; the consumer takes a whole run at once.
        if (!rows.empty()) {
            bufferedRows_ += rows.size();
            buffer_.push_back(std::move(rows));
        }
        // Rows the consumer took but has not handed out still count: 10 buffered and 3 left in the
        // taken run are reported as 13.
        more = strategy_.rowsYielded(
            static_cast<std::int64_t>(bufferedRows_ + takenLeft_.load(std::memory_order_relaxed)));
        target_.store(strategy_.target, std::memory_order_relaxed);
        buffered_.store(bufferedRows_, std::memory_order_relaxed);
        outstandingDemand_.store(more, std::memory_order_release);
    }
    changed_.notify_all();
    return more ? YieldResult::produceMore : YieldResult::stopProducing;
}

void RowStreamProducer::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (terminated_ || finished_) {
            return;
        }
        finished_ = true;
        failure_ = std::move(error);
    }
    changed_.notify_all();
}

void RowStreamProducer::makeIterator() {
    std::lock_guard lock(mutex_);
    if (iteratorMade_) {
        std::fputs("A streamed row sequence can be iterated only once.\n", stderr);
        std::abort();
    }
    iteratorMade_ = true;
}

// Callers hold mutex_. The delegate is moved out so that the caller can notify it after unlocking,
// and nothing is left to notify twice.
std::shared_ptr<RowStreamProducerDelegate> RowStreamProducer::terminate() {
    terminated_ = true;
    buffer_.clear();
    bufferedRows_ = 0;
    buffered_.store(0, std::memory_order_relaxed);
    taken_.clear();
    takenIndex_ = 0;
    takenLeft_.store(0, std::memory_order_relaxed);
    return std::exchange(delegate_, nullptr);
}

std::optional<TDSRow> RowStreamProducer::next(std::stop_token stop) {
    // A row taken earlier passes without the lock when the strategy would do nothing on taking it.
    if (takenIndex_ < taken_.size() && !stop.stop_requested()) {
        // Counts what would wait after this row: 10 buffered, a run of 5 and takenIndex_ 1 give 10
        // + 3 = 13, so a target of 8 lets the row pass without the lock.
        const std::size_t waiting = buffered_.load(std::memory_order_relaxed) + (taken_.size() - takenIndex_ - 1);
        if (waiting > 0 && (outstandingDemand_.load(std::memory_order_acquire) ||
                            static_cast<std::int64_t>(waiting) >= target_.load(std::memory_order_relaxed))) {
            takenLeft_.store(taken_.size() - takenIndex_ - 1, std::memory_order_relaxed);
            return std::move(taken_[takenIndex_++]);
        }
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        if (terminated_) {
            return std::nullopt;
        }
        // Checked before the rows, so a stop discards those still waiting.
        if (stop.stop_requested()) {
            auto delegate = terminate();
            lock.unlock();
            if (delegate) {
                delegate->didTerminate();
            }
            throw TDSCancellationError();
        }
        if (takenIndex_ < taken_.size() || !buffer_.empty()) {
            TDSRow row;
            if (takenIndex_ < taken_.size()) {
                row = std::move(taken_[takenIndex_++]);
            } else {
                // The oldest run comes whole, so the next rows need no lock.
                taken_ = std::move(buffer_.front());
                buffer_.pop_front();
                // yield() never queues an empty run, so index 0 exists. A run of 3 lowers
                // bufferedRows_ by 3 and leaves 2 in taken_, so the waiting total falls by just
                // the row returned.
                bufferedRows_ -= taken_.size();
                buffered_.store(bufferedRows_, std::memory_order_relaxed);
                row = std::move(taken_[0]);
                takenIndex_ = 1;
            }
            takenLeft_.store(taken_.size() - takenIndex_, std::memory_order_relaxed);
            // Every row not yet handed to the consumer is waiting, those it took included.
            const bool more =
                strategy_.rowConsumed(static_cast<std::int64_t>(bufferedRows_ + (taken_.size() - takenIndex_)));
            target_.store(strategy_.target, std::memory_order_relaxed);
            // Asks only when no request is open and rows can still come.
            const bool ask = more && !outstandingDemand_.load(std::memory_order_relaxed) && !finished_;
            if (ask) {
                outstandingDemand_.store(true, std::memory_order_relaxed);
            }
            // Copied under the lock, so the delegate stays alive during the call even if delegate_
            // is cleared meanwhile.
            auto delegate = ask ? delegate_ : nullptr;
            lock.unlock();
            if (delegate) {
                delegate->produceMore();
            }
            return row;
        }
        // Reached only with no rows left, so the error comes after the last row. It is thrown
        // once; later calls return at the terminated_ check.
        if (finished_) {
            std::exception_ptr error = std::exchange(failure_, nullptr);
            auto delegate = terminate();
            lock.unlock();
            if (delegate) {
                delegate->didTerminate();
            }
            if (error) {
                std::rethrow_exception(error);
            }
            return std::nullopt;
        }
        // An empty buffer is below any target; ask once, so a consumer never waits on rows nobody requested.
        if (!outstandingDemand_.load(std::memory_order_relaxed)) {
            outstandingDemand_.store(true, std::memory_order_relaxed);
            auto delegate = delegate_;
            lock.unlock();
            if (delegate) {
                delegate->produceMore();
            }
            lock.lock();
            // The state may have changed while unlocked, so every check runs again before waiting.
            continue;
        }
        // A stop request also ends this wait; the next pass then throws.
        changed_.wait(lock, stop, [&] { return terminated_ || finished_ || !buffer_.empty(); });
    }
}

void RowStreamProducer::sequenceDropped() {
    std::shared_ptr<RowStreamProducerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // Once an iterator exists, iteratorDropped() has this duty instead.
        if (terminated_ || iteratorMade_) {
            return;
        }
        delegate = terminate();
    }
    if (delegate) {
        delegate->didTerminate();
    }
}

void RowStreamProducer::iteratorDropped() {
    std::shared_ptr<RowStreamProducerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (terminated_) {
            return;
        }
        delegate = terminate();
    }
    if (delegate) {
        delegate->didTerminate();
    }
}

} // namespace zezuzu::detail
