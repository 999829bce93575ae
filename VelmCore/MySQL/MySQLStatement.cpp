#include "MySQL/MySQLStatement.h"

#include "Base/Unicode.h"
#include "Databases/SQLScript.h"

#include <vector>

namespace velm {
namespace {

// The longest name the server keeps is 64 characters, at most 4 bytes each.
constexpr std::size_t longestNameBytes = 64 * 4;

bool isNameByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           byte >= 0x80;
}

// Whether "(" follows `at`, past white space and comments. An executable comment is code, so it
// counts as one.
bool callFollows(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++at;
        } else if (text.substr(at).starts_with("/*!") || text.substr(at).starts_with("/*M!")) {
            return true;
        } else if (text.substr(at).starts_with("/*")) {
            const std::size_t end = text.find("*/", at + 2);
            at = end == std::string_view::npos ? text.size() : end + 2;
        } else if (c == '#' || text.substr(at).starts_with("--")) {
            const std::size_t end = text.find('\n', at);
            at = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            return c == '(';
        }
    }
    return false;
}

// Every candidate name with where it ends: the runs of name bytes, every piece between two of the
// same quote mark (whichever quotes the server reads as opening), and each quote read with doubled
// marks as one mark.
std::vector<std::pair<std::string, std::size_t>> candidates(std::string_view text) {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (std::size_t i = 0; i < text.size();) {
        if (!isNameByte(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isNameByte(text[end]))
            ++end;
        out.emplace_back(std::string(text.substr(i, end - i)), end);
        i = end;
    }
    for (const char quote : {'`', '"', '\''}) {
        std::size_t previous = text.find(quote);
        while (previous != std::string_view::npos) {
            const std::size_t next = text.find(quote, previous + 1);
            if (next == std::string_view::npos)
                break;
            out.emplace_back(std::string(text.substr(previous + 1, next - previous - 1)), next + 1);
            previous = next;
        }
        for (std::size_t open = text.find(quote); open != std::string_view::npos;) {
            std::string inside;
            std::size_t at = open + 1;
            for (; at < text.size(); ++at) {
                if (text[at] != quote) {
                    inside.push_back(text[at]);
                } else if (at + 1 < text.size() && text[at + 1] == quote) {
                    inside.push_back(quote);
                    ++at;
                } else {
                    break;
                }
            }
            if (at >= text.size())
                break;
            out.emplace_back(std::move(inside), at + 1);
            open = text.find(quote, at + 1);
        }
    }
    return out;
}

} // namespace

bool MySQLStatement::readsOnly(std::string_view statement) {
    return SQLScript::isReadOnly(statement) &&
           !SQLScript::mentionsWord(statement,
                                    {"GET_LOCK", "RELEASE_LOCK", "RELEASE_ALL_LOCKS", "LOCK", "SHARE", "UPDATE"});
}

bool MySQLStatement::actsPerRow(std::string_view text) {
    // NEXT VALUE FOR and PREVIOUS VALUE FOR are the standard spellings of NEXTVAL and LASTVAL.
    return text.find(":=") != std::string_view::npos ||
           SQLScript::mentionsWord(text, {"NEXTVAL", "SETVAL", "NEXT", "LAST_INSERT_ID", "GET_LOCK", "RELEASE_LOCK",
                                          "RELEASE_ALL_LOCKS"});
}

std::set<std::string> MySQLStatement::names(std::string_view text) {
    std::set<std::string> out;
    for (auto& [name, end] : candidates(text)) {
        if (!name.empty() && name.size() <= longestNameBytes)
            out.insert(unicode::lowercased(name));
    }
    return out;
}

std::set<std::string> MySQLStatement::calledNames(std::string_view text) {
    std::set<std::string> out;
    for (auto& [name, end] : candidates(text)) {
        if (!name.empty() && name.size() <= longestNameBytes && callFollows(text, end))
            out.insert(unicode::lowercased(name));
    }
    return out;
}

} // namespace velm
