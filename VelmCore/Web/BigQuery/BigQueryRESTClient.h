#pragma once

#include "Base/Date.h"
#include "Model/SchemaObject.h"
#include "Web/HTTP/HTTPTransport.h"
#include "Web/HTTP/WebJSON.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The wire side of BigQuery without I/O: the service-account key, the OAuth token request with a signed
// JWT assertion, the synchronous query request of REST API v2 and the parsing of their replies.
// Serialiser errors pass on unchanged; every other failure, text that is not JSON included, is a
// VelmError (one that never quotes a key file or a token reply).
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

// Where requests go: the service's own token endpoint and API host. Only tests name others (a loopback
// peer); no profile field reaches them, so a key and its tokens travel to the service alone.
struct Endpoints {
    std::string tokenURL = "https://oauth2.googleapis.com/token";
    std::string apiRoot = "https://bigquery.googleapis.com";
};

std::string tokenURL(const Endpoints& endpoints = {});
// Identifiers become single path segments: a character that would end or leave the segment ("/", "?",
// "#", "%", white space) is percent-encoded; letters, digits and "-._~:@" stay as they are.
std::string datasetsURL(std::string_view projectID, const Endpoints& endpoints = {});
std::string tablesURL(std::string_view projectID, std::string_view dataset, const Endpoints& endpoints = {});
std::string queryURL(std::string_view projectID, const Endpoints& endpoints = {});
// The results of one query job, for waiting on it and for reading further pages.
std::string queryResultsURL(std::string_view projectID, std::string_view jobID, const Endpoints& endpoints = {});

// The form body of the token request (POST to tokenURL(), "application/x-www-form-urlencoded"): the
// JWT-bearer grant type and an assertion signed with the account's key, issued at `now` for one hour and
// addressed to the token endpoint.
std::string accessTokenRequestBody(const ServiceAccount& account, Date now, const Endpoints& endpoints = {});
HTTPRequest makeAccessTokenRequest(const ServiceAccount& account, Date now, const Endpoints& endpoints = {});

// name=value pairs joined with "&"; values percent-encoded so that no "&", "=" or "+" in them can
// change the form, while ":", "/", "@" and "?" stay as they are.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs);

// The token of a token reply; else its "error_description", else "BigQuery token request failed.".
std::string parseAccessToken(std::string_view body);

// The JSON body of a synchronous query (POST to queryURL(projectID) with "Bearer " + the access token);
// an empty dataset sets no default dataset.
std::string queryRequestBody(std::string_view projectID, std::string_view dataset, std::string_view sql,
                             std::int64_t maxResults);
HTTPRequest makeQueryRequest(std::string_view projectID, std::string_view dataset, std::string_view sql,
                             std::string_view accessToken, std::int64_t maxResults, const Endpoints& endpoints = {});

// The job a query ran as, from its reply; the location may be empty.
struct JobReference {
    std::string jobID;
    std::string location;
};

// GET of a job's results: waits up to ten seconds on the service for the job to finish, and reads the
// page after `pageToken` (the first page when empty) of at most `maxResults` rows.
HTTPRequest makeQueryResultsRequest(std::string_view projectID, const JobReference& job, std::string_view pageToken,
                                    std::string_view accessToken, std::int64_t maxResults,
                                    const Endpoints& endpoints = {});

// GET of a dataset or table list page, the first when `pageToken` is empty.
HTTPRequest makeListRequest(const std::string& url, std::string_view accessToken, std::string_view pageToken);

// One reply of a query or of a job's results.
struct QueryReply {
    TabularResult result;
    // False while the job still runs: the reply then holds no schema and no rows yet.
    bool jobComplete = true;
    JobReference job;
    // Names the next page of rows; empty on the last page.
    std::string pageToken;
};

// Columns from "schema"."fields" and cells from "rows"[]."f"[]."v", each cell's case taken from its JSON
// type alone; "jobComplete", "jobReference" and "pageToken" when present. A reply with "error"."message"
// fails with that text.
QueryReply parseQueryReply(std::string_view body);
TabularResult parseQueryResponse(std::string_view body);

// One page of the dataset or table list and the token of the next page (empty on the last).
struct ListReply {
    std::vector<SchemaObject> objects;
    std::string nextPageToken;
};

// Datasets as objects of kind table in the project's schema.
ListReply parseDatasetList(std::string_view body, const std::string& projectID);
// Tables of a dataset; an entry whose "type" is exactly "VIEW" is a view.
ListReply parseTableList(std::string_view body, const std::string& dataset);

} // namespace velm::BigQueryRESTClient
