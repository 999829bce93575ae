/*
 * Runs a loopback TCP echo server on a background thread and provides a matching client. The
 * constructor listens before it starts the thread, so a client can connect as soon as construction
 * returns. Connections are served one at a time, and the destructor ends the loop by shutting the
 * listener down. The client reports a refused connection as a marker text and otherwise returns
 * whatever bytes came back.
 */
#include "EchoServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velm::test {

EchoServer::EchoServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero at bind, so the kernel picks a free one; getsockname then writes the
    // chosen port back into address.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("echo server could not listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([fd = listener_] {
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            // Shutting down the listener makes accept4 fail, which is how the thread ends.
            if (client < 0)
                return;
            char buffer[1024];
            ssize_t n;
            // A read of 0 means the client closed its side, and the next connection is accepted
            // only after that.
            while ((n = ::read(client, buffer, sizeof buffer)) > 0)
                if (::write(client, buffer, static_cast<std::size_t>(n)) != n)
                    break;
            ::close(client);
        }
    });
}

EchoServer::~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    // The listener is closed only after the join, so the thread cannot call accept4 on a
    // descriptor number that has been reused. The join also waits for a client that is still
    // connected.
    thread_.join();
    ::close(listener_);
}

std::string echoThrough(std::int64_t port, const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "<no connection>";
    }
    // Limits each read to ten seconds, so a silent peer cannot hang the test.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string received;
    if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        char buffer[1024];
        // TCP may deliver the echo in pieces, so reading goes on until as many bytes are back as
        // were sent.
        while (received.size() < text.size()) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return received;
}

} // namespace velm::test
