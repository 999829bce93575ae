/*
 * Turns an editing instruction into a ready HTTP request for the chosen provider and extracts the
 * SQL from the reply body. The two directions share only the provider value, which selects URL,
 * headers and body fields on the way out and the place of the text on the way in. A reply goes
 * through editedSQL(), which parses it, finds the text with replyText(), strips code fences with
 * sqlFromReply() and trims the rest.
 */
#include "QueryTools/Assistant/LLMClient.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"

#include <vector>

namespace velm {
namespace {

using nlohmann::json;

constexpr std::string_view claudeEndpoint = "https://api.anthropic.com/v1/messages";
constexpr std::string_view grokEndpoint = "https://api.x.ai/v1/chat/completions";

// Each optional section brings its own heading, so an empty context or query leaves no heading
// behind. The caller trims both first, which makes blank text count as empty.
std::string prompt(const std::string& instruction, const std::string& context, const std::string& sql) {
    std::string text = "Write one SQL query that answers the request. Return only the SQL, with no explanation.\n"
                       "The person does not write SQL. Use the schema context for table and column names.\n"
                       "Request: " +
                       instruction;
    if (!context.empty())
        text += "\nSchema context:\n" + context;
    if (!sql.empty())
        text += "\nReplace this query if it is relevant:\n" + sql;
    return text;
}

// The text at the provider's place in the reply, or none.
const json* replyText(const json& reply, LLMProvider provider) {
    // Null in gives null out, so lookups can be nested without checks between them; one missing
    // step makes the whole chain null.
    auto member = [](const json* object, const char* key) -> const json* {
        if (!object || !object->is_object())
            return nullptr;
        auto found = object->find(key);
        return found == object->end() ? nullptr : &*found;
    };
    // Indexing a constant JSON array is not bounds-checked, so the type and emptiness tests must
    // come first. Later elements are ignored.
    auto first = [](const json* array) -> const json* {
        if (!array || !array->is_array() || array->empty())
            return nullptr;
        return &(*array)[0];
    };
    // The paths are content[0].text for Claude and choices[0].message.content for Grok. The result
    // points into `reply`, which must outlive it.
    const json* text = provider == LLMProvider::claude
                           ? member(first(member(&reply, "content")), "text")
                           : member(member(first(member(&reply, "choices")), "message"), "content");
    return text && text->is_string() ? text : nullptr;
}

} // namespace

LLMDraft LLMClient::editRequest(LLMProvider provider, std::string_view model, std::string_view apiKey,
                                std::string_view sql, std::string_view instruction, std::string_view context) {
    std::string key = unicode::trimmed(apiKey);
    if (key.empty())
        throw VelmError::message("Add an API key for " + std::string(title(provider)) + " before using AI editing.");
    // The key goes into a request header, where a line break would start a header of its own.
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7F)
            throw VelmError::message("The API key for " + std::string(title(provider)) +
                                     " contains a line break or another control character. Enter it again.");
    std::string request = unicode::trimmed(instruction);
    if (request.empty())
        throw VelmError::message("Describe the query you want.");
    // Trimming only decides whether the name is blank; any other name is sent with its surrounding
    // spaces.
    std::string modelName = unicode::trimmed(model).empty() ? std::string(defaultModel(provider)) : std::string(model);

    json body = {
        {"model", modelName},
        {"messages", json::array({{{"role", "user"},
                                   {"content", prompt(request, unicode::trimmed(context), unicode::trimmed(sql))}}})},
    };
    LLMDraft draft;
    draft.headers["content-type"] = "application/json";
    if (provider == LLMProvider::claude) {
        // This caps the length of the answer, so a query needing more than 1024 tokens comes back
        // cut short.
        body["max_tokens"] = 1024;
        draft.url = claudeEndpoint;
        // Anthropic takes API keys in "x-api-key" only; a bearer token is refused.
        draft.headers["x-api-key"] = std::move(key);
        draft.headers["anthropic-version"] = "2023-06-01";
    } else {
        draft.url = grokEndpoint;
        draft.headers["Authorization"] = "Bearer " + key;
    }
    std::string encoded = body.dump();
    draft.body.assign(encoded.begin(), encoded.end());
    return draft;
}

std::string LLMClient::editedSQL(const Bytes& body, LLMProvider provider) {
    json reply = json::parse(body.begin(), body.end());
    // A bare JSON string or number parses without error, so it is refused by hand with the same
    // exception type as malformed text. An array passes here but has no text for replyText() to
    // find, and ends in the VelmError below.
    if (!reply.is_object() && !reply.is_array())
        throw json::parse_error::create(
            101, 0, std::string("a reply must be a JSON object or array, not ") + reply.type_name(), nullptr);
    const json* text = replyText(reply, provider);
    if (!text)
        throw VelmError::message(std::string(title(provider)) + " did not return SQL.");
    return unicode::trimmed(sqlFromReply(text->get_ref<const std::string&>()));
}

std::string LLMClient::sqlFromReply(std::string_view text) {
    std::string unified;
    unified.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a carriage return directly before a line feed is dropped; a lone one stays in the
        // text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        unified += text[i];
    }
    std::vector<std::string_view> lines;
    std::string_view rest = unified;
    // At least one line is always added, even for empty text, so lines.front() below is valid. The
    // views point into `unified`, which must not change from here on.
    for (;;) {
        auto end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    std::size_t begin = 0, end = lines.size();
    if (lines.front().starts_with("```"))
        begin = 1;
    // For "```sql", "SELECT 1;" and "```" on three lines, `begin` is 1 and `end` drops from 3 to
    // 2, leaving the middle line. When the opening fence is the only line, both are 1 and there is
    // no last line to test.
    if (end > begin) {
        std::string_view last = lines[end - 1];
        auto first = last.find_first_not_of(" \t");
        auto final = last.find_last_not_of(" \t");
        // The npos test guards substr(), which would throw on a line of blanks only.
        if (first != std::string_view::npos && last.substr(first, final - first + 1) == "```")
            --end;
    }
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin)
            out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace velm
