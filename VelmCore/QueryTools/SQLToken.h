#pragma once

#include "Base/RawEnum.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velm {

// One lexical token of SQL text. The tokenizer knows no dialect: line and block comments,
// single-quoted and dollar-quoted strings, numbers, words, five two-character operators and
// single characters. Positions count UTF-16 code units, as the editors do.
struct SQLToken {
    enum class Kind { keyword, string, number, comment, plain, whitespace };

    Kind kind = Kind::plain;
    std::string text;          // exactly as it stands in the input
    std::int64_t location = 0; // UTF-16 code units of the input before the token
    std::int64_t length = 0;   // UTF-16 code units of `text`

    friend bool operator==(const SQLToken&, const SQLToken&) = default;

    // Cuts UTF-8 text into tokens that cover it exactly once, in order, none empty.
    // Characters are user-perceived characters (extended grapheme clusters).
    static std::vector<SQLToken> tokenize(std::string_view text);

    // The lowercase words a word token must equal (after full lowercase mapping) to be a keyword.
    static const std::unordered_set<std::string_view>& keywords();
    static constexpr std::array<std::string_view, 5> operators{">=", "<=", "<>", "!=", "||"};
};

template <> struct RawEnumTraits<SQLToken::Kind> {
    using K = SQLToken::Kind;
    static constexpr std::array<std::pair<K, std::string_view>, 6> cases{{
        {K::keyword, "keyword"},
        {K::string, "string"},
        {K::number, "number"},
        {K::comment, "comment"},
        {K::plain, "plain"},
        {K::whitespace, "whitespace"},
    }};
};

namespace detail {

// The tokenizer's engine, one token at a time, in UTF-8 byte offsets. The formatter drives it
// directly so it can step over constructs the tokenizer does not know (quoted identifiers).
class SQLScanner {
public:
    struct Piece {
        SQLToken::Kind kind;
        std::size_t begin; // byte offsets into the text
        std::size_t end;
    };

    // The text must outlive the scanner.
    explicit SQLScanner(std::string_view text);
    ~SQLScanner();
    SQLScanner(const SQLScanner&) = delete;
    SQLScanner& operator=(const SQLScanner&) = delete;

    std::optional<Piece> next();
    // Continues scanning at `offset`, which must start a character.
    void seek(std::size_t offset) { pos_ = offset < text_.size() ? offset : text_.size(); }
    std::size_t position() const { return pos_; }

    // Whether a character starts at `offset` (true at both ends of the text).
    bool isBoundary(std::size_t offset);
    // The end of the character that starts at `offset` (< size).
    std::size_t nextCharacter(std::size_t offset);

private:
    enum class CharClass { whitespace, number, letter, other };

    CharClass classify(std::size_t offset) const;
    // Whether the character at `offset` (< size) is one ASCII byte that no mark can join: a
    // following ASCII byte always starts a character of its own, except the LF of a CR LF.
    bool asciiCharacterAt(std::size_t offset) const {
        const auto b = static_cast<unsigned char>(text_[offset]);
        if (b >= 0x80 || b == '\r')
            return false;
        return offset + 1 == text_.size() || static_cast<unsigned char>(text_[offset + 1]) < 0x80;
    }
    bool isCharacter(std::size_t offset, char c);
    bool isWordPart(std::size_t offset, std::size_t end);
    bool ensureGraphemes();
    std::size_t graphemeBoundaryAfter(std::size_t offset);
    bool graphemeIsBoundary(std::size_t offset);
    std::size_t lineCommentEnd(std::size_t start);
    std::size_t blockCommentEnd(std::size_t start);
    std::size_t quotedStringEnd(std::size_t start);
    std::optional<std::size_t> dollarStringEnd(std::size_t start);
    SQLToken::Kind wordKind(std::size_t begin, std::size_t end) const;

    std::string_view text_;
    std::size_t pos_ = 0;
    struct Graphemes;
    std::unique_ptr<Graphemes> graphemes_; // created on the first character that needs ICU
    bool graphemesFailed_ = false;
};

std::size_t countTokens(std::string_view text, bool includingWhitespace);

// UTF-16 code units of UTF-8 text; each ill-formed byte sequence counts as one replacement character.
std::int64_t utf16Length(std::string_view text);

} // namespace detail

} // namespace velm
