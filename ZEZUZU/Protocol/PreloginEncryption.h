#pragma once

#include <cstdint>
#include <optional>

namespace zezuzu {

// The values of the PRELOGIN ENCRYPTION option, in both directions.
enum class PreloginEncryption : std::uint8_t {
    encryptOff = 0x00,
    encryptOn = 0x01,
    encryptNotSup = 0x02,
    encryptReq = 0x03,
    encryptClientCertOff = 0x80,
    encryptClientCertOn = 0x81,
    encryptClientCertReq = 0x83,
};

// None for every other byte (0x82 included).
inline std::optional<PreloginEncryption> preloginEncryption(std::uint8_t rawValue) {
    switch (static_cast<PreloginEncryption>(rawValue)) {
    case PreloginEncryption::encryptOff:
    case PreloginEncryption::encryptOn:
    case PreloginEncryption::encryptNotSup:
    case PreloginEncryption::encryptReq:
    case PreloginEncryption::encryptClientCertOff:
    case PreloginEncryption::encryptClientCertOn:
    case PreloginEncryption::encryptClientCertReq:
        return static_cast<PreloginEncryption>(rawValue);
    }
    return std::nullopt;
}

} // namespace zezuzu
