#pragma once

#include <exception>
#include <string>

namespace velm {

// An ErrorResponse of the server. what() is the server's primary message unchanged ("PostgreSQL
// error" when it sent none); the connection stays usable after an error during a query.
class PostgresServerError : public std::exception {
public:
    PostgresServerError(std::string message, std::string severity, std::string sqlState)
        : message_(std::move(message)), severity_(std::move(severity)), sqlState_(std::move(sqlState)) {}

    const std::string& message() const noexcept { return message_; }
    const std::string& severity() const noexcept { return severity_; }
    const std::string& sqlState() const noexcept { return sqlState_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    std::string severity_;
    std::string sqlState_;
};

} // namespace velm
