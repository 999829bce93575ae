/*
 * Reads JSON as a state machine that can stop after any byte and resume with the next piece. One
 * part of the state says which token is open, another what the grammar allows next, and a stack of
 * flags records the enclosing objects and arrays. Structural characters are handled one at a time,
 * while strings, numbers and literals collect in a shared buffer until complete and are then
 * reported to the handler. Pieces must be fed in document order, and the caller must call finish()
 * at the end, since only that detects a truncated document.
 */
#include "Web/HTTP/JSONEventReader.h"

#include "Base/HexDigit.h"
#include "Base/VelmError.h"

namespace velm {
namespace {

// Only decides where a number token ends. It lets through text such as "1-2" or "1e", which
// isJSONNumber rejects once the token is complete.
bool isNumberCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJSONNumber(std::string_view text) {
    std::size_t at = 0;
    // Consumes a run of digits and says whether there was at least one, which the integer part,
    // the fraction and the exponent each require.
    auto digits = [&] {
        std::size_t start = at;
        while (at < text.size() && isDigit(text[at]))
            ++at;
        return at > start;
    };
    if (at < text.size() && text[at] == '-')
        ++at;
    // A leading zero must stand alone: for "01" only the 0 is consumed, no later part matches the
    // 1, and the final length check fails.
    if (at < text.size() && text[at] == '0')
        ++at;
    else if (!digits())
        return false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!digits())
            return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (!digits())
            return false;
    }
    return at == text.size();
}

} // namespace

// The flag is set before the throw, so a caller that catches the error and goes on gets another
// error instead of events from a broken position.
void JSONEventReader::fail(const std::string& why) {
    failed_ = true;
    throw VelmError::message("The data couldn't be read because it isn't in the correct format. (" + why + ")");
}

void JSONEventReader::feed(std::string_view bytes) {
    if (failed_)
        fail("the reader stopped at an earlier error");
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Strings come first because white space and structural characters inside them are plain
        // text. readString moves `at` forward itself.
        if (token_ == Token::string) {
            readString(bytes, at);
            continue;
        }
        char c = bytes[at];
        if (token_ == Token::number) {
            if (isNumberCharacter(c)) {
                text_.push_back(c);
                ++at;
                continue;
            }
            // A number has no closing mark, so the first character outside it ends it. That
            // character is not consumed: in "12]" the bracket ends the number and is then handled
            // below as the end of the array.
            finishNumber();
        } else if (token_ == Token::literal) {
            // The count of characters matched so far is the index of the next one expected. This
            // is how "tr" in one piece and "ue" in the next still make true.
            if (c != literal_[text_.size()])
                fail("invalid literal at byte " + std::to_string(offset_ + at));
            text_.push_back(c);
            ++at;
            if (text_.size() == literal_.size()) {
                token_ = Token::none;
                if (literal_ == "null")
                    handler_.null();
                else
                    handler_.boolean(literal_ == "true");
                afterValue();
            }
            continue;
        }
        ++at;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        // `at` is already past c here, which is why the messages below subtract one.
        switch (expect_) {
        case Expect::firstValueOrEnd:
            if (c == ']') {
                // Popped before afterValue(), which looks at the stack to see whether the closed
                // array was itself inside something.
                stack_.pop_back();
                handler_.endArray();
                afterValue();
                break;
            }
            // An array that does not end at once must hold a value. The end is accepted only in
            // this first state, so "[1,]" fails: after a comma a value is required.
            [[fallthrough]];
        case Expect::value:
            startValue(c);
            break;
        case Expect::firstKeyOrEnd:
            if (c == '}') {
                stack_.pop_back();
                handler_.endObject();
                afterValue();
                break;
            }
            [[fallthrough]];
        case Expect::key:
            if (c != '"')
                fail("expected a member name at byte " + std::to_string(offset_ + at - 1));
            token_ = Token::string;
            tokenIsKey_ = true;
            text_.clear();
            break;
        case Expect::colon:
            if (c != ':')
                fail("expected ':' at byte " + std::to_string(offset_ + at - 1));
            expect_ = Expect::value;
            break;
        case Expect::commaOrEnd:
            if (c == ',') {
                // After a comma in an object only a member name will do, not '}', so a trailing
                // comma is an error there as well.
                expect_ = stack_.back() ? Expect::key : Expect::value;
            } else if (c == (stack_.back() ? '}' : ']')) {
                bool object = stack_.back();
                stack_.pop_back();
                if (object)
                    handler_.endObject();
                else
                    handler_.endArray();
                afterValue();
            } else {
                fail("expected ',' or the end of a list at byte " + std::to_string(offset_ + at - 1));
            }
            break;
        case Expect::nothing:
            fail("unexpected data after the end at byte " + std::to_string(offset_ + at - 1));
        }
    }
    // Added once the piece is used up, so positions in messages count from the start of the
    // document and not of the piece.
    offset_ += bytes.size();
}

void JSONEventReader::finish() {
    if (failed_)
        fail("the reader stopped at an earlier error");
    // A number at the top level, such as a document of just 42, is still open here because nothing
    // followed it. Closing it can report a last event to the handler or throw.
    if (token_ == Token::number)
        finishNumber();
    if (!started_)
        fail("the document is empty");
    // Catches a document cut off inside a string or literal, or with an object or array still
    // open.
    if (token_ != Token::none || expect_ != Expect::nothing)
        fail("unexpected end of data");
}

