#pragma once

#include "Model/RowPredicate.h"

#include <string_view>
#include <vector>

namespace velm {

// For services whose table pages cannot be filtered: fails with "Filters are not supported for
// <kindName>." when a condition would filter (enabled, with a value or a null test), so a filtered
// view never shows unfiltered rows.
void refuseFilters(const std::vector<RowPredicate>& filters, std::string_view kindName);

// For services whose rows cannot be edited from the grid: fails with "<kindName> row editing is not
// supported in this build."
[[noreturn]] void refuseRowEditing(std::string_view kindName);

} // namespace velm
