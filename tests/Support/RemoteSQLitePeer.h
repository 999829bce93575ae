#pragma once

#include "LoopbackHTTPServer.h"

#include <memory>
#include <optional>
#include <string>

struct sqlite3;

namespace velm::test {

// A loopback web service in front of a real SQLite file, speaking both remote forms the SQLite
// adapters use: the libSQL pipeline (POST /v2/pipeline or /v3/pipeline with "execute" and "close"
// requests) and Cloudflare D1's raw endpoint (POST /client/v4/accounts/<a>/d1/database/<d>/raw).
// Every request must carry "Authorization: Bearer <token>"; anything else gets 401. Plain or TLS.
class RemoteSQLitePeer {
public:
    RemoteSQLitePeer(const std::string& databasePath, std::string token,
                     std::optional<LoopbackHTTPServer::Identity> tls = std::nullopt);
    ~RemoteSQLitePeer();
    RemoteSQLitePeer(const RemoteSQLitePeer&) = delete;
    RemoteSQLitePeer& operator=(const RemoteSQLitePeer&) = delete;

    std::string baseURL(const std::string& host = "127.0.0.1") const { return server_->baseURL(host); }
    std::vector<RecordedRequest> requests() const { return server_->requests(); }

private:
    ScriptedReply answer(const RecordedRequest& request);

    struct CloseDatabase {
        void operator()(sqlite3* db) const noexcept;
    };
    std::unique_ptr<sqlite3, CloseDatabase> db_;
    std::string token_;
    std::unique_ptr<LoopbackHTTPServer> server_;
};

} // namespace velm::test
