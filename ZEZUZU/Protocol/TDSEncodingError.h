#pragma once

#include <string>

namespace zezuzu {

// A client message that cannot be put on the wire as asked; nothing of it has been sent.
struct TDSEncodingError {
    std::string description;
    friend bool operator==(const TDSEncodingError&, const TDSEncodingError&) = default;
};

} // namespace zezuzu
