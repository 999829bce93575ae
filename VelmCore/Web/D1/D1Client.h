#pragma once

#include "Web/HTTP/HTTPTransport.h"
#include "Web/HTTP/WebJSON.h"

#include <string>
#include <string_view>
#include <vector>

namespace velm {

// Cloudflare D1 through the Cloudflare API: one statement per POST to the database's "raw"
// endpoint, which answers each statement with its column names and rows as arrays. Sends nothing
// itself.
struct D1Client {
    D1Client() = delete;

    // Column names and rows of one statement result.
    using ResultPage = webjson::TabularResult;

    static constexpr std::string_view apiBaseURL = "https://api.cloudflare.com";

    // ".../client/v4/accounts/<account>/d1/database/<database>/raw", the IDs trimmed and inserted as
    // typed. Fails with "Enter the Cloudflare account ID.", "Enter the D1 database ID." or "Unable to
    // build the D1 API URL.".
    static std::string queryURL(std::string_view accountID, std::string_view databaseID);

    // A JSON POST of {"sql": statement} with the token as bearer; an empty token fails with "Enter
    // the Cloudflare API token." before anything is built.
    static HTTPRequest makeRequest(const std::string& url, const std::string& apiToken, const std::string& sql);

    // The pages of a reply: "success" false throws the error messages joined by line feeds; a reply
    // that is not an object throws "Unexpected D1 response."; a missing or malformed "result" gives
    // no pages.
    static std::vector<ResultPage> parseResponse(std::string_view body);
};

} // namespace velm
