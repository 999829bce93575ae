#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zezuzu {

class Hasher;

// A 128-bit universally unique identifier, its bytes in the order of its text form.
class UUID {
public:
    UUID() = default; // all zero
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Reads the 36-character text form: 32 hexadecimal digits in either letter case, in groups of
    // 8, 4, 4, 4 and 12 joined by "-". Anything else gives none.
    static std::optional<UUID> parse(std::string_view text);

    // The standard text form, upper case: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;
    void hash(Hasher& hasher) const;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace zezuzu
