/*
 * Cuts SQL text into consecutive byte ranges, each a comment, string, number, word, run of white
 * space or other symbol, and turns them into tokens with UTF-16 positions. SQLScanner::next drives
 * the work: it tries comments and quoted forms first, then lets the class of the first character
 * decide how far the piece runs. A character here is a grapheme cluster, so a quote or star
 * carrying a combining mark is ordinary text; ICU's break iterator is fetched only when a cheaper
 * test cannot settle a boundary. Pieces leave no gaps, which lets tokenize find each position by
 * adding up the lengths before it.
 */
#include "QueryTools/SQLToken.h"

#include "Base/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace velm {
namespace {

// Scalar at `offset`, or a negative value for an ill-formed sequence; `end` receives its end.
UChar32 decodeAt(std::string_view text, std::size_t offset, std::size_t& end) {
    unsigned char b = static_cast<unsigned char>(text[offset]);
    if (b < 0x80) {
        end = offset + 1;
        return b;
    }
    // ICU's UTF-8 macros index with int32_t: decode from a window that starts at the offset.
    const auto* data = reinterpret_cast<const uint8_t*>(text.data() + offset);
    // Four bytes hold the longest UTF-8 sequence, and the cap keeps the length within int32_t
    // however long the text is.
    int32_t length = static_cast<int32_t>(std::min<std::size_t>(text.size() - offset, 4));
    int32_t i = 0;
    UChar32 c;
    // U8_NEXT moves i by at least one byte even when the sequence is ill-formed, so `end` lies
    // past `offset` and callers' loops advance.
    U8_NEXT(data, i, length, c);
    end = offset + static_cast<std::size_t>(i);
    return c;
}

// The test for c >= 0 keeps the negative result of an ill-formed sequence away from the ICU
// property lookup.
bool isGraphemeOther(UChar32 c) {
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
}

bool isControlLike(UChar32 c) {
    if (c < 0)
        return false;
    auto gcb = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    return gcb == U_GCB_CONTROL || gcb == U_GCB_LF || gcb == U_GCB_CR;
}

constexpr std::array<std::string_view, 49> keywordList{
    "select",  "from",   "where",    "and",     "or",     "insert",  "update", "delete",  "create", "table",
    "join",    "left",   "right",    "inner",   "cross",  "full",    "on",     "group",   "by",     "order",
    "limit",   "offset", "as",       "values",  "set",    "into",    "null",   "not",     "in",     "is",
    "like",    "case",   "when",     "then",    "else",   "end",     "distinct", "having", "union",  "all",
    "with",    "primary", "key",     "default", "integer", "text",   "boolean", "asc",    "desc",
};

// A word of at most eight bytes as one number, its bytes in order from the lowest and zeros after:
// words without NUL bytes differ exactly when their numbers do.
constexpr std::uint64_t packWord(std::string_view word) {
    // The first byte lands lowest: "by" (0x62, 0x79) becomes 0x7962. A word must have at most
    // eight bytes, because a ninth would shift by 64, which is undefined.
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < word.size(); ++i)
        packed |= std::uint64_t(static_cast<unsigned char>(word[i])) << (8 * i);
    return packed;
}

// The length of "distinct". A longer entry in keywordList would make packWord shift by 64 while
// packedKeywords is computed, which a constant expression rejects, so the build stops there.
constexpr std::size_t longestKeyword = 8;

// The keywords packed and sorted, so a lookup is a few comparisons and no hashing.
constexpr auto packedKeywords = [] {
    std::array<std::uint64_t, keywordList.size()> packed{};
    for (std::size_t i = 0; i < keywordList.size(); ++i)
        packed[i] = packWord(keywordList[i]);
    // The order is numeric, not alphabetical, since a word's last byte weighs most. The binary
    // search in isKeyword compares the same packed numbers and depends on this order.
    std::sort(packed.begin(), packed.end());
    return packed;
}();

// The caller lowercases first; "SELECT" as it stands would not be found. The length check must
// come before packWord, which cannot take more than eight bytes.
bool isKeyword(std::string_view lowercaseWord) {
    // A word never holds a NUL byte, so packing cannot make two words equal.
    if (lowercaseWord.empty() || lowercaseWord.size() > longestKeyword)
        return false;
    return std::binary_search(packedKeywords.begin(), packedKeywords.end(), packWord(lowercaseWord));
}

