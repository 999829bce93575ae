#pragma once

#include "Base/Date.h"
#include "Web/WebJSON.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The wire side of BigQuery without I/O: the service-account key, the OAuth token request with a signed
// JWT assertion, the synchronous query request of REST API v2 and the parsing of their replies. JSON
// parser and serialiser errors pass on unchanged; every other failure is a VelmError.
namespace velm::BigQueryRESTClient {

struct ServiceAccount {
    std::string clientEmail;   // the token issuer
    std::string privateKeyPEM; // signs the assertion; never logged
    std::string projectID;

    // Reads "client_email", "private_key" and "project_id" from the text of a key file, unchanged.
    // Fails with "The service account JSON is missing required fields." when one is missing or not a string.
    static ServiceAccount parse(std::string_view json);

    friend bool operator==(const ServiceAccount&, const ServiceAccount&) = default;
};

using TabularResult = webjson::TabularResult;

std::string tokenURL();
// Project and dataset identifiers are inserted as given, without encoding.
std::string datasetsURL(std::string_view projectID);
std::string tablesURL(std::string_view projectID, std::string_view dataset);
std::string queryURL(std::string_view projectID);

// The form body of the token request (POST to tokenURL(), "application/x-www-form-urlencoded"): the
// JWT-bearer grant type and an assertion signed with the account's key, issued at `now` for one hour.
std::string accessTokenRequestBody(const ServiceAccount& account, Date now);

// name=value pairs joined with "&"; values percent-encoded so that no "&", "=" or "+" in them can
// change the form, while ":", "/", "@" and "?" stay as they are.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs);

// The token of a token reply; else its "error_description", else "BigQuery token request failed.".
std::string parseAccessToken(std::string_view body);

// The JSON body of a synchronous query (POST to queryURL(projectID) with "Bearer " + the access token);
// an empty dataset sets no default dataset.
std::string queryRequestBody(std::string_view projectID, std::string_view dataset, std::string_view sql,
                             std::int64_t maxResults);

// Columns from "schema"."fields" and cells from "rows"[]."f"[]."v", each cell's case taken from its JSON
// type alone. A reply with "error"."message" fails with that text.
TabularResult parseQueryResponse(std::string_view body);

} // namespace velm::BigQueryRESTClient
