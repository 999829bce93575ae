#include "ZEZUZU/Base/UUID.h"

#include "ZEZUZU/Base/Hasher.h"

namespace zezuzu {
namespace {

// Where each group of the text form ends; a "-" follows every group but the last.
constexpr std::array<std::size_t, 5> groupEnds{8, 13, 18, 23, 36};

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t position = 0, byte = 0;
    for (std::size_t end : groupEnds) {
        for (; position < end; position += 2) {
            int high = hexValue(text[position]), low = hexValue(text[position + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        }
        if (end != 36 && text[position++] != '-')
            return std::nullopt;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    std::size_t byte = 0;
    for (std::size_t end : groupEnds) {
        while (out.size() < end) {
            out += hex[bytes_[byte] >> 4];
            out += hex[bytes_[byte] & 0x0F];
            ++byte;
        }
        if (end != 36)
            out += '-';
    }
    return out;
}

void UUID::hash(Hasher& hasher) const {
    for (std::uint8_t byte : bytes_)
        hasher.combine(byte);
}

} // namespace zezuzu
