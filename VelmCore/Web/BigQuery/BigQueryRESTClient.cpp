/*
 * Builds the HTTP requests for BigQuery's REST API and parses the JSON replies, without sending
 * anything itself. The URL functions build on one another from projectURL, and the request makers
 * join a URL, headers and a body. The reply parsers look members up by name and type, so an absent
 * optional one leaves the default of the result struct, while a missing key field, a missing token
 * or a reported query error becomes a VelmError. No state is kept between calls: the caller
 * carries the access token, job reference and page token from one reply into the next request.
 */
#include "Web/BigQuery/BigQueryRESTClient.h"

#include "Base/PercentEncoding.h"
#include "Base/VelmError.h"
#include "Web/HTTP/HTTPClient.h"
#include "Web/HTTP/RS256JWT.h"
#include "Web/HTTP/WebJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

namespace velm::BigQueryRESTClient {
namespace {

using nlohmann::json;
using webjson::stringMember;

// Fixes the element type to object, so that the parsers can look up members of each entry. They
// take a null pointer to mean that there is nothing to read.
const json* arrayOfObjects(const json& object, const char* name) {
    return webjson::arrayMember(object, name, json::value_t::object);
}

constexpr const char* scope = "https://www.googleapis.com/auth/bigquery";
// The grant type that OAuth defines for trading a signed JWT for an access token; the service
// matches it literally.
constexpr const char* grantType = "urn:ietf:params:oauth:grant-type:jwt-bearer";
// In seconds. Google accepts assertions of at most one hour, so a larger value would get them
// refused.
constexpr std::int64_t tokenLifetime = 3600;

// Characters a form value or a path segment keeps as they are besides the unreserved ones; everything
// else is percent-encoded.
constexpr std::string_view formKeeps = ":/@?!$'()*,;";
constexpr std::string_view segmentKeeps = ":@";

// One path segment; "." and ".." are encoded too, since a client drops such segments along with the
// one before.
void appendSegment(std::string& url, std::string_view segment) {
    // Dots are unreserved and the encoder would leave them alone, so these two names are spelled
    // out: ".." becomes "%2E%2E", while "a.b" keeps its dot.
    if (segment == "." || segment == "..")
        for (std::size_t n = 0; n < segment.size(); ++n)
            url += "%2E";
    else
        appendPercentEncoded(url, segment, segmentKeeps);
}

// Ends without a slash; callers append "/datasets" or "/queries".
std::string projectURL(std::string_view projectID, const Endpoints& endpoints) {
    std::string url = endpoints.apiRoot + "/bigquery/v2/projects/";
    appendSegment(url, projectID);
    return url;
}

std::string bearer(std::string_view accessToken) {
    return "Bearer " + std::string(accessToken);
}

} // namespace

ServiceAccount ServiceAccount::parse(std::string_view text) {
    // Key files and token replies go through parsedSecret, query and list replies through
    // parsedReply. Keep them apart, because an error about a secret must not quote its text.
    json key = webjson::parsedSecret(text);
    const std::string* email = stringMember(key, "client_email");
    const std::string* privateKey = stringMember(key, "private_key");
    const std::string* project = stringMember(key, "project_id");
    if (!email || !privateKey || !project)
        throw VelmError::message("The service account JSON is missing required fields.");
    // Copies the strings, since `key` is destroyed on return.
    return {*email, *privateKey, *project};
}

std::string tokenURL(const Endpoints& endpoints) {
    return endpoints.tokenURL;
}

std::string datasetsURL(std::string_view projectID, const Endpoints& endpoints) {
    return projectURL(projectID, endpoints) + "/datasets";
}

// Project p and dataset d give the path /bigquery/v2/projects/p/datasets/d/tables.
std::string tablesURL(std::string_view projectID, std::string_view dataset, const Endpoints& endpoints) {
    std::string url = datasetsURL(projectID, endpoints) + "/";
    appendSegment(url, dataset);
    return url + "/tables";
}

std::string queryURL(std::string_view projectID, const Endpoints& endpoints) {
    return projectURL(projectID, endpoints) + "/queries";
}

// The path a query is posted to, followed by the job's ID as one more segment.
std::string queryResultsURL(std::string_view projectID, std::string_view jobID, const Endpoints& endpoints) {
    std::string url = queryURL(projectID, endpoints) + "/";
    appendSegment(url, jobID);
    return url;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Every pair adds at least "=", so `out` is empty only before the first one, even if a
        // name and value are both empty.
        if (!out.empty())
            out += '&';
        // Names are written as they are, so they must need no encoding; only values are encoded,
        // "a=b&c" becoming "a%3Db%26c".
        out += name;
        out += '=';
        appendPercentEncoded(out, value, formKeeps);
    }
    return out;
}

