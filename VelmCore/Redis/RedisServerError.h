#pragma once

#include <exception>
#include <string>

namespace velm {

// An error reply of the server. what() is "(Redis) " followed by the server's line unchanged; the
// connection stays usable.
class RedisServerError : public std::exception {
public:
    explicit RedisServerError(std::string line) : line_(std::move(line)), message_("(Redis) " + line_) {}

    // The server's line without the leading "-", its error code first ("ERR", "WRONGTYPE", "NOAUTH"...).
    const std::string& line() const noexcept { return line_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string line_;
    std::string message_;
};

} // namespace velm
