#include "QueryTools/SQLFormat.h"

#include "Base/Unicode.h"
#include "QueryTools/SQLToken.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace velm {
namespace {

using detail::SQLScanner;
using Kind = SQLToken::Kind;

bool isOperatorCharacter(char c) {
    return std::string_view("+-*/<>=~!@%^&|?:").find(c) != std::string_view::npos;
}

bool isOperatorRun(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isOperatorCharacter);
}

// End of a run quoted by `close` that starts at `open`, a doubled `close` standing for itself.
std::size_t doubledQuoteEnd(std::string_view text, std::size_t open, char close) {
    std::size_t from = open + 1;
    for (;;) {
        std::size_t k = text.find(close, from);
        if (k == std::string_view::npos)
            return text.size();
        if (k + 1 < text.size() && text[k + 1] == close) {
            from = k + 2;
            continue;
        }
        return k + 1;
    }
}

// The same, where a backslash also escapes the character after it (MySQL, and PostgreSQL's E'').
std::size_t backslashQuoteEnd(std::string_view text, std::size_t open, char close) {
    std::size_t i = open + 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            i += 2;
        } else if (c == close) {
            if (i + 1 < text.size() && text[i + 1] == close)
                i += 2;
            else
                return i + 1;
        } else {
            ++i;
        }
    }
    return text.size();
}

// Whether backslashes escape depends on the server, its settings and the literal's prefix (E''),
// literal by literal. When the two readings disagree on where this literal ends, the rest of the
// text stays exactly as written, so the formatter never touches what any reading takes for the
// inside of a literal.
std::size_t quotedRunEnd(std::string_view text, std::size_t open, char close) {
    std::size_t a = doubledQuoteEnd(text, open, close);
    if (text.substr(open, a - open).find('\\') == std::string_view::npos)
        return a;
    return backslashQuoteEnd(text, open, close) == a ? a : text.size();
}

