#pragma once

#include <optional>
#include <string>

#include "ZEZUZU/Base/UUID.h"

namespace zezuzu {

class Hasher;

// A uniqueidentifier as text. Made by the library it holds the 36-character lower-case form
// ("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"); nothing enforces that form.
struct TDSGUID {
    TDSGUID() = default;
    // Stores the text lower-cased, without checking it is a GUID.
    explicit TDSGUID(const std::string& text);
    explicit TDSGUID(const UUID& uuid);

    // None when `stringValue` is not a GUID.
    std::optional<UUID> uuidValue() const { return UUID::parse(stringValue); }

    std::string stringValue;

    friend bool operator==(const TDSGUID& a, const TDSGUID& b);
    void hash(Hasher& hasher) const;
};

} // namespace zezuzu
