#pragma once

#include <chrono>
#include <exception>

#include "ZEZUZU/Channel/ChannelError.h"
#include "ZEZUZU/Channel/EventLoopFuture.h"

// Shared by the connection's own sources; not part of its interface.
namespace zezuzu::detail {

// The exception a failed future stands for: a TDSSQLError or a raised error as it is, any other
// channel failure as a TDSSQLError of code connectionError around its text.
std::exception_ptr exceptionOf(const ChannelError& error);

// Throws std::logic_error on a thread that runs an event loop.
void requireOffEventLoop(const char* operation);

// Blocks until the future completes, however long that takes.
template <class T> Outcome<T> waitUntilComplete(const EventLoopFuture<T>& future) {
    for (;;) {
        if (auto outcome = future.wait(std::chrono::hours(1)))
            return std::move(*outcome);
    }
}

} // namespace zezuzu::detail
