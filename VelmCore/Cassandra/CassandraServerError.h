#pragma once

#include "Base/VelmError.h"

#include <cstdint>
#include <string>

namespace velm {

// An ERROR frame of the server. text() is the server's message unchanged; the code (0x2000 syntax
// error, 0x2200 invalid, 0x0100 bad credentials, ...) is kept beside it. After an error answering a
// query the connection stays usable; after one during the login it is closed.
class CassandraServerError : public VelmError {
public:
    CassandraServerError(std::int32_t code, std::string message) : VelmError(std::move(message)), code_(code) {}

    std::int32_t code() const noexcept { return code_; }

private:
    std::int32_t code_;
};

} // namespace velm
