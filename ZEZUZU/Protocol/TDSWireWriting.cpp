#include "ZEZUZU/Protocol/TDSWireWriting.h"

#include "ZEZUZU/Base/UnicodeText.h"

namespace zezuzu::detail {

std::optional<Bytes> utf16LEBytesCut(std::string_view text, std::size_t maxUnits) {
    Bytes bytes = utf16LEBytes(text);
    if (bytes.size() / 2 <= maxUnits)
        return bytes;
    if (maxUnits > 0) {
        // A high surrogate as the last unit kept would lose its low half.
        const unsigned last = bytes[2 * maxUnits - 2] | bytes[2 * maxUnits - 1] << 8;
        if (last >= 0xD800 && last <= 0xDBFF)
            return std::nullopt;
    }
    bytes.resize(2 * maxUnits);
    return bytes;
}

} // namespace zezuzu::detail
