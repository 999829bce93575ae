// Streams one generated result from the scripted TDS peer through the engine's row stream in a fresh
// process and reports the rows, the time, ns per row and the process's peak memory; or, with "raw",
// logs in with bare sockets and only reads the reply's bytes, to show what the peer alone delivers.
//   TDSStreamBench engine PORT SQL
//   TDSStreamBench raw PORT SQL        (the reply must end with the peer closing the connection)
#include "TDSTestConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ZEZUZU/Channel/TDSRowSequence.h"
#include "ZEZUZU/Channel/TDSRowStream.h"
#include "ZEZUZU/Protocol/TDSFrontendMessageEncoder.h"

namespace {

using namespace zezuzu;

constexpr auto deadline = std::chrono::seconds(600);
const char* const user = "velm";
const char* const password = "Peer-Pass-1";

// Logs in, sends the batch and consumes the rows one at a time. No row is kept, so peak memory
// reflects the streaming and not a collected result.
std::int64_t streamThroughEngine(int port, const std::string& sql) {
    // Declared first and so destroyed last, after the connection and the promise that were given
    // its loop.
    EventLoopThread thread;
    test::TDSTestConfiguration configuration;
    configuration.port = static_cast<std::uint16_t>(port);
    configuration.user = user;
    configuration.password = password;
    // The raw mode asks for the same packet size, which keeps the two modes' figures comparable.
    configuration.packetSize = 32767;
    auto connection = test::connectTDSTestConnection(thread.loop(), configuration);
    auto started = connection.startup.wait(deadline);
    // An empty result means the deadline passed, and a present one may still hold a failure, so
    // both are tested before going on.
    if (!started || !started->isSuccess())
        throw std::runtime_error("the login failed");
    auto channel = connection.channel.wait(deadline)->value();
    TDSTask::RowStreamPromise promise(thread.loop());
    channel->writeAndFlush(TDSTask(TDSTask::SQLBatchRows{sql, promise, std::nullopt}));
    auto stream = promise.future().wait(deadline);
    if (!stream || !stream->isSuccess())
        throw std::runtime_error("the request failed");
    auto rows = stream->value()->asyncSequence().makeAsyncIterator();
    std::int64_t count = 0;
    // 64 bits wide because the total outgrows the 32-bit column quickly: 100,000 rows already add
    // up to 5,000,050,000.
    std::int64_t sum = 0;
    while (auto row = rows.next()) {
        sum += row->decode<std::int32_t>(0);
        ++count;
    }
    // The query must return the integers 1 to n in its first column. Four rows give 1 + 2 + 3 + 4
    // = 10 = 4 * 5 / 2, so a lost or repeated row breaks the equality. An empty result passes as 0
    // == 0.
    if (sum != count * (count + 1) / 2)
        throw std::runtime_error("the rows are not the generated ones");
    channel->close().wait(deadline);
    return count;
}

void sendAll(int socket, const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may accept only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return, where SIGPIPE would end the process before anything was
        // reported.
        const auto written = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written <= 0)
            throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(written);
    }
}

// Reads packets up to the one that ends a message.
void readMessage(int socket) {
    for (;;) {
        std::uint8_t header[8];
        std::size_t have = 0;
        // TCP keeps no packet boundaries, so even these eight bytes can arrive in pieces.
        while (have < sizeof header) {
            const auto got = ::recv(socket, header + have, sizeof header - have, 0);
            if (got <= 0)
                throw std::runtime_error("the peer closed during the login");
            have += static_cast<std::size_t>(got);
        }
        // The length is big-endian and counts the header too: bytes 0x10 0x00 mean 4096, leaving
        // 4088 to read.
        std::size_t left = ((std::size_t{header[2]} << 8) | header[3]) - sizeof header;
        std::uint8_t body[65536];
        while (left > 0) {
            // Asking for no more than what is left keeps the next packet's header in the socket.
            // The contents are dropped, so each read overwrites the last.
            const auto got = ::recv(socket, body, left, 0);
            if (got <= 0)
                throw std::runtime_error("the peer closed during the login");
            left -= static_cast<std::size_t>(got);
        }
        // The low status bit marks the last packet of a message; without it another header
        // follows.
        if (header[1] & 0x01)
            return;
    }
}

// Each login message must be answered in full before the next is sent: prelogin, then LOGIN7, then
// the batch. The login replies are consumed by readMessage and stay out of the returned count.
std::int64_t readRawReply(int port, const std::string& sql) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
    TDSFrontendMessageEncoder encoder(
        32767, 1, [](std::span<std::uint8_t> bytes) { std::memset(bytes.data(), 7, bytes.size()); });
    // These sockets carry no TLS, so the client declares encryption unsupported.
    encoder.prelogin(PreloginEncryption::encryptNotSup);
    sendAll(socket, encoder.takeMessage());
    readMessage(socket);
    test::TDSTestConfiguration configuration;
    configuration.user = user;
    configuration.password = password;
    configuration.packetSize = 32767;
    // A truthy return is the failure case here.
    if (encoder.login7(configuration.channelHandlerConfiguration().login))
        throw std::runtime_error("LOGIN7 could not be built");
    sendAll(socket, encoder.takeMessage());
    readMessage(socket);
    encoder.sqlBatch(sql);
    sendAll(socket, encoder.takeMessage());
    std::int64_t bytes = 0;
    std::uint8_t buffer[65536];
    for (;;) {
        const auto got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        // Nothing is parsed, so packet headers count as well as row data.
        bytes += got;
    }
    ::close(socket);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "engine") != 0 && std::strcmp(argv[1], "raw") != 0)) {
        std::fprintf(stderr, "usage: %s engine|raw PORT SQL\n", argv[0]);
        return 2;
    }
    try {
        const bool raw = std::strcmp(argv[1], "raw") == 0;
        // The clock starts before connecting, so the login is part of the time and of ns per row.
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t amount =
            raw ? readRawReply(std::stoi(argv[2]), argv[3]) : streamThroughEngine(std::stoi(argv[2]), argv[3]);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        if (raw) {
            std::printf("bytes %lld  %.3f s  peak RSS %.1f MiB\n", static_cast<long long>(amount), seconds,
                        static_cast<double>(usage.ru_maxrss) / 1024.0);
        } else {
            // 1,000,000 rows in 0.5 s print as 500 ns/row; zero rows print 0 instead of dividing
            // by zero.
            std::printf("rows %lld  %.3f s  %.0f ns/row  peak RSS %.1f MiB\n", static_cast<long long>(amount), seconds,
                        amount ? seconds * 1e9 / static_cast<double>(amount) : 0.0,
                        static_cast<double>(usage.ru_maxrss) / 1024.0);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
