#pragma once

#include "Model/ResultRows.h"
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

    // The saved server address as a URL: trimmed; without a scheme, "http://" for the local host
    // or the port 8123, "https://" otherwise.
    static std::string baseURL(std::string_view text);

    // A body-less POST carrying the statement (with " FORMAT JSONCompact" unless it names a format or is
    // an INSERT) and
    // the database in the query string, and Basic credentials when there are any. With `readOnly`
    // the request also sets readonly=2: the server refuses any write and any DDL (settings of the
    // request itself may still change).
    static HTTPRequest queryRequest(const std::string& baseURL, const std::string& user, const std::string& password,
                                    const std::string& database, const std::string& sql, bool readOnly = false);

    // Column names from "meta", one row per element of "data" (an object of values by name, or an
    // array of values in column order). Keeps at
    // most `rowLimit` rows. An empty body (a statement without a result) is an empty result.
    static JSONResult parseJSON(std::string_view body,
                                std::int64_t rowLimit = std::numeric_limits<std::int64_t>::max());
};

} // namespace velm
