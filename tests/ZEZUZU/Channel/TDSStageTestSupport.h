#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ZEZUZU/Base/ByteBuffer.h"

namespace zezuzu::test {

inline Bytes packet(std::uint8_t type, std::uint8_t status, const Bytes& data, std::uint8_t packetID = 1) {
    std::size_t length = data.size() + 8;
    Bytes bytes{type, status, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0, 0,
                packetID, 0};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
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
