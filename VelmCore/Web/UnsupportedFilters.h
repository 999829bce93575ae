#pragma once

#include "Model/RowPredicate.h"

#include <string_view>
#include <vector>

namespace velm {

// For adapters that cannot filter rows: a filter bar with an enabled condition fails with
// "Filters are not supported for <kindName>." rather than showing unfiltered rows under it.
void refuseFilters(const std::vector<RowPredicate>& filters, std::string_view kindName);

} // namespace velm
