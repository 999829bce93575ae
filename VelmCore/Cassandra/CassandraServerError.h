#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace velm {

// An ERROR frame of the server. what() is the server's message unchanged; the code (0x2000 syntax
// error, 0x2200 invalid, 0x0100 bad credentials, ...) is kept beside it. After an error answering a
// query the connection stays usable; after one during the login it is closed.
class CassandraServerError : public std::exception {
public:
    CassandraServerError(std::int32_t code, std::string message) : code_(code), message_(std::move(message)) {}

    std::int32_t code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::int32_t code_;
    std::string message_;
};

} // namespace velm