constexpr bool isASCIIWordByte(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

} // namespace

const std::unordered_set<std::string_view>& SQLToken::keywords() {
    // The views point at string literals, so they stay valid for the whole run. The set is built
    // on the first call, and isKeyword does not use it.
    static const std::unordered_set<std::string_view> words(keywordList.begin(), keywordList.end());
    return words;
}

std::vector<SQLToken> SQLToken::tokenize(std::string_view text) {
    std::vector<SQLToken> tokens;
    // Growing a vector of hundreds of thousands of tokens costs more than scanning twice.
    tokens.reserve(detail::countTokens(text, true));
    detail::SQLScanner scanner(text);
    // Counts UTF-16 units while pieces count bytes. In "é=1" the "=" starts at byte 2 but gets
    // location 1, because "é" is two bytes and one unit.
    std::int64_t location = 0;
    while (auto piece = scanner.next()) {
        std::string_view part = text.substr(piece->begin, piece->end - piece->begin);
        std::int64_t length = detail::utf16Length(part);
        // White space is kept as tokens too, so the texts joined in order give back the input.
        // Each token is given its own copy of its text.
        tokens.push_back(SQLToken{piece->kind, std::string(part), location, length});
        location += length;
    }
    return tokens;
}

namespace detail {

// Runs a full scan of its own, so the count with white space included equals the number of tokens
// tokenize pushes for the same text.
std::size_t countTokens(std::string_view text, bool includingWhitespace) {
    std::size_t count = 0;
    SQLScanner scanner(text);
    while (auto piece = scanner.next())
        if (includingWhitespace || piece->kind != SQLToken::Kind::whitespace)
            ++count;
    return count;
}

// An ill-formed sequence counts as one unit, as its negative scalar is not above 0xFFFF. For "aé😀"
// the sum is 1 + 1 + 2 = 4 units over seven bytes.
std::int64_t utf16Length(std::string_view text) {
    std::int64_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight ASCII bytes at a time: one unit each.
        std::uint64_t chunk;
        // The mask tests the top bit of all eight bytes at once, which works in either byte order;
        // memcpy reads them without needing alignment.
        if (i + 8 <= text.size() && (std::memcpy(&chunk, text.data() + i, 8), (chunk & 0x8080808080808080u) == 0)) {
            units += 8;
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++units;
            ++i;
            continue;
        }
        std::size_t end;
        UChar32 c = decodeAt(text, i, end);
        units += c > 0xFFFF ? 2 : 1;
        i = end > i ? end : i + 1;
    }
    return units;
}

// Members are destroyed in reverse order, so an iterator still held here goes before the UText it
// was set on.
struct SQLScanner::Graphemes {
    icu::LocalUTextPointer utext;
    std::unique_ptr<icu::BreakIterator> iterator;
};

namespace {

// Making a grapheme iterator costs more than scanning a line of SQL, and an editor scans line by
// line: each thread keeps the iterators its finished scanners used, to be given new text.
std::vector<std::unique_ptr<icu::BreakIterator>>& spareIterators() {
    thread_local std::vector<std::unique_ptr<icu::BreakIterator>> spares;
    return spares;
}

} // namespace

bool SQLScanner::ensureGraphemes() {
    if (graphemes_)
        return true;
    // Offsets into the iterator are int32_t, so a longer text does without it. A failed set-up is
    // remembered, so it is not tried again at each character.
    if (graphemesFailed_ || text_.size() > static_cast<std::size_t>(INT32_MAX))
        return false;
    auto g = std::make_unique<Graphemes>();
    UErrorCode status = U_ZERO_ERROR;
    // A UText opened on UTF-8 is indexed in bytes, so the iterator's offsets are the scanner's own
    // and need no conversion.
    g->utext.adoptInstead(utext_openUTF8(nullptr, text_.data(), static_cast<int64_t>(text_.size()), &status));
    if (auto& spares = spareIterators(); !spares.empty()) {
        g->iterator = std::move(spares.back());
        spares.pop_back();
    } else {
        g->iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    }
    // A spare iterator still refers to the text of the scanner that gave it back, so it must be
    // given this text before it is asked anything.
    if (U_SUCCESS(status) && g->iterator)
        g->iterator->setText(g->utext.getAlias(), status);
    if (U_FAILURE(status) || !g->iterator) {
        graphemesFailed_ = true; // fall back to one scalar per character
        return false;
    }
    graphemes_ = std::move(g);
    return true;
}

