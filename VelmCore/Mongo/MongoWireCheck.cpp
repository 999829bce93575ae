#include "Mongo/MongoWireCheck.h"

#include "Mongo/MongoLibrary.h"

namespace velm {
namespace {

constexpr std::int32_t opReply = 1;
constexpr std::int32_t opCompressed = 2012;
constexpr std::int32_t opMsg = 2013;
constexpr std::uint32_t checksumPresent = 1;

std::uint32_t readUInt32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// One BSON document at the start of `bytes`: its length is checked against what is there, and its
// inside (nested documents, strings, arrays) is walked by the BSON library's validator.
std::optional<std::string> documentProblem(std::span<const std::uint8_t> bytes, std::size_t& length) {
    if (bytes.size() < 5)
        return "a document is cut short";
    length = readUInt32(bytes, 0);
    if (length < 5 || length > bytes.size())
        return "a document's length runs past the end of its message";
    if (bytes[length - 1] != 0)
        return "a document does not end where its length says";
    bson_t document;
    if (!libbson().bson_init_static(&document, bytes.data(), length))
        return "a document is malformed";
    bson_error_t error{};
    if (!libbson().bson_validate_with_error(&document, BSON_VALIDATE_NONE, &error))
        return "a document is malformed";
    return std::nullopt;
}

// Documents one after another filling `bytes` exactly.
std::optional<std::string> documentsProblem(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::size_t length = 0;
        if (auto problem = documentProblem(bytes, length))
            return problem;
        bytes = bytes.subspan(length);
    }
    return std::nullopt;
}

std::optional<std::string> replyProblem(std::span<const std::uint8_t> body) {
    // responseFlags, cursorID, startingFrom, numberReturned, then the documents.
    if (body.size() < 20)
        return "a reply is shorter than its fixed fields";
    return documentsProblem(body.subspan(20));
}

std::optional<std::string> sectionsProblem(std::span<const std::uint8_t> body) {
    if (body.size() < 4)
        return "a message is shorter than its flags";
    const std::uint32_t flags = readUInt32(body, 0);
    std::span<const std::uint8_t> sections = body.subspan(4);
    if (flags & checksumPresent) {
        if (sections.size() < 4)
            return "a message is shorter than its checksum";
        sections = sections.first(sections.size() - 4);
    }
    int bodies = 0;
    while (!sections.empty()) {
        const std::uint8_t kind = sections[0];
        sections = sections.subspan(1);
        if (kind == 0) {
            std::size_t length = 0;
            if (auto problem = documentProblem(sections, length))
                return problem;
            sections = sections.subspan(length);
            ++bodies;
        } else if (kind == 1) {
            if (sections.size() < 4)
                return "a document sequence is cut short";
            const std::uint32_t size = readUInt32(sections, 0);
            if (size < 5 || size > sections.size())
                return "a document sequence's length runs past the end of its message";
            std::span<const std::uint8_t> sequence = sections.subspan(4, size - 4);
            std::size_t nameEnd = 0;
            while (nameEnd < sequence.size() && sequence[nameEnd] != 0)
                ++nameEnd;
            if (nameEnd == sequence.size())
                return "a document sequence's name has no end";
            if (auto problem = documentsProblem(sequence.subspan(nameEnd + 1)))
                return problem;
            sections = sections.subspan(size);
        } else {
            return "a message holds a section of unknown kind " + std::to_string(kind);
        }
    }
    if (bodies != 1)
        return "a message holds " + std::to_string(bodies) + " command bodies instead of one";
    return std::nullopt;
}

} // namespace

std::uint32_t MongoWireCheck::announcedLength(std::span<const std::uint8_t, 4> bytes) {
    return readUInt32(bytes, 0);
}

std::optional<std::string> MongoWireCheck::problem(std::span<const std::uint8_t> message) {
    if (message.size() < headerBytes)
        return "a message is shorter than its header";
    if (readUInt32(message, 0) != message.size())
        return "a message's length does not match its header";
    const auto opCode = static_cast<std::int32_t>(readUInt32(message, 12));
    std::span<const std::uint8_t> body = message.subspan(headerBytes);
    switch (opCode) {
    case opMsg:
        return sectionsProblem(body);
    case opReply:
        return replyProblem(body);
    case opCompressed:
        return "a compressed message came, though compression was not asked for";
    default:
        return "a message has the unknown operation code " + std::to_string(opCode);
    }
}

} // namespace velm
