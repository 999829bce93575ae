/*
 * Supplies the libSQL half of the remote SQLite adapter: the base class hands over one SQL
 * statement, a Hrana pipeline request is built for it from the stored endpoint and token, and the
 * reply body is parsed back into result tables.
 */
#include "Web/LibSQL/LibSQLDatabase.h"

#include "Web/LibSQL/HranaClient.h"

namespace velm {

LibSQLDatabase::LibSQLDatabase(std::string_view baseURL, std::string authToken,
                               std::shared_ptr<HTTPTransport> transport)
    : RemoteSQLiteDatabase(std::move(transport)), pipelineURL_(HranaClient::pipelineURL(baseURL)),
      authToken_(std::move(authToken)) {}

HTTPRequest LibSQLDatabase::statementRequest(const std::string& sql) const {
    return HranaClient::makeRequest(pipelineURL_, authToken_, HranaClient::PipelineRequest{{{sql}}}.encoded());
}

std::vector<webjson::TabularResult> LibSQLDatabase::parseReply(std::string_view body) const {
    return HranaClient::parsePipelineResponse(body);
}

} // namespace velm
