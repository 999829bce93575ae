#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// Reads one JSON document given in pieces of any size and reports what it finds as it goes, so a
// reply of any length is read without holding it whole. Strict JSON (RFC 8259): a malformed
// document throws VelmError the first time a piece shows it, and the reader stays failed.
// Nesting is tracked on the heap, so deep input costs memory, not stack.
class JSONEventReader {
public:
    // What the document holds, in document order. Views live until the call returns.
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void startObject() = 0;
        virtual void endObject() = 0;
        virtual void startArray() = 0;
        virtual void endArray() = 0;
        virtual void key(std::string_view name) = 0;
        virtual void string(std::string_view text) = 0;
        // The number as written, already checked against JSON's number grammar.
        virtual void number(std::string_view text) = 0;
        virtual void boolean(bool value) = 0;
        virtual void null() = 0;
    };

    explicit JSONEventReader(Handler& handler) : handler_(handler) {}

    void feed(std::string_view bytes);
    // The end of the input: throws unless exactly one complete value was read.
    void finish();
    // True once nothing but white space has been fed.
    bool isEmpty() const { return !started_; }

private:
    enum class Expect : std::uint8_t { value, firstKeyOrEnd, key, colon, commaOrEnd, firstValueOrEnd, nothing };
    enum class Token : std::uint8_t { none, string, number, literal };

    [[noreturn]] void fail(const std::string& why);
    void startValue(char c);
    void afterValue();
    void finishNumber();
    void finishString();
    // Consumes string bytes from `bytes` at `at`; returns when the string ends or the piece does.
    void readString(std::string_view bytes, std::size_t& at);
    void appendCodePoint(std::uint32_t codePoint);

    Handler& handler_;
    std::vector<bool> stack_; // true for an object, false for an array
    Expect expect_ = Expect::value;
    Token token_ = Token::none;
    bool started_ = false;
    bool failed_ = false;
    bool tokenIsKey_ = false;
    std::string text_; // the string, number or literal being read
    // Inside a string: after "\" (1), or reading the hex digits of "\u" (2 + digits read).
    int escape_ = 0;
    std::uint32_t unicode_ = 0;
    std::uint32_t highSurrogate_ = 0;
    std::string_view literal_;
    std::uint64_t offset_ = 0; // bytes fed before the current piece
};

} // namespace velm
