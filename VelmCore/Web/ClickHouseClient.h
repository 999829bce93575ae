#pragma once

#include "Model/ResultRows.h"
#include "Model/SavedConnection.h"
#include "Web/HTTPTransport.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// ClickHouse's HTTP interface: the statement travels in the query string of a POST, the answer
// comes back in the JSONCompact output format.
struct ClickHouseClient {
    ClickHouseClient() = delete;

    struct JSONResult {
        std::vector<std::string> columns;
        ResultRows rows;

        friend bool operator==(const JSONResult&, const JSONResult&) = default;
    };

    // The saved server address as a URL: trimmed, its scheme decided by the SSL mode (see
    // HTTPClient::urlForSSLMode), never by the look of the host or port.
    static std::string baseURL(std::string_view text, SSLMode sslMode);

    // A body-less POST carrying the statement (with " FORMAT JSONCompact" unless it names a format or is
    // an INSERT) and
    // the database in the query string, and Basic credentials when there are any.
    static HTTPRequest queryRequest(const std::string& baseURL, const std::string& user, const std::string& password,
                                    const std::string& database, const std::string& sql);

    // Column names from "meta", one row per element of "data" (an object of values by name, or an
    // array of values in column order). Keeps at
    // most `rowLimit` rows. An empty body (a statement without a result) is an empty result.
    static JSONResult parseJSON(std::string_view body,
                                std::int64_t rowLimit = std::numeric_limits<std::int64_t>::max());
};

} // namespace velm
