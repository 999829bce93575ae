/*
 * Checks UTF-8 by stepping through the bytes with ICU, stopping at the first malformed sequence.
 */
#include "Store/SecretText.h"

#include <unicode/utf8.h>

namespace velm {

bool isValidUTF8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    // ICU offsets are 32-bit, so longer input is refused: 4294967301 bytes would cast to 5.
    if (static_cast<std::size_t>(length) != bytes.size())
        return false;
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 c;
        U8_NEXT(data, offset, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

} // namespace velm
