/*
 * Covers both ends of an exchange with a language model. The request tests build drafts with
 * LLMClient::editRequest and inspect their URL, headers and JSON body; the reply tests feed
 * prepared bodies to editedSQL and prepared texts to sqlFromReply. Refusals that raise VelmError
 * are compared by their text, while malformed JSON and invalid UTF-8 are expected as exceptions of
 * the JSON library. Several tests loop over all providers, so a new enumerator is drawn into them
 * automatically.
 */
#include "QueryTools/Assistant/LLMClient.h"

#include "Base/VelmError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velm {
namespace {

using nlohmann::json;

// Comparing the parsed body keeps the tests independent of key order and spacing. A body that is
// not JSON throws here and fails the test.
json bodyOf(const LLMDraft& draft) {
    return json::parse(draft.body.begin(), draft.body.end());
}

// If the messages were missing, indexing would produce a null and its conversion to a string would
// throw, so the test fails instead of comparing an empty prompt.
std::string promptOf(const LLMDraft& draft) {
    return bodyOf(draft)["messages"][0]["content"];
}

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Catches VelmError alone; another exception type reaches GoogleTest and fails the test. The text
// "no error" makes a refusal that did not happen show up as a readable mismatch.
std::string errorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const VelmError& error) {
        return error.text();
    }
    return "no error";
}

TEST(LLMProvider, RawValuesTitlesAndJSON) {
    EXPECT_EQ(allCases<LLMProvider>(), (std::vector<LLMProvider>{LLMProvider::claude, LLMProvider::grok}));
    EXPECT_EQ(fromRawValue<LLMProvider>("grok"), LLMProvider::grok);
    EXPECT_EQ(fromRawValue<LLMProvider>("Grok"), std::nullopt);
    EXPECT_EQ(title(LLMProvider::claude), "Claude");
    EXPECT_EQ(defaultModel(LLMProvider::grok), "grok-4");

    EXPECT_EQ(json(LLMProvider::claude).dump(), "\"claude\"");
    EXPECT_EQ(json("grok").get<LLMProvider>(), LLMProvider::grok);
    // "Claude" is the title, not the raw value, and raw values are case-sensitive. Unknown text
    // must throw: the library's own enum macro would instead map it silently to its first entry.
    for (const char* bad : {"\"Claude\"", "\"\"", "1", "null"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(json::parse(bad).get<LLMProvider>(), json::exception);
    }
}

TEST(LLMClientRequest, EachProviderGetsItsEndpointHeadersAndBody) {
    struct Case {
        LLMProvider provider;
        std::string url;
        std::map<std::string, std::string> headers;
        // Without a value the body must lack max_tokens altogether; a null entry would fail the
        // check too.
        std::optional<int> maxTokens;
        std::string model;
    };
    const std::vector<Case> cases = {
        {LLMProvider::claude,
         "https://api.anthropic.com/v1/messages",
         {{"x-api-key", "sk-1"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}},
         1024,
         "claude-sonnet-4-5"},
        {LLMProvider::grok,
         "https://api.x.ai/v1/chat/completions",
         {{"Authorization", "Bearer sk-1"}, {"content-type", "application/json"}},
         std::nullopt,
         "grok-4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.provider)));
        // The blank model must fall back to the provider's default, and the padded key must reach
        // the headers as "sk-1".
        LLMDraft draft = LLMClient::editRequest(c.provider, " \t", "  sk-1\n", "", "count users", "");
        EXPECT_EQ(draft.url, c.url);
        EXPECT_EQ(draft.headers, c.headers);

        json body = bodyOf(draft);
        EXPECT_EQ(body["model"], c.model);
        // This has to come before the indexing below, because operator[] on a non-const json adds
        // a missing key as null and would change the size counted afterwards.
        EXPECT_EQ(body.contains("max_tokens"), c.maxTokens.has_value());
        if (c.maxTokens) {
            EXPECT_EQ(body["max_tokens"], *c.maxTokens);
        }
        // Two fields are the model and the messages, and the third is max_tokens. The count
        // catches a field that no other check here names.
        EXPECT_EQ(body.size(), c.maxTokens ? 3u : 2u) << body.dump();
        // ASSERT leaves the whole test, not just this case, because the code after it indexes the
        // first message.
        ASSERT_EQ(body["messages"].size(), 1u);
        const json& message = body["messages"][0];
        EXPECT_EQ(message.size(), 2u);
        EXPECT_EQ(message["role"], "user");
        EXPECT_TRUE(message["content"].is_string());

        std::string raw(draft.body.begin(), draft.body.end());
        EXPECT_EQ(raw.find("sk-1"), std::string::npos) << "the key belongs in the headers only";
        // JSON strings write a line break as an escape, so a raw one in the body could come only
        // from indented output.
        EXPECT_EQ(raw.find('\n'), std::string::npos) << "compact body";
    }
}

// Trimming serves only to decide whether the model is blank. Any other name goes out untouched, so
// " my-model " keeps its spaces, unlike the key, which is trimmed.
TEST(LLMClientRequest, ModelIsSentAsChosenUnlessBlank) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "claude-sonnet-4-5"},
        {"  \n", "claude-sonnet-4-5"},
        {"claude-opus-4-1", "claude-opus-4-1"},
        {" my-model ", " my-model "},
    };
    for (const auto& [model, sent] : cases) {
        SCOPED_TRACE("[" + model + "]");
        EXPECT_EQ(bodyOf(LLMClient::editRequest(LLMProvider::claude, model, "k", "", "x", ""))["model"], sent);
    }
}

