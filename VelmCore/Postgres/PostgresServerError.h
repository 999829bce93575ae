#pragma once

#include "Base/VelmError.h"

#include <string>

namespace velm {

// An ErrorResponse of the server. The text is the server's primary message unchanged ("PostgreSQL
// error" when it sent none); the connection stays usable after an error during a query, not after a
// FATAL or PANIC one, which ends the session.
class PostgresServerError : public VelmError {
public:
    PostgresServerError(std::string message, std::string severity, std::string sqlState)
        : VelmError(Kind::serverError, std::move(message), severity != "FATAL" && severity != "PANIC"),
          severity_(std::move(severity)), sqlState_(std::move(sqlState)) {}

    const std::string& severity() const noexcept { return severity_; }
    const std::string& sqlState() const noexcept { return sqlState_; }

private:
    std::string severity_;
    std::string sqlState_;
};

} // namespace velm