// Objects and arrays are reported at once. Strings, numbers and literals only open a token here,
// which feed() completes, perhaps in a later piece.
void JSONEventReader::startValue(char c) {
    started_ = true;
    switch (c) {
    case '{':
        stack_.push_back(true);
        handler_.startObject();
        expect_ = Expect::firstKeyOrEnd;
        return;
    case '[':
        stack_.push_back(false);
        handler_.startArray();
        expect_ = Expect::firstValueOrEnd;
        return;
    case '"':
        token_ = Token::string;
        tokenIsKey_ = false;
        text_.clear();
        return;
    case 't':
        literal_ = "true";
        break;
    case 'f':
        literal_ = "false";
        break;
    case 'n':
        literal_ = "null";
        break;
    default:
        // A number may start only with a minus or a digit, so "+1" and ".5" fail here, although
        // both characters are accepted further on in a number.
        if (c != '-' && !isDigit(c))
            fail("unexpected character at byte " + std::to_string(offset_));
        token_ = Token::number;
        text_.assign(1, c);
        return;
    }
    token_ = Token::literal;
    text_.assign(1, c);
}

// Must run after each complete value. With an empty stack the document is over and only white
// space may follow; otherwise a comma or the end of the enclosing list is due.
void JSONEventReader::afterValue() { expect_ = stack_.empty() ? Expect::nothing : Expect::commaOrEnd; }

void JSONEventReader::finishNumber() {
    token_ = Token::none;
    if (!isJSONNumber(text_))
        fail("invalid number");
    handler_.number(text_);
    afterValue();
}

// The handler gets a view of text_, which the next token overwrites, so it must copy what it wants
// to keep.
void JSONEventReader::finishString() {
    token_ = Token::none;
    if (tokenIsKey_) {
        handler_.key(text_);
        expect_ = Expect::colon;
    } else {
        handler_.string(text_);
        afterValue();
    }
}

// Writes UTF-8 in one to four bytes. U+20AC takes the three-byte form: 0xE0|0x2, 0x80|0x02 and
// 0x80|0x2C give E2 82 AC.
void JSONEventReader::appendCodePoint(std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        text_.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        text_.push_back(static_cast<char>(0xC0 | codePoint >> 6));
        text_.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        text_.push_back(static_cast<char>(0xE0 | codePoint >> 12));
        text_.push_back(static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)));
        text_.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        text_.push_back(static_cast<char>(0xF0 | codePoint >> 18));
        text_.push_back(static_cast<char>(0x80 | (codePoint >> 12 & 0x3F)));
        text_.push_back(static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)));
        text_.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// All progress lives in members, so a piece may end between a backslash and its letter or in the
// middle of four hex digits, and the next call carries on from there.
void JSONEventReader::readString(std::string_view bytes, std::size_t& at) {
    while (at < bytes.size()) {
        if (escape_ == 0) {
            std::size_t start = at;
            // Finds the longest run of ordinary bytes so that it can be appended in one go.
            while (at < bytes.size()) {
                auto byte = static_cast<unsigned char>(bytes[at]);
                if (byte == '"' || byte == '\\' || byte < 0x20)
                    break;
                ++at;
            }
            if (at > start) {
                if (highSurrogate_)
                    fail("unpaired surrogate in a string");
                text_.append(bytes.data() + start, at - start);
            }
            if (at == bytes.size())
                return;
            char c = bytes[at++];
            if (c == '\\') {
                escape_ = 1;
                continue;
            }
            if (c != '"' || highSurrogate_)
                fail(c == '"' ? "unpaired surrogate in a string" : "control character in a string");
            finishString();
            return;
        }
        char c = bytes[at++];
        if (escape_ == 1) {
            if (c == 'u') {
                escape_ = 2;
                unicode_ = 0;
                continue;
            }
            if (highSurrogate_)
                fail("unpaired surrogate in a string");
            switch (c) {
            case '"': text_.push_back('"'); break;
            case '\\': text_.push_back('\\'); break;
            case '/': text_.push_back('/'); break;
            case 'b': text_.push_back('\b'); break;
            case 'f': text_.push_back('\f'); break;
            case 'n': text_.push_back('\n'); break;
            case 'r': text_.push_back('\r'); break;
            case 't': text_.push_back('\t'); break;
            default: fail("invalid escape in a string");
            }
            escape_ = 0;
            continue;
        }
        int digit = hexDigitValue(c);
        if (digit < 0)
            fail("invalid \\u escape in a string");
        unicode_ = unicode_ << 4 | static_cast<std::uint32_t>(digit);
        // escape_ goes from 2 to 6 as the four digits arrive, and the code unit is complete at 6.
        if (++escape_ < 6)
            continue;
        escape_ = 0;
        if (highSurrogate_) {
            if (unicode_ < 0xDC00 || unicode_ > 0xDFFF)
                fail("unpaired surrogate in a string");
            appendCodePoint(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unicode_ - 0xDC00));
            highSurrogate_ = 0;
        } else if (unicode_ >= 0xD800 && unicode_ <= 0xDBFF) {
            // Nothing is appended yet: the first half is held until its partner arrives. Zero can
            // mean "none pending" because a real first half is at least 0xD800.
            highSurrogate_ = unicode_;
        } else if (unicode_ >= 0xDC00 && unicode_ <= 0xDFFF) {
            fail("unpaired surrogate in a string");
        } else {
            appendCodePoint(unicode_);
        }
    }
}

} // namespace velm
