/*
 * Compares and hashes a cell through its fields() tuple, so both cover the same members.
 */
#include "ZEZUZU/Results/TDSCell.h"

#include "ZEZUZU/Base/Equality.h"
#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {

bool operator==(const TDSCell& a, const TDSCell& b) {
    return equalFields(a.fields(), b.fields());
}

void TDSCell::hash(Hasher& hasher) const {
    hasher.combine(fields());
}

} // namespace zezuzu
