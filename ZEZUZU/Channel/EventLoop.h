#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace asio {
class io_context;
}

namespace zezuzu {

// A task scheduled on an event loop. Cancelled on the loop, it never runs; cancelled from another
// thread, it may still run if it is already due. Cancelling it after it ran does nothing.
class ScheduledTask {
public:
    ScheduledTask() = default;
    explicit ScheduledTask(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    void cancel() {
        if (cancel_)
            cancel_();
    }

private:
    std::function<void()> cancel_;
};

// One connection's event loop. Every handler of a channel, and every completion of a promise made on
// it, runs here, one at a time. The loop is driven by the caller (run, poll) or by an EventLoopThread.
class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Queues `task`; may be called from any thread. A task must not throw.
    void execute(std::function<void()> task);
    // Runs `task` on the loop once `delay` has passed, unless cancelled first.
    ScheduledTask scheduleTask(std::chrono::nanoseconds delay, std::function<void()> task);
    // True on the thread that is running the loop at this moment.
    bool inEventLoop() const;
    // True on a thread that is running any event loop at this moment: blocking there on a loop's
    // work could wait forever.
    static bool isEventLoopThread();

    // Runs tasks until stop() is called; keeps waiting while there is nothing to do.
    void run();
    // Runs the tasks that are ready, then returns how many ran.
    std::size_t poll();
    void stop();

    // For sockets and timers that live on this loop.
    asio::io_context& context();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// An event loop served by a thread of its own, stopped and joined on destruction.
class EventLoopThread {
public:
    EventLoopThread();
    ~EventLoopThread();
    EventLoopThread(const EventLoopThread&) = delete;
    EventLoopThread& operator=(const EventLoopThread&) = delete;

    EventLoop& loop() { return loop_; }

private:
    EventLoop loop_;
    std::thread thread_;
};

} // namespace zezuzu
