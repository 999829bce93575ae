/*
 * Turns a statement, a server address and credentials into a ClickHouse HTTP request, and decides
 * from the statement's own text which reply format fits. A small tokenizer reduces the SQL to its
 * top-level tokens; namedFormat and readsInNative both judge by these, and queryRequest asks
 * namedFormat whether to add a format line. baseURL prepares the address that queryRequest later
 * extends with its parameters. Nothing is kept between calls and nothing is sent here.
 */
#include "Web/ClickHouse/ClickHouseClient.h"

#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/SQLScript.h"
#include "Web/ClickHouse/ClickHouseJSONReader.h"
#include "Web/HTTP/CurlLibrary.h"
#include "Web/HTTP/CurlURL.h"
#include "Web/HTTP/HTTPClient.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace velm {
namespace {

using curlurl::CurlText;
using curlurl::URLHandle;

// The server reads a FORMAT after INSERT as the format of the inserted data, so an INSERT gets
// none: it answers with an empty body.
bool isInsert(std::string_view sql) {
    std::vector<std::string> words = keywordTokens(sql);
    return !words.empty() && unicode::uppercased(words.front()) == "INSERT";
}

// The text is a view into the scanned SQL, so a token must not outlive that string; namedFormat
// copies the name it returns.
struct Token {
    enum class Kind { word, quotedName, other } kind;
    std::string_view text; // a quoted name without its quotes, escapes left as written
};

// The statement's tokens outside brackets, quoted text and comments, up to its first top-level ";".
std::vector<Token> topLevelTokens(std::string_view sql) {
    std::vector<Token> tokens;
    // Open "(" and "[" counted together. Tokens are kept only at depth 0, so a FORMAT or TOTALS
    // inside a subquery goes unseen.
    int depth = 0;
    std::size_t i = 0;
    auto isWordStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto isWordPart = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < sql.size()) {
        char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            std::size_t end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.substr(i, 2) == "/*") {
            int nesting = 0;
            while (i < sql.size()) {
                if (sql.substr(i, 2) == "/*") {
                    ++nesting;
                    i += 2;
                } else if (sql.substr(i, 2) == "*/") {
                    i += 2;
                    if (--nesting == 0)
                        break;
                } else {
                    ++i;
                }
            }
        } else if (c == '\'' || c == '"' || c == '`') {
            // Quoted text and names: a backslash escapes the next character, a doubled quote is one.
            std::size_t start = ++i;
            while (i < sql.size()) {
                if (sql[i] == '\\') {
                    // This may step past the end when the text stops at a backslash, which is why
                    // both uses of i after the loop are clamped to sql.size().
                    i += 2;
                } else if (sql[i] == c) {
                    if (i + 1 < sql.size() && sql[i + 1] == c) {
                        i += 2;
                    } else {
                        break;
                    }
                } else {
                    ++i;
                }
            }
            std::string_view inside = sql.substr(start, std::min(i, sql.size()) - start);
            i = std::min(i + 1, sql.size());
            // Quotes are scanned at any depth, so a bracket or ";" inside them never counts. A
            // string literal is kept as "other": it cannot pass for a format name, yet still shows
            // that something follows a name.
            if (depth == 0)
                tokens.push_back({c == '\'' ? Token::Kind::other : Token::Kind::quotedName, inside});
        } else if (isWordStart(c)) {
            std::size_t start = i;
            while (i < sql.size() && isWordPart(sql[i]))
                ++i;
            if (depth == 0)
                tokens.push_back({Token::Kind::word, sql.substr(start, i - start)});
        } else {
            // Advanced first, so each branch below makes progress; the character itself is then at
            // i - 1. Brackets that change the depth leave no token: "count(*)" yields just the
            // word "count". Digits outside a word become one token each.
            ++i;
            if (c == '(' || c == '[')
                ++depth;
            else if ((c == ')' || c == ']') && depth > 0)
                --depth;
            else if (c == ';' && depth == 0)
                break;
            else if (depth == 0)
                tokens.push_back({Token::Kind::other, sql.substr(i - 1, 1)});
        }
    }
    return tokens;
}

// The keyword must be given in upper case. A quoted name never matches, so a column written
// `format` is not taken for the clause.
bool isKeyword(const Token& token, std::string_view keyword) {
    return token.kind == Token::Kind::word && unicode::uppercased(token.text) == keyword;
}

} // namespace

std::optional<std::string> ClickHouseClient::namedFormat(std::string_view sql) {
    std::vector<Token> tokens = topLevelTokens(sql);
    // Written as i + 1 < size because size() - 1 would wrap around for an empty statement.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const Token& name = tokens[i + 1];
        if (!isKeyword(tokens[i], "FORMAT") || (name.kind != Token::Kind::word && name.kind != Token::Kind::quotedName))
            continue;
        // What follows the name tells the clause from a column called format. "SELECT 1 FORMAT
        // JSON SETTINGS a = 1" gives "JSON", while in "SELECT format FROM t" the candidate name
        // FROM is followed by "t", so the search goes on.
        if (i + 2 == tokens.size() || isKeyword(tokens[i + 2], "SETTINGS"))
            return std::string(name.text);
    }
    return std::nullopt;
}

