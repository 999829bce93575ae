#pragma once

#include <exception>
#include <string>

namespace velm {

// A failure reported by the DuckDB library, its text unchanged ("Catalog Error: ...").
class DuckDBError : public std::exception {
public:
    explicit DuckDBError(std::string message) : message_(std::move(message)) {}

    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace velm
