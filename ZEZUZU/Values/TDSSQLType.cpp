/*
 * Hashes a type's case, then just the parameters that case uses: decimal(10, 2) adds 10 and 2,
 * varchar its byte length, int_ nothing more.
 */
#include "ZEZUZU/Values/TDSSQLType.h"

#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {

void TDSSQLType::hash(Hasher& hasher) const {
    hasher.combine(kind_);
    switch (kind_) {
    case Kind::decimal:
        hasher.combine(precision_);
        hasher.combine(scale_);
        break;
    case Kind::time:
    case Kind::datetime2:
    case Kind::datetimeOffset:
        hasher.combine(scale_);
        break;
    case Kind::char_:
    case Kind::varchar:
    case Kind::nchar:
    case Kind::nvarchar:
    case Kind::binary:
    case Kind::varbinary:
        hasher.combine(maxBytes_);
        break;
    default:
        break;
    }
}

} // namespace zezuzu
