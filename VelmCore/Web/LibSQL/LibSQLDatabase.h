#pragma once

#include "Web/RemoteSQLite/RemoteSQLiteDatabase.h"

namespace velm {

// libSQL (Turso and self-hosted sqld): each statement is one Hrana pipeline of a single "execute".
class LibSQLDatabase final : public RemoteSQLiteDatabase {
public:
    // Resolves the pipeline endpoint from the URL as typed and keeps the token (empty sends none);
    // an empty or unreadable URL throws and makes no adapter.
    LibSQLDatabase(std::string_view baseURL, std::string authToken, std::shared_ptr<HTTPTransport> transport);

    const std::string& pipelineURL() const { return pipelineURL_; }

private:
    HTTPRequest statementRequest(const std::string& sql) const override;
    std::vector<webjson::TabularResult> parseReply(std::string_view body) const override;

    std::string pipelineURL_;
    std::string authToken_;
};

} // namespace velm
