#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velm {

namespace detail {

// `void` results are stored as an empty value so one template serves both.
template <class T> using StoredValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// How an asynchronous operation ended: a value, an error, or neither (its promise was dropped
// without being fulfilled).
template <class T> struct Outcome {
    std::optional<StoredValue<T>> value;
    std::exception_ptr error;
};

template <class T> struct FutureState {
    std::mutex lock;
    std::condition_variable completedSignal;
    bool completed = false;
    Outcome<T> outcome;
    std::vector<std::function<void(const Outcome<T>&)>> callbacks;

    void complete(Outcome<T> result) {
        std::vector<std::function<void(const Outcome<T>&)>> toRun;
        {
            std::lock_guard guard(lock);
            if (completed)
                return;
            completed = true;
            outcome = std::move(result);
            toRun.swap(callbacks);
        }
        completedSignal.notify_all();
        for (auto& callback : toRun)
            callback(outcome);
    }
};

} // namespace detail

// The read side of a result that an event loop or another thread delivers later. Copies share the
// same result.
template <class T> class EventLoopFuture {
public:
    explicit EventLoopFuture(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}

    // Runs `callback` once with the outcome: on the completing thread, or at once when the result
    // is already there. The callback must not throw.
    void whenComplete(std::function<void(const detail::Outcome<T>&)> callback) const {
        {
            std::unique_lock guard(state_->lock);
            if (!state_->completed) {
                state_->callbacks.push_back(std::move(callback));
                return;
            }
        }
        callback(state_->outcome);
    }

    // Blocks the calling thread until the result is there.
    const detail::Outcome<T>& waitForOutcome() const {
        std::unique_lock guard(state_->lock);
        state_->completedSignal.wait(guard, [this] { return state_->completed; });
        return state_->outcome;
    }

    bool isCompleted() const {
        std::lock_guard guard(state_->lock);
        return state_->completed;
    }

private:
    std::shared_ptr<detail::FutureState<T>> state_;
};

// The write side: fulfilled once with a value or an error. A promise dropped unfulfilled completes
// its future with neither, which the waiting side reports as an operation without a value.
template <class T> class EventLoopPromise {
public:
    EventLoopPromise() : state_(std::make_shared<detail::FutureState<T>>()) {}
    EventLoopPromise(EventLoopPromise&&) noexcept = default;
    EventLoopPromise& operator=(EventLoopPromise&& other) noexcept {
        abandon();
        state_ = std::move(other.state_);
        return *this;
    }
    EventLoopPromise(const EventLoopPromise&) = delete;
    EventLoopPromise& operator=(const EventLoopPromise&) = delete;
    ~EventLoopPromise() { abandon(); }

    EventLoopFuture<T> future() const { return EventLoopFuture<T>(state_); }

    template <class U = T>
    requires(!std::is_void_v<U>) void succeed(U value) {
        detail::Outcome<T> outcome;
        outcome.value.emplace(std::move(value));
        state_->complete(std::move(outcome));
    }
    template <class U = T>
    requires std::is_void_v<U>
    void succeed() {
        detail::Outcome<T> outcome;
        outcome.value.emplace();
        state_->complete(std::move(outcome));
    }
    void fail(std::exception_ptr error) {
        detail::Outcome<T> outcome;
        outcome.error = std::move(error);
        state_->complete(std::move(outcome));
    }

private:
    void abandon() {
        if (state_)
            state_->complete({});
    }

    std::shared_ptr<detail::FutureState<T>> state_;
};

template <class T> struct IsEventLoopFuture : std::false_type {};
template <class T> struct IsEventLoopFuture<EventLoopFuture<T>> : std::true_type { using ValueType = T; };

} // namespace velm
