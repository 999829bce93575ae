/*
 * Turns enabled row conditions into an error before an adapter ignores them; disabled ones and an
 * empty list pass.
 */
#include "Web/UnsupportedFilters.h"

#include "Base/VelmError.h"

#include <algorithm>
#include <string>

namespace velm {

void refuseFilters(const std::vector<RowPredicate>& filters, std::string_view kindName) {
    if (std::ranges::any_of(filters, &RowPredicate::enabled))
        throw VelmError::message("Filters are not supported for " + std::string(kindName) + ".");
}

} // namespace velm
