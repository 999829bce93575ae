/*
 * Turns account and database IDs, a token and a statement into a D1 query request, and the reply
 * into result pages. queryURL checks the IDs and gives the address that makeRequest takes with the
 * token and statement; parseResponse reads the body that comes back. The functions share no state,
 * and input they reject themselves ends in a VelmError.
 */
#include "Web/D1/D1Client.h"

#include "Base/OutOfMemory.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Web/HTTP/HTTPClient.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velm {
namespace {

using nlohmann::json;

// Cloudflare's IDs are hexadecimal or UUID text. Anything that could leave its path segment ("/",
// "?", "#", "%", "..") would send the token to another endpoint, so only plain characters pass.
bool isPlainSegment(std::string_view id) {
    // The character test below lets dots through, so these two path steps have to be refused
    // first; "a..b" still passes.
    if (id == "." || id == "..")
        return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

} // namespace

std::string D1Client::queryURL(std::string_view accountID, std::string_view databaseID) {
    // Trimmed before the empty tests, so an ID of blanks counts as missing. isPlainSegment accepts
    // empty text, so only those tests stop it.
    std::string account = unicode::trimmed(accountID);
    std::string database = unicode::trimmed(databaseID);
    if (account.empty())
        throw VelmError::message("Enter the Cloudflare account ID.");
    if (database.empty())
        throw VelmError::message("Enter the D1 database ID.");
    if (!isPlainSegment(account) || !isPlainSegment(database))
        throw VelmError::message("Unable to build the D1 API URL.");
    return std::string(apiBaseURL) + "/client/v4/accounts/" + account + "/d1/database/" + database + "/raw";
}

HTTPRequest D1Client::makeRequest(const std::string& url, const std::string& apiToken, const std::string& sql) {
    if (apiToken.empty())
        throw VelmError::message("Enter the Cloudflare API token.");
    std::string body;
    try {
        // dump throws type_error when the statement is not valid UTF-8.
        body = json{{"sql", sql}}.dump();
    } catch (const json::type_error& error) {
        throw VelmError::message(std::string("The data couldn't be written because it isn't in the correct format. (") +
                                 error.what() + ")");
    }
    return HTTPClient::request(url, "POST",
                               {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + apiToken}},
                               std::move(body));
}

std::vector<D1Client::ResultPage> D1Client::parseResponse(std::string_view body) {
    json root = HTTPClient::decodeJSON(body);
    if (!root.is_object())
        throw VelmError::message("Unexpected D1 response.");
    // Only a boolean false is a failure: a reply whose "success" is missing or of another type is
    // still read for results.
    if (auto success = root.find("success"); success != root.end() && success->is_boolean() && !success->get<bool>()) {
        std::string text;
        if (const json* errors = webjson::arrayMember(root, "errors", json::value_t::object)) {
            // A flag, not a test for empty text, so the line feed also follows an empty first
            // message.
            bool first = true;
            for (const json& error : *errors)
                if (const std::string* message = webjson::stringMember(error, "message")) {
                    text += (first ? "" : "\n") + *message;
                    first = false;
                }
        }
        throw VelmError::message(text);
    }
    std::vector<ResultPage> pages;
    const json* results = webjson::arrayMember(root, "result", json::value_t::object);
    if (!results)
        return pages;
    try {
        for (const json& result : *results) {
            ResultPage page;
            auto table = result.find("results");
            if (table != result.end() && table->is_object()) {
                if (auto columns = table->find("columns"); columns != table->end() && columns->is_array())
                    for (const json& name : *columns)
                        if (name.is_string())
                            page.columns.push_back(name.get<std::string>());
                page.rows = webjson::arrayRows(*table, "rows", webjson::cellValue);
            }
            // Pushed even without a "results" object, so a page keeps the index of its entry in
            // "result".
            pages.push_back(std::move(page));
        }
    } catch (const std::bad_alloc&) {
        throw outOfMemoryError();
    }
    return pages;
}

} // namespace velm
