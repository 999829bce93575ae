#include "Mongo/MongoWireCheck.h"

#include "Mongo/MongoLibrary.h"

#include <vector>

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

// The bytes an element's value takes after its key, for the types whose value holds no document and
// is not read by its own length; nothing for the other types.
std::optional<std::size_t> fixedValueBytes(std::uint8_t type) {
    switch (type) {
    case 0x06: // undefined
    case 0x0A: // null
    case 0x7F: // max key
    case 0xFF: // min key
        return 0;
    case 0x08: // boolean
        return 1;
    case 0x10: // int32
        return 4;
    case 0x01: // double
    case 0x09: // UTC datetime
    case 0x11: // timestamp
    case 0x12: // int64
        return 8;
    case 0x07: // object id
        return 12;
    case 0x13: // decimal128
        return 16;
    default:
        return std::nullopt;
    }
}

// The length of the C string at `at` with its end byte, when it ends before `end`.
std::optional<std::size_t> cStringBytes(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end) {
    for (std::size_t i = at; i < end; ++i)
        if (bytes[i] == 0)
            return i + 1 - at;
    return std::nullopt;
}

// The length of a BSON string (int32 length, bytes, end byte) at `at`, when it ends by `end`.
std::optional<std::size_t> stringBytes(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end) {
    if (end - at < 4)
        return std::nullopt;
    const std::uint32_t length = readUInt32(bytes, at);
    if (length < 1 || length > end - at - 4 || bytes[at + 4 + length - 1] != 0)
        return std::nullopt;
    return 4 + std::size_t(length);
}

// Walks one whole document (its length already checked) without recursion: every element's length
// is checked against its document, and documents may nest at most maxNestingDepth levels. The BSON
// library's validator recurses once per level, so a reply nesting thousands of levels deep would
// exhaust the stack there; it only ever sees documents that passed this walk.
std::optional<std::string> structureProblem(std::span<const std::uint8_t> document) {
    const std::string malformed = "a document is malformed";
    // The position of each open document's end byte, the outermost first.
    std::vector<std::size_t> ends{document.size() - 1};
    std::size_t at = 4;
    while (!ends.empty()) {
        const std::size_t end = ends.back();
        if (at == end) {
            if (document[at] != 0)
                return malformed;
            ++at;
            ends.pop_back();
            continue;
        }
        const std::uint8_t type = document[at++];
        const std::optional<std::size_t> key = cStringBytes(document, at, end);
        if (!key)
            return malformed;
        at += *key;
        const auto opensDocument = [&](std::size_t start, std::size_t limit) -> std::optional<std::string> {
            if (limit - start < 5)
                return malformed;
            const std::uint32_t length = readUInt32(document, start);
            if (length < 5 || length > limit - start)
                return malformed;
            if (ends.size() >= MongoWireCheck::maxNestingDepth)
                return "documents nest more than " + std::to_string(MongoWireCheck::maxNestingDepth) +
                       " levels deep";
            ends.push_back(start + length - 1);
            at = start + 4;
            return std::nullopt;
        };
        if (const std::optional<std::size_t> fixed = fixedValueBytes(type)) {
            if (*fixed > end - at)
                return malformed;
            at += *fixed;
            continue;
        }
        switch (type) {
        case 0x03: // document
        case 0x04: // array
            if (auto problem = opensDocument(at, end))
                return problem;
            break;
        case 0x02: // string
        case 0x0D: // JavaScript code
        case 0x0E: // symbol
            if (const std::optional<std::size_t> length = stringBytes(document, at, end))
                at += *length;
            else
                return malformed;
            break;
        case 0x05: { // binary: int32 length, subtype, bytes
            if (end - at < 5)
                return malformed;
            const std::uint32_t length = readUInt32(document, at);
            if (length > end - at - 5)
                return malformed;
            at += 5 + std::size_t(length);
            break;
        }
        case 0x0B: { // regular expression: pattern and options, two C strings
            const std::optional<std::size_t> pattern = cStringBytes(document, at, end);
            const std::optional<std::size_t> options =
                pattern ? cStringBytes(document, at + *pattern, end) : std::nullopt;
            if (!options)
                return malformed;
            at += *pattern + *options;
            break;
        }
        case 0x0C: { // DB pointer: a string and an object id
            const std::optional<std::size_t> name = stringBytes(document, at, end);
            if (!name || end - at - *name < 12)
                return malformed;
            at += *name + 12;
            break;
        }
        case 0x0F: { // code with scope: int32 total length, the code as a string, the scope document
            if (end - at < 4)
                return malformed;
            const std::uint32_t total = readUInt32(document, at);
            if (total < 14 || total > end - at)
                return malformed;
            const std::size_t elementEnd = at + total;
            const std::optional<std::size_t> code = stringBytes(document, at + 4, elementEnd);
            if (!code)
                return malformed;
            // The scope fills the rest of the element exactly.
            const std::size_t scope = at + 4 + *code;
            if (elementEnd - scope < 5 || readUInt32(document, scope) != elementEnd - scope)
                return malformed;
            if (auto problem = opensDocument(scope, elementEnd))
                return problem;
            break;
        }
        default:
            return malformed;
        }
    }
    return std::nullopt;
}

// One BSON document at the start of `bytes`: its length is checked against what is there, its
// nesting is walked without recursion, and then the BSON library's validator walks its inside.
std::optional<std::string> documentProblem(std::span<const std::uint8_t> bytes, std::size_t& length) {
    if (bytes.size() < 5)
        return "a document is cut short";
    length = readUInt32(bytes, 0);
    if (length < 5 || length > bytes.size())
        return "a document's length runs past the end of its message";
    if (bytes[length - 1] != 0)
        return "a document does not end where its length says";
    if (auto problem = structureProblem(bytes.first(length)))
        return problem;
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
