#pragma once

#include <exception>

namespace zezuzu {

// A consumer stopped waiting for rows (its stop token was triggered, or it gave up the stream):
// cancellation is its own outcome, not a failure of the server or the connection.
class TDSCancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The row consumer was cancelled."; }
};

} // namespace zezuzu
