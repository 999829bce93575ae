/*
 * Plays the server side of the Cassandra protocol over a LoopbackPeer, which calls serve with a
 * connection's descriptor. For each connection serve does the optional TLS handshake, then loops:
 * read a nine-byte header and its body, record the request, choose a reply by opcode, write it
 * back. The recorded list is shared with the test through requests and queries, so a mutex guards
 * it.
 */
#include "CassandraPeer.h"

#include "LoopbackTLS.h"

namespace velm::test {

CassandraPeer::CassandraPeer(Options options, Script script)
    : options_(std::move(options)), script_(std::move(script)) {
    // Made last, because serve uses the options and the script.
    peer_ = std::make_unique<LoopbackPeer>([this](int fd) { serve(fd); }, options_.connections);
}

CassandraPeer::~CassandraPeer() {
    // Goes first, while the script, mutex and request list that serve uses still exist.
    peer_.reset();
}

std::vector<cql::Request> CassandraPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<cql::Query> CassandraPeer::queries() const {
    std::vector<cql::Query> queries;
    // requests() returns a copy, so the lock is no longer held while the bodies are parsed.
    for (const auto& request : requests())
        if (request.opcode == 0x07)
            queries.push_back(cql::parseQuery(request.body));
    return queries;
}

void CassandraPeer::serve(int fd) {
    std::unique_ptr<LoopbackTLS> tls;
    if (options_.tls) {
        tls = std::make_unique<LoopbackTLS>(fd, options_.tls->first, options_.tls->second);
        if (!tls->handshake())
            return;
    }
    // Both helpers hide whether the connection is TLS or plain. A count of zero succeeds without
    // touching the socket, as for a request with no body.
    auto readExactly = [&](std::string& out, std::size_t count) {
        out.assign(count, '\0');
        return count == 0 ||
               (tls ? tls->readExactly(out.data(), count) : LoopbackPeer::readExactly(fd, out.data(), count));
    };
    auto write = [&](const std::string& bytes) {
        return tls ? tls->writeAll(bytes) : LoopbackPeer::writeAll(fd, bytes);
    };

    for (;;) {
        std::string header, body;
        if (!readExactly(header, 9))
            return;
        // The length is big-endian in header bytes 5 to 8: 00 00 01 02 means a body of 258 bytes.
        const auto length = std::uint32_t(std::uint8_t(header[5])) << 24 |
                            std::uint32_t(std::uint8_t(header[6])) << 16 | std::uint32_t(std::uint8_t(header[7])) << 8 |
                            std::uint8_t(header[8]);
        // A length above 1 MiB ends the connection before any buffer of that size is made.
        if (length > (1u << 20) || !readExactly(body, length))
            return;
        cql::Request request;
        request.version = static_cast<std::uint8_t>(header[0]);
        request.flags = static_cast<std::uint8_t>(header[1]);
        request.stream = static_cast<std::int16_t>(std::uint8_t(header[2]) << 8 | std::uint8_t(header[3]));
        request.opcode = static_cast<std::uint8_t>(header[4]);
        request.body = body;
        {
            // Recorded before the reply is written, so a client that has its answer can already
            // find the request in the list.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        Reply reply;
        switch (request.opcode) {
        case 0x01: // STARTUP
            reply = options_.login ? Reply{0x03, cql::string("org.apache.cassandra.auth.PasswordAuthenticator")}
                                   : Reply{0x02, ""};
            break;
        case 0x0F: { // AUTH_RESPONSE: [bytes] "\0user\0password"
            const std::string expected = std::string(1, '\0') + options_.login->first + '\0' + options_.login->second;
            reply =
                body.size() >= 4 && body.substr(4) == expected
                    ? Reply{0x10, cql::nullBytes()}
                    : error(0x0100, "Provided username " + options_.login->first + " and/or password are incorrect");
            break;
        }
        case 0x07: {
            const cql::Query query = cql::parseQuery(body);
            // Matched in upper case only; other spellings reach the script. What follows the four
            // characters is echoed as it stands, so "USE shop" answers with "shop".
            if (query.cql.starts_with("USE "))
                reply = Reply{0x08, cql::setKeyspaceBody(query.cql.substr(4))};
            else
                reply = script_(query);
            break;
        }
        default:
            reply = error(0x000A, "unsupported request");
        }
        if (!write(cql::frame(reply.first, reply.second, request.stream)))
            return;
    }
}

} // namespace velm::test
