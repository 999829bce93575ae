/*
 * Builds PostgreSQL server messages in layers: the append helpers write big-endian integers and
 * strings into a payload, message() adds the type and length, and the named builders fill in one
 * kind of message each. concat() joins messages into a reply, and splits() turns that reply into
 * the chunk lists a test feeds to its decoder. The builders do not check their input, so a test
 * can also use message() directly to make a malformed payload.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Server-side bytes for protocol tests, built by hand from the wire layout, and the ways of cutting
// them into chunks that every decoder must accept.
namespace velm::test::wire {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, through an unsigned copy so that negative values shift cleanly: -1
// becomes FF FF FF FF.
inline void appendInt32(Bytes& out, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void appendInt16(Bytes& out, std::int16_t value) {
    auto v = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
// Writes neither a length nor a terminator; the caller supplies whichever the field needs.
inline void appendText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void appendCString(Bytes& out, std::string_view text) {
    appendText(out, text);
    out.push_back(0);
}

// The length counts its own 4 bytes but not the type, so an empty payload has length 4 and makes a
// 5-byte message.
inline Bytes message(char type, const Bytes& payload) {
    Bytes out{static_cast<std::uint8_t>(type)};
    appendInt32(out, static_cast<std::int32_t>(payload.size() + 4));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The data follows the code as raw bytes, so any zero terminators must already be part of it.
inline Bytes authentication(std::int32_t code, std::string_view data = {}) {
    Bytes payload;
    appendInt32(payload, code);
    appendText(payload, data);
    return message('R', payload);
}

inline Bytes parameterStatus(std::string_view name, std::string_view value) {
    Bytes payload;
    appendCString(payload, name);
    appendCString(payload, value);
    return message('S', payload);
}

inline Bytes backendKeyData(std::int32_t pid, std::int32_t key) {
    Bytes payload;
    appendInt32(payload, pid);
    appendInt32(payload, key);
    return message('K', payload);
}

// The payload byte 'I' reports that the session is idle, outside a transaction block.
inline Bytes readyForQuery() { return message('Z', Bytes{'I'}); }

inline Bytes fields(std::initializer_list<std::pair<char, std::string>> list) {
    Bytes payload;
    for (auto& [type, value] : list) {
        payload.push_back(static_cast<std::uint8_t>(type));
        appendCString(payload, value);
    }
    // A zero where the next field type would stand ends the list.
    payload.push_back(0);
    return payload;
}
// Severity and code are the same for every error built here, so tests tell errors apart by their
// text.
inline Bytes errorResponse(std::string_view text) {
    return message('E', fields({{'S', "ERROR"}, {'C', "42601"}, {'M', std::string(text)}}));
}
inline Bytes notice(std::string_view text) { return message('N', fields({{'S', "NOTICE"}, {'M', std::string(text)}})); }

// After its name, each column has 18 fixed bytes: 4 + 2 + 4 + 2 + 4 + 2. The columns "id" and
// "name" thus give a payload of 2 + 21 + 23 = 46 bytes.
inline Bytes rowDescription(const std::vector<std::string>& names) {
    Bytes payload;
    appendInt16(payload, static_cast<std::int16_t>(names.size()));
    for (auto& name : names) {
        appendCString(payload, name);
        appendInt32(payload, 0);  // table
        appendInt16(payload, 0);  // column number
        appendInt32(payload, 23); // type: int4, which must not matter
        appendInt16(payload, 4);
        // Type modifier, where -1 means none; the zero after it selects the text format.
        appendInt32(payload, -1);
        appendInt16(payload, 0);
    }
    return message('T', payload);
}

inline Bytes dataRow(const std::vector<std::optional<std::string>>& values) {
    Bytes payload;
    appendInt16(payload, static_cast<std::int16_t>(values.size()));
    for (auto& value : values) {
        // A null is the length -1 with no bytes after it, whereas an empty string has length 0.
        if (!value) {
            appendInt32(payload, -1);
            continue;
        }
        appendInt32(payload, static_cast<std::int32_t>(value->size()));
        appendText(payload, *value);
    }
    return message('D', payload);
}

inline Bytes commandComplete(std::string_view tag) {
    Bytes payload;
    appendCString(payload, tag);
    return message('C', payload);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The bytes whole, one byte at a time, and cut in two at every offset, each with a name for SCOPED_TRACE.
inline std::vector<std::pair<std::string, std::vector<Bytes>>> splits(const Bytes& bytes) {
    std::vector<std::pair<std::string, std::vector<Bytes>>> out;
    out.push_back({"whole", {bytes}});
    std::vector<Bytes> single;
    for (auto byte : bytes)
        single.push_back(Bytes{byte});
    out.push_back({"byte by byte", single});
    // Starts at 1 and stops before the size, so neither half is empty. A reply of n bytes, n at
    // least 1, gives n + 1 entries in total.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut)
        out.push_back({"cut at " + std::to_string(cut),
                       {Bytes(bytes.begin(), bytes.begin() + cut), Bytes(bytes.begin() + cut, bytes.end())}});
    return out;
}

inline std::string text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

} // namespace velm::test::wire