std::string ClickHouseClient::baseURL(std::string_view text, SSLMode sslMode) {
    std::string address = unicode::trimmed(text);
    if (address.empty())
        throw VelmError::message("Enter the ClickHouse HTTP URL.");
    address = HTTPClient::urlForSSLMode(address, sslMode);
    // Tested after the scheme is settled, so the check covers the very address that is returned.
    if (!curlurl::parsed(address))
        throw VelmError::message("The ClickHouse URL is not valid.");
    return address;
}

bool ClickHouseClient::readsInNative(std::string_view sql) {
    std::vector<Token> tokens = topLevelTokens(sql);
    if (tokens.empty() || !(isKeyword(tokens.front(), "SELECT") || isKeyword(tokens.front(), "WITH")) ||
        !SQLScript::isReadOnly(sql) || namedFormat(sql))
        return false;
    // A time zone or text form set by the statement itself, anywhere in it, changes how its values
    // read as text; a literal that merely holds the word only costs the faster reading.
    for (std::string_view setting : {"session_timezone", "date_time_output_format", "output_format_decimal_trailing_zeros"})
        if (unicode::caseInsensitiveContains(sql, setting))
            return false;
    // Only top-level words count, so totals inside a bracketed subquery do not matter. An unquoted
    // column called totals also matches and merely sends the query to the text format.
    for (const Token& token : tokens)
        if (isKeyword(token, "TOTALS") || isKeyword(token, "EXTREMES") || isKeyword(token, "INTO"))
            return false;
    return true;
}

HTTPRequest ClickHouseClient::queryRequest(const std::string& baseURL, const std::string& user,
                                           const std::string& password, const std::string& database,
                                           const std::string& sql, bool readOnly, std::string_view format,
                                           std::string_view queryID) {
    URLHandle url = curlurl::parsed(baseURL);
    if (!url)
        throw VelmError::message("The ClickHouse URL is not valid.");
    std::string query;
    {
        // Setting the query part below replaces it whole, so parameters already in the address are
        // carried over first: "a=1" becomes "a=1&query=...". With flags 0 libcurl returns them
        // still encoded, ready to be joined to encoded text.
        CurlText existing;
        if (libcurl().curl_url_get(url.get(), CURLUPART_QUERY, &existing.text, 0) == CURLUE_OK && existing.text &&
            *existing.text)
            query = std::string(existing.text) + "&";
    }
    std::string statement = sql;
    if (!isInsert(sql) && !namedFormat(sql))
        statement += "\nFORMAT " + std::string(format);
    query += "query=" + HTTPClient::percentEncoded(statement);
    // Without the parameter the server chooses the database itself; cancel() relies on this for
    // its KILL QUERY.
    if (!database.empty())
        query += "&database=" + HTTPClient::percentEncoded(database);
    if (readOnly)
        query += "&readonly=2";
    if (!queryID.empty())
        query += "&query_id=" + HTTPClient::percentEncoded(queryID);
    CurlText full;
    // Flags 0 again: the values are already percent-encoded, and having libcurl encode them would
    // do it twice.
    if (libcurl().curl_url_set(url.get(), CURLUPART_QUERY, query.c_str(), 0) != CURLUE_OK ||
        libcurl().curl_url_get(url.get(), CURLUPART_URL, &full.text, 0) != CURLUE_OK)
        throw VelmError::message("The ClickHouse URL is not valid.");
    std::map<std::string, std::string> headers;
    // Either one is enough, so a password without a user name is still sent.
    if (!user.empty() || !password.empty())
        headers["Authorization"] = HTTPClient::basicAuthorization(user, password);
    // POST matters even without a body: ClickHouse treats a GET as read-only and would refuse
    // writes.
    HTTPRequest request = HTTPClient::request(full.text, "POST", headers, std::nullopt);
    // A statement runs as long as the server works on it; only reaching the server is bounded.
    request.timeout = std::chrono::milliseconds(0);
    request.connectTimeout = std::chrono::seconds(10);
    return request;
}

ClickHouseClient::JSONResult ClickHouseClient::parseJSON(std::string_view body, std::int64_t rowLimit) {
    ClickHouseJSONReader reader(rowLimit);
    // The whole body goes in as one piece, where ClickHouseDatabase feeds the same reader as data
    // arrives. finish() comes before the results are moved out, and the reader is not used after
    // that.
    reader.feed(body);
    reader.finish();
    return JSONResult{std::move(reader.columns()), std::move(reader.rows())};
}

} // namespace velm
