/*
 * Runs a test's script against raw TCP connections on a background thread. The constructor binds
 * the listener and, given a script, starts a thread that accepts, runs the script and closes,
 * connection by connection. The static helpers are blocking reads and writes for use inside
 * scripts. The destructor joins the thread before it closes the listener, so the descriptor stays
 * valid while accept4 uses it.
 */
#include "LoopbackPeer.h"

#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velm::test {

namespace {

// Port 0 in the zeroed address makes the kernel pick a free one, which getsockname reads back into
// port. The caller owns the returned descriptor.
int listenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

LoopbackPeer::LoopbackPeer(Script script, int connections) {
    listener_ = listenOnLoopback(port_);
    if (!script)
        return;
    // The thread gets its own copies of the descriptor and the script and does not touch the
    // object. It ends after `connections` clients or at a failed accept, so join() waits until
    // that many have come.
    thread_ = std::thread([fd = listener_, script = std::move(script), connections] {
        for (int i = 0; i < connections; ++i) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            script(client);
            ::close(client);
        }
    });
}

LoopbackPeer::~LoopbackPeer() {
    join();
    ::close(listener_);
}

void LoopbackPeer::join() {
    // Not joinable without a script or after an earlier join, so a test may call this before the
    // destructor does.
    if (thread_.joinable())
        thread_.join();
}

bool LoopbackPeer::readExactly(int fd, void* buffer, std::size_t count) {
    auto* bytes = static_cast<char*>(buffer);
    // recv may return less than asked: 8 bytes can come as 3 and then 5. A count of 0 succeeds
    // without reading.
    while (count > 0) {
        const ssize_t n = ::recv(fd, bytes, count, 0);
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a single recv, so the result may be shorter than atMost; it is empty when the client
// closed or the read failed.
std::string LoopbackPeer::readSome(int fd, std::size_t atMost) {
    std::string bytes(atMost, '\0');
    const ssize_t n = ::recv(fd, bytes.data(), atMost, 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

bool LoopbackPeer::writeAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a client that left return an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void LoopbackPeer::waitForClose(int fd) {
    char buffer[4096];
    // What the client still sends is read and dropped, so that the end of its stream is reached.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

// The listener is closed at once without having accepted anything; only the number it was given is
// kept.
std::uint16_t closedPort() {
    std::uint16_t port = 0;
    ::close(listenOnLoopback(port));
    return port;
}

} // namespace velm::test