SQLScanner::SQLScanner(std::string_view text) : text_(text) {}
SQLScanner::~SQLScanner() {
    // At most four spares stay with each thread. The iterator is moved out before graphemes_ is
    // destroyed, so only the UText goes with this scanner.
    if (graphemes_ && graphemes_->iterator && spareIterators().size() < 4)
        spareIterators().push_back(std::move(graphemes_->iterator));
}

// ICU decides only where a cheap test cannot: most SQL is ASCII, and between two characters of
// grapheme class Other (or a control) there is always a boundary.
std::size_t SQLScanner::nextCharacter(std::size_t offset) {
    const std::size_t n = text_.size();
    unsigned char a = static_cast<unsigned char>(text_[offset]);
    if (offset + 1 >= n)
        return n;
    unsigned char b = static_cast<unsigned char>(text_[offset + 1]);
    // Between two ASCII bytes there is a boundary except inside CR LF, which counts as one
    // character of two bytes.
    if (a < 0x80 && b < 0x80)
        return (a == '\r' && b == '\n') ? offset + 2 : offset + 1;
    std::size_t firstEnd;
    UChar32 x = decodeAt(text_, offset, firstEnd);
    if (firstEnd >= n)
        return n;
    std::size_t secondEnd;
    UChar32 y = decodeAt(text_, firstEnd, secondEnd);
    // After "e", a following "é" proves a boundary at once, but a following U+0301 is not of class
    // Other, so ICU is asked and the character ends after the mark, three bytes on. CR is left out
    // because it may join with what follows.
    if (x >= 0 && x != '\r' && (isControlLike(x) || (isGraphemeOther(x) && (isGraphemeOther(y) || isControlLike(y)))))
        return firstEnd;
    // An ill-formed sequence stands as a character of its own and takes in no marks after it.
    if (x < 0)
        return firstEnd;
    return graphemeBoundaryAfter(offset);
}

// Tells whether a character ends and another starts at `offset`. The delimiter searches need it
// because a byte search can hit a quote or slash that has a combining mark attached.
bool SQLScanner::isBoundary(std::size_t offset) {
    const std::size_t n = text_.size();
    if (offset == 0 || offset >= n)
        return true;
    unsigned char a = static_cast<unsigned char>(text_[offset - 1]);
    unsigned char b = static_cast<unsigned char>(text_[offset]);
    if (a < 0x80 && b < 0x80)
        return !(a == '\r' && b == '\n');
    if ((b & 0xC0) == 0x80)
        return false; // inside a multi-byte sequence
    return graphemeIsBoundary(offset);
}

std::size_t SQLScanner::graphemeBoundaryAfter(std::size_t offset) {
    const std::size_t n = text_.size();
    // Without ICU a character is a single scalar, so marks then count as characters of their own.
    auto fallback = [&] {
        std::size_t end;
        decodeAt(text_, offset, end);
        return end > offset ? end : offset + 1;
    };
    if (!ensureGraphemes())
        return fallback();
    int32_t next = graphemes_->iterator->following(static_cast<int32_t>(offset));
    // DONE is negative, so it must be tested before the cast to size_t, which would turn it into a
    // huge offset.
    if (next == icu::BreakIterator::DONE || static_cast<std::size_t>(next) <= offset)
        return fallback();
    return static_cast<std::size_t>(next) < n ? static_cast<std::size_t>(next) : n;
}

bool SQLScanner::graphemeIsBoundary(std::size_t offset) {
    // Without ICU every scalar start is a boundary; isBoundary has already turned away offsets
    // inside a sequence.
    if (!ensureGraphemes())
        return true;
    return graphemes_->iterator->isBoundary(static_cast<int32_t>(offset));
}

