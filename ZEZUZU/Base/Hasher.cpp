/*
 * Feeds text and raw bytes into the hash as a size followed by words of up to eight bytes, with
 * text brought to its canonical form first.
 */
#include "ZEZUZU/Base/Hasher.h"

#include "ZEZUZU/Base/UnicodeText.h"

namespace zezuzu {

void Hasher::combine(std::string_view text) {
    std::string canonical = canonicalForm(text);
    combineRawBytes(reinterpret_cast<const std::uint8_t*>(canonical.data()), canonical.size());
}

void Hasher::combine(const std::vector<std::uint8_t>& bytes) {
    combineRawBytes(bytes.data(), bytes.size());
}

void Hasher::combineRawBytes(const std::uint8_t* data, std::size_t size) {
    combine(static_cast<std::uint64_t>(size));
    std::uint64_t word = 0;
    std::size_t filled = 0;
    for (std::size_t i = 0; i < size; ++i) {
        word = word << 8 | data[i];
        if (++filled == 8) {
            combine(word);
            word = 0;
            filled = 0;
        }
    }
    // The last word carries no padding mark: {1} and {0, 1} both feed the word 1, and only the
    // size fed earlier separates them.
    if (filled != 0)
        combine(word);
}

} // namespace zezuzu
