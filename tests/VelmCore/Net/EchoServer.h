#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace velm::test {

// A TCP server on 127.0.0.1 (free port) that echoes every connection, one after another, until it
// is destroyed.
class EchoServer {
public:
    EchoServer();
    ~EchoServer();
    std::int64_t port() const { return port_; }

private:
    int listener_ = -1;
    std::int64_t port_ = 0;
    std::thread thread_;
};

// Connects to 127.0.0.1:port, sends `text`, and returns what comes back (as many bytes as sent),
// or an error text.
std::string echoThrough(std::int64_t port, const std::string& text);

} // namespace velm::test