// Looks only at the first scalar of a character, so a letter with marks is still a letter. An
// underscore is `other` here; isWordPart and next() treat it as part of a word.
SQLScanner::CharClass SQLScanner::classify(std::size_t offset) const {
    unsigned char b = static_cast<unsigned char>(text_[offset]);
    if (b < 0x80) {
        if (b == ' ' || (b >= 0x09 && b <= 0x0D))
            return CharClass::whitespace;
        if (b >= '0' && b <= '9')
            return CharClass::number;
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))
            return CharClass::letter;
        return CharClass::other;
    }
    std::size_t end;
    UChar32 c = decodeAt(text_, offset, end);
    if (c < 0)
        return CharClass::other;
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
        return CharClass::whitespace;
    // Covers more than decimal digits, "½" for instance. The test comes before the alphabetic one,
    // and the order matters: U+4E00 is both, and is classed as a number.
    if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
        return CharClass::number;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return CharClass::letter;
    return CharClass::other;
}

// Whether the whole character at `offset` is the single ASCII character `c`.
bool SQLScanner::isCharacter(std::size_t offset, char c) {
    return offset < text_.size() && text_[offset] == c && nextCharacter(offset) == offset + 1;
}

// `end` must be the end of the character at `offset`: an underscore counts only when it is a whole
// character, not when it carries a mark.
bool SQLScanner::isWordPart(std::size_t offset, std::size_t end) {
    if (end == offset + 1 && text_[offset] == '_')
        return true;
    CharClass k = classify(offset);
    return k == CharClass::letter || k == CharClass::number;
}

// The line break stays outside the comment and starts the next piece as white space.
std::size_t SQLScanner::lineCommentEnd(std::size_t start) {
    std::size_t lf = text_.find('\n', start + 2);
    if (lf == std::string_view::npos)
        return text_.size();
    // A CR LF pair is one character; the comment ends before it as it would before a lone LF.
    if (lf >= start + 3 && text_[lf - 1] == '\r')
        return lf - 1;
    return lf;
}

std::size_t SQLScanner::blockCommentEnd(std::size_t start) {
    std::size_t from = start + 2;
    for (;;) {
        std::size_t star = text_.find("*/", from);
        if (star == std::string_view::npos)
            return text_.size();
        if (isBoundary(star) && isBoundary(star + 2))
            return star + 2;
        from = star + 1;
    }
}

std::size_t SQLScanner::quotedStringEnd(std::size_t start) {
    std::size_t from = start + 1;
    for (;;) {
        std::size_t quote = text_.find('\'', from);
        if (quote == std::string_view::npos)
            return text_.size();
        if (!isBoundary(quote) || !isBoundary(quote + 1)) {
            from = quote + 1; // a quote carrying a mark is an ordinary character
            continue;
        }
        // A doubled quote stands for a quote inside the string. In 'it''s' the quotes at 3 and 4
        // are skipped together, the search resumes at 5, and the quote at 6 ends the string at
        // offset 7.
        if (quote + 1 < text_.size() && text_[quote + 1] == '\'' && isBoundary(quote + 2)) {
            from = quote + 2;
            continue;
        }
        return quote + 1;
    }
}

// Returns nothing when the dollar sign opens no string, as in "$1 ", where the space comes before
// a second "$"; next() then goes on to treat the "$" as an ordinary symbol.
std::optional<std::size_t> SQLScanner::dollarStringEnd(std::size_t start) {
    const std::size_t n = text_.size();
    std::size_t r = start + 1;
    for (;;) {
        if (r >= n)
            return std::nullopt;
        std::size_t end = nextCharacter(r);
        if (end == r + 1 && text_[r] == '$')
            break;
        if (!isWordPart(r, end))
            return std::nullopt;
        r = end;
    }
    // The delimiter includes both dollar signs, so "$$" is the shortest. In "$body$ x $body$" it
    // is six bytes, the search from 6 finds a match at 9, and the string ends at 15. The match is
    // exact, case included.
    std::string_view delimiter = text_.substr(start, r + 1 - start);
    std::size_t from = r + 1;
    for (;;) {
        std::size_t match = text_.find(delimiter, from);
        if (match == std::string_view::npos)
            return n;
        if (isBoundary(match) && isBoundary(match + delimiter.size()))
            return match + delimiter.size();
        // Moves on one byte only, since a true closing delimiter may overlap the rejected match.
        from = match + 1;
    }
}

