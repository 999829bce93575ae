#pragma once

#include "Redis/Protocol/RedisReply.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velm {

// Why the server's bytes are not RESP2. The parser stays failed after one; the connection cannot be
// used again, because where the next reply starts is unknown.
struct RedisProtocolError {
    std::string text;

    friend bool operator==(const RedisProtocolError&, const RedisProtocolError&) = default;
};

// Turns the server's byte stream into replies. Bytes may arrive in any split: a reply cut short
// waits for the rest, and the elements of an array already read are kept, so no byte is scanned
// twice. Declared lengths and counts are checked against limits before they are trusted, and no
// memory is set aside from a declared size: a hostile server decides nothing but what it sends.
class RedisReplyParser {
public:
    struct Limits {
        // The largest bulk string (a server's own proto-max-bulk-len is 512 MB by default).
        std::size_t bulkLength = std::size_t(512) << 20;
        // The longest simple string, error or number line, without its CR LF.
        std::size_t lineLength = std::size_t(1) << 20;
        // How deeply arrays may nest.
        std::size_t depth = 512;
        // The bytes of one whole reply, nested values included: one value of the server's largest
        // size and room besides. Without it, arrays of large bulk strings add up without end.
        std::size_t replyBytes = std::size_t(576) << 20;
        // The values in one whole reply, nested ones included. Each costs memory of its own beyond
        // its bytes, and a million rows is more than a result grid shows; an endless array stops here.
        std::size_t replyElements = std::size_t(1) << 20;
    };

    RedisReplyParser() = default;
    explicit RedisReplyParser(Limits limits) : limits_(limits) {}

    // Appends bytes and reads as far as they go.
    void receive(std::span<const std::uint8_t> bytes);
    // The next whole reply, in the order the server sent them; none while more bytes are needed.
    // Replies completed before a failure are still handed out, then none.
    std::optional<RedisReply> next();

    const std::optional<RedisProtocolError>& error() const noexcept { return error_; }
    // Whether bytes were received that no handed-out reply used: a reply, or part of one, waits.
    bool hasPendingBytes() const noexcept {
        return start_ < buffer_.size() || !open_.empty() || readyStart_ < ready_.size();
    }

private:
    struct OpenArray {
        RedisReply array;
        std::size_t remaining;
    };

    void parse();
    // One value's header (and a bulk string's bytes) at the read position; false when more bytes are
    // needed or the parser failed.
    bool parseOne();
    std::optional<std::size_t> lineEnd();
    void complete(RedisReply reply);
    // Counts one value of `bytes` bytes into the current reply; false (and failed) past a limit.
    bool countValue(std::size_t bytes);
    void fail(std::string text);

    Limits limits_;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    // Where the search for the current line's CR LF goes on, so a long line arriving in pieces is
    // scanned once.
    std::size_t scanned_ = 0;
    std::vector<OpenArray> open_;
    // What the reply being read has brought so far (reset when a whole reply is ready).
    std::size_t replyBytes_ = 0;
    std::size_t replyElements_ = 0;
    // Whether the bulk string waiting for its body was counted already.
    bool bulkCounted_ = false;
    std::vector<RedisReply> ready_;
    std::size_t readyStart_ = 0;
    std::optional<RedisProtocolError> error_;
};

} // namespace velm
