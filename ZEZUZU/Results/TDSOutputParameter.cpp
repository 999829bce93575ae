/*
 * Bases equality and hash of an output parameter on one fields() tuple, its metadata and value
 * included.
 */
#include "ZEZUZU/Results/TDSOutputParameter.h"

#include "ZEZUZU/Base/Equality.h"
#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {

bool operator==(const TDSOutputParameter& a, const TDSOutputParameter& b) {
    return equalFields(a.fields(), b.fields());
}

void TDSOutputParameter::hash(Hasher& hasher) const {
    hasher.combine(fields());
}

} // namespace zezuzu
