#pragma once

#include "Base/Date.h"
#include "Base/UUID.h"

#include <optional>
#include <string>

namespace velm {

// One query-history entry: a text that was run on a connection profile (or on none).
struct QueryRecord {
    UUID id;
    std::string sql; // trimmed of white space and line breaks at both ends
    bool favorite = false;
    Date updatedAt; // when the text was last run or its flag last set
    std::optional<UUID> connectionID;

    friend bool operator==(const QueryRecord&, const QueryRecord&) = default;
};

} // namespace velm
