/*
 * Gives pool errors their fixed texts and turns a caught exception into text for logs.
 */
#include "ZEZUZU/Pool/ConnectionPool.h"

namespace zezuzu {

namespace {

const char* text(ConnectionPoolError::Code code) {
    switch (code) {
    case ConnectionPoolError::Code::leaseCancelled:
        return "the connection lease was cancelled";
    case ConnectionPoolError::Code::poolShutDown:
        return "the connection pool is shut down";
    }
    // Reached only by a value that matches no enumerator.
    return "connection pool error";
}

} // namespace

ConnectionPoolError::ConnectionPoolError(Code code) : std::runtime_error(text(code)), code_(code) {}

std::string describeError(std::exception_ptr error) {
    if (!error)
        return "no error";
    // An exception_ptr gives no direct access to its exception, so it is rethrown for the catch
    // clauses to sort.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace zezuzu
