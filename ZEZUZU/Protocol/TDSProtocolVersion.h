#pragma once

#include <cstdint>
#include <string>

namespace zezuzu {

// The TDS version asked for in LOGIN7 and confirmed by LOGINACK.
enum class TDSProtocolVersion { v7_4, v8_0 };

inline std::string description(TDSProtocolVersion version) {
    return version == TDSProtocolVersion::v7_4 ? "7.4" : "8.0";
}

// The LOGIN7 TDSVersion field's value.
inline std::uint32_t loginValue(TDSProtocolVersion version) {
    return version == TDSProtocolVersion::v7_4 ? 0x74000004u : 0x08000000u;
}

} // namespace zezuzu