// End of a block comment starting at `open` for servers where block comments nest (PostgreSQL):
// each "/*" inside needs its own "*/". The end of the text when it never closes.
std::size_t nestedCommentEnd(std::string_view text, std::size_t open) {
    std::size_t depth = 1;
    std::size_t i = open + 2;
    while (i + 1 < text.size()) {
        if (text[i] == '/' && text[i + 1] == '*') {
            ++depth;
            i += 2;
        } else if (text[i] == '*' && text[i + 1] == '/') {
            i += 2;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return text.size();
}

std::size_t lineEnd(std::string_view text, std::size_t from) {
    std::size_t lf = text.find('\n', from);
    if (lf == std::string_view::npos)
        return text.size();
    return lf > from && text[lf - 1] == '\r' ? lf - 1 : lf;
}

// What a unit ends with, which decides whether the next token may be glued on.
enum class Tail { word, number, operators, dollar, quoted, other };

// One piece of output: a token, or several tokens that must stay together.
struct Unit {
    std::string text;
    std::string low;      // lowercased text of a lone word, for the clause rules; else empty
    bool keyword = false; // a lone keyword: written upper-cased
    bool breakBefore = false;
    bool breakAfter = false;
    Tail tail = Tail::other;
    int exponent = 0; // 1 after "1e", 2 after "1e-": the rest of a number's exponent may follow
};

Tail tailOf(Kind kind, std::string_view part) {
    switch (kind) {
    case Kind::keyword:
        return Tail::word;
    case Kind::number:
        return Tail::number;
    case Kind::string:
        return Tail::quoted;
    case Kind::comment:
    case Kind::whitespace:
        return Tail::other;
    case Kind::plain:
        break;
    }
    if (isOperatorRun(part))
        return Tail::operators;
    if (part == "$")
        return Tail::dollar;
    unsigned char c = static_cast<unsigned char>(part[0]);
    bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (part.size() == 1 && c < 0x80 && !alphanumeric)
        return Tail::other;
    return Tail::word;
}

class UnitReader {
public:
    explicit UnitReader(std::string_view text) : text_(text), scanner_(text) {}

    std::vector<Unit> read() {
        std::vector<Unit> units;
        bool spaced = true, newlineInSpace = false;
        while (auto piece = scanner_.next()) {
            std::string_view part = text_.substr(piece->begin, piece->end - piece->begin);
            // A blank carrying a combining mark counts as white space, yet dropping it would drop the mark.
            if (piece->kind == Kind::whitespace && !unicode::trimmed(part).empty())
                piece->kind = Kind::plain;
            if (piece->kind == Kind::whitespace) {
                spaced = true;
                newlineInSpace = newlineInSpace || part.find_first_of("\r\n") != std::string_view::npos;
                continue;
            }
            const auto [kind, end, breakAfter] = reach(*piece, false);
            scanner_.seek(end); // reach may have moved the scanner
            part = text_.substr(piece->begin, end - piece->begin);
            const Tail tail = tailOf(kind, part);

            if (!spaced && !units.empty() && !units.back().breakAfter && glue(units.back(), tail, part)) {
                units.back().text += part;
                units.back().low.clear();
                units.back().keyword = false;
                units.back().breakAfter = breakAfter;
            } else {
                Unit unit;
                unit.text = std::string(part);
                unit.keyword = kind == Kind::keyword;
                if (tail == Tail::word)
                    unit.low = unicode::lowercased(part);
                unit.breakAfter = breakAfter;
                unit.tail = tail;
                // Adjacent string literals on different lines are one literal in PostgreSQL and an
                // error on one line: keep the line break.
                unit.breakBefore = newlineInSpace && kind == Kind::string && part[0] == '\'' && !units.empty() &&
                                   units.back().tail == Tail::quoted && units.back().text.back() == '\'';
                units.push_back(std::move(unit));
            }
            spaced = false;
            newlineInSpace = false;
        }
        return units;
    }

private:
    // Names may hold "$" and any character beyond ASCII ("a$b", "price€"): a word, or such a
    // character, starts one, and it runs on over letters, digits, "_", "$" and such characters,
    // so no "$" inside a name starts a parameter or a dollar quote.
    static bool startsName(std::string_view part) {
        unsigned char c = static_cast<unsigned char>(part[0]);
        return c >= 0x80 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    // A number as servers read it: digits, a fraction and an exponent with digits ("1e5", "2.5E-3").
    // Whatever follows starts a token of its own: "e1$a$" after "1e-1" is a name.
    std::size_t numberEnd(std::size_t begin) const {
        auto digitsFrom = [&](std::size_t i) {
            while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9')
                ++i;
            return i;
        };
        std::size_t i = digitsFrom(begin);
        if (i < text_.size() && text_[i] == '.' && !(i + 1 < text_.size() && text_[i + 1] == '.'))
            i = digitsFrom(i + 1);
        if (i + 1 < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            std::size_t digits = text_[i + 1] == '+' || text_[i + 1] == '-' ? i + 2 : i + 1;
            if (digits < text_.size() && text_[digits] >= '0' && text_[digits] <= '9')
                i = digitsFrom(digits);
        }
        return i;
    }

    // Steps whole characters, so the end is where a character starts.
    std::size_t nameEnd(std::size_t from) {
        std::size_t i = from;
        while (i < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[i]);
            if (c < 0x80 && !(c == '_' || c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9')))
                break;
            std::size_t scalarEnd = i;
            if (c >= 0x80 && unicode::isWhiteSpaceOrNewline(unicode::nextCharacter(text_, scalarEnd)))
                break;
            i = scanner_.nextCharacter(i);
        }
        return i;
    }

    std::optional<std::size_t> dollarQuoteEnd(std::size_t open) const {
        auto isTagByte = [](unsigned char c, bool first) {
            return c >= 0x80 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   (!first && c >= '0' && c <= '9');
        };
        std::size_t i = open + 1;
        while (i < text_.size() && isTagByte(static_cast<unsigned char>(text_[i]), i == open + 1))
            ++i;
        if (i >= text_.size() || text_[i] != '$')
            return std::nullopt;
        std::string_view delimiter = text_.substr(open, i + 1 - open);
        std::size_t close = text_.find(delimiter, i + 1);
        return close == std::string_view::npos ? text_.size() : close + delimiter.size();
    }

    struct Reach {
        Kind kind;
        std::size_t end;
        bool breakAfter;
    };

    // Where the token that the scanner found ends once each server's reading of it is respected.
    // `asOperators` reads "[" and "#" as PostgreSQL does, as punctuation and operator. May move
    // the scanner.
    Reach reach(const SQLScanner::Piece& piece, bool asOperators) {
        std::string_view part = text_.substr(piece.begin, piece.end - piece.begin);
        const Kind kind = piece.kind;
        if (part == "\"" || part == "`" || (kind == Kind::string && part[0] == '\''))
            return {Kind::string, quotedRunEnd(text_, piece.begin, part[0]), false};
        if (part[0] == '$') {
            // Parameters and dollar quotes as PostgreSQL delimits them: "$1e1$" is the parameter
            // "$1" and a name, "$é$" a delimiter.
            std::size_t digits = piece.begin + 1;
            while (digits < text_.size() && text_[digits] >= '0' && text_[digits] <= '9')
                ++digits;
            if (digits > piece.begin + 1)
                return {Kind::plain, digits, false};
            std::optional<std::size_t> quoteEnd = dollarQuoteEnd(piece.begin);
            return {quoteEnd ? Kind::string : Kind::plain, quoteEnd.value_or(piece.begin + 1), false};
        }
        if ((kind == Kind::keyword || kind == Kind::plain || kind == Kind::number) && startsName(part)) {
            std::size_t end = nameEnd(piece.end);
            return {end == piece.end ? kind : Kind::plain, end, false};
        }
        if (kind == Kind::number)
            return {kind, numberEnd(piece.begin), false};
        if (kind == Kind::comment && part.starts_with("--"))
            return {kind, piece.end, true};
        if (kind == Kind::comment && part.starts_with("/*")) {
            // A "/*" inside: servers that nest comments read on past this "*/", the others read
            // what follows as SQL. Either may hold quotes or comment marks that the other reading
            // does not see, so the rest of the text stays exactly as written.
            std::size_t nested = nestedCommentEnd(text_, piece.begin);
            return {kind, nested == piece.end || asOperators ? nested : text_.size(), false};
        }
        if (!asOperators && part == "[")
            return {Kind::string, bracketRunEnd(piece.begin), false};
        if (!asOperators && part == "#")
            return {Kind::comment, hashLineEnd(piece.begin), true};
        return {kind, piece.end, false};
    }

    struct Walk {
        std::size_t end;
        bool crossedComment;
    };

    // Reads on from `from` as PostgreSQL would, token by token, until a token ends at or past
    // `limit`, and tells where that token ends. Moves the scanner.
    Walk walk(std::size_t from, std::size_t limit) {
        scanner_.seek(from);
        Walk result{from, false};
        while (result.end < limit) {
            auto piece = scanner_.next();
            if (!piece)
                break;
            Reach token = reach(*piece, true);
            std::string_view part = text_.substr(piece->begin, piece->end - piece->begin);
            if (token.kind == Kind::comment || part == "#")
                result.crossedComment = true;
            result.end = token.end;
            scanner_.seek(token.end);
        }
        return result;
    }

    // A bracket is a quoted name in SQL Server and SQLite, and a subscript or list ("array['a']",
    // "['x y']") in PostgreSQL and DuckDB. The run stays whole when both readings leave quotes and
    // comments at its closing "]"; otherwise the rest of the text stays exactly as written.
    std::size_t bracketRunEnd(std::size_t open) {
        std::size_t asName = doubledQuoteEnd(text_, open, ']');
        Walk asSubscript = walk(open + 1, asName);
        return asSubscript.end == asName && !asSubscript.crossedComment ? asName : text_.size();
    }

    // "#" starts a comment to the end of the line in MySQL and an operator ("#>", "#>>", "#-") in
    // PostgreSQL. The line stays whole; when the operator reading leaves a quote or comment open
    // at its end, the rest of the text stays exactly as written.
    std::size_t hashLineEnd(std::size_t begin) {
        std::size_t end = lineEnd(text_, begin);
        return walk(begin + 1, end).end > end ? text_.size() : end;
    }

    // Whether a token written right after a unit, without space, must stay attached to it; if so,
    // updates the unit's tail. Gluing only ever keeps what the input had written together.
    static bool glue(Unit& u, Tail tail, std::string_view part) {
        std::string_view prev = u.text;
        const bool wordOrNumber = tail == Tail::word || tail == Tail::number;
        // Exponents: 1e-5, 2.5E+10.
        if (u.exponent == 1 && (part == "-" || part == "+")) {
            u.exponent = 2;
            return true;
        }
        if (u.exponent == 2 && tail == Tail::number) {
            u.exponent = 0;
            return true;
        }
        // "1e-" without digits: the sign may begin an operator ("1e->"), which must stay whole.
        if (u.exponent == 2 && tail == Tail::operators) {
            u.exponent = 0;
            u.tail = Tail::operators;
            return true;
        }
        u.exponent = 0;
        // A number and what is written against it: 1e5, 0x1F.
        if (u.tail == Tail::number && wordOrNumber) {
            if (tail == Tail::word && (part.back() == 'e' || part.back() == 'E'))
                u.exponent = 1;
            return true;
        }
        // Operators of several characters: "::", "->>", "@>", "=>", "!~*"; PostgreSQL's "-#" and
        // "@#>" go on past a "#" that MySQL would take for a comment, so its line stays attached.
        if (u.tail == Tail::operators && tail == Tail::operators)
            return true;
        if (part[0] == '#' && isOperatorCharacter(prev.back())) {
            u.tail = Tail::other;
            return true;
        }
        // Parameters and variables: $1, :name, ?1, @id, @@rowcount.
        if (wordOrNumber && (u.tail == Tail::dollar || (u.tail == Tail::operators && (prev.back() == '@' ||
                                                                                        prev.back() == '?' ||
                                                                                        (prev.back() == ':' &&
                                                                                         !prev.ends_with("::")))))) {
            u.tail = tail;
            return true;
        }
        // ".." is one token to some servers ("db..table", "1..10"), and "1.2.3" stays as written.
        if (part == "." && (prev.back() == '.' || u.tail == Tail::number))
            return true;
        // Qualified names keep their dots as written: i.InvoiceId, "s"."t", [Order Lines].id, t.*.
        if (part == "." && (u.tail == Tail::word || u.tail == Tail::quoted)) {
            u.tail = Tail::other;
            return true;
        }
        if (prev.back() == '.' && u.tail == Tail::other && (tail == Tail::word || tail == Tail::quoted || part == "*")) {
            u.tail = tail == Tail::quoted ? Tail::quoted : part == "*" ? Tail::operators : Tail::word;
            return true;
        }
        // A leading dot belongs to its number: .5
        if (tail == Tail::number && prev.back() == '.') {
            u.tail = Tail::number;
            return true;
        }
        // String prefixes: E'', N'', X'', B'', _utf8'', U&'' and U&"".
        if (tail == Tail::quoted && (part[0] == '\'' || part[0] == '"') &&
            (u.tail == Tail::word || u.tail == Tail::number ||
             (u.tail == Tail::operators && (prev.ends_with("U&") || prev.ends_with("u&"))))) {
            u.tail = Tail::quoted;
            return true;
        }
        if (part == "&" && (prev == "u" || prev == "U")) {
            u.tail = Tail::operators;
            return true;
        }
        return false;
    }

    std::string_view text_;
    SQLScanner scanner_;
};

bool contains(const auto& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

} // namespace

std::string SQLFormat::format(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    std::string previousKeyword;
    bool breakPending = false;
    for (const Unit& unit : UnitReader(text).read()) {
        bool newLine = contains(clauseWords, unit.low) ||
                       (unit.low == "join" && !contains(joinModifiers, previousKeyword)) || breakPending ||
                       unit.breakBefore;
        if (newLine && !line.empty()) {
            lines.push_back(std::move(line));
            line.clear();
        }
        std::string written = unit.keyword ? unicode::uppercased(unit.text) : unit.text;
        // A comma or semicolon follows its item directly; neither joins any token before it.
        if (!line.empty() && unit.text != "," && unit.text != ";")
            line += ' ';
        line += written;
        if (unit.keyword)
            previousKeyword = unit.low;
        breakPending = unit.breakAfter;
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace velm
