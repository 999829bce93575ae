#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ZEZUZU/Base/ByteBuffer.h"

namespace zezuzu::test {

// One packet: the 8-byte header (SPID 0, window 0) and `data`.

inline Bytes packet(std::uint8_t type, std::uint8_t status, const Bytes& data, std::uint8_t packetID = 1) {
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

// A DONE token with its status and row count (current command 0xC1).
inline Bytes doneToken(std::uint16_t status, std::uint64_t rows) {
    Bytes token{0xFD, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8), 0xC1, 0x00};
    for (int i = 0; i < 8; ++i)
        token.push_back(static_cast<std::uint8_t>(rows >> (8 * i)));
    return token;
}

// An INFO token: number 5701, state 2, class 0, message "db", server "s", no procedure, line 1.
inline Bytes infoToken() {
    Bytes data{0x45, 0x16, 0, 0, 2, 0, 2, 0, 'd', 0, 'b', 0, 1, 's', 0, 0, 1, 0, 0, 0};
    return join({Bytes{0xAB, static_cast<std::uint8_t>(data.size()), 0}, data});
}

} // namespace zezuzu::test
