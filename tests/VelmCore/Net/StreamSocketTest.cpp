/*
 * Drives StreamSocket over real loopback connections and checks how each way of failing is
 * reported. Except for the refused and the never-connected socket, a test starts a LoopbackPeer
 * whose script plays the server, connects to its port and then expects bytes back or a
 * NetworkError. The error's kind tells an orderly end or interrupt (closed), a missed deadline
 * (timedOut) and the remaining errors (failed) apart. The two TLS tests compare the error's text
 * instead, since users read that sentence.
 */
#include "Net/StreamSocket.h"

#include "Net/NetworkError.h"

#include "LoopbackPeer.h"
#include "LoopbackTLS.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace velm;
using velm::test::LoopbackPeer;
using namespace std::chrono_literals;

namespace {

// A Deadline is a fixed point in time, not a duration, so call this anew for each operation; one
// stored value would make later calls share what is left of the first one's time.
Deadline in(std::chrono::milliseconds duration) { return std::chrono::steady_clock::now() + duration; }

NetworkError::Kind failureKind(const std::function<void()>& action) {
    try {
        action();
    } catch (const NetworkError& error) {
        return error.kind();
    }
    // FAIL() would not compile in a function that returns a value. The failure recorded here still
    // fails a test that expects `failed`, the value returned below.
    ADD_FAILURE() << "no NetworkError";
    return NetworkError::Kind::failed;
}

} // namespace

TEST(StreamSocket, ReassemblesWhatThePeerSendsAndReportsItsEnd) {
    LoopbackPeer peer([](int fd) {
        char request[3];
        // The request is read in full before the script returns: closing with unread bytes would
        // make the kernel send a reset instead of an orderly end.
        if (!LoopbackPeer::readExactly(fd, request, 3)) return;
        LoopbackPeer::writeAll(fd, std::string(request, 3) + "-reply");
    });
    StreamSocket socket;
    socket.connect("127.0.0.1", peer.port(), in(5s));
    const std::uint8_t request[] = {'a', 'b', 'c'};
    socket.writeAll(request, in(5s));
    std::string received;
    // Nine is "abc" plus the six bytes of "-reply". With a four-byte buffer that takes at least
    // three reads, for example 4 + 4 + 1, and TCP may split it further.
    while (received.size() < 9) {
        std::uint8_t buffer[4];
        const std::size_t count = socket.readSome(buffer, in(5s));
        ASSERT_GT(count, 0u);
        received.append(reinterpret_cast<char*>(buffer), count);
    }
    EXPECT_EQ(received, "abc-reply");
    std::uint8_t buffer[1];
    // The end of the stream arrives as an exception, not as a count of zero.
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
        // A read that timed out leaves the socket open, and the write below uses it again.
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
    // Writing starts only once the peer's script has finished. A SIGPIPE would by default kill the
    // whole test process, not just fail this test.
    peer.join();
    // The first writes may still land in the kernel's buffer; the reset follows.
    const std::vector<std::uint8_t> chunk(1 << 16, 'x');
    const auto kind = failureKind([&] {
        // The first write that throws ends the loop; 1000 is only the upper bound, 65,536,000
        // bytes in all.
        for (int i = 0; i < 1000; ++i) socket.writeAll(chunk, in(5s));
    });
    EXPECT_EQ(kind, NetworkError::Kind::failed);
}

TEST(StreamSocket, OperationsOnAClosedSocketFail) {
    StreamSocket socket;
    std::uint8_t buffer[1];
    // A socket that was never connected reports `failed`; `closed` is for a connection that
    // existed and ended.
    EXPECT_EQ(failureKind([&] { socket.readSome(buffer, in(1s)); }), NetworkError::Kind::failed);
    EXPECT_EQ(failureKind([&] { socket.writeAll(buffer, in(1s)); }), NetworkError::Kind::failed);
    socket.close();
    socket.close();
    EXPECT_FALSE(socket.isOpen());
}

