#include "SQLServerDatabase/SQLServerStatement.h"

#include "Base/Unicode.h"
#include "Databases/SQLScript.h"

#include <algorithm>
#include <array>
#include <string>

namespace velm {
namespace {

// Words that change data or the schema, or run code whose effects the text does not show: the
// pass-through queries to linked or ad hoc servers run whatever the remote side is given. A batch
// needs no ";" between statements, so a word that can only start a statement (USE, COMMIT, SET,
// BEGIN TRAN, ...) means a second statement rides behind the SELECT.
constexpr std::array<std::string_view, 52> writingWords{
    "INSERT",    "UPDATE",     "DELETE",     "MERGE",     "INTO",       "EXEC",           "EXECUTE",
    "DROP",      "CREATE",     "ALTER",      "TRUNCATE",  "GRANT",      "REVOKE",         "DENY",
    "BACKUP",    "RESTORE",    "DBCC",       "BULK",      "KILL",       "SHUTDOWN",       "RECONFIGURE",
    "WRITETEXT", "UPDATETEXT", "RECEIVE",    "SEND",      "ENABLE",     "DISABLE",        "CONVERSATION",
    "OPENQUERY", "OPENROWSET", "OPENDATASOURCE", "USE",   "COMMIT",     "ROLLBACK",       "SAVE",
    "BEGIN",     "SET",        "DECLARE",    "IF",        "WHILE",      "RETURN",         "PRINT",
    "RAISERROR", "THROW",      "WAITFOR",    "GOTO",      "OPEN",       "CLOSE",          "DEALLOCATE",
    "CHECKPOINT", "SETUSER",   "REVERT"};

bool isWordCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
           c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// The end of the quoted part that opens at `at` with `open`; a doubled `close` stays inside it.
std::size_t quotedEnd(std::string_view text, std::size_t at, char close) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] != close)
            continue;
        if (i + 1 < text.size() && text[i + 1] == close) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return text.size();
}

// The end of a block comment opening at `at`; T-SQL block comments nest.
std::size_t blockCommentEnd(std::string_view text, std::size_t at) {
    int depth = 0;
    for (std::size_t i = at; i + 1 < text.size(); ++i) {
        if (text[i] == '/' && text[i + 1] == '*') {
            ++depth;
            ++i;
        } else if (text[i] == '*' && text[i + 1] == '/') {
            ++i;
            if (--depth == 0)
                return i + 1;
        }
    }
    return text.size();
}

bool holdsWritingWord(std::string_view text) {
    std::string previous;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\'' || c == '"' || c == '[') {
            i = quotedEnd(text, i, c == '[' ? ']' : c);
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            std::size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = blockCommentEnd(text, i);
        } else if (isWordCharacter(c)) {
            std::size_t end = i;
            while (end < text.size() && isWordCharacter(text[end]))
                ++end;
            std::string word = unicode::uppercased(text.substr(i, end - i));
            if (std::find(writingWords.begin(), writingWords.end(), word) != writingWords.end())
                return true;
            // NEXT VALUE FOR steps a sequence; FETCH NEXT only pages.
            if (word == "VALUE" && previous == "NEXT")
                return true;
            previous = std::move(word);
            i = end;
        } else {
            ++i;
        }
    }
    return false;
}

} // namespace

bool SQLServerStatement::isReadOnly(std::string_view statement) {
    return SQLScript::isReadOnly(statement) && !holdsWritingWord(statement);
}

} // namespace velm
