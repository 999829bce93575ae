#pragma once

#include <stdexcept>
#include <string>

namespace zezuzu {

// A parameter value that cannot be sent as it stands: it would otherwise reach the server as NULL,
// zero, a wrapped number or a cut text. The message is a complete sentence naming the value.
struct TDSBindError : std::runtime_error {
    explicit TDSBindError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace zezuzu
