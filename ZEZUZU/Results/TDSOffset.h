#pragma once

#include <cstdint>

#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {

// An OFFSET token: a keyword of the statement text and that keyword's offset in the text.
struct TDSOffset {
    std::uint16_t identifier = 0;
    std::uint16_t offset = 0;

    friend bool operator==(const TDSOffset&, const TDSOffset&) = default;
    void hash(Hasher& hasher) const {
        hasher.combine(identifier);
        hasher.combine(offset);
    }
};

} // namespace zezuzu