std::string accessTokenRequestBody(const ServiceAccount& account, Date now, const Endpoints& endpoints) {
    // JWT times count seconds since 1970, so the clock's finer part is cut off.
    std::int64_t issuedAt = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The audience must be the endpoint the request is posted to, so both come from `endpoints`.
    // An issue time of 1000 gives an expiry of 4600.
    std::map<std::string, json> claims{{"iss", account.clientEmail},
                                       {"scope", scope},
                                       {"aud", endpoints.tokenURL},
                                       {"iat", issuedAt},
                                       {"exp", issuedAt + tokenLifetime}};
    std::string assertion = RS256JWT::encode({{"alg", "RS256"}, {"typ", "JWT"}}, claims, account.privateKeyPEM);
    // Both values pass the encoder unchanged: the colons of the grant type are in formKeeps, and a
    // JWT consists of base64url characters and dots.
    return formEncode({{"grant_type", grantType}, {"assertion", assertion}});
}

// Carries no Authorization header, because the signed assertion in the body is the credential.
HTTPRequest makeAccessTokenRequest(const ServiceAccount& account, Date now, const Endpoints& endpoints) {
    return HTTPClient::request(tokenURL(endpoints), "POST", {{"Content-Type", "application/x-www-form-urlencoded"}},
                               accessTokenRequestBody(account, now, endpoints));
}

std::string parseAccessToken(std::string_view body) {
    json reply = webjson::parsedSecret(body);
    // An empty token counts as missing, so the caller cannot end up storing one.
    if (const std::string* token = stringMember(reply, "access_token"); token && !token->empty())
        return *token;
    if (const std::string* description = stringMember(reply, "error_description"))
        throw VelmError::message(*description);
    throw VelmError::message("BigQuery token request failed.");
}

std::string queryRequestBody(std::string_view projectID, std::string_view dataset, std::string_view sql,
                             std::int64_t maxResults) {
    // The REST API falls back to legacy SQL when the flag is absent, and the backquoted names
    // built for queries need GoogleSQL.
    json body{{"query", sql}, {"useLegacySql", false}, {"maxResults", maxResults}};
    // Lets the SQL name tables without a dataset. The inner braces become a JSON object because
    // each is a pair that starts with a string.
    if (!dataset.empty())
        body["defaultDataset"] = {{"datasetId", dataset}, {"projectId", projectID}};
    // dump throws the JSON library's own exception when the SQL is not valid UTF-8.
    return body.dump();
}

// The body sets no wait time, so the service's default applies and the reply may arrive before the
// job is done.
HTTPRequest makeQueryRequest(std::string_view projectID, std::string_view dataset, std::string_view sql,
                             std::string_view accessToken, std::int64_t maxResults, const Endpoints& endpoints) {
    return HTTPClient::request(queryURL(projectID, endpoints), "POST",
                               {{"Content-Type", "application/json"}, {"Authorization", bearer(accessToken)}},
                               queryRequestBody(projectID, dataset, sql, maxResults));
}

HTTPRequest makeQueryResultsRequest(std::string_view projectID, const JobReference& job, std::string_view pageToken,
                                    std::string_view accessToken, std::int64_t maxResults,
                                    const Endpoints& endpoints) {
    // maxResults is present in every request and takes the "?", so the optional parameters below
    // can each start with "&".
    std::string url = queryResultsURL(projectID, job.jobID, endpoints) +
                      "?maxResults=" + std::to_string(maxResults) + "&timeoutMs=10000";
    // An ID alone may not find a job that ran in another region, so the location is sent back
    // whenever the reply gave one.
    if (!job.location.empty())
        url += "&location=" + HTTPClient::percentEncoded(job.location);
    if (!pageToken.empty())
        url += "&pageToken=" + HTTPClient::percentEncoded(pageToken);
    return HTTPClient::request(url, "GET", {{"Authorization", bearer(accessToken)}}, std::nullopt);
}

