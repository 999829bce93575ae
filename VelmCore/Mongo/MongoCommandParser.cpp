#include "Mongo/MongoCommandParser.h"

#include "Mongo/MongoBSON.h"

#include "Base/Unicode.h"
#include "Databases/CommandScript.h"

namespace velm {

bool MongoCommand::isReadOnly() const {
    return kind == Kind::find || !MongoBSON::pipelineWrites(jsonBody);
}
namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(text[i]) != asciiLower(prefix[i]))
            return false;
    return true;
}

// db.<collection>.find(<filter>) or db.<collection>.aggregate(<pipeline>).
std::optional<MongoCommand> shellForm(const std::string& raw) {
    std::string_view afterDB = std::string_view(raw).substr(3);
    std::size_t dot = afterDB.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::string_view method = afterDB.substr(dot + 1);
    MongoCommand command;
    std::size_t open = 0;
    if (method.starts_with("find(")) {
        command.kind = MongoCommand::Kind::find;
        open = 5;
    } else if (method.starts_with("aggregate(")) {
        command.kind = MongoCommand::Kind::aggregate;
        open = 10;
    } else {
        return std::nullopt;
    }
    command.raw = raw;
    command.collection = afterDB.substr(0, dot);
    // Everything up to the last character when that closes the call, so a chained call is kept in
    // the body (and then fails as JSON); an unclosed call reads as an empty filter.
    command.jsonBody =
        method.ends_with(')') ? unicode::trimmed(method.substr(open, method.size() - 1 - open)) : std::string("{}");
    return command;
}

// KEYWORD <collection> <json>: only a space separates, so a tab leaves one part and no command.
std::optional<MongoCommand> keywordForm(const std::string& raw, std::size_t keywordLength, MongoCommand::Kind kind) {
    std::string rest = unicode::trimmed(std::string_view(raw).substr(keywordLength));
    std::size_t space = rest.find(' ');
    if (space == std::string::npos)
        return std::nullopt;
    return MongoCommand{raw, kind, rest.substr(0, space), rest.substr(space + 1)};
}

} // namespace

std::vector<MongoCommand> MongoCommandParser::commands(std::string_view script) {
    std::vector<MongoCommand> out;
    for (const std::string& line : CommandScript::lines(script))
        if (std::optional<MongoCommand> command = parse(line))
            out.push_back(std::move(*command));
    return out;
}

std::optional<MongoCommand> MongoCommandParser::parse(std::string_view line) {
    std::string raw = unicode::trimmed(line);
    if (startsWithIgnoringCase(raw, "db."))
        return shellForm(raw);
    if (startsWithIgnoringCase(raw, "find "))
        return keywordForm(raw, 5, MongoCommand::Kind::find);
    if (startsWithIgnoringCase(raw, "aggregate "))
        return keywordForm(raw, 10, MongoCommand::Kind::aggregate);
    return std::nullopt;
}

} // namespace velm
