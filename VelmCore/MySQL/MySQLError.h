#pragma once

#include <exception>
#include <string>

namespace velm {

// An error of the MySQL client library or of the server, with the library's text unchanged.
class MySQLError : public std::exception {
public:
    MySQLError(std::string message, unsigned int code, std::string sqlState)
        : message_(std::move(message)), code_(code), sqlState_(std::move(sqlState)) {}

    const std::string& message() const noexcept { return message_; }
    // The server's error number (1045 for a refused login), or the client's own (2000 and up).
    unsigned int code() const noexcept { return code_; }
    const std::string& sqlState() const noexcept { return sqlState_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    unsigned int code_;
    std::string sqlState_;
};

} // namespace velm
