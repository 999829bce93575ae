#pragma once

#include "Base/Date.h"

#include <string>
#include <string_view>

namespace velm {

struct QueryLibraryText {
    // One line for a history item: the time in the user's locale (medium date, short time), two
    // spaces and the first non-empty line of `sql`, untrimmed; the whole text when it has none.
    static std::string historyTitle(std::string_view sql, Date at);
};

} // namespace velm
