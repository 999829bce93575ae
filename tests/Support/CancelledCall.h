#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

namespace velm::test {

// Runs `call` on a thread of its own and asks `cancel` from this one, again and again, until the call
// has ended: a cancel asked before the call's statement starts does nothing, so one alone could miss.
// Gives what the call threw, or none when it returned.
inline std::exception_ptr cancelledCall(const std::function<void()>& call, const std::function<void()>& cancel) {
    std::atomic<bool> ended = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
        ended = true;
    });
    while (!ended) {
        cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    worker.join();
    return failure;
}

} // namespace velm::test