SQLToken::Kind SQLScanner::wordKind(std::size_t begin, std::size_t end) const {
    // No keyword is longer than 8 characters, and lowercasing never shortens a text to fewer
    // scalars, so a longer word cannot be one.
    std::size_t size = end - begin;
    // A scalar takes at most four bytes in UTF-8, so more than 32 bytes means more than eight
    // scalars. The limit also keeps the copy below within lower[32].
    if (size > 32)
        return SQLToken::Kind::plain;
    std::string_view word = text_.substr(begin, size);
    char lower[32];
    bool ascii = true;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        lower[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (ascii)
        return isKeyword(std::string_view(lower, size)) ? SQLToken::Kind::keyword : SQLToken::Kind::plain;
    // A word with non-ASCII letters can still be a keyword: the Unicode lowercase of the Kelvin
    // sign U+212A is a plain "k".
    return isKeyword(unicode::lowercased(word)) ? SQLToken::Kind::keyword : SQLToken::Kind::plain;
}

// Returns the piece at pos_ and moves pos_ to its end, or nothing once the text is used up. A
// piece covers at least one character, so a loop over next() ends.
std::optional<SQLScanner::Piece> SQLScanner::next() {
    const std::size_t n = text_.size();
    if (pos_ >= n)
        return std::nullopt;
    const std::size_t p = pos_;
    const std::size_t first = nextCharacter(p);
    // True when the character is one byte with no mark attached; only then may it open a comment,
    // a string or an operator.
    const bool single = first == p + 1;
    const char c = text_[p];
    SQLToken::Kind kind = SQLToken::Kind::plain;
    std::size_t end = first;

    auto finish = [&](SQLToken::Kind k, std::size_t e) {
        pos_ = e;
        return Piece{k, p, e};
    };

    // Comments and strings must be tried before classify, which puts "-", "/", the quote and "$"
    // all in `other` and would split them off as symbols.
    if (single && c == '-' && isCharacter(first, '-'))
        return finish(SQLToken::Kind::comment, lineCommentEnd(p));
    if (single && c == '/' && isCharacter(first, '*'))
        return finish(SQLToken::Kind::comment, blockCommentEnd(p));
    if (single && c == '\'')
        return finish(SQLToken::Kind::string, quotedStringEnd(p));
    if (single && c == '$')
        if (auto e = dollarStringEnd(p))
            return finish(SQLToken::Kind::string, *e);

    switch (classify(p)) {
    case CharClass::whitespace:
        while (end < n) {
            if (asciiCharacterAt(end)) {
                const unsigned char b = static_cast<unsigned char>(text_[end]);
                if (b != ' ' && (b < 0x09 || b > 0x0D))
                    break;
                ++end;
                continue;
            }
            if (classify(end) != CharClass::whitespace)
                break;
            end = nextCharacter(end);
        }
        return finish(SQLToken::Kind::whitespace, end);
    case CharClass::number:
        while (end < n) {
            if (asciiCharacterAt(end)) {
                const unsigned char b = static_cast<unsigned char>(text_[end]);
                // Any number of dots is taken, so "1.2.3" is one number. Letters are not: "1e5"
                // gives the number "1" and then the word "e5".
                if (b != '.' && (b < '0' || b > '9'))
                    break;
                ++end;
                continue;
            }
            std::size_t e = nextCharacter(end);
            bool dot = e == end + 1 && text_[end] == '.';
            if (!dot && classify(end) != CharClass::number)
                break;
            end = e;
        }
        return finish(SQLToken::Kind::number, end);
    case CharClass::letter:
        break;
    case CharClass::other:
        // An underscore leaves the switch and starts a word; any other symbol ends here, as a
        // two-character operator or alone.
        if (!(single && c == '_')) {
            if (single && first < n) {
                std::size_t second = nextCharacter(first);
                if (second == first + 1) {
                    const char d = text_[first];
                    for (auto op : SQLToken::operators)
                        if (op[0] == c && op[1] == d)
                            return finish(SQLToken::Kind::plain, second);
                }
            }
            return finish(kind, first);
        }
        break;
    }
    // Digits may continue a word but not start one: "t1" is one word, while "1t" is a number
    // followed by a word.
    while (end < n) {
        if (asciiCharacterAt(end)) {
            if (!isASCIIWordByte(static_cast<unsigned char>(text_[end])))
                break;
            ++end;
            continue;
        }
        std::size_t e = nextCharacter(end);
        if (!isWordPart(end, e))
            break;
        end = e;
    }
    return finish(wordKind(p, end), end);
}

} // namespace detail
} // namespace velm
