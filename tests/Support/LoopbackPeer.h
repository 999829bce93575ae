#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace velm::test {

// A listener on 127.0.0.1 at a free port that accepts `connections` connections one after another and
// runs `script` with each descriptor on a thread of its own; each is closed when the script returns.
// A peer without a script never accepts: the kernel completes the TCP handshake and nothing answers.
class LoopbackPeer {
public:
    using Script = std::function<void(int fd)>;

    explicit LoopbackPeer(Script script = nullptr, int connections = 1);
    ~LoopbackPeer(); // waits for the script
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits until the script has returned.
    void join();

    // Helpers for scripts; they return false when the client went away.
    static bool readExactly(int fd, void* buffer, std::size_t count);
    static std::string readSome(int fd, std::size_t atMost);
    static bool writeAll(int fd, const std::string& bytes);
    // Blocks until the client closes its end (or fails).
    static void waitForClose(int fd);

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
std::uint16_t closedPort();

} // namespace velm::test
