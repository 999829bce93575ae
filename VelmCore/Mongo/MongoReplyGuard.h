#pragma once

#include <string>

struct _mongoc_client_t;

namespace velm {

// Stands between the MongoDB client library and every connection it opens (TLS included): each
// message the server sends is read whole, bounded and checked (MongoWireCheck) before the library
// sees a byte of it. A refused message fails the read, the library closes that connection, and the
// refusal waits here as a sentence naming the server. One client's thread at a time.
class MongoReplyGuard {
public:
    // Installs itself as the client's way of opening connections; must outlive the client.
    explicit MongoReplyGuard(_mongoc_client_t* client);
    MongoReplyGuard(const MongoReplyGuard&) = delete;
    MongoReplyGuard& operator=(const MongoReplyGuard&) = delete;

    // The sentence for the latest refused message since the last call, or empty; clears it.
    std::string takeFailure();

    // For the streams: records why a server's message was refused.
    void refuse(std::string sentence) { failure_ = std::move(sentence); }
    _mongoc_client_t* client() const { return client_; }

private:
    _mongoc_client_t* client_;
    std::string failure_;
};

} // namespace velm
