#pragma once

#include "Web/RemoteSQLite/RemoteSQLiteDatabase.h"

namespace velm {

// Cloudflare D1: each statement is one POST to the Cloudflare API.
class D1Database final : public RemoteSQLiteDatabase {
public:
    // Resolves the endpoint from the IDs (their errors throw and make no adapter); the token is
    // kept unchecked, so an empty one fails each statement before anything is sent.
    D1Database(std::string_view accountID, std::string_view databaseID, std::string apiToken,
               std::shared_ptr<HTTPTransport> transport);

    const std::string& queryURL() const { return queryURL_; }

private:
    HTTPRequest statementRequest(const std::string& sql) const override;
    std::vector<webjson::TabularResult> parseReply(std::string_view body) const override;

    std::string queryURL_;
    std::string apiToken_;
};

} // namespace velm
