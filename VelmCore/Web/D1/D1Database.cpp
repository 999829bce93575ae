/*
 * Fits D1 into the shared remote SQLite adapter: the constructor works out the endpoint once, and
 * the two overrides hand request building and reply parsing to D1Client, adding the stored
 * endpoint and token.
 */
#include "Web/D1/D1Database.h"

#include "Web/D1/D1Client.h"

namespace velm {

D1Database::D1Database(std::string_view accountID, std::string_view databaseID, std::string apiToken,
                       std::shared_ptr<HTTPTransport> transport)
    : RemoteSQLiteDatabase(std::move(transport)), queryURL_(D1Client::queryURL(accountID, databaseID)),
      apiToken_(std::move(apiToken)) {}

HTTPRequest D1Database::statementRequest(const std::string& sql) const {
    return D1Client::makeRequest(queryURL_, apiToken_, sql);
}

std::vector<webjson::TabularResult> D1Database::parseReply(std::string_view body) const {
    return D1Client::parseResponse(body);
}

} // namespace velm
