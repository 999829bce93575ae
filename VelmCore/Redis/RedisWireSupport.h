#pragma once

#include "Model/QueryPage.h"
#include "Redis/Protocol/RedisReply.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// Turns replies into the shared value types: one value, the rows of each key type's read command,
// the columns of each key type and one step of a SCAN. Pure; any thread.
struct RedisWireSupport {
    RedisWireSupport() = delete;

    struct ScanPage {
        std::string nextCursor; // "0" when the scan is complete
        std::vector<std::string> keys;

        friend bool operator==(const ScanPage&, const ScanPage&) = default;
    };

    // Strings as UTF-8 (ill-formed bytes become U+FFFD), an error as "(Redis) " and its line, an
    // integer in decimal; none for null and arrays.
    static std::optional<std::string> stringForm(const RedisReply& reply);
    // An integer, or a string form of an optional sign and decimal digits within 64 bits.
    static std::optional<std::int64_t> integerForm(const RedisReply& reply);
    // Strings and errors as their string form, integers in decimal, null as "NULL", arrays as
    // "[" + elements joined by "," + "]".
    static std::string description(const RedisReply& reply);

    // Null; an integer for an integer reply; a string's text as stored ("007" stays 007), or its
    // bytes as a blob when they are not UTF-8; an error's string form; an array's elements'
    // descriptions joined by ", ".
    static SQLValue sqlValue(const RedisReply& reply);
    // The same value appended as the next cell of the row being built.
    static void appendValue(const RedisReply& reply, ResultRows& rows);
    static std::vector<std::string> columns(std::string_view keyType);

    // Each takes a reply that is not an array as an empty one.
    static ResultRows decodeHashFields(const RedisReply& reply);
    static ResultRows decodeListValues(const RedisReply& reply, std::int64_t offset);
    static ResultRows decodeSetMembers(const RedisReply& reply);
    static ResultRows decodeZSetMembers(const RedisReply& reply);
    // XRANGE's entries, or XREAD's streams of entries: one row per field of an entry.
    static ResultRows decodeStreamEntries(const RedisReply& reply);

    // One SCAN reply: the cursor to send next and the page's keys (their bytes as sent), cut so that no more than
    // `limit` keys are collected in all. None for a reply without a cursor and a list.
    static std::optional<ScanPage> advanceScan(const std::string& cursor, const RedisReply& response,
                                               std::int64_t limit, std::int64_t collected);
};

// The one command the console refuses: KEYS walks the whole key space in one blocking call.
struct RedisKeysPolicy {
    RedisKeysPolicy() = delete;

    // Fails with VelmError::message for KEYS in any letter case; passes every other name.
    static void validate(std::string_view commandName);
};

} // namespace velm
