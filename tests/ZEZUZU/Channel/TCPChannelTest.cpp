/*
 * Checks the socket channel against a real peer on the loopback address. The peer runs a short
 * blocking script in its own thread, while the client's channel runs on an event loop thread. A
 * recorder at the end of the pipeline collects what arrives and passes it to the test thread
 * through promises, which the test waits on with a time limit. The cases cover an exchange
 * followed by an orderly close, a refused connection, and a TLS handshake that the server breaks
 * off or answers wrongly.
 */
#include "ZEZUZU/Channel/TCPChannel.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../Support/TDSTestBytes.h"
#include "ZEZUZU/Channel/TDSPreloginTLSHandler.h"
#include "ZEZUZU/Channel/TLSClientHandler.h"

namespace zezuzu {
namespace {

using namespace std::chrono_literals;
using test::contents;

// Long enough never to fail a working run, short enough that a hang fails the test instead of the suite.
constexpr auto bound = 10s;

// A peer on 127.0.0.1 that accepts one connection and runs `script` on it in a thread of its own.
// Its socket gives up after the same bound, so a script never blocks for ever.
class LoopbackPeer {
public:
    explicit LoopbackPeer(std::function<void(int)> script) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        // Zero initialisation leaves the port at 0, which asks the system for a free one;
        // getsockname below writes the chosen number back into address.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        // Listening starts before the constructor returns, so a client may connect at once, even
        // if the thread has not reached accept yet.
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // The thread captures this and uses the listener, so the peer must stay where it was built
        // until the destructor has joined the thread.
        thread_ = std::thread([this, script = std::move(script)] {
            int connection = ::accept(listener_, nullptr, nullptr);
            // Reached when the destructor shuts the listener down before a client came; the script
            // is then skipped.
            if (connection < 0)
                return;
            // Ten seconds, to be kept in step with bound above.
            timeval timeout{10, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            script(connection);
            ::close(connection);
        });
    }
    ~LoopbackPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        // The order matters: the shutdown wakes a thread still waiting in accept, the join waits
        // for the script to end, and only then is the descriptor closed, so the thread cannot use
        // a number that has been given out again.
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

Bytes readSome(int fd) {
    Bytes bytes(4096);
    ssize_t count = ::recv(fd, bytes.data(), bytes.size(), 0);
    // An orderly close, an error and a timeout all come back as an empty result, which the scripts
    // take as the end of the connection.
    bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return bytes;
}

// The application end of the test pipeline: gathers the bytes read and reports the first error and
// the channel's end.
class Recorder final : public ChannelHandler {
public:
    // An expected count of 0 means that received is never completed, for tests that wait only for
    // the channel's end.
    explicit Recorder(EventLoop& loop, std::size_t expectedBytes = 0)
        : received(loop), inactive(loop), expectedBytes_(expectedBytes) {}

    void channelRead(ChannelHandlerContext&, InboundMessage message) override {
        // Bytes are gathered over several reads, because TCP may split one send into pieces. The
        // buffer belongs to the loop thread; the test sees a copy of its contents through
        // received.
        bytes.writeBuffer(std::get<ByteBuffer>(message));
        if (expectedBytes_ > 0 && bytes.readableBytes() >= expectedBytes_)
            received.succeed(contents(bytes));
    }
    void errorCaught(ChannelHandlerContext&, ChannelError error) override {
        // Later errors are often consequences of the first, so only the first is kept.
        if (!firstError)
            firstError = description(error);
    }
    // Errors have to arrive before this event to be reported, as the text is fixed here.
    void channelInactive(ChannelHandlerContext&) override { inactive.succeed(firstError.value_or("")); }

