#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ZEZUZU/Channel/ChannelError.h"
#include "ZEZUZU/Channel/EventLoop.h"

namespace zezuzu {

// What a future of T ends with: its value (std::monostate for void) or the error that failed it.
template <class T> class Outcome {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    static Outcome success(Value value) { return Outcome(std::in_place_index<0>, std::move(value)); }
    static Outcome failure(ChannelError error) { return Outcome(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const { return storage_.index() == 0; }
    const Value& value() const { return std::get<0>(storage_); }
    Value& value() { return std::get<0>(storage_); }
    const ChannelError& error() const { return std::get<1>(storage_); }

private:
    template <std::size_t I, class A>
    Outcome(std::in_place_index_t<I> index, A&& a) : storage_(index, std::forward<A>(a)) {}
    std::variant<Value, ChannelError> storage_;
};

namespace detail {

template <class T> struct FutureState {
    explicit FutureState(EventLoop& loop) : loop(loop) {}

    EventLoop& loop;
    // Guards outcome and callbacks: wait() reads them from a thread outside the loop.
    std::mutex mutex;
    std::condition_variable completed;
    std::optional<Outcome<T>> outcome;
    std::vector<std::function<void(const Outcome<T>&)>> callbacks;
};

} // namespace detail

template <class T> class EventLoopFuture;

// The writing side of a future bound to one event loop. The first completion wins and later ones are
// ignored; callbacks always run on the loop, in the order they were added.
template <class T> class EventLoopPromise {
public:
    explicit EventLoopPromise(EventLoop& loop) : state_(std::make_shared<detail::FutureState<T>>(loop)) {}

    EventLoopFuture<T> future() const { return EventLoopFuture<T>(state_); }
    EventLoop& eventLoop() const { return state_->loop; }

    template <class U = T>
    requires(!std::is_void_v<U>) void succeed(U value) const { complete(Outcome<T>::success(std::move(value))); }
    template <class U = T>
    requires std::is_void_v<U>
    void succeed() const { complete(Outcome<T>::success({})); }
    void fail(ChannelError error) const { complete(Outcome<T>::failure(std::move(error))); }

    // May be called from any thread: off the loop, the completion is handed to the loop.
    void complete(Outcome<T> outcome) const {
        auto state = state_;
        if (!state->loop.inEventLoop()) {
            state->loop.execute(
                [state, outcome = std::move(outcome)]() mutable { completeOnLoop(*state, std::move(outcome)); });
            return;
        }
        completeOnLoop(*state, std::move(outcome));
    }

private:
    static void completeOnLoop(detail::FutureState<T>& state, Outcome<T> outcome) {
        std::vector<std::function<void(const Outcome<T>&)>> callbacks;
        {
            std::lock_guard lock(state.mutex);
            if (state.outcome)
                return;
            state.outcome.emplace(std::move(outcome));
            callbacks.swap(state.callbacks);
        }
        state.completed.notify_all();
        for (auto& callback : callbacks)
            callback(*state.outcome);
    }

    std::shared_ptr<detail::FutureState<T>> state_;
};

// The reading side of a promise.
template <class T> class EventLoopFuture {
public:
    EventLoop& eventLoop() const { return state_->loop; }

    // Runs `callback` on the future's loop once it completes (at once when it already has and the
    // caller is on the loop).
    void whenComplete(std::function<void(const Outcome<T>&)> callback) const {
        auto state = state_;
        {
            std::lock_guard lock(state->mutex);
            if (!state->outcome) {
                state->callbacks.push_back(std::move(callback));
                return;
            }
        }
        if (state->loop.inEventLoop()) {
            callback(*state->outcome);
        } else {
            state->loop.execute([state, callback = std::move(callback)] { callback(*state->outcome); });
        }
    }

    bool isCompleted() const {
        std::lock_guard lock(state_->mutex);
        return state_->outcome.has_value();
    }

    // Blocks a thread outside the loop until the future completes or `timeout` passes (none then).
    // Waiting on the loop's own thread would never end, so it is a programming error.
    std::optional<Outcome<T>> wait(std::chrono::nanoseconds timeout) const {
        assert(!state_->loop.inEventLoop());
        std::unique_lock lock(state_->mutex);
        if (!state_->completed.wait_for(lock, timeout, [&] { return state_->outcome.has_value(); }))
            return std::nullopt;
        return state_->outcome;
    }

private:
    friend class EventLoopPromise<T>;
    explicit EventLoopFuture(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::FutureState<T>> state_;
};

} // namespace zezuzu
