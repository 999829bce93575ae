#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velm {

// One RESP2 reply: null (the null bulk string and the null array), a simple string, a bulk string
// (its bytes, not necessarily UTF-8), an error (the server's line without the leading "-"), an
// integer, or an array of replies.
class RedisReply {
public:
    enum class Kind : std::uint8_t { null, simpleString, bulkString, error, integer, array };

    RedisReply() = default; // null
    static RedisReply null() { return {}; }
    static RedisReply simpleString(std::string text) { return RedisReply(Kind::simpleString, std::move(text)); }
    static RedisReply bulkString(std::string bytes) { return RedisReply(Kind::bulkString, std::move(bytes)); }
    static RedisReply error(std::string line) { return RedisReply(Kind::error, std::move(line)); }
    static RedisReply integer(std::int64_t value) {
        RedisReply reply;
        reply.kind_ = Kind::integer;
        reply.integer_ = value;
        return reply;
    }
    static RedisReply array(std::vector<RedisReply> elements) {
        RedisReply reply;
        reply.kind_ = Kind::array;
        reply.elements_ = std::move(elements);
        return reply;
    }

    Kind kind() const noexcept { return kind_; }
    bool isNull() const noexcept { return kind_ == Kind::null; }
    bool isArray() const noexcept { return kind_ == Kind::array; }
    bool isError() const noexcept { return kind_ == Kind::error; }
    // The bytes of a simple or bulk string, or an error's line; empty for the other kinds.
    const std::string& text() const noexcept { return text_; }
    // The value of an integer; 0 for the other kinds.
    std::int64_t integerValue() const noexcept { return integer_; }
    // The elements of an array; empty for the other kinds.
    const std::vector<RedisReply>& elements() const noexcept { return elements_; }
    std::vector<RedisReply>& elements() noexcept { return elements_; }

    friend bool operator==(const RedisReply&, const RedisReply&) = default;

private:
    RedisReply(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_ = Kind::null;
    std::int64_t integer_ = 0;
    std::string text_;
    std::vector<RedisReply> elements_;
};

} // namespace velm
