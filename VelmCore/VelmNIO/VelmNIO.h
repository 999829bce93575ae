#pragma once

#include "Base/VelmError.h"
#include "VelmNIO/EventLoop.h"
#include "VelmNIO/EventLoopFuture.h"

#include <exception>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <type_traits>

namespace velm {

namespace detail {
// Queues `task` on the process-wide worker pool (never the caller's thread). A task must not throw.
void submitToWorkerPool(std::function<void()> task);
// Refuses a wait on the event-loop thread, which would never wake: it is the thread that would
// complete the future.
void checkNotOnEventLoop(const char* file, int line);

template <class T> T valueOrThrow(detail::Outcome<T> outcome) {
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if (!outcome.value)
        throw VelmError::message("Async operation finished without a value.");
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}
} // namespace detail

// Where asynchronous answers become blocking calls on the caller's thread.
struct VelmNIO {
    // The shared event loop: created on first use, from any number of threads at once, exactly once,
    // with one thread that is never a caller's, and never stopped.
    static EventLoop& eventLoop();

    // Blocks until `future` completes; returns its value or throws its error unchanged. Must not be
    // called on the event-loop thread (that is reported as a std::logic_error naming the caller's file
    // and line, which the builtins give as default arguments: std::source_location needs a builtin
    // that clang 14, the fuzz build's compiler, lacks).
    template <class T>
    static T sync(const EventLoopFuture<T>& future, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        detail::checkNotOnEventLoop(file, line);
        return detail::valueOrThrow<T>(future.waitForOutcome());
    }

    // Runs `operation` to its end on the worker pool and returns what it returned, or throws what it
    // threw. An operation may also return an EventLoopFuture; its result is then awaited. No time
    // limit: the operation bounds itself. It is started once and never cancelled.
    template <class F> static auto runAsync(F operation) {
        using Returned = std::invoke_result_t<F>;
        if constexpr (IsEventLoopFuture<Returned>::value)
            return runAsyncImpl<typename IsEventLoopFuture<Returned>::ValueType>(std::move(operation));
        else
            return runAsyncImpl<Returned>(std::move(operation));
    }

private:
    // The outcome of one call; the caller and the task each hold it. The semaphore orders the task's
    // write before the caller's read, so the outcome needs no lock of its own.
    template <class T> struct ResultBox {
        detail::Outcome<T> outcome;
        std::binary_semaphore finished{0};
    };

    template <class T, class F> static T runAsyncImpl(F operation) {
        auto box = std::make_shared<ResultBox<T>>();
        auto shared = std::make_shared<F>(std::move(operation));
        detail::submitToWorkerPool([box, shared] {
            try {
                if constexpr (IsEventLoopFuture<std::invoke_result_t<F>>::value) {
                    auto future = (*shared)();
                    future.whenComplete([box](const detail::Outcome<T>& outcome) {
                        box->outcome = outcome;
                        box->finished.release();
                    });
                    return;
                } else if constexpr (std::is_void_v<T>) {
                    (*shared)();
                    box->outcome.value.emplace();
                } else {
                    box->outcome.value.emplace((*shared)());
                }
            } catch (...) {
                box->outcome.error = std::current_exception();
            }
            box->finished.release();
        });
        box->finished.acquire();
        return detail::valueOrThrow<T>(std::move(box->outcome));
    }
};

} // namespace velm
