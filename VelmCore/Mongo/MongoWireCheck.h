#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velm {

// Checks a MongoDB server's message before the client library parses it: the library trusts the
// lengths inside a reply and reads past its buffer when they lie. Pure; any thread.
struct MongoWireCheck {
    MongoWireCheck() = delete;

    // MongoDB's own ceiling for a message is 48,000,000 bytes; a little room above it.
    static constexpr std::uint32_t maxMessageBytes = 48u * 1024 * 1024;
    static constexpr std::size_t headerBytes = 16;
    // MongoDB stores documents nesting at most 100 levels; a reply wraps them in a few more.
    static constexpr std::size_t maxNestingDepth = 150;

    // The length a message header announces (the first four bytes, little-endian, unsigned).
    static std::uint32_t announcedLength(std::span<const std::uint8_t, 4> bytes);
    // What is wrong with one whole message, header included, in a few words ("a document runs past
    // the end of its message"), or nothing when the client library may parse it.
    static std::optional<std::string> problem(std::span<const std::uint8_t> message);
};

} // namespace velm
