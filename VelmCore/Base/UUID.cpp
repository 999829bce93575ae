#include "Base/UUID.h"

#include "ZEZUZU/Base/UUID.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace velm {

// The text form is the TDS library's: the same 8-4-4-4-12 layout, read in either letter case and
// written in upper case.

UUID UUID::random() {
    std::array<std::uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("The system's random source failed.");
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (auto parsed = zezuzu::UUID::parse(text))
        return UUID(parsed->bytes());
    return std::nullopt;
}

std::string UUID::uuidString() const {
    return zezuzu::UUID(bytes_).uuidString();
}

} // namespace velm
