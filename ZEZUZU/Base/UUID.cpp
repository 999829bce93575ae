/*
 * Converts a UUID between its 16 bytes and its 36-character text, and feeds the bytes to a Hasher.
 * Parsing and printing walk the same table of group ends, so both place the dashes alike.
 */
#include "ZEZUZU/Base/UUID.h"

#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Base/Hex.h"

namespace zezuzu {
namespace {

// Where each group of the text form ends; a "-" follows every group but the last.
constexpr std::array<std::size_t, 5> groupEnds{8, 13, 18, 23, 36};


} // namespace

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t position = 0, byte = 0;
    for (std::size_t end : groupEnds) {
        // Each group holds an even number of digits, so the pair at position and position + 1
        // never straddles a dash.
        for (; position < end; position += 2) {
            int high = hexDigitValue(text[position]), low = hexDigitValue(text[position + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        }
        // Here position equals end: after the first group text[8] must be the dash, and the next
        // group starts at 9.
        if (end != 36 && text[position++] != '-')
            return std::nullopt;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    std::string out;
    out.reserve(36);
    std::size_t byte = 0;
    for (std::size_t end : groupEnds) {
        // The output's own length is the cursor: four bytes make 8 characters, the dash makes 9,
        // and the next group runs until 13.
        while (out.size() < end) {
            appendHexByte(out, bytes_[byte++], HexCase::upper);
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
