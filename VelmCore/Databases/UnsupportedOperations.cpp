/*
 * Guards for services without filtering or row editing, which throw a VelmError naming the
 * service.
 */
#include "Databases/UnsupportedOperations.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"

#include <algorithm>

namespace velm {

void refuseFilters(const std::vector<RowPredicate>& filters, std::string_view kindName) {
    // The same conditions the SQL builders apply: an empty value filters nothing.
    bool filtering = std::ranges::any_of(filters, [](const RowPredicate& p) {
        // A null test has no value to check, so it counts even with an empty one; a value of only
        // white space trims to nothing and does not.
        bool nullTest = p.op == RowPredicate::Op::isNull || p.op == RowPredicate::Op::isNotNull;
        return p.enabled && (nullTest || !unicode::trimmed(p.value).empty());
    });
    if (filtering)
        throw VelmError::message("Filters are not supported for " + std::string(kindName) + ".");
}

void refuseRowEditing(std::string_view kindName) {
    throw VelmError::message(std::string(kindName) + " row editing is not supported in this build.");
}

} // namespace velm