// Instruction, context and query are trimmed at both ends but keep their inner line breaks, "\r\n"
// included. The sections come in a fixed order: request, schema context, query to replace. A blank
// section disappears together with its label.
TEST(LLMClientRequest, PromptLeavesOutBlankContextAndQuery) {
    const std::string head = "Write one SQL query that answers the request. Return only the SQL, with no explanation.\n"
                             "The person does not write SQL. Use the schema context for table and column names.\n";
    struct Case {
        std::string sql, instruction, context, prompt;
    };
    const std::vector<Case> cases = {
        {"", "count users", "", head + "Request: count users"},
        {" \n ", "  count users\n", "\t", head + "Request: count users"},
        {"", "first line\nsecond line", "Table users: id integer",
         head + "Request: first line\nsecond line\n"
                "Schema context:\nTable users: id integer"},
        {"\n SELECT 1 \n", "fix it", "", head + "Request: fix it\nReplace this query if it is relevant:\nSELECT 1"},
        {"SELECT *\r\nFROM t", "fix", " A\nB ",
         head + "Request: fix\nSchema context:\nA\nB\n"
                "Replace this query if it is relevant:\nSELECT *\r\nFROM t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        // The prompt must be the same for every provider; they differ in the envelope around it.
        for (auto provider : allCases<LLMProvider>())
            EXPECT_EQ(promptOf(LLMClient::editRequest(provider, "", "k", c.sql, c.instruction, c.context)), c.prompt);
    }
}

TEST(LLMClientRequest, BlankKeyOrRequestIsRefusedKeyFirst) {
    auto ask = [](LLMProvider provider, std::string key, std::string instruction) {
        return errorText([&] { LLMClient::editRequest(provider, "", key, "", instruction, ""); });
    };
    // Key and request are both blank here, and the message about the key must win.
    EXPECT_EQ(ask(LLMProvider::claude, " \n", ""), "Add an API key for Claude before using AI editing.");
    EXPECT_EQ(ask(LLMProvider::grok, "", "count"), "Add an API key for Grok before using AI editing.");
    // A key is a header value: an inner line break would inject a header of its own.
    EXPECT_EQ(ask(LLMProvider::claude, "sk-1\r\nx-evil: 1", "count"),
              "The API key for Claude contains a line break or another control character. Enter it again.");
    // U+2028 is the Unicode line separator, so blankness is judged by more than ASCII white space.
    EXPECT_EQ(ask(LLMProvider::grok, "k", "\u2028 "), "Describe the query you want.");
    // The lone byte E9 is not valid UTF-8, and the JSON library refuses to serialize it. That
    // exception is no VelmError, so the helper above could not catch it.
    EXPECT_THROW(LLMClient::editRequest(LLMProvider::grok, "", "k", "", "caf\xe9", ""), json::type_error);
}

TEST(LLMClientRequest, PrintingADraftNeverShowsTheKey) {
    for (auto provider : allCases<LLMProvider>()) {
        std::string printed =
            ::testing::PrintToString(LLMClient::editRequest(provider, "", "sk-secret-123", "", "count", ""));
        EXPECT_EQ(printed.find("sk-secret-123"), std::string::npos) << printed;
        EXPECT_NE(printed.find("https://"), std::string::npos) << printed;
    }
}

TEST(LLMClientReply, ReadsTheTextAtEachProvidersPlace) {
    struct Case {
        LLMProvider provider;
        std::string body, result; // result: the SQL, or the error text after "error: "
    };
    // Claude's text is read from the first content element and Grok's from the message of the
    // first choice. Later elements are not searched, so a leading "tool_use" is an error even with
    // text behind it. Each provider also refuses the other's shape. An empty string left after the
    // fences are stripped is a result, not an error.
    const std::vector<Case> cases = {
        {LLMProvider::claude, R"({"content":[{"type":"text","text":"```sql\nSELECT 1\n```"}]})", "SELECT 1"},
        {LLMProvider::claude, R"({"content":[{"type":"text","text":"  SELECT 2  "}],"id":"m"})", "SELECT 2"},
        {LLMProvider::claude, R"({"content":[{"type":"text","text":"```\n\n```"}]})", ""},
        {LLMProvider::claude, R"({"content":[{"type":"tool_use"},{"type":"text","text":"SELECT 1"}]})",
         "error: Claude did not return SQL."},
        {LLMProvider::claude, R"({"content":[]})", "error: Claude did not return SQL."},
        {LLMProvider::claude, R"({"content":[{"text":7}]})", "error: Claude did not return SQL."},
        {LLMProvider::claude,
         R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
         "error: Claude did not return SQL."},
        {LLMProvider::claude, R"([{"text":"SELECT 1"}])", "error: Claude did not return SQL."},
        {LLMProvider::claude, R"({"choices":[{"message":{"content":"SELECT 1"}}]})",
         "error: Claude did not return SQL."},
        {LLMProvider::grok, R"({"choices":[{"message":{"role":"assistant","content":"SELECT 3;"}}]})", "SELECT 3;"},
        {LLMProvider::grok, R"({"choices":[]})", "error: Grok did not return SQL."},
        {LLMProvider::grok, R"({"choices":[{"message":{"content":null}}]})", "error: Grok did not return SQL."},
        {LLMProvider::grok, R"({"choices":[{"message":"SELECT 1"}]})", "error: Grok did not return SQL."},
        {LLMProvider::grok, R"({"error":"Incorrect API key provided"})", "error: Grok did not return SQL."},
        {LLMProvider::grok, R"({"content":[{"text":"SELECT 1"}]})", "error: Grok did not return SQL."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string result;
        // Errors are folded into the result string so that one table can hold both outcomes. A
        // parse error is not caught and fails the test.
        try {
            result = LLMClient::editedSQL(bytes(c.body), c.provider);
        } catch (const VelmError& error) {
            result = "error: " + error.text();
        }
        EXPECT_EQ(result, c.result);
    }
}

// Scalars such as 42 are valid JSON, yet they count as parse errors here. A top-level array gets
// past this stage and fails later with "did not return SQL", as the test above shows.
TEST(LLMClientReply, BodiesThatAreNoJSONObjectOrArrayFailToParse) {
    for (std::string body : {"", "not json", "\"SELECT 1\"", "42", "null", "{\"content\":", "<html>502</html>"}) {
        SCOPED_TRACE(body);
        for (auto provider : allCases<LLMProvider>())
            EXPECT_THROW(LLMClient::editedSQL(bytes(body), provider), json::parse_error);
    }
}

// An opening fence counts only on the first line, which is dropped whole, so "```SELECT 1```"
// leaves nothing. A closing fence counts only on the last line and must stand alone apart from
// spaces and tabs; a final line break makes the last line empty, so the fence before it stays.
// Either fence is removed without the other. Lines split at "\r\n" are rejoined with "\n", while a
// lone "\r" is ordinary text.
TEST(LLMClientReply, CodeFencesAreStrippedLineByLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"```sql\nSELECT 1\n```", "SELECT 1"},
        {"SELECT 1", "SELECT 1"},
        {"```sql\nSELECT 1\n```\n", "SELECT 1\n```\n"},
        {"```SELECT 1```", ""},
        {"\n```sql\nSELECT 1\n```", "\n```sql\nSELECT 1"},
        {"SELECT 1\r\nFROM t\r\n```", "SELECT 1\nFROM t"},
        {"```\nSELECT 1\n \t```\t ", "SELECT 1"},
        {"```\nSELECT 1\n```sql", "SELECT 1\n```sql"},
        {"SELECT 'a\rb'", "SELECT 'a\rb'"},
        {"```", ""},
        {"", ""},
    };
    for (const auto& [reply, sql] : cases) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(LLMClient::sqlFromReply(reply), sql);
    }
}

} // namespace
} // namespace velm
