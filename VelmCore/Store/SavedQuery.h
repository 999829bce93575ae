#pragma once

#include "Base/Date.h"
#include "Base/UUID.h"

#include <string>

namespace velm {

// One named query of a connection profile's library. Names need not be unique.
struct SavedQuery {
    UUID id;
    UUID connectionID;
    std::string name; // trimmed of white space and line breaks at both ends
    std::string sql;  // trimmed the same way
    bool favorite = false;
    Date updatedAt; // when it was saved

    friend bool operator==(const SavedQuery&, const SavedQuery&) = default;
};

} // namespace velm
