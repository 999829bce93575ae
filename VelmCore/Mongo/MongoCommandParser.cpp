/*
 * Turns a console script into commands without running them. Each line is trimmed and its opening
 * decides the form: "db." leads to shellForm, which uses callArguments to split the call, and a
 * keyword leads to keywordForm; both fall back to unreadable, which keeps the line's text. Bodies
 * are stored as written, so malformed JSON shows up only when a later step reads them, as
 * isReadOnly does for an aggregate.
 */
#include "Mongo/MongoCommandParser.h"

#include "Mongo/MongoBSON.h"

#include "Base/Unicode.h"
#include "Databases/CommandScript.h"

namespace velm {

bool MongoCommand::isReadOnly() const {
    // A line that cannot run is not vouched for as a read.
    if (kind == Kind::unreadable)
        return false;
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

// The call's arguments: the text from `open` (just past "(") up to the ")" that closes the call, cut
// at the commas outside strings, objects and arrays. None when the call is not closed or text other
// than a ";" follows it (a chained call).
std::optional<std::vector<std::string>> callArguments(std::string_view text, std::size_t open) {
    std::vector<std::string> arguments;
    // One counter serves all three bracket kinds. In ({"a": [1, 2]}, {"b": 1}) the comma between 1
    // and 2 is met at depth 2 and kept, while the one after the first object is met at depth 0 and
    // cuts.
    std::size_t depth = 0;
    std::size_t start = open;
    char quote = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            // Skips the escaped character, so that an escaped quote does not end the string;
            // brackets, commas and parentheses inside strings count for nothing.
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '{' || c == '[' || c == '(') {
            ++depth;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 0) {
            arguments.push_back(unicode::trimmed(text.substr(start, i - start)));
            start = i + 1;
        } else if (c == ')') {
            if (depth > 0) {
                --depth;
                continue;
            }
            std::string last = unicode::trimmed(text.substr(start, i - start));
            // Empty parentheses give no arguments, but after a comma even an empty last one is
            // kept: ({},) gives two, the second empty.
            if (!last.empty() || !arguments.empty())
                arguments.push_back(std::move(last));
            const std::string after = unicode::trimmed(text.substr(i + 1));
            if (!after.empty() && after != ";")
                return std::nullopt;
            return arguments;
        }
    }
    return std::nullopt;
}

MongoCommand unreadable(const std::string& raw) {
    MongoCommand command;
    command.raw = raw;
    command.kind = MongoCommand::Kind::unreadable;
    return command;
}

// db.<collection>.find(<filter>[, <projection>]) or db.<collection>.aggregate(<pipeline>); the
// collection is everything up to the last period before the call.
MongoCommand shellForm(const std::string& raw) {
    // The caller has already matched "db.", so three bytes can be dropped. For
    // db.with.dot.find({}) the rest has its "(" at 13 and the last period before it at 8, giving
    // the collection "with.dot" and the method "find".
    const std::string_view afterDB = std::string_view(raw).substr(3);
    const std::size_t open = afterDB.find('(');
    if (open == std::string_view::npos)
        return unreadable(raw);
    const std::string_view head = afterDB.substr(0, open);
    const std::size_t dot = head.rfind('.');
    if (dot == std::string_view::npos)
        return unreadable(raw);
    const std::string_view method = head.substr(dot + 1);
    MongoCommand command;
    if (method == "find")
        command.kind = MongoCommand::Kind::find;
    else if (method == "aggregate")
        command.kind = MongoCommand::Kind::aggregate;
    else
        return unreadable(raw);
    auto arguments = callArguments(afterDB, open + 1);
    // Surplus arguments make the line unreadable instead of being dropped, so options the command
    // cannot carry are not silently lost.
    const std::size_t most = command.kind == MongoCommand::Kind::find ? 2 : 1;
    if (!arguments || arguments->size() > most)
        return unreadable(raw);
    command.raw = raw;
    command.collection = head.substr(0, dot);
    if (!arguments->empty())
        command.jsonBody = (*arguments)[0];
    if (arguments->size() > 1)
        command.projection = (*arguments)[1];
    return command;
}

// KEYWORD <collection> <json>: only a space separates, so a tab leaves one part and no command.
MongoCommand keywordForm(const std::string& raw, std::size_t keywordLength, MongoCommand::Kind kind) {
    // The keyword length includes its space. The rest is cut at its first space, so a body is
    // required here: "FIND orders" is unreadable, whereas db.orders.find() has an empty body.
    std::string rest = unicode::trimmed(std::string_view(raw).substr(keywordLength));
    std::size_t space = rest.find(' ');
    if (space == std::string::npos)
        return unreadable(raw);
    return MongoCommand{raw, kind, rest.substr(0, space), rest.substr(space + 1), {}};
}

} // namespace

std::vector<MongoCommand> MongoCommandParser::commands(std::string_view script) {
    std::vector<MongoCommand> out;
    // Only blank lines vanish here; unreadable ones stay in the list at their place in the script.
    for (const std::string& line : CommandScript::lines(script))
        if (std::optional<MongoCommand> command = parse(line))
            out.push_back(std::move(*command));
    return out;
}

std::optional<MongoCommand> MongoCommandParser::parse(std::string_view line) {
    std::string raw = unicode::trimmed(line);
    if (raw.empty())
        return std::nullopt;
    // Trimming comes first, so indentation does not hide a form. The keywords are matched with
    // their space, which leaves "finder x" and a bare "find" unreadable.
    if (startsWithIgnoringCase(raw, "db."))
        return shellForm(raw);
    if (startsWithIgnoringCase(raw, "find "))
        return keywordForm(raw, 5, MongoCommand::Kind::find);
    if (startsWithIgnoringCase(raw, "aggregate "))
        return keywordForm(raw, 10, MongoCommand::Kind::aggregate);
    return unreadable(raw);
}

} // namespace velm
