#pragma once

#include <exception>
#include <string>

namespace velm {

// A failure reported by the SQLite library, with its message (sqlite3_errmsg) unchanged and its
// result code. The connection stays usable after it.
class SQLiteError : public std::exception {
public:
    SQLiteError(int code, std::string message) : code_(code), message_(std::move(message)) {}

    int code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    int code_;
    std::string message_;
};

} // namespace velm
