#include "Net/StreamSocket.h"

#include "Net/NetworkError.h"

#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace velm;
using velm::test::LoopbackPeer;
using namespace std::chrono_literals;

namespace {

Deadline in(std::chrono::milliseconds duration) { return std::chrono::steady_clock::now() + duration; }

NetworkError::Kind failureKind(const std::function<void()>& action) {
    try {
        action();
    } catch (const NetworkError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no NetworkError";
    return NetworkError::Kind::failed;
}

} // namespace

TEST(StreamSocket, ReassemblesWhatThePeerSendsAndReportsItsEnd) {
    LoopbackPeer peer([](int fd) {
        char request[3];
        if (!LoopbackPeer::readExactly(fd, request, 3)) return;
        LoopbackPeer::writeAll(fd, std::string(request, 3) + "-reply");
    });
    StreamSocket socket;
    socket.connect("127.0.0.1", peer.port(), in(5s));
    const std::uint8_t request[] = {'a', 'b', 'c'};
    socket.writeAll(request, in(5s));
    std::string received;
    while (received.size() < 9) {
        std::uint8_t buffer[4];
        const std::size_t count = socket.readSome(buffer, in(5s));
        ASSERT_GT(count, 0u);
        received.append(reinterpret_cast<char*>(buffer), count);
    }
    EXPECT_EQ(received, "abc-reply");
    std::uint8_t buffer[1];
    EXPECT_EQ(failureKind([&] { socket.readSome(buffer, in(5s)); }), NetworkError::Kind::closed);
}

TEST(StreamSocket, EveryWaitEndsAtItsDeadline) {
    // A listener that never accepts: the kernel completes the connection and nobody reads or writes.
    LoopbackPeer peer;
    {
        StreamSocket socket;
        socket.connect("127.0.0.1", peer.port(), in(5s));
        std::uint8_t buffer[16];
        EXPECT_EQ(failureKind([&] { socket.readSome(buffer, in(50ms)); }), NetworkError::Kind::timedOut);
        EXPECT_TRUE(socket.isOpen());
        // More than the kernel buffers on both ends hold while nobody reads.
        std::vector<std::uint8_t> lots(64 << 20);
        EXPECT_EQ(failureKind([&] { socket.writeAll(lots, in(200ms)); }), NetworkError::Kind::timedOut);
    }
}

TEST(StreamSocket, RefusedConnectionGivesTheSystemText) {
    StreamSocket socket;
    try {
        socket.connect("127.0.0.1", velm::test::closedPort(), in(5s));
        FAIL() << "connected to a closed port";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::failed);
        EXPECT_EQ(error.code(), ECONNREFUSED);
        EXPECT_EQ(error.text(), "Connection refused");
    }
    EXPECT_FALSE(socket.isOpen());
}

TEST(StreamSocket, WritingToAPeerThatLeftFailsWithoutABrokenPipeSignal) {
    LoopbackPeer peer([](int) {});
    StreamSocket socket;
    socket.connect("127.0.0.1", peer.port(), in(5s));
    peer.join();
    // The first writes may still land in the kernel's buffer; the reset follows.
    const std::vector<std::uint8_t> chunk(1 << 16, 'x');
    const auto kind = failureKind([&] {
        for (int i = 0; i < 1000; ++i) socket.writeAll(chunk, in(5s));
    });
    EXPECT_EQ(kind, NetworkError::Kind::failed);
}

TEST(StreamSocket, OperationsOnAClosedSocketFail) {
    StreamSocket socket;
    std::uint8_t buffer[1];
    EXPECT_EQ(failureKind([&] { socket.readSome(buffer, in(1s)); }), NetworkError::Kind::failed);
    EXPECT_EQ(failureKind([&] { socket.writeAll(buffer, in(1s)); }), NetworkError::Kind::failed);
    socket.close();
    socket.close();
    EXPECT_FALSE(socket.isOpen());
}
