#pragma once

// Long values (the max types, xml, json, udt) travel as PLP: an 8-byte total length (or "unknown", or the
// NULL marker), then chunks of a 4-byte length and their bytes, up to a chunk of length 0. These read the
// chunks where they lie, so a value is gathered at most once, by whoever keeps it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Protocol/TDSPartialDecodingError.h"
#include "ZEZUZU/Protocol/TDSTokenReader.h"

namespace zezuzu::detail {

inline TDSPartialDecodingError valueTooLarge() {
    static_assert(TDSBackendMessage::maximumValueLength == std::size_t{256} << 20, "the sentence names the cap");
    return TDSPartialDecodingError{"The server sent a value larger than 256 MiB, the most one cell may hold. Select "
                                   "a shorter part of it (for example with SUBSTRING).",
                                   "ZEZUZU/TDSBackendMessage", __LINE__};
}

// Reads the total length of a PLP value: the announced length (none when the server announces none), or
// nothing at all for NULL and for a failure, the reader then failed. A total past the cap fails at once.
// With the length announced, an open body that cannot hold the whole value yet fails short, asking for
// all of it at once: the chunks' bytes, their headers (as many as chunks the size of the first take, but
// no more than a sixteenth of the value) and the terminator. So a long value is walked once it is all
// there, not once for every packet, and its room is taken once.
struct PLPStart {
    std::optional<std::uint64_t> total;
};
inline std::optional<PLPStart> readPLPStart(TDSTokenReader& reader) {
    const std::uint64_t total = reader.readInteger<std::uint64_t>("Array<UInt8>");
    if (reader.failed() || total == 0xFFFFFFFFFFFFFFFFull)
        return std::nullopt;
    if (total == 0xFFFFFFFFFFFFFFFEull)
        return PLPStart{};
    if (total >= (std::uint64_t{1} << 63)) {
        reader.fail("Array<UInt8>");
        return std::nullopt;
    }
    if (total > TDSBackendMessage::maximumValueLength) {
        reader.fail(valueTooLarge());
        return std::nullopt;
    }
    if (total > 0) {
        const auto length = static_cast<std::size_t>(total);
        const auto ahead = reader.unreadBytes();
        const std::size_t first =
            ahead.size() >= 4
                ? (ahead[0] | std::size_t{ahead[1]} << 8 | std::size_t{ahead[2]} << 16 | std::size_t{ahead[3]} << 24)
                : 0;
        const std::size_t headers = first > 0 ? 4 * ((length + first - 1) / first) : 4;
        reader.awaitBytes(length + std::min(headers, length / 16 + 4) + 4, "Array<UInt8>");
        if (reader.failed())
            return std::nullopt;
    }
    return PLPStart{total};
}

// Hands each chunk after the total to `piece` in order, up to the terminator, failing the reader where
// the chunks run past the cap. False when the reader failed (here or in `piece`).
template <class Piece> bool readPLPChunks(TDSTokenReader& reader, Piece&& piece) {
    std::size_t sum = 0;
    for (;;) {
        const std::uint32_t chunk = reader.readInteger<std::uint32_t>("UInt32");
        if (reader.failed())
            return false;
        if (chunk == 0)
            return true;
        if (chunk > TDSBackendMessage::maximumValueLength - sum) {
            reader.fail(valueTooLarge());
            return false;
        }
        sum += chunk;
        const auto bytes = reader.readSpan(chunk);
        if (reader.failed())
            return false;
        piece(bytes);
        if (reader.failed())
            return false;
    }
}

} // namespace zezuzu::detail
