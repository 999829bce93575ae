#include "ZEZUZU/Channel/EventLoop.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <optional>

namespace zezuzu {

namespace {

// How many loops the current thread is running (run() may nest poll() in tests).
thread_local int runningLoops = 0;

struct RunningLoop {
    RunningLoop() { ++runningLoops; }
    ~RunningLoop() { --runningLoops; }
    RunningLoop(const RunningLoop&) = delete;
    RunningLoop& operator=(const RunningLoop&) = delete;
};

} // namespace

struct EventLoop::Impl {
    asio::io_context context{1};
    // Keeps run() waiting while the loop has nothing to do.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() = default;

void EventLoop::execute(std::function<void()> task) {
    asio::post(impl_->context, std::move(task));
}

ScheduledTask EventLoop::scheduleTask(std::chrono::nanoseconds delay, std::function<void()> task) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->context, delay);
    timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
        if (!error)
            task();
    });
    std::weak_ptr<asio::steady_timer> weak = timer;
    // The timer is only touched on the loop: a cancel from elsewhere is handed to it.
    return ScheduledTask([this, weak] {
        auto cancel = [weak] {
            if (auto timer = weak.lock())
                timer->cancel();
        };
        if (inEventLoop())
            cancel();
        else
            execute(cancel);
    });
}

bool EventLoop::inEventLoop() const {
    return impl_->context.get_executor().running_in_this_thread();
}

bool EventLoop::isEventLoopThread() {
    return runningLoops > 0;
}

void EventLoop::run() {
    RunningLoop running;
    impl_->context.restart();
    impl_->keepRunning.emplace(impl_->context.get_executor());
    impl_->context.run();
}

std::size_t EventLoop::poll() {
    RunningLoop running;
    impl_->context.restart();
    return impl_->context.poll();
}

void EventLoop::stop() {
    impl_->context.stop();
}

asio::io_context& EventLoop::context() {
    return impl_->context;
}

EventLoopThread::EventLoopThread() : thread_([this] { loop_.run(); }) {}

EventLoopThread::~EventLoopThread() {
    // Queued rather than direct: a stop before run() began would be undone by run()'s restart.
    loop_.execute([this] { loop_.stop(); });
    thread_.join();
}

} // namespace zezuzu
