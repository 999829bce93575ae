/*
 * Gives tests encoders with repeatable output and short ways to write the bytes they expect: text
 * in hex, joined pieces and runs of one byte.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ZEZUZU/Protocol/TDSFrontendMessageEncoder.h"

namespace zezuzu::test {

inline constexpr std::uint32_t processID = 0x01020304;

// An encoder whose TRACEID bytes count up from `seed`, so its messages repeat exactly.
inline TDSFrontendMessageEncoder makeEncoder(std::uint8_t seed = 0x40) {
    return TDSFrontendMessageEncoder(4096, processID, [seed](std::span<std::uint8_t> bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(seed + i);
    });
}

// "26 08 00" as bytes; spaces are ignored.
inline Bytes hex(std::string_view text) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ')
            continue;
        // Digits come in adjacent pairs, high half first: '2' and '6' give 2 << 4 | 6 = 0x26. The
        // extra step of i below passes the second digit, so spaces may stand between pairs but not
        // inside one.
        bytes.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
        ++i;
    }
    return bytes;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes repeated(std::size_t count, std::uint8_t byte) {
    return Bytes(count, byte);
}

} // namespace zezuzu::test
