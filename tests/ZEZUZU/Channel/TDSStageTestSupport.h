/*
 * Byte-building helpers for tests: they frame a payload as one packet behind an eight-byte header,
 * concatenate byte strings, and copy a buffer's readable bytes out for comparison.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ZEZUZU/Base/ByteBuffer.h"

namespace zezuzu::test {

inline Bytes packet(std::uint8_t type, std::uint8_t status, const Bytes& data, std::uint8_t packetID = 1) {
    // The length field counts the header too: 3 bytes of data give 11. It is written as 16 bits,
    // so data may hold at most 65527 bytes.
    std::size_t length = data.size() + 8;
    ByteBuffer bytes(length);
    bytes.writeInteger(type);
    bytes.writeInteger(status);
    bytes.writeInteger(static_cast<std::uint16_t>(length), Endianness::big);
    bytes.writeInteger(std::uint16_t{0});
    bytes.writeInteger(packetID);
    bytes.writeInteger(std::uint8_t{0});
    bytes.writeBytes(data);
    auto view = bytes.readableBytesView();
    return Bytes(view.begin(), view.end());
}

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes contents(const ByteBuffer& buffer) {
    auto view = buffer.readableBytesView();
    return Bytes(view.begin(), view.end());
}

} // namespace zezuzu::test
