#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velm {

// A 128-bit identifier. Its text form is upper-case hex in the 8-4-4-4-12 layout.
class UUID {
public:
    UUID() = default; // all zero
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A version 4 UUID from the system's secure random source.
    static UUID random();
    // Accepts the 8-4-4-4-12 hex layout in either letter case; anything else gives none.
    static std::optional<UUID> parse(std::string_view text);

    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace velm