    ByteBuffer bytes;
    std::optional<std::string> firstError;
    EventLoopPromise<Bytes> received;
    // Succeeds with the first error's description, empty when there was none.
    EventLoopPromise<std::string> inactive;

private:
    std::size_t expectedBytes_;
};

TEST(TCPChannel, WritesReadsAndSeesThePeerClose) {
    LoopbackPeer peer([](int fd) {
        Bytes got;
        // The client's writes of three and two bytes may arrive joined or split, so the script
        // reads until it has all five before answering.
        while (got.size() < 5) {
            Bytes more = readSome(fd);
            if (more.empty())
                return;
            got.insert(got.end(), more.begin(), more.end());
        }
        // Reversing the bytes proves that the answer came from the peer, and also that the two
        // writes arrived in order: 1 2 3 4 5 comes back as 5 4 3 2 1.
        std::reverse(got.begin(), got.end());
        ::send(fd, got.data(), got.size(), 0);
    });
    // Declared after the peer and so destroyed before it: the client's loop ends first, and then
    // the peer's thread is joined.
    EventLoopThread thread;
    auto recorder = std::make_shared<Recorder>(thread.loop(), 5);
    auto connected =
        TCPChannel::connect(thread.loop(), "127.0.0.1", peer.port(), [recorder](ChannelPipeline& pipeline) {
            pipeline.addLast(recorder);
        }).wait(bound);
    // An empty optional means that the wait ran out, while a failed outcome means that the connect
    // did; the message tells the two apart.
    ASSERT_TRUE(connected && connected->isSuccess()) << (connected ? description(connected->error()) : "timed out");
    auto channel = connected->value();

    auto written = channel->writeAndFlush(ByteBuffer(Bytes{1, 2, 3}));
    channel->writeAndFlush(ByteBuffer(Bytes{4, 5}));
    auto write = written.wait(bound);
    ASSERT_TRUE(write && write->isSuccess());
    auto received = recorder->received.future().wait(bound);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->value(), (Bytes{5, 4, 3, 2, 1}));
    auto inactive = recorder->inactive.future().wait(bound);
    ASSERT_TRUE(inactive) << "the peer's close reaches the pipeline";
    EXPECT_EQ(inactive->value(), "") << "an orderly close is no error";

    // The channel is known to be inactive by now. The write must complete with a failure within
    // the bound, since a future left open would make callers wait.
    auto late = channel->writeAndFlush(ByteBuffer(Bytes{6})).wait(bound);
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->isSuccess());
}

TEST(TCPChannel, AConnectionNobodyAcceptsFailsTheConnect) {
    // A port that was free a moment ago: bound, then closed.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    // The number outlives the closed socket, and with nothing listening there the system refuses
    // the connection.
    std::uint16_t port = ntohs(address.sin_port);

    EventLoopThread thread;
    auto connected = TCPChannel::connect(thread.loop(), "127.0.0.1", port, [](ChannelPipeline&) {}).wait(bound);
    ASSERT_TRUE(connected);
    ASSERT_FALSE(connected->isSuccess());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the text after the port is left open.
    EXPECT_EQ(description(connected->error()).rfind("Could not connect to 127.0.0.1:" + std::to_string(port), 0), 0u);
}

TEST(TCPChannel, AServerAnsweringTheTLSHandshakeWithGarbageClosesTheConnection) {
    struct Case {
        const char* name;
        Bytes answer;
        std::string error;
    };
    const Case cases[] = {
        {"garbage", test::packet(0x12, 0x01, Bytes(100, 0x16)), "The TLS handshake failed"},
        {"nothing, then close", {}, "The server closed the connection during the TLS handshake."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script refers to the case by reference, which holds because the peer is destroyed,
        // and its thread joined, at the end of the same iteration.
        LoopbackPeer peer([&c](int fd) {
            // Waits for the client's opening bytes, so that the answer, or the close, comes after
            // the client has begun.
            readSome(fd);
            // With no answer to send, the script returns and the peer closes the connection, which
            // is the second case.
            if (!c.answer.empty()) {
                ::send(fd, c.answer.data(), c.answer.size(), 0);
                // Hold the connection: the client must end it, not the peer.
                readSome(fd);
            }
        });
        EventLoopThread thread;
        auto recorder = std::make_shared<Recorder>(thread.loop());
        auto context = std::get<std::shared_ptr<const TLSClientContext>>(TLSClientContext::verifying());
        // Both factories return a variant; if one holds an error instead, std::get throws and the
        // test fails here.
        auto tls = std::get<std::shared_ptr<TLSClientHandler>>(
            TLSClientHandler::make(context, "localhost", TLSClientHandler::MaximumVersion::tls1_2));
        auto connected = TCPChannel::connect(thread.loop(), "127.0.0.1", peer.port(), [&](ChannelPipeline& pipeline) {
                             // Added from the socket end inwards: arriving bytes meet the prelogin
                             // handler first, then TLS, then the recorder.
                             pipeline.addLast(std::make_shared<TDSPreloginTLSHandler>());
                             pipeline.addLast(tls);
                             pipeline.addLast(recorder);
                         }).wait(bound);
        // The connect succeeds as soon as TCP is up; the failed handshake shows only later,
        // through the recorder.
        ASSERT_TRUE(connected && connected->isSuccess());
        auto inactive = recorder->inactive.future().wait(bound);
        ASSERT_TRUE(inactive) << "the channel must close, not wait for ever";
        // Compares only the start, because the failure text may go on with details from the TLS
        // library.
        EXPECT_EQ(inactive->value().rfind(c.error, 0), 0u) << inactive->value();
    }
}

} // namespace
} // namespace zezuzu
