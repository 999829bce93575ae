/*
 * Breaks SQL text into a token list that can be compared with that of another text. One loop looks
 * at the character at i, lets the matching branch find the end of its token, and hands it to emit,
 * which stores it and moves i. White space leaves no token, comments do, and unquoted words and
 * numbers are lower-cased. Two flags survive from round to round to notice string literals joined
 * across a line break. Unterminated literals and comments run to the end of the text, so every
 * input gets a reading.
 */
#include "PostgresReading.h"

namespace velm::test {

std::vector<std::string> postgresReading(std::string_view s) {
    // Bytes from 0x80 up count as letters, which keeps multi-byte UTF-8 characters whole inside a
    // name. The parameter must be unsigned for that test to work where char is signed.
    auto isIdentStart = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    };
    auto isIdentPart = [&](unsigned char c) { return isIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; };
    auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    auto isOp = [](char c) { return std::string_view("~!@#^&|`?+-*/%<>=").find(c) != std::string_view::npos; };
    const std::size_t n = s.size();
    std::vector<std::string> out;
    // afterString tells whether the last token was a string literal, and lineBreak whether a line
    // break has been passed since that token.
    bool afterString = false, lineBreak = false;
    // Returns the index just past the closing quote, or n if there is none. A doubled quote is
    // content, so 'it''s' is one literal. With backslashes on, the character after a backslash is
    // skipped and \' does not close.
    auto quotedEnd = [&](std::size_t open, char close, bool backslashes) {
        std::size_t i = open + 1;
        while (i < n) {
            if (backslashes && s[i] == '\\') {
                i += 2;
                continue;
            }
            if (s[i] == close) {
                if (i + 1 < n && s[i + 1] == close) {
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            ++i;
        }
        return n;
    };
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        auto emit = [&](std::size_t end, std::string text) {
            out.push_back(std::move(text));
            i = end < n ? end : n;
        };
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            lineBreak = lineBreak || c == '\n' || c == '\r';
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            // The line break itself is left for the white space branch, which sets lineBreak. Thus
            // 'a' -- x, a line break and 'b' still read as joined literals.
            std::size_t end = s.find_first_of("\r\n", i);
            emit(end == std::string_view::npos ? n : end, std::string(s.substr(i, end - i)));
            continue; // a line comment counts as white space between joined literals
        }
        bool string = false;
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            std::size_t depth = 0, k = i;
            while (k < n) {
                if (s[k] == '/' && k + 1 < n && s[k + 1] == '*') {
                    ++depth;
                    k += 2;
                } else if (s[k] == '*' && k + 1 < n && s[k + 1] == '/') {
                    k += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++k;
                }
            }
            emit(k, std::string(s.substr(i, k - i)));
        } else if (c == '\'' || ((c == 'e' || c == 'E') && i + 1 < n && s[i + 1] == '\'')) {
            bool escapes = c != '\'';
            std::size_t end = quotedEnd(escapes ? i + 1 : i, '\'', escapes);
            // The marker separates 'a' and 'b' on two lines, which are one literal, from the same
            // pair on one line. A literal with an E prefix starts afresh and gets no marker.
            if (afterString && lineBreak && c == '\'')
                out.push_back("<joined>");
            emit(end, std::string(s.substr(i, end - i)));
            string = true;
        } else if (c == '"') {
            std::size_t end = quotedEnd(i, '"', false);
            emit(end, std::string(s.substr(i, end - i)));
        } else if (c == '$') {
            std::size_t k = i + 1;
            if (k < n && isDigit(static_cast<unsigned char>(s[k]))) {
                while (k < n && isDigit(static_cast<unsigned char>(s[k])))
                    ++k;
                emit(k, std::string(s.substr(i, k - i)));
            } else {
                // The tag may be empty, as in $$. The extra test for "$" is needed because
                // isIdentPart accepts that character and would run past the end of the tag.
                if (k < n && isIdentStart(static_cast<unsigned char>(s[k])))
                    while (k < n && isIdentPart(static_cast<unsigned char>(s[k])) && s[k] != '$')
                        ++k;
                if (k < n && s[k] == '$') {
                    std::string_view tag = s.substr(i, k + 1 - i);
                    std::size_t close = s.find(tag, k + 1);
                    std::size_t end = close == std::string_view::npos ? n : close + tag.size();
                    emit(end, std::string(s.substr(i, end - i)));
                } else {
                    emit(i + 1, "$");
                }
            }
        } else if (isIdentStart(c)) {
            std::size_t k = i;
            std::string word;
            // Digits and "$" are taken along, so a$b is one name and its "$" opens no quoted text.
            // Only ASCII letters are folded.
            while (k < n && isIdentPart(static_cast<unsigned char>(s[k]))) {
                char d = s[k++];
                word += (d >= 'A' && d <= 'Z') ? static_cast<char>(d - 'A' + 'a') : d;
            }
            emit(k, word);
        } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(static_cast<unsigned char>(s[i + 1])))) {
            auto digitsFrom = [&](std::size_t k) {
                while (k < n && isDigit(static_cast<unsigned char>(s[k])))
                    ++k;
                return k;
            };
            std::size_t k = digitsFrom(i);
            // A dot followed by another dot is left alone: "1..2" reads as 1, .. and 2. For ".5"
            // no digits come first, and the dot is taken here.
            if (k < n && s[k] == '.' && !(k + 1 < n && s[k + 1] == '.'))
                k = digitsFrom(k + 1);
            if (k + 1 < n && (s[k] == 'e' || s[k] == 'E')) {
                std::size_t sign = (s[k + 1] == '+' || s[k + 1] == '-') ? k + 2 : k + 1;
                // The exponent counts only if a digit follows the optional sign. "1e-5" is one
                // token, while "1e-" becomes "1e" and "-".
                if (sign < n && isDigit(static_cast<unsigned char>(s[sign])))
                    k = digitsFrom(sign);
            }
            // Letters right after a number stay with it ("0x1F", "1abc": an error, but one token).
            if (k < n && isIdentStart(static_cast<unsigned char>(s[k])))
                while (k < n && isIdentPart(static_cast<unsigned char>(s[k])))
                    ++k;
            std::string number(s.substr(i, k - i));
            for (char& d : number)
                d = (d >= 'A' && d <= 'Z') ? static_cast<char>(d - 'A' + 'a') : d;
            emit(k, number);
        } else if (isOp(static_cast<char>(c))) {
            // Comment openers were handled by earlier branches, so at least one character is taken
            // here and the loop moves on.
            std::size_t k = i;
            // An operator stops before a comment that begins inside it.
            while (k < n && isOp(s[k]) &&
                   !(k + 1 < n && ((s[k] == '-' && s[k + 1] == '-') || (s[k] == '/' && s[k + 1] == '*'))))
                ++k;
            // PostgreSQL drops a trailing "+" or "-" from an operator made only of + - * / < > =.
            std::string op(s.substr(i, k - i));
            if (op.size() > 1 && op.find_first_of("~!@#^&|`?%") == std::string::npos)
                while (op.size() > 1 && (op.back() == '+' || op.back() == '-'))
                    op.pop_back();
            // Advances by the shortened operator, not to k, so dropped signs are read again: "=-1"
            // gives =, - and 1.
            emit(i + op.size(), op);
        } else if ((c == ':' && i + 1 < n && (s[i + 1] == ':' || s[i + 1] == '=')) ||
                   (c == '.' && i + 1 < n && s[i + 1] == '.')) {
            emit(i + 2, std::string(s.substr(i, 2)));
        } else {
            emit(i + 1, std::string(1, static_cast<char>(c)));
        }
        // White space and line comments skip these resets through continue. A block comment does
        // not, so literals on either side of one are not marked as joined.
        afterString = string;
        lineBreak = false;
    }
    return out;
}

} // namespace velm::test
