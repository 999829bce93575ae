#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace zezuzu::TDSPacket {

// Every TDS packet starts with this header: type, status, length (big-endian, header included), SPID,
// packet id and window.
inline constexpr std::size_t headerLength = 8;
// The 16-bit length field caps a packet, header included.
inline constexpr std::size_t maximumLength = 0xFFFF;

enum class MessageType : std::uint8_t {
    sqlBatch = 0x01,
    preTDS7Login = 0x02,
    rpc = 0x03,
    preloginLoginOrTablularResponse = 0x04,
    attentionSignal = 0x06,
    bulkLoadData = 0x07,
    federatedAuthenticationToken = 0x08,
    transactionManagerRequest = 0x0E,
    tds7Login = 0x10,
    sspi = 0x11,
    prelogin = 0x12,
    sslKickoff = 0x99,
};

// None for every byte that names no message type.
std::optional<MessageType> messageType(std::uint8_t rawValue);

enum class StatusFlag : std::uint8_t {
    normal = 0x00,
    eom = 0x01,
    ignoreThisEvent = 0x02,
    resetConnection = 0x08,
    resetConnectionSkipTran = 0x10,
};

// None for every byte that is not exactly one status bit (or 0).
std::optional<StatusFlag> statusFlag(std::uint8_t rawValue);

constexpr std::uint8_t rawValue(MessageType type) {
    return static_cast<std::uint8_t>(type);
}
constexpr std::uint8_t rawValue(StatusFlag flag) {
    return static_cast<std::uint8_t>(flag);
}

// The header's status byte as sent: any byte is valid, bits no StatusFlag names included.
struct Status {
    constexpr Status() = default;
    constexpr explicit Status(std::uint8_t rawValue) : rawValue(rawValue) {}
    constexpr Status(StatusFlag flag) : rawValue(TDSPacket::rawValue(flag)) {}
    constexpr Status(std::initializer_list<StatusFlag> flags) {
        for (StatusFlag flag : flags)
            rawValue = static_cast<std::uint8_t>(rawValue | TDSPacket::rawValue(flag));
    }

    constexpr bool contains(Status other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isSubset(Status of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isSuperset(Status of) const { return contains(of); }
    constexpr void insert(Status other) { rawValue = static_cast<std::uint8_t>(rawValue | other.rawValue); }
    constexpr void remove(Status other) { rawValue = static_cast<std::uint8_t>(rawValue & ~other.rawValue); }
    constexpr Status unionWith(Status other) const { return Status(static_cast<std::uint8_t>(rawValue | other.rawValue)); }
    constexpr Status intersection(Status other) const { return Status(static_cast<std::uint8_t>(rawValue & other.rawValue)); }
    constexpr Status symmetricDifference(Status other) const { return Status(static_cast<std::uint8_t>(rawValue ^ other.rawValue)); }

    friend constexpr bool operator==(Status, Status) = default;

    std::uint8_t rawValue = 0;
};

} // namespace zezuzu::TDSPacket
