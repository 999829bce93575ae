#pragma once

#include "Base/VelmError.h"

#include <string>

namespace velm {

// An error reply of the server. text() is "(Redis) " followed by the server's line unchanged; the
// connection stays usable.
class RedisServerError : public VelmError {
public:
    explicit RedisServerError(std::string line) : VelmError("(Redis) " + line), line_(std::move(line)) {}

    // The server's line without the leading "-", its error code first ("ERR", "WRONGTYPE", "NOAUTH"...).
    const std::string& line() const noexcept { return line_; }

private:
    std::string line_;
};

} // namespace velm
