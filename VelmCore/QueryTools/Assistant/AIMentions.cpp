/*
 * Finds at-sign mentions of tables and columns in a text, completes the one being typed and turns
 * them into schema lines. Each text is converted from UTF-8 to UTF-16 once and walked by
 * ClusterText, whose positions are UTF-16 offsets; the pieces cut out go back to UTF-8. mentions()
 * accepts finished tokens only, while completion() also accepts a token that is still empty or
 * partial. suggestions() and context() both look tables up through findTable(), but only context()
 * lets an exact key win first. Nothing is kept between calls.
 */
#include "QueryTools/Assistant/AIMentions.h"

#include "Base/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <set>

namespace velm {
namespace {

// ICU lengths are 32-bit, hence the cast. Ill-formed UTF-8 does not fail here: ICU puts U+FFFD in
// its place, which is neither a letter nor a number and so ends an identifier.
icu::UnicodeString toUTF16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isLetter(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool isNumber(UChar32 c) {
    // The numeric type covers more than decimal digits: "²" and "½" count as numbers too.
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isIdentifierScalar(UChar32 c) {
    return c == u'_' || isLetter(c) || isNumber(c);
}

// A text walked by grapheme clusters while positions stay UTF-16 offsets. A cluster is judged by
// its first code point, so "e" with a combining accent is a letter and an emoji is not.
class ClusterText {
public:
    explicit ClusterText(icu::UnicodeString text) : text_(std::move(text)) {
        // ICU reports failure through the status instead of throwing. Without an iterator,
        // clusterEnd() falls back to stepping by code points.
        UErrorCode status = U_ZERO_ERROR;
        breaks_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            breaks_.reset();
        else
            breaks_->setText(text_);
    }

    const icu::UnicodeString& text() const { return text_; }
    int32_t length() const { return text_.length(); }

    // The end of the cluster that starts at `p` (p < length()).
    int32_t clusterEnd(int32_t p) const {
        if (!breaks_)
            return p + U16_LENGTH(text_.char32At(p));
        // following() gives the first boundary after `p`, so each step moves forward and the loops
        // over clusters end.
        int32_t end = breaks_->following(p);
        return end == icu::BreakIterator::DONE ? length() : end;
    }

    UChar32 firstScalar(int32_t p) const { return text_.char32At(p); }

    // Whether the cluster at `p` is exactly the single code unit `c`.
    bool clusterIs(int32_t p, char16_t c) const { return p < length() && text_[p] == c && clusterEnd(p) == p + 1; }

    // The bounds test comes first, so callers may pass the end of the text; the loop in
    // identifier() relies on that to stop.
    bool isIdentifierCharacter(int32_t p) const { return p < length() && isIdentifierScalar(firstScalar(p)); }
    bool isIdentifierStart(int32_t p) const {
        if (p >= length())
            return false;
        UChar32 c = firstScalar(p);
        return c == u'_' || isLetter(c);
    }

    // The end of the identifier starting at `p`, or none.
    std::optional<int32_t> identifier(int32_t p) const {
        if (!isIdentifierStart(p))
            return std::nullopt;
        int32_t q = clusterEnd(p);
        while (isIdentifierCharacter(q))
            q = clusterEnd(q);
        return q;
    }

    // The end of the table name starting at `p`: an identifier, and a second one after a "." when
    // one follows at once.
    std::optional<int32_t> tableName(int32_t p) const {
        auto end = identifier(p);
        if (!end)
            return std::nullopt;
        // The dot belongs to the name only when an identifier follows it. "main.users" is taken
        // whole, "users." ends before the dot, and "a.b.c" ends after "b".
        if (clusterIs(*end, u'.'))
            if (auto second = identifier(*end + 1))
                return second;
        return end;
    }

    bool arrowAt(int32_t p) const { return clusterIs(p, u'-') && clusterIs(p + 1, u'>'); }

    // The mention token right after an at sign at `p`, with the end of the token.
    std::optional<std::pair<AIMention, int32_t>> mentionToken(int32_t p) const {
        auto tableEnd = tableName(p);
        if (!tableEnd)
            return std::nullopt;
        std::string table = slice(p, *tableEnd);
        if (arrowAt(*tableEnd)) {
            // For "@users->id" the token starts at 1, the table ends at 6, the column starts at 8
            // and ends at 10. An arrow with no column after it yields no mention at all, not a
            // mention of the table.
            auto columnEnd = identifier(*tableEnd + 2);
            if (!columnEnd)
                return std::nullopt;
            return std::pair{AIMention{AIMention::Column{std::move(table), slice(*tableEnd + 2, *columnEnd)}},
                             *columnEnd};
        }
        return std::pair{AIMention{AIMention::Table{std::move(table)}}, *tableEnd};
    }

    // An at sign opens a mention unless the single code unit before it is an identifier character;
    // half a surrogate pair or a combining mark there is none.
    bool mayOpenMention(int32_t at) const {
        if (at == 0)
            return true;
        char16_t before = text_[at - 1];
        if (U16_IS_SURROGATE(before))
            return true;
        // Some combining marks are alphabetic by property, so this test has to come before the
        // identifier test.
        if (U_GET_GC_MASK(before) & U_GC_M_MASK)
            return true;
        return !isIdentifierScalar(before);
    }

    // The temporary substring only aliases `text_`; converting it at once gives the caller a
    // string that owns its bytes.
    std::string slice(int32_t begin, int32_t end) const { return toUTF8(text_.tempSubStringBetween(begin, end)); }

private:
    // The break iterator reads this string in place, so the string must not be changed or moved
    // after construction. Being declared first, it is also destroyed after the iterator.
    icu::UnicodeString text_;
    std::unique_ptr<icu::BreakIterator> breaks_;
};

// Full case folding can change the length: "Straße" and "STRASSE" both become "strasse". No
// normalization takes place, so a precomposed "é" differs from "e" with a combining accent.
icu::UnicodeString folded(std::string_view text) {
    icu::UnicodeString s = toUTF16(text);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return s;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return folded(a) == folded(b);
}

bool hasPrefixIgnoringCase(std::string_view name, const icu::UnicodeString& foldedPrefix) {
    return folded(name).startsWith(foldedPrefix);
}

// Trailing dots go first, so "main.users." gives "users" and not an empty part. A key without dots
// is returned whole. The view points into `key`.
std::string_view lastDotPart(std::string_view key) {
    while (!key.empty() && key.back() == '.')
        key.remove_suffix(1);
    auto dot = key.rfind('.');
    return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

// The key of `map` that names `name`: the exact key (when `exactFirst`), else the first equal to
// it ignoring case, else the first whose last "."-separated part is.
template <class Map> const typename Map::value_type* findTable(const Map& map, std::string_view name, bool exactFirst) {
    // Keys may differ only in case. With "Users" and "users" both present, this step picks the one
    // spelled like the mention; the loops below would take the first in key order.
    if (exactFirst)
        if (auto found = map.find(std::string(name)); found != map.end())
            return &*found;
    for (const auto& entry : map)
        if (equalIgnoringCase(entry.first, name))
            return &entry;
    // A separate pass lets a whole-key match win over a partial one: "Users" finds the key "users"
    // even when "a.users" sorts before it. Only the key is shortened, so the name "main.users"
    // does not find the key "users".
    for (const auto& entry : map)
        if (equalIgnoringCase(lastDotPart(entry.first), name))
            return &entry;
    return nullptr;
}

// A column of type "INTEGER" with primaryKey 1 and notNull set reads "INTEGER primary key not
// null".
std::string describe(const TableColumn& column) {
    std::string text = column.type.empty() ? "unknown" : column.type;
    if (column.primaryKey >= 1)
        text += " primary key";
    if (column.notNull)
        text += " not null";
    return text;
}

} // namespace

std::vector<AIMention> AIMentions::mentions(std::string_view text) {
    ClusterText clusters(toUTF16(text));
    std::vector<AIMention> found;
    int32_t position = 0;
    for (;;) {
        int32_t at = clusters.text().indexOf(u'@', position);
        if (at < 0)
            break;
        // Moving past the at sign before any test guarantees progress. In "@@users" the first sign
        // has no token after it, and the search goes on at the second, which opens the mention.
        position = at + 1;
        if (!clusters.mayOpenMention(at))
            continue;
        if (auto token = clusters.mentionToken(at + 1)) {
            found.push_back(std::move(token->first));
            position = token->second;
        }
    }
    return found;
}

std::optional<MentionCompletion> AIMentions::completion(std::string_view textBeforeCursor) {
    ClusterText clusters(toUTF16(textBeforeCursor));
    const icu::UnicodeString& text = clusters.text();
    // Only the last at sign counts; if it cannot open a mention, as in "a@b", earlier ones are not
    // tried.
    int32_t at = text.lastIndexOf(u'@');
    if (at < 0 || !clusters.mayOpenMention(at))
        return std::nullopt;
    int32_t start = at + 1;
    for (int32_t i = start; i < text.length(); i = text.moveIndex32(i, 1))
        if (u_isUWhiteSpace(text.char32At(i)))
            return std::nullopt;

    int32_t arrow = text.indexOf(u"->", 2, start);
    if (arrow >= 0) {
        // The table name must end exactly at the arrow. An empty optional never equals `arrow`, so
        // "@->" is refused here, and so is "@a.->", whose name ends before the dot.
        if (clusters.tableName(start) != arrow)
            return std::nullopt;
        // The column prefix may be empty, so "@users->" already completes, with table "users" and
        // prefix "".
        for (int32_t p = arrow + 2; p < text.length(); p = clusters.clusterEnd(p))
            if (!clusters.isIdentifierCharacter(p))
                return std::nullopt;
        return MentionCompletion{
            MentionCompletion::Column{clusters.slice(start, arrow), clusters.slice(arrow + 2, text.length())}};
    }
    // This is looser than tableName(): a lone "@" and "@main." both pass, since more may follow.
    // "@users-" gives none until the ">" arrives and the branch above takes over.
    for (int32_t p = start; p < text.length(); p = clusters.clusterEnd(p))
        if (!clusters.isIdentifierCharacter(p) && !clusters.clusterIs(p, u'.'))
            return std::nullopt;
    return MentionCompletion{MentionCompletion::Table{clusters.slice(start, text.length())}};
}

std::vector<std::string> AIMentions::suggestions(const MentionCompletion& completion,
                                                 const std::vector<std::string>& tables, const ColumnNames& columns) {
    const std::vector<std::string>* names = &tables;
    std::string prefix;
    if (const auto* table = std::get_if<MentionCompletion::Table>(&completion.kind)) {
        prefix = table->prefix;
    } else {
        const auto& column = std::get<MentionCompletion::Column>(completion.kind);
        // With `exactFirst` false, keys that differ only in case resolve to the first in map
        // order, whatever the spelling typed.
        const auto* entry = findTable(columns, column.table, false);
        if (!entry)
            return {};
        names = &entry->second;
        prefix = column.prefix;
    }
    // The prefix is folded once for all names. An empty one matches every name, and matching
    // starts at the beginning of the name, so "us" does not find "main.users".
    icu::UnicodeString foldedPrefix = folded(prefix);
    std::vector<std::string> matching;
    for (const auto& name : *names)
        if (hasPrefixIgnoringCase(name, foldedPrefix))
            matching.push_back(name);
    // The stable sort keeps names that compare equal in the order they were given.
    std::stable_sort(matching.begin(), matching.end(), [](const std::string& a, const std::string& b) {
        return unicode::localizedCaseInsensitiveCompare(a, b) < 0;
    });
    return matching;
}

std::string AIMentions::context(std::string_view text, const TableColumns& columns) {
    // Holds the lowercased text of handled mentions, not the tables they resolve to. The "table:"
    // and "column:" prefixes keep the kinds apart, so "@users @users->id" gives two lines while
    // "@Users @users" gives one.
    std::set<std::string> seen;
    std::string lines;
    auto addLine = [&](std::string line) {
        if (!lines.empty())
            lines += '\n';
        lines += line;
    };
    for (const auto& mention : mentions(text)) {
        if (const auto* table = std::get_if<AIMention::Table>(&mention.kind)) {
            if (!seen.insert("table:" + unicode::lowercased(table->table)).second)
                continue;
            const auto* entry = findTable(columns, table->table, true);
            if (!entry) {
                addLine("Unknown table " + table->table);
                continue;
            }
            // The name comes from the map key, so the line shows the schema's spelling instead of
            // the one in the mention, as in "Table main.users: id INTEGER primary key, name TEXT".
            std::string line = "Table " + entry->first + ": ";
            for (std::size_t i = 0; i < entry->second.size(); ++i) {
                if (i > 0)
                    line += ", ";
                line += entry->second[i].name + " " + describe(entry->second[i]);
            }
            addLine(std::move(line));
        } else {
            const auto& column = std::get<AIMention::Column>(mention.kind);
            if (!seen.insert("column:" + unicode::lowercased(column.table) + "." + unicode::lowercased(column.column))
                     .second)
                continue;
            const auto* entry = findTable(columns, column.table, true);
            if (!entry) {
                addLine("Unknown table " + column.table);
                continue;
            }
            // The first column equal ignoring case is taken, and its own spelling goes into the
            // line. If there is none, the mention's spelling is reported after the resolved table
            // key.
            auto found = std::find_if(entry->second.begin(), entry->second.end(),
                                      [&](const TableColumn& c) { return equalIgnoringCase(c.name, column.column); });
            if (found == entry->second.end())
                addLine("Unknown column " + entry->first + "." + column.column);
            else
                addLine("Column " + entry->first + "." + found->name + ": " + describe(*found));
        }
    }
    return lines;
}

} // namespace velm
