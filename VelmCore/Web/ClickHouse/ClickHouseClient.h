#pragma once

#include "Model/ResultRows.h"
#include "Model/SavedConnection.h"
#include "Web/HTTP/HTTPTransport.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// ClickHouse's HTTP interface: the statement travels in the query string of a POST, the answer
// comes back in the TabSeparatedWithNamesAndTypes output format: every value as the server writes
// it as text, which servers as old as 18.16 speak.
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

    // The format every statement is read in unless it names its own.
    static constexpr std::string_view replyFormat = "TabSeparatedWithNamesAndTypes";
    // The binary format a query's rows may come in instead (see ClickHouseNativeReader): the server
    // writes it at a fraction of the cost of its text.
    static constexpr std::string_view nativeFormat = "Native";

    // A body-less POST carrying the statement (followed by a line "FORMAT TabSeparatedWithNamesAndTypes"
    // unless it has a FORMAT clause of its own or is an INSERT) and the database in the query string,
    // and Basic credentials when there are any. The format goes on a line of its own so that a
    // statement ending in a "--" comment keeps it. With `readOnly` the request also sets readonly=2:
    // the server refuses any write and any DDL (settings of the request itself may still change).
    // `format` replaces the reply format where one is added. A `queryID` names the statement on the
    // server (system.processes, KILL QUERY).
    static HTTPRequest queryRequest(const std::string& baseURL, const std::string& user, const std::string& password,
                                    const std::string& database, const std::string& sql, bool readOnly = false,
                                    std::string_view format = replyFormat, std::string_view queryID = {});

    // Whether the statement's rows may come in the Native format: a query (SELECT, or WITH before
    // it) that only reads, names no format of its own, has no WITH TOTALS or extremes, which the
    // Native format leaves out, and sets none of the settings that change how values read as text.
    static bool readsInNative(std::string_view sql);

    // The output format a statement names in its FORMAT clause: the keyword (in any letter case)
    // outside quotes, comments and brackets, followed by a name and then the statement's end or its
    // SETTINGS. None when the statement has no such clause.
    static std::optional<std::string> namedFormat(std::string_view sql);

    // Column names from "meta", one row per element of "data" (an object of values by name, or an
    // array of values in column order). Keeps at
    // most `rowLimit` rows. An empty body (a statement without a result) is an empty result.
    static JSONResult parseJSON(std::string_view body,
                                std::int64_t rowLimit = std::numeric_limits<std::int64_t>::max());
};

} // namespace velm
