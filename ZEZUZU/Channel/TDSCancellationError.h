#pragma once

#include <exception>

namespace zezuzu {

// A consumer stopped waiting for rows (its stop token was triggered, or it gave up the stream):
// cancellation is its own outcome, not a failure of the server or the connection.
class TDSCancellationError : public std::exception {
public:
    TDSCancellationError() = default;
    // `text` names what was cancelled; it must outlive the error (a string literal).
    explicit TDSCancellationError(const char* text) : text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_ = "The row consumer was cancelled.";
};

} // namespace zezuzu
