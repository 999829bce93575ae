#include "Databases/SQLScript.h"

#include "Base/Unicode.h"

#include <algorithm>

namespace velm {
namespace {

void addTrimmed(std::vector<std::string>& statements, std::string_view statement) {
    std::string text = unicode::trimmed(statement);
    if (!SQLScript::withoutLeadingComments(text).empty())
        statements.push_back(std::move(text));
}

std::string firstKeyword(std::string_view statement) {
    std::vector<std::string> tokens = keywordTokens(unicode::trimmed(statement));
    return tokens.empty() ? std::string() : unicode::uppercased(tokens.front());
}

bool startsWithReadOnlyKeyword(std::string_view statement) {
    std::string first = firstKeyword(statement);
    return std::find(readOnlyKeywords.begin(), readOnlyKeywords.end(), first) != readOnlyKeywords.end();
}

// The checks below look for words that change data. They deliberately ignore quotes and comments:
// a word that is only quoted or commented out costs a needless confirmation, while a lexer that
// misreads one dialect's quoting or comment rules could hide a real DELETE from the safe-mode gate.
bool isWordByte(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

std::string asciiUpper(std::string_view word) {
    std::string out(word);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

struct Word {
    std::string upper;
    std::size_t offset;
};

std::vector<Word> rawWords(std::string_view text) {
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isWordByte(text[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && isWordByte(text[i]))
            ++i;
        words.push_back({asciiUpper(text.substr(start, i - start)), start});
    }
    return words;
}

bool containsWord(const std::vector<Word>& words, std::string_view word) {
    return std::any_of(words.begin(), words.end(), [&](const Word& w) { return w.upper == word; });
}

// A WITH statement may carry INSERT, UPDATE, DELETE or MERGE as its main statement or inside a
// data-modifying common table expression. "FOR UPDATE" and "FOR NO KEY UPDATE" only lock rows.
bool holdsDataChange(const std::vector<Word>& words) {
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string& w = words[k].upper;
        if (w == "INSERT" || w == "DELETE" || w == "MERGE")
            return true;
        if (w == "UPDATE" && !(k > 0 && (words[k - 1].upper == "FOR" || words[k - 1].upper == "KEY")))
            return true;
    }
    return false;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// EXPLAIN ANALYZE runs the statement it explains. The explained statement starts after an
// optional parenthesised option list and the option words; anything unexpected there leaves a
// text whose first word is not read-only, which errs on the side of asking.
std::string_view explainedStatement(std::string_view statement, std::size_t afterExplain) {
    static constexpr std::string_view optionWords[] = {"ANALYZE", "ANALYSE", "VERBOSE", "EXTENDED", "PARTITIONS",
                                                       "FORMAT",  "TREE",    "JSON",    "TRADITIONAL", "TEXT",
                                                       "XML",     "YAML",    "QUERY",   "PLAN"};
    std::size_t i = afterExplain;
    auto skipSpace = [&] {
        while (i < statement.size() && isSpace(statement[i]))
            ++i;
    };
    skipSpace();
    if (i < statement.size() && statement[i] == '(') {
        int depth = 0;
        for (; i < statement.size(); ++i) {
            if (statement[i] == '(')
                ++depth;
            else if (statement[i] == ')' && --depth == 0) {
                ++i;
                break;
            }
        }
    }
    for (;;) {
        skipSpace();
        if (i < statement.size() && statement[i] == '=') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < statement.size() && isWordByte(statement[end]))
            ++end;
        std::string word = asciiUpper(statement.substr(i, end - i));
        if (end == i || std::find(std::begin(optionWords), std::end(optionWords), word) == std::end(optionWords))
            break;
        i = end;
    }
    return statement.substr(i);
}

bool changesData(std::string_view statement) {
    std::vector<Word> words = rawWords(statement);
    if (words.empty())
        return false;
    const std::string& first = words.front().upper;
    if (first == "WITH")
        return holdsDataChange(words) || containsWord(words, "INTO");
    // SELECT ... INTO makes a table or sets variables; MySQL's VALUES and TABLE take INTO OUTFILE too.
    if (first == "SELECT" || first == "VALUES" || first == "TABLE")
        return containsWord(words, "INTO");
    if (first == "EXPLAIN") {
        if (!containsWord(words, "ANALYZE") && !containsWord(words, "ANALYSE"))
            return false;
        std::string_view inner = explainedStatement(statement, words.front().offset + first.size());
        return !SQLScript::isReadOnly(inner);
    }
    return false;
}

// SQLite's CREATE [TEMP|TEMPORARY] TRIGGER holds statements of its own between BEGIN and the END
// that closes the body; their semicolons do not end the trigger. A CASE ... END inside the body
// does not close it. Only a BEGIN before the statement's first semicolon opens a body, so a
// PostgreSQL CREATE TRIGGER ... EXECUTE FUNCTION f() still ends at its semicolon.
class TriggerBody {
public:
    // Feeds the next word outside quotes and comments, upper-cased; empty for a word that is
    // part of a longer name.
    void word(const std::string& upper) {
        switch (state_) {
        case State::start:
            state_ = upper == "CREATE" ? State::create : State::other;
            break;
        case State::create:
            state_ = upper == "TEMP" || upper == "TEMPORARY" ? State::temporary
                     : upper == "TRIGGER"                    ? State::header
                                                             : State::other;
            break;
        case State::temporary:
            state_ = upper == "TRIGGER" ? State::header : State::other;
            break;
        case State::header:
            if (upper == "BEGIN")
                state_ = State::body;
            break;
        case State::body:
            if (upper == "CASE")
                ++caseDepth_;
            else if (upper == "END" && caseDepth_ > 0)
                --caseDepth_;
            else if (upper == "END")
                state_ = State::other;
            break;
        case State::other:
            break;
        }
    }
    bool isInBody() const { return state_ == State::body; }

private:
    enum class State { start, create, temporary, header, body, other };
    State state_ = State::start;
    int caseDepth_ = 0;
};

} // namespace

std::vector<std::string> keywordTokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t i = 0, start = 0;
    while (i < text.size()) {
        std::size_t at = i;
        char32_t c = unicode::nextCharacter(text, i);
        if (c == U'(' || unicode::isWhiteSpaceOrNewline(c)) {
            if (at > start)
                tokens.emplace_back(text.substr(start, at - start));
            start = i;
        }
    }
    if (text.size() > start)
        tokens.emplace_back(text.substr(start));
    return tokens;
}

std::optional<std::string> SQLScript::dollarTag(std::size_t position, std::string_view text) {
    if (position + 1 >= text.size() || text[position] != '$')
        return std::nullopt;
    std::size_t i = position + 1;
    while (i < text.size()) {
        if (text[i] == '$')
            return std::string(text.substr(position, i + 1 - position));
        char32_t c = unicode::nextCharacter(text, i);
        if (c != U'_' && !unicode::isLetter(c) && !unicode::isNumber(c))
            return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::string> SQLScript::statements(std::string_view script) {
    std::vector<std::string> result;
    std::string current;
    char openQuote = 0;
    std::string openTag;
    int commentDepth = 0; // block comments nest, as PostgreSQL and DuckDB read them
    TriggerBody trigger;
    std::size_t i = 0;
    const std::size_t n = script.size();
    auto startsPair = [&](char a, char b) { return script[i] == a && i + 1 < n && script[i + 1] == b; };
    while (i < n) {
        char c = script[i];
        if (openQuote != 0) {
            current.push_back(c);
            if (c == openQuote) {
                if (c == '\'' && i + 1 < n && script[i + 1] == '\'') {
                    current.push_back('\'');
                    i += 2;
                    continue;
                }
                openQuote = 0;
            }
            ++i;
            continue;
        }
        if (commentDepth > 0) {
            if (startsPair('*', '/') || startsPair('/', '*')) {
                commentDepth += c == '/' ? 1 : -1;
                current.append(script.substr(i, 2));
                i += 2;
            } else {
                current.push_back(c);
                ++i;
            }
            continue;
        }
        if (c == '$') {
            if (std::optional<std::string> tag = dollarTag(i, script)) {
                if (*tag == openTag)
                    openTag.clear();
                else if (openTag.empty())
                    openTag = *tag;
                current += *tag;
                i += tag->size();
                continue;
            }
        }
        if (!openTag.empty()) {
            current.push_back(c);
            ++i;
            continue;
        }
        if (startsPair('-', '-')) {
            std::size_t end = script.find('\n', i);
            if (end == std::string_view::npos)
                end = n;
            current.append(script.substr(i, end - i));
            i = end;
        } else if (startsPair('/', '*')) {
            commentDepth = 1;
            current.append("/*");
            i += 2;
        } else if (c == '\'' || c == '"') {
            current.push_back(c);
            openQuote = c;
            ++i;
        } else if (c == ';' && !trigger.isInBody()) {
            addTrimmed(result, current);
            current.clear();
            trigger = TriggerBody();
            ++i;
        } else if (isWordByte(c) && c != '$') {
            std::size_t end = i;
            while (end < n && isWordByte(script[end]) && script[end] != '$')
                ++end;
            // A word after "." or "$" is part of a longer name ("new.end", "x$begin"), never a keyword.
            bool partOfName = i > 0 && (script[i - 1] == '.' || script[i - 1] == '$');
            trigger.word(partOfName ? std::string() : asciiUpper(script.substr(i, end - i)));
            current.append(script.substr(i, end - i));
            i = end;
        } else {
            current.push_back(c);
            ++i;
        }
    }
    addTrimmed(result, current);
    return result;
}

bool SQLScript::holdsSemicolon(std::string_view statement) {
    std::string text = unicode::trimmed(statement);
    if (!text.empty() && text.back() == ';')
        text.pop_back();
    return text.find(';') != std::string::npos;
}

bool SQLScript::mentionsWord(std::string_view statement, std::initializer_list<std::string_view> upperWords) {
    for (const Word& word : rawWords(statement))
        if (std::find(upperWords.begin(), upperWords.end(), word.upper) != upperWords.end())
            return true;
    return false;
}

std::string_view SQLScript::withoutLeadingComments(std::string_view statement) {
    std::string_view rest = statement;
    for (;;) {
        std::size_t i = 0;
        while (i < rest.size()) {
            std::size_t next = i;
            if (!unicode::isWhiteSpaceOrNewline(unicode::nextCharacter(rest, next)))
                break;
            i = next;
        }
        rest.remove_prefix(i);
        if (rest.starts_with("--")) {
            std::size_t end = rest.find('\n');
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        } else if (rest.starts_with("/*") && !rest.starts_with("/*!") && !rest.starts_with("/*M!") &&
                   !rest.starts_with("/*+")) {
            std::size_t end = rest.find("*/", 2);
            if (end == std::string_view::npos || rest.substr(2, end - 2).find("/*") != std::string_view::npos)
                return rest;
            rest.remove_prefix(end + 2);
        } else {
            return rest;
        }
    }
}

bool SQLScript::isReadOnly(std::string_view statement) {
    std::string trimmed = unicode::trimmed(statement);
    if (holdsSemicolon(trimmed))
        return false;
    std::string_view judged = withoutLeadingComments(trimmed);
    return startsWithReadOnlyKeyword(judged) && !changesData(judged);
}

} // namespace velm

namespace velm {

std::vector<StatementEffect> SQLScript::effects(std::string_view script) {
    std::vector<StatementEffect> effects;
    for (std::string& statement : statements(script)) {
        bool readOnly = isReadOnly(statement);
        effects.push_back(StatementEffect{std::move(statement), readOnly});
    }
    return effects;
}

} // namespace velm
