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

// Whether backslashes escape depends on the server and its settings. Where the two readings
// disagree, the quoted text runs on until both readings stand outside quotes at the same place,
// so the formatter never touches anything either reading takes for the inside of a literal.
std::size_t quotedRunEnd(std::string_view text, std::size_t open, char close) {
    std::size_t a = doubledQuoteEnd(text, open, close);
    if (text.substr(open, a - open).find('\\') == std::string_view::npos)
        return a;
    std::size_t b = backslashQuoteEnd(text, open, close);
    const std::size_t n = text.size();
    while (a != b && a < n && b < n) {
        if (a < b) {
            std::size_t k = text.find(close, a);
            if (k == std::string_view::npos || k >= b)
                return b;
            a = doubledQuoteEnd(text, k, close);
        } else {
            std::size_t k = text.find(close, b);
            if (k == std::string_view::npos || k >= a)
                return a;
            b = backslashQuoteEnd(text, k, close);
        }
    }
    return std::max(a, b);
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
            Kind kind = piece->kind;
            std::size_t end = piece->end;
            bool breakAfter = false;
            if (part == "\"" || part == "`") {
                end = quotedRunEnd(text_, piece->begin, part[0]);
                kind = Kind::string;
            } else if (part == "[") {
                end = doubledQuoteEnd(text_, piece->begin, ']');
                kind = Kind::string;
            } else if (kind == Kind::string && part[0] == '\'') {
                end = quotedRunEnd(text_, piece->begin, '\'');
            } else if (part == "#") {
                // A comment to the end of the line in MySQL; keeping the line whole is safe elsewhere.
                end = lineEnd(text_, piece->begin);
                kind = Kind::comment;
                breakAfter = true;
            } else if (kind == Kind::comment && part.starts_with("--")) {
                breakAfter = true;
            } else if (kind == Kind::comment && part.starts_with("/*") &&
                       nestedCommentEnd(text_, piece->begin) != piece->end) {
                // A "/*" inside: servers that nest comments read on past this "*/", the others
                // read what follows as SQL. Either may hold quotes or comment marks that the other
                // reading does not see, so the rest of the text stays exactly as written.
                end = text_.size();
            }
            if (end != piece->end)
                scanner_.seek(end);
            part = text_.substr(piece->begin, end - piece->begin);
            const Tail tail = tailOf(kind, part);

            if (!spaced && !units.empty() && !units.back().breakAfter && glue(units.back(), tail, part)) {
                units.back().text += part;
                units.back().low.clear();
                units.back().keyword = false;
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
        u.exponent = 0;
        // A number and what is written against it: 1e5, 0x1F.
        if (u.tail == Tail::number && wordOrNumber) {
            if (tail == Tail::word && (part.back() == 'e' || part.back() == 'E'))
                u.exponent = 1;
            return true;
        }
        // Operators of several characters: "::", "->>", "@>", "=>", "!~*".
        if (u.tail == Tail::operators && tail == Tail::operators)
            return true;
        // Parameters and variables: $1, :name, ?1, @id, @@rowcount.
        if (wordOrNumber && (u.tail == Tail::dollar || (u.tail == Tail::operators && (prev.back() == '@' ||
                                                                                        prev.back() == '?' ||
                                                                                        (prev.back() == ':' &&
                                                                                         !prev.ends_with("::")))))) {
            u.tail = tail;
            return true;
        }
        // A leading dot belongs to its number: .5
        if (tail == Tail::number && prev == ".") {
            u.tail = Tail::number;
            return true;
        }
        // String prefixes: E'', N'', X'', B'', _utf8'', U&'' and U&"".
        if (tail == Tail::quoted && (part[0] == '\'' || part[0] == '"') &&
            (u.tail == Tail::word || (u.tail == Tail::operators && (prev.ends_with("U&") || prev.ends_with("u&"))))) {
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
        if (!line.empty())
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
