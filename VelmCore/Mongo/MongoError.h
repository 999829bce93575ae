#pragma once

#include "Base/VelmError.h"

#include <cstdint>
#include <string>

namespace velm {

// A failure reported by the MongoDB client or server, or by the BSON library's JSON reader, its text
// unchanged; `domain` and `code` are the client's (a server error carries the server's code). The
// client library reconnects by itself, so the connection counts as surviving, except after a cancel
// that the server did not confirm (see MongoDriverDatabase::cancel); the kind tells a server's refusal
// from a lost stream.
class MongoError : public VelmError {
public:
    MongoError(std::string message, std::uint32_t domain, std::uint32_t code, Kind kind = Kind::failed,
               bool connectionSurvived = true)
        : VelmError(kind, std::move(message), connectionSurvived), domain_(domain), code_(code) {}

    std::uint32_t domain() const noexcept { return domain_; }
    std::uint32_t code() const noexcept { return code_; }

private:
    std::uint32_t domain_;
    std::uint32_t code_;
};

} // namespace velm
