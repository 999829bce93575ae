#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velm {

// One column of a table; `position` is also its identity.
struct TableColumn {
    std::int64_t position = 0;
    std::string name;
    std::string type;
    bool notNull = false;
    std::optional<std::string> defaultValue;
    std::int64_t primaryKey = 0; // place within the primary key counting from 1; 0 when not part of it

    std::int64_t id() const { return position; }

    friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

} // namespace velm
