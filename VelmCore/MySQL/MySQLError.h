#pragma once

#include "Base/VelmError.h"

#include <string>

namespace velm {

// An error of the MySQL client library or of the server, with the library's text unchanged. A server
// error leaves the connection usable; the client's own errors for a connection that went away (2006,
// 2013, 2055) mark it lost.
class MySQLError : public VelmError {
public:
    MySQLError(std::string message, unsigned int code, std::string sqlState)
        : VelmError(kindOf(code), std::move(message), !isLostConnection(code)), code_(code),
          sqlState_(std::move(sqlState)) {}

    // The server's error number (1045 for a refused login), or the client's own (2000 to 2999).
    unsigned int code() const noexcept { return code_; }
    const std::string& sqlState() const noexcept { return sqlState_; }

private:
    static bool isClientError(unsigned int code) { return code >= 2000 && code < 3000; }
    static bool isLostConnection(unsigned int code) { return code == 2006 || code == 2013 || code == 2055; }
    static Kind kindOf(unsigned int code) {
        return isLostConnection(code) ? Kind::connectionLost : isClientError(code) ? Kind::failed : Kind::serverError;
    }

    unsigned int code_;
    std::string sqlState_;
};

} // namespace velm
