#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zezuzu {

enum class HexCase { lower, upper };

// The value of one hexadecimal digit in either letter case, or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The digit of a value 0 to 15.
constexpr char hexDigit(unsigned value, HexCase letters = HexCase::lower) {
    return (letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF")[value & 0x0F];
}

// Appends one byte as two digits, the high one first.
inline void appendHexByte(std::string& out, std::uint8_t byte, HexCase letters = HexCase::lower) {
    out.push_back(hexDigit(byte >> 4, letters));
    out.push_back(hexDigit(byte, letters));
}

// Appends every byte as two digits, with nothing between them.
inline void appendHex(std::string& out, std::span<const std::uint8_t> bytes, HexCase letters = HexCase::lower) {
    out.reserve(out.size() + bytes.size() * 2);
    for (std::uint8_t byte : bytes)
        appendHexByte(out, byte, letters);
}

inline std::string hexString(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::lower) {
    std::string out;
    appendHex(out, bytes, letters);
    return out;
}

} // namespace zezuzu
