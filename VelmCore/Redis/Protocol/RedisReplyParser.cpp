/*
 * Turns a byte stream that may be cut at any point into a queue of complete replies. receive
 * buffers the bytes and parses as far as they reach; next hands out finished replies in order.
 * start_ marks the first unread byte and open_ is the stack of arrays still waiting for elements,
 * so nesting needs no recursion and survives between calls. The first protocol error ends parsing
 * for good, but replies finished before it can still be taken.
 */
#include "Redis/Protocol/RedisReplyParser.h"

#include <charconv>
#include <cstring>

namespace velm {

namespace {

// A length or count as servers write it: an optional "-" and decimal digits, nothing else.
std::optional<std::int64_t> parseNumber(const std::uint8_t* begin, const std::uint8_t* end) {
    const char* first = reinterpret_cast<const char*>(begin);
    const char* last = reinterpret_cast<const char*>(end);
    // Rejects an empty line, a lone "-" and a leading "+" before any conversion.
    const char* digits = first != last && *first == '-' ? first + 1 : first;
    if (digits == last || *digits < '0' || *digits > '9')
        return std::nullopt;
    std::int64_t value = 0;
    // from_chars stops at the first character that is no digit, so "12x" fails on ptr, while a
    // value beyond 64 bits fails on ec.
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

} // namespace

void RedisReplyParser::receive(std::span<const std::uint8_t> bytes) {
    if (error_ || bytes.empty())
        return;
    // Drop what was read before growing; only when it is at least half the buffer, so the moves cost
    // no more than the bytes themselves.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 0 && start_ >= buffer_.size() / 2) {
        // scanned_ counts from the start of the current line, so it stays valid when the unread
        // bytes move to the front.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    parse();
}

std::optional<RedisReply> RedisReplyParser::next() {
    if (readyStart_ == ready_.size())
        return std::nullopt;
    RedisReply reply = std::move(ready_[readyStart_++]);
    // Taken slots are reclaimed once the queue is drained; until then readyStart_ just advances,
    // which avoids shifting the rest.
    if (readyStart_ == ready_.size()) {
        ready_.clear();
        readyStart_ = 0;
    }
    return reply;
}

void RedisReplyParser::parse() {
    // parseOne returns true when it consumed something, even if that merely opened an array, and
    // false when it needs more bytes or has failed.
    while (!error_ && parseOne()) {
    }
}

void RedisReplyParser::fail(std::string text) {
    if (!error_)
        error_ = RedisProtocolError{std::move(text)};
}

// Returns the buffer index of the CR that ends the current line. Without a result, the line is
// either incomplete or error_ has been set.
std::optional<std::size_t> RedisReplyParser::lineEnd() {
    const std::size_t contentStart = start_ + 1;
    // Resumes where the last call stopped, so a line arriving in small pieces is not searched from
    // its start each time.
    std::size_t from = contentStart + scanned_;
    while (from < buffer_.size()) {
        const void* found = std::memchr(buffer_.data() + from, '\r', buffer_.size() - from);
        if (!found)
            break;
        const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - buffer_.data());
        // Leads to the length failure below, since the buffer then holds more than the permitted
        // line.
        if (at - contentStart > limits_.lineLength)
            break;
        if (at + 1 == buffer_.size()) {
            scanned_ = at - contentStart; // the CR is looked at again once the next byte is here
            return std::nullopt;
        }
        if (buffer_[at + 1] != '\n') {
            fail("The Redis server sent a line with a stray carriage return.");
            return std::nullopt;
        }
        return at;
    }
    scanned_ = buffer_.size() > contentStart ? buffer_.size() - contentStart : 0;
    if (scanned_ > limits_.lineLength)
        fail("The Redis server sent a line longer than " + std::to_string(limits_.lineLength) + " bytes.");
    return std::nullopt;
}

bool RedisReplyParser::parseOne() {
    if (start_ >= buffer_.size())
        return false;
    const std::uint8_t type = buffer_[start_];
    // Checked before looking for the line end, so a wrong first byte fails at once instead of
    // waiting for a CR LF.
    if (type != '+' && type != '-' && type != ':' && type != '$' && type != '*') {
        fail("The Redis server sent a reply of an unknown type.");
        return false;
    }
    const std::optional<std::size_t> end = lineEnd();
    if (!end)
        return false;
    const std::uint8_t* lineBegin = buffer_.data() + start_ + 1;
    const std::uint8_t* lineEndPointer = buffer_.data() + *end;
    const std::size_t afterLine = *end + 2;
    // Includes the type byte and the CR LF: ":12" takes 5 bytes.
    const std::size_t lineBytes = afterLine - start_;

    switch (type) {
    case '+':
    case '-': {
        if (!countValue(lineBytes))
            return false;
        std::string text(reinterpret_cast<const char*>(lineBegin), static_cast<std::size_t>(lineEndPointer - lineBegin));
        start_ = afterLine;
        // Has to be reset whenever start_ moves on, or the next line would be searched from the
        // middle.
        scanned_ = 0;
        complete(type == '+' ? RedisReply::simpleString(std::move(text)) : RedisReply::error(std::move(text)));
        return true;
    }
    case ':': {
        const auto value = parseNumber(lineBegin, lineEndPointer);
        if (!value) {
            fail("The Redis server sent a malformed integer.");
            return false;
        }
        if (!countValue(lineBytes))
            return false;
        start_ = afterLine;
        scanned_ = 0;
        complete(RedisReply::integer(*value));
        return true;
    }
    case '$': {
        const auto length = parseNumber(lineBegin, lineEndPointer);
        if (!length || *length < -1) {
            fail("The Redis server sent a malformed bulk string length.");
            return false;
        }
        if (*length == -1) {
            if (!countValue(lineBytes))
                return false;
            start_ = afterLine;
            scanned_ = 0;
            complete(RedisReply::null());
            return true;
        }
        const auto size = static_cast<std::uint64_t>(*length);
        // Tested on the announced length, before any waiting for the body.
        if (size > limits_.bulkLength) {
            fail("The Redis server sent a bulk string of " + std::to_string(size) + " bytes, more than the client accepts (" +
                 std::to_string(limits_.bulkLength) + ").");
            return false;
        }
        // Counted once, when the whole body is known to fit the reply's bounds; the header stays
        // unread until the body and its CR LF are here (it is short to read again).
        if (!bulkCounted_) {
            // Header, body and closing CR LF: "$5" with "hello" counts 4 + 5 + 2 = 11 bytes.
            if (!countValue(lineBytes + static_cast<std::size_t>(size) + 2))
                return false;
            bulkCounted_ = true;
        }
        // The subtraction cannot wrap, because the header's CR LF is already in the buffer. start_
        // stays put, and bulkCounted_ keeps the next attempt from counting the string again.
        if (buffer_.size() - afterLine < size + 2)
            return false;
        bulkCounted_ = false;
        const std::size_t bodyEnd = afterLine + static_cast<std::size_t>(size);
        if (buffer_[bodyEnd] != '\r' || buffer_[bodyEnd + 1] != '\n') {
            fail("The Redis server sent a bulk string longer than it announced.");
            return false;
        }
        std::string bytes(reinterpret_cast<const char*>(buffer_.data() + afterLine), static_cast<std::size_t>(size));
        start_ = bodyEnd + 2;
        scanned_ = 0;
        complete(RedisReply::bulkString(std::move(bytes)));
        return true;
    }
    default: { // '*'
        const auto count = parseNumber(lineBegin, lineEndPointer);
        if (!count || *count < -1) {
            fail("The Redis server sent a malformed array length.");
            return false;
        }
        if (!countValue(lineBytes))
            return false;
        start_ = afterLine;
        scanned_ = 0;
        if (*count == -1) {
            complete(RedisReply::null());
        } else if (*count == 0) {
            // Completed at once: on the stack it would wait for an element that does not come, and
            // its remaining count would wrap below zero.
            complete(RedisReply::array({}));
        } else {
            if (open_.size() >= limits_.depth) {
                fail("The Redis server sent arrays nested more than " + std::to_string(limits_.depth) + " deep.");
                return false;
            }
            // No space is reserved for the announced count; the elements are added, and counted
            // against the limits, as they arrive.
            open_.push_back(OpenArray{RedisReply::array({}), static_cast<std::size_t>(*count)});
        }
        return true;
    }
    }
}

// Charges one value and its bytes to the current top-level reply. Array headers count too, so an
// array of two integers is three values.
bool RedisReplyParser::countValue(std::size_t bytes) {
    if (++replyElements_ > limits_.replyElements) {
        fail("The Redis server sent a reply of more than " + std::to_string(limits_.replyElements) +
             " values, more than the client accepts in one reply.");
        return false;
    }
    // Written as a subtraction because replyBytes_ stays within the limit, whereas adding bytes to
    // it first could overflow.
    if (bytes > limits_.replyBytes - replyBytes_) {
        fail("The Redis server sent a reply of more than " + std::to_string(limits_.replyBytes >> 20) +
             " MiB, more than the client accepts in one reply.");
        return false;
    }
    replyBytes_ += bytes;
    return true;
}

// Puts a finished value where it belongs: in the innermost open array, or in the queue if none is
// open. A value that fills its array completes that array as well, so the loop climbs: in [1, [2]]
// the 2 closes the inner array, which closes the outer one, which is queued.
void RedisReplyParser::complete(RedisReply reply) {
    for (;;) {
        if (open_.empty()) {
            ready_.push_back(std::move(reply));
            // The limits apply per top-level reply, so the counters restart here and not when a
            // nested array closes.
            replyBytes_ = 0;
            replyElements_ = 0;
            return;
        }
        OpenArray& top = open_.back();
        top.array.elements().push_back(std::move(reply));
        if (--top.remaining > 0)
            return;
        // Moved out before pop_back, which destroys the entry that top refers to.
        reply = std::move(top.array);
        open_.pop_back();
    }
}

} // namespace velm
