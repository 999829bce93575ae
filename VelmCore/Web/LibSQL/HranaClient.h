#pragma once

#include "Web/HTTP/HTTPTransport.h"
#include "Web/HTTP/WebJSON.h"

#include <string>
#include <string_view>
#include <vector>

namespace velm {

// The libSQL remote protocol (Hrana 3) in its HTTP pipeline form: one JSON document of requests
// posted to the pipeline endpoint, one document of results back. Only "execute" requests are
// written, without a baton, so every pipeline stands alone on the server. Sends nothing itself.
struct HranaClient {
    HranaClient() = delete;

    struct ExecuteRequest {
        std::string sql; // one statement, sent unchanged

        friend bool operator==(const ExecuteRequest&, const ExecuteRequest&) = default;
    };

    struct PipelineRequest {
        std::vector<ExecuteRequest> requests;

        // {"requests":[{"type":"execute","stmt":{"sql":...}}, ...]}, compact.
        std::string encoded() const;

        friend bool operator==(const PipelineRequest&, const PipelineRequest&) = default;
    };

    // Column names and rows of one statement result.
    using QueryPage = webjson::TabularResult;

    // The pipeline endpoint of the URL as typed: trimmed, "https://" put in front when no scheme is
    // named, the path ending in "/v3/pipeline". Fails with "Enter the libSQL URL." or "The libSQL
    // URL is not valid.".
    static std::string pipelineURL(std::string_view baseURL);

    // A JSON POST with the 60-second time-out; a non-empty token (not trimmed) goes as a bearer token.
    static HTTPRequest makeRequest(const std::string& url, const std::string& authToken, std::string body);

    // One page per result that holds a statement result, in order. The first result carrying an
    // error message throws it unchanged; a reply not in the pipeline form throws "Unexpected libSQL
    // response.". Malformed values below the results fall back to 0, 0.0, empty bytes or text.
    static std::vector<QueryPage> parsePipelineResponse(std::string_view body);

    // One value object ({"type": ..., "value" or "base64": ...}) as an application value.
    static SQLValue value(const nlohmann::json& object);
};

} // namespace velm
