#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velm::test {

// One request as the server read it.
struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const; // ignoring case
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// An HTTP/1.1 server on 127.0.0.1 at a free port, plain or TLS, answering one request per
// connection (Connection: close) from its responder on a thread of its own, and recording every
// request. Without a responder it is silent: it accepts and never answers.
class LoopbackHTTPServer {
public:
    using Responder = std::function<ScriptedReply(const RecordedRequest&)>;
    struct Identity {
        std::string certificatePEM;
        std::string keyPEM;
    };

    explicit LoopbackHTTPServer(Responder responder, std::optional<Identity> tls = std::nullopt);
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://...".
    std::string baseURL(const std::string& host = "127.0.0.1") const;
    std::vector<RecordedRequest> requests() const;

private:
    void serve();
    void answer(int fd);

    Responder responder_;
    struct TLS;
    std::unique_ptr<TLS> tls_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    bool stopping_ = false;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> heldConnections_;
    std::thread thread_;
};

} // namespace velm::test
