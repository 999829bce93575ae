#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace velm {

// A failure reported by the MongoDB client or server, or by the BSON library's JSON reader, its text
// unchanged; `domain` and `code` are the client's (a server error carries the server's code).
class MongoError : public std::exception {
public:
    MongoError(std::string message, std::uint32_t domain, std::uint32_t code)
        : message_(std::move(message)), domain_(domain), code_(code) {}

    const std::string& message() const noexcept { return message_; }
    std::uint32_t domain() const noexcept { return domain_; }
    std::uint32_t code() const noexcept { return code_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    std::uint32_t domain_;
    std::uint32_t code_;
};

} // namespace velm
