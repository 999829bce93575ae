#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

struct ssl_st;

namespace velm::test {

// The server side of TLS on a scripted peer's connection (LoopbackPeer), with a self-signed
// certificate made on the fly: clients reach it only without verification.
class LoopbackTLS {
public:
    // `selectedProtocol`: the ALPN protocol the server selects whatever the client offered; none
    // makes the server ignore ALPN, as servers of other protocols do.
    LoopbackTLS(int fd, std::optional<std::string> selectedProtocol);
    // The server shows `certificatePEM` (a leaf, which a test CA may have signed) with its key.
    LoopbackTLS(int fd, const std::string& certificatePEM, const std::string& keyPEM);
    ~LoopbackTLS();
    LoopbackTLS(const LoopbackTLS&) = delete;
    LoopbackTLS& operator=(const LoopbackTLS&) = delete;

    // False when the client gave up on the handshake.
    bool handshake();
    bool readExactly(void* buffer, std::size_t count);
    bool writeAll(const std::string& bytes);
    // Blocks until the client closes its end (or fails).
    void waitForClose();

private:
    void setUp(int fd, const std::string& certificatePEM, const std::string& keyPEM);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velm::test
