#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ZEZUZU/Base/Bytes.h"

// Little-endian writes into a message being built, shared by the encoder's builders.
namespace zezuzu::detail {

template <class T> void append(Bytes& bytes, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

template <class T> void put(Bytes& bytes, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

// The low `width` bytes of the value.
inline void appendLow(Bytes& bytes, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void appendBytes(Bytes& bytes, std::span<const std::uint8_t> data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
}

// The text's UTF-16LE bytes cut to at most `maxUnits` code units. None when the cut would fall
// between the two halves of a surrogate pair: the server would get a character that was never sent.
std::optional<Bytes> utf16LEBytesCut(std::string_view text, std::size_t maxUnits);

} // namespace zezuzu::detail