HTTPRequest makeListRequest(const std::string& url, std::string_view accessToken, std::string_view pageToken) {
    // The token is added with "?", so `url` must not have a query string yet; datasetsURL and
    // tablesURL produce none.
    std::string pageURL = pageToken.empty() ? url : url + "?pageToken=" + HTTPClient::percentEncoded(pageToken);
    return HTTPClient::request(pageURL, "GET", {{"Authorization", bearer(accessToken)}}, std::nullopt);
}

// Drops the job state and page token, so an unfinished job looks like an empty result here.
TabularResult parseQueryResponse(std::string_view body) {
    return parseQueryReply(body).result;
}

QueryReply parseQueryReply(std::string_view body) {
    json reply = webjson::parsedReply(body);
    QueryReply page;
    TabularResult& result = page.result;
    // JSON that is not an object yields an empty page that counts as complete, since jobComplete
    // starts out true.
    if (!reply.is_object())
        return page;
    // Comes before the rest so that a reported error wins over partial data. An error without a
    // text message does not throw, and parsing goes on.
    if (auto error = reply.find("error"); error != reply.end())
        if (const std::string* message = stringMember(*error, "message"))
            throw VelmError::message(*message);
    // Only top-level names are taken; the subfields of a nested record do not become columns.
    if (auto schema = reply.find("schema"); schema != reply.end())
        if (const json* fields = arrayOfObjects(*schema, "fields"))
            for (const json& field : *fields)
                if (const std::string* name = stringMember(field, "name"))
                    result.columns.push_back(*name);
    if (const json* rows = arrayOfObjects(reply, "rows")) {
        for (const json& row : *rows) {
            std::vector<SQLValue> cells;
            // A row {"f":[{"v":"7"},{}]} gives two cells, the second null, so that later cells
            // keep their column's place. A row without "f" is still added, with no cells.
            if (const json* f = arrayOfObjects(row, "f"))
                for (const json& cell : *f)
                    cells.push_back(cell.contains("v") ? webjson::cellValue(cell["v"]) : SQLValue::null());
            result.rows.push_back(std::move(cells));
        }
    }
    // A missing or non-boolean flag leaves the page complete, so the caller polls only on an
    // explicit false.
    if (auto complete = reply.find("jobComplete"); complete != reply.end() && complete->is_boolean())
        page.jobComplete = complete->get<bool>();
    if (auto job = reply.find("jobReference"); job != reply.end()) {
        if (const std::string* id = stringMember(*job, "jobId"))
            page.job.jobID = *id;
        if (const std::string* location = stringMember(*job, "location"))
            page.job.location = *location;
    }
    if (const std::string* token = stringMember(reply, "pageToken"))
        page.pageToken = *token;
    return page;
}

namespace {

// The entries of `arrayName` whose `referenceName` object names an ID under `idName`, in reply order.
template <typename Make>
ListReply parseList(std::string_view body, const char* arrayName, const char* referenceName, const char* idName,
                    Make make) {
    json reply = webjson::parsedReply(body);
    ListReply list;
    // An entry without the reference object or its ID is skipped by itself and the rest of the
    // list survives. `make` also gets the whole entry, because a table's type stands outside its
    // reference.
    if (const json* entries = arrayOfObjects(reply, arrayName))
        for (const json& entry : *entries)
            if (auto reference = entry.find(referenceName); reference != entry.end())
                if (const std::string* id = stringMember(*reference, idName))
                    list.objects.push_back(make(entry, *id));
    if (const std::string* token = stringMember(reply, "nextPageToken"))
        list.nextPageToken = *token;
    return list;
}

} // namespace

ListReply parseDatasetList(std::string_view body, const std::string& projectID) {
    return parseList(body, "datasets", "datasetReference", "datasetId", [&](const json&, const std::string& id) {
        return SchemaObject{SchemaObject::Kind::table, id, std::nullopt, projectID};
    });
}

ListReply parseTableList(std::string_view body, const std::string& dataset) {
    return parseList(body, "tables", "tableReference", "tableId", [&](const json& entry, const std::string& id) {
        const std::string* type = stringMember(entry, "type");
        // The match is exact, so an entry with no type, or with another one such as
        // "MATERIALIZED_VIEW", is listed as a table.
        bool isView = type && *type == "VIEW";
        return SchemaObject{isView ? SchemaObject::Kind::view : SchemaObject::Kind::table, id, std::nullopt, dataset};
    });
}

} // namespace velm::BigQueryRESTClient
