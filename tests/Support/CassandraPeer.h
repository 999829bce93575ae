#pragma once

#include "CassandraWire.h"
#include "LoopbackPeer.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velm::test {

// A scripted Cassandra node on 127.0.0.1 for a number of client connections in turn: it answers STARTUP with READY,
// or with AUTHENTICATE when a login is set (checking the SASL PLAIN token and answering AUTH_SUCCESS
// or the bad-credentials ERROR), answers USE with SET_KEYSPACE, and hands every other QUERY to the
// script, whose (opcode, body) goes back on the query's stream. Optionally over TLS with the given
// certificate. Records every request frame.
class CassandraPeer {
public:
    using Reply = std::pair<std::uint8_t, std::string>;
    using Script = std::function<Reply(const cql::Query& query)>;

    struct Options {
        std::optional<std::pair<std::string, std::string>> login; // user, password
        std::optional<std::pair<std::string, std::string>> tls;   // certificate PEM, key PEM
        int connections = 1;                                      // served one after another
    };

    CassandraPeer(Options options, Script script);
    ~CassandraPeer();

    std::uint16_t port() const { return peer_->port(); }
    // Waits until the client has gone.
    void join() { peer_->join(); }
    std::vector<cql::Request> requests() const;
    std::vector<cql::Query> queries() const;

    static Reply rows(std::string body) { return {0x08, std::move(body)}; }
    static Reply error(std::int32_t code, std::string_view message) { return {0x00, cql::errorBody(code, message)}; }

private:
    void serve(int fd);

    Options options_;
    Script script_;
    mutable std::mutex mutex_;
    std::vector<cql::Request> requests_;
    std::unique_ptr<LoopbackPeer> peer_;
};

} // namespace velm::test
