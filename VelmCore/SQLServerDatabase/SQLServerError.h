#pragma once

#include "Base/VelmError.h"

#include <cstdint>
#include <exception>
#include <string>

namespace zezuzu {
class TDSSQLError;
}

namespace velm {

// A failure of the SQL Server connection as the user reads it. For an error the server raised, the
// text is the server's message unchanged and its number, state and severity are kept; otherwise the
// text says what failed with the connection. `connectionSurvived` tells whether the adapter can go on.
class SQLServerError : public VelmError {
public:
    SQLServerError(std::string message, std::int32_t number, std::uint8_t state, std::uint8_t severity,
                   bool connectionSurvived)
        : VelmError(number != 0            ? Kind::serverError
                    : connectionSurvived ? Kind::failed
                                         : Kind::connectionLost,
                    std::move(message), connectionSurvived),
          number_(number), state_(state), severity_(severity) {}

    // The same failure told by the TDS library; `endpoint` ("host:port", may be empty) names the
    // server in sentences about the connection.
    static SQLServerError from(const zezuzu::TDSSQLError& error, const std::string& endpoint = {});
    // Rethrows `error` as a VelmError: TDS library errors become SQLServerError, VelmErrors (and
    // std::bad_alloc) pass unchanged, anything else becomes a message naming what failed.
    [[noreturn]] static void rethrow(std::exception_ptr error, const std::string& endpoint = {});
    // As rethrow, for a failed opening of the server at `endpoint` (host:port): a TLS negotiation the
    // two sides cannot agree on becomes a sentence about the SSL mode.
    [[noreturn]] static void rethrowOpening(std::exception_ptr error, const std::string& endpoint);

    // The server's error number; 0 when the server did not raise the error.
    std::int32_t number() const noexcept { return number_; }
    std::uint8_t state() const noexcept { return state_; }
    std::uint8_t severity() const noexcept { return severity_; }

private:
    std::int32_t number_;
    std::uint8_t state_;
    std::uint8_t severity_;
};

} // namespace velm
