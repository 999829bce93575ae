/*
 * Passes rows from a producer that calls yield and finish to one consumer that calls next, through
 * a buffer guarded by mutex_. The strategy sees the buffer's size after an accepted yield and
 * after a row is taken, and its answer decides whether the delegate is asked for more. The stream
 * ends in terminate, which gives up the delegate once, so didTerminate runs at most once. The
 * delegate is called with the mutex released, so it may call yield or finish from inside those
 * calls.
 */
#include "ZEZUZU/Connection/RowStreamProducer.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ZEZUZU/Connection/TDSCancellationError.h"

namespace zezuzu::detail {

RowStreamProducer::RowStreamProducer(TDSAdaptiveRowBuffer strategy, std::shared_ptr<RowStreamProducerDelegate> delegate)
    : strategy_(strategy), delegate_(std::move(delegate)) {}

RowStreamProducer::YieldResult RowStreamProducer::yield(std::vector<TDSRow> rows) {
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        if (terminated_ || finished_) {
            return YieldResult::dropped;
        }
        for (TDSRow& row : rows) {
            buffer_.push_back(std::move(row));
        }
        // The size includes rows left from earlier yields: 3 waiting plus 5 new asks the strategy
        // about 8. A yes leaves the demand outstanding, so next does not ask the delegate a second
        // time.
        more = strategy_.rowsYielded(static_cast<std::int64_t>(buffer_.size()));
        outstandingDemand_ = more;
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

// The caller must hold mutex_ and release it before calling didTerminate on the returned delegate.
// A second call returns null.
std::shared_ptr<RowStreamProducerDelegate> RowStreamProducer::terminate() {
    terminated_ = true;
    buffer_.clear();
    return std::exchange(delegate_, nullptr);
}

std::optional<TDSRow> RowStreamProducer::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (terminated_) {
            return std::nullopt;
        }
        if (stop.stop_requested()) {
            auto delegate = terminate();
            lock.unlock();
            if (delegate) {
                delegate->didTerminate();
            }
            throw TDSCancellationError();
        }
        // Checked before finished_, so rows buffered at finish still come out: with 2 rows and an
        // error, two calls return rows and the third throws.
        if (!buffer_.empty()) {
            TDSRow row = std::move(buffer_.front());
            buffer_.pop_front();
            const bool more = strategy_.rowConsumed(static_cast<std::int64_t>(buffer_.size()));
            const bool ask = more && !outstandingDemand_ && !finished_;
            if (ask) {
                outstandingDemand_ = true;
            }
            auto delegate = ask ? delegate_ : nullptr;
            lock.unlock();
            if (delegate) {
                delegate->produceMore();
            }
            return row;
        }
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
        if (!outstandingDemand_) {
            outstandingDemand_ = true;
            auto delegate = delegate_;
            lock.unlock();
            if (delegate) {
                delegate->produceMore();
            }
            lock.lock();
            // The state may have changed while the mutex was free, so the checks run again before
            // any wait.
            continue;
        }
        // A stop request also ends this wait, even with the condition false; the loop then comes
        // back to the stop check.
        changed_.wait(lock, stop, [&] { return terminated_ || finished_ || !buffer_.empty(); });
    }
}

void RowStreamProducer::sequenceDropped() {
    std::shared_ptr<RowStreamProducerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // Once an iterator exists, ending the stream is left to iteratorDropped or next.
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
