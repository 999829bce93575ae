#include "VelmNIO/VelmNIO.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace velm {

struct EventLoop::Impl {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> keepAlive = asio::make_work_guard(context);
    std::thread thread;
    std::thread::id threadID;
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
    // Tasks never throw (submit catches), so run() returns only when the loop is stopped.
    impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
    impl_->threadID = impl_->thread.get_id();
}

EventLoop::~EventLoop() {
    impl_->keepAlive.reset();
    impl_->context.stop();
    impl_->thread.join();
}

void EventLoop::execute(std::function<void()> task) {
    asio::post(impl_->context, std::move(task));
}

bool EventLoop::inEventLoop() const {
    return std::this_thread::get_id() == impl_->threadID;
}

std::thread::id EventLoop::threadID() const {
    return impl_->threadID;
}

asio::io_context& EventLoop::context() {
    return impl_->context;
}

EventLoop& VelmNIO::eventLoop() {
    // A function-local static is initialised exactly once even under concurrent first use; the loop
    // is never destroyed, so its thread outlives every static destructor.
    static EventLoop* shared = new EventLoop;
    return *shared;
}

namespace detail {

void submitToWorkerPool(std::function<void()> task) {
    static asio::thread_pool* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
    asio::post(*pool, std::move(task));
}

void checkNotOnEventLoop(const char* file, int line) {
    if (VelmNIO::eventLoop().inEventLoop())
        throw std::logic_error(std::string("VelmNIO::sync would block the event loop's own thread (called at ") +
                               file + ":" + std::to_string(line) + ").");
}

} // namespace detail
} // namespace velm