TEST(StreamSocket, AServerWithoutTLSIsNamedWithTheCure) {
    // Silent after the client hello (it waits for the end of a "command"), or answering in its own
    // protocol: either way the sentence says to turn TLS off, long before the connection's own bound.
    const std::pair<const char*, LoopbackPeer::Script> peers[] = {
        {"silent", [](int fd) { LoopbackPeer::waitForClose(fd); }},
        {"answers in the clear",
         [](int fd) {
             LoopbackPeer::readSome(fd, 512);
             // The first byte, '-' (0x2d), is no TLS record type, so the client cannot take this
             // for a handshake.
             LoopbackPeer::writeAll(fd, "-ERR unknown command\r\n");
             LoopbackPeer::waitForClose(fd);
         }},
    };
    for (const auto& [name, script] : peers) {
        SCOPED_TRACE(name);
        LoopbackPeer peer(script);
        StreamSocket socket;
        socket.connect("127.0.0.1", peer.port(), in(5s));
        TLSClientOptions options;
        // Without verification the certificate cannot be the reason for the failure.
        options.verification = TLSClientOptions::Verification::none;
        try {
            socket.startTLS(TLSClientContext(options), "127.0.0.1", in(60s));
            // Unlike FAIL(), this does not leave the test, so the remaining peer is still tried.
            ADD_FAILURE() << "the handshake succeeded";
        } catch (const NetworkError& error) {
            EXPECT_EQ(error.text(), "The server at 127.0.0.1:" + std::to_string(peer.port()) +
                                        " does not speak TLS. Set SSL mode to Disable for a server without TLS.");
        }
        socket.close();
    }
}

TEST(StreamSocket, ACertificateFromAnUnknownAuthorityNamesTheCAFile) {
    LoopbackPeer peer([](int fd) {
        test::LoopbackTLS tls(fd, std::nullopt);
        tls.handshake();
    });
    StreamSocket socket;
    socket.connect("127.0.0.1", peer.port(), in(5s));
    TLSClientOptions options; // the system's roots, which never signed the peer's certificate
    try {
        socket.startTLS(TLSClientContext(options), "127.0.0.1", in(5s));
        ADD_FAILURE() << "the handshake succeeded";
    } catch (const NetworkError& error) {
        const std::string prefix = "The certificate of the server at 127.0.0.1:" + std::to_string(peer.port()) +
                                   " is not trusted (";
        // The reason in parentheses comes from the TLS library, so only the text around it is
        // compared.
        EXPECT_EQ(error.text().substr(0, prefix.size()), prefix) << error.text();
        EXPECT_TRUE(error.text().ends_with("). Choose its CA file in the connection form.")) << error.text();
    }
    socket.close();
}

TEST(StreamSocket, AWaitIsEndedFromAnotherThreadAndAnEndedPeerIsSeen) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::waitForClose(fd); });
    StreamSocket socket;
    socket.connect("127.0.0.1", peer.port(), in(5s));
    EXPECT_FALSE(socket.peerHasClosed());
    std::thread cutter([&] {
        // Gives the main thread time to block in readSome, so that the interrupt meets a wait in
        // progress.
        std::this_thread::sleep_for(100ms);
        socket.interrupt();
    });
    std::uint8_t buffer[4];
    // No deadline: only the interrupt ends the wait.
    EXPECT_EQ(failureKind([&] { socket.readSome(buffer, Deadline::max()); }), NetworkError::Kind::closed);
    // The thread holds a reference to the socket, so it is joined before the socket is closed.
    cutter.join();
    socket.close();
    EXPECT_TRUE(socket.peerHasClosed());

    LoopbackPeer leaving([](int) {});
    StreamSocket other;
    other.connect("127.0.0.1", leaving.port(), in(5s));
    leaving.join();
    bool seen = false;
    // The peer's end may reach this side a little later, so it is polled for up to about one
    // second (100 times 10 ms).
    for (int i = 0; i < 100 && !seen; ++i) {
        seen = other.peerHasClosed();
        if (!seen)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(seen);
}
