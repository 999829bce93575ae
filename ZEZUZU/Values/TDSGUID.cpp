/*
 * Lower-cases GUID text on construction, so comparing and hashing see one letter case; text
 * assigned straight to stringValue skips that step.
 */
#include "ZEZUZU/Values/TDSGUID.h"

#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Base/UnicodeText.h"

namespace zezuzu {

TDSGUID::TDSGUID(const std::string& text) : stringValue(lowercased(text)) {}

TDSGUID::TDSGUID(const UUID& uuid) : stringValue(lowercased(uuid.uuidString())) {}

bool operator==(const TDSGUID& a, const TDSGUID& b) {
    return canonicallyEqual(a.stringValue, b.stringValue);
}

void TDSGUID::hash(Hasher& hasher) const {
    hasher.combine(stringValue);
}

} // namespace zezuzu
