#pragma once

#include "VelmNIO/EventLoopFuture.h"

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>

namespace asio {
class io_context;
}

namespace velm {

// One event loop served by one thread of its own, which runs until the process ends.
class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Queues `task` to run on the loop's thread. A task must not throw.
    void execute(std::function<void()> task);
    // True on the loop's own thread.
    bool inEventLoop() const;
    std::thread::id threadID() const;
    // For clients that put their sockets and timers on this loop.
    asio::io_context& context();

    // Runs `work` on the loop's thread; its value or exception completes the future.
    template <class F> auto submit(F work) -> EventLoopFuture<std::invoke_result_t<F>> {
        using T = std::invoke_result_t<F>;
        auto promise = std::make_shared<EventLoopPromise<T>>();
        auto future = promise->future();
        execute([promise, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    work();
                    promise->succeed();
                } else {
                    promise->succeed(work());
                }
            } catch (...) {
                promise->fail(std::current_exception());
            }
        });
        return future;
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velm
