// The scripted TDS server's scenarios over a real socket, driven by the library's own message encoder
// and read back as raw packets: logins chosen by name, retries, routing between two peers, SSPI and
// federated challenges, generated rows with back-pressure, attention, silent stages and the request
// status the client sent.
#include "TDSPeerLoginScenarios.h"
#include "TDSPeerProcess.h"

#include "ZEZUZU/Protocol/TDSFrontendMessageEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zezuzu::test {
namespace {

using namespace std::chrono_literals;

// Only the exact text "true" counts; an unset variable or "1" means a local run.
bool isCI() {
    const char* value = std::getenv("CI");
    return value && std::string(value) == "true";
}

// Must stand directly in a test body: FAIL and GTEST_SKIP work by returning from the function they
// are in, which a helper function could not do for its caller. On CI a missing interpreter fails
// the test, so the suite cannot quietly skip itself there.
#define REQUIRE_PYTHON()                                                                                               \
    do {                                                                                                               \
        if (findProgram("python3").empty()) {                                                                          \
            if (isCI())                                                                                                \
                FAIL() << "python3 is not installed (it runs the scripted TDS peer)";                                  \
            GTEST_SKIP() << "python3 is not installed (it runs the scripted TDS peer)";                                \
        }                                                                                                              \
    } while (0)

// Little-endian UTF-16 with a zero high byte, which is right for ASCII only: "A1" gives 41 00 31
// 00.
Bytes utf16(std::string_view ascii) {
    Bytes out;
    for (char c : ascii)
        out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
    return out;
}

// Reads two digits per byte, so "4e54" gives 4E 54; a single digit left at the end is ignored.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Looks for the bytes at any position, without regard to token borders, so needles should be long
// enough not to turn up by chance.
bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Least significant byte first: 01 02 00 00 is 513. The caller must make sure that four bytes
// exist at this position. The top byte is widened to unsigned before the shift, so it cannot run
// into the sign bit of an int.
std::uint32_t little32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// A token of a reply that holds no rows: its type and its body.
struct Token {
    // The body starts after the type byte and after the token's length field if it has one, so an
    // index into body is not an offset in the packet.
    std::uint8_t type;
    Bytes body;
};

// Splits a reply without result sets into its tokens; a token the walker does not know ends it.
std::vector<Token> tokensOf(const Bytes& payload) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < payload.size()) {
        const std::uint8_t type = payload[at++];
        std::size_t length = 0;
        // The three DONE tokens have no length field; their body is a fixed 12 bytes: two of
        // status, two of command and eight of row count.
        if (type == 0xFD || type == 0xFE || type == 0xFF)
            length = 12;
        else if (type == 0xEE)
            length = little32(payload, at), at += 4;
        else if (type == 0xAE) {
            // FEATUREEXTACK gives no total length. It is a run of features, each with an id byte,
            // a four-byte length and its data, closed by 0xFF. For 02 00 00 00 00 FF the walk
            // jumps from the id by 5 to the terminator, and the length is 6 with the terminator
            // included.
            std::size_t end = at;
            while (payload.at(end) != 0xFF)
                end += 5 + little32(payload, end + 1);
            length = end + 1 - at;
        } else if (type == 0xAA || type == 0xAB || type == 0xE3 || type == 0xAD || type == 0xED)
            length = payload.at(at) | (payload.at(at + 1) << 8), at += 2;
        else
            throw std::runtime_error("unknown token " + std::to_string(type));
        // A length that points past the end is reported here, before the copy below would read
        // outside the payload.
        if (at + length > payload.size())
            throw std::runtime_error("token cut short");
        tokens.push_back({type, Bytes(payload.begin() + at, payload.begin() + at + length)});
        at += length;
    }
    return tokens;
}

std::vector<std::uint8_t> typesOf(const std::vector<Token>& tokens) {
    std::vector<std::uint8_t> types;
    for (const auto& token : tokens)
        types.push_back(token.type);
    return types;
}

// The number of the first ERROR token, or 0.
std::int32_t errorNumber(const std::vector<Token>& tokens) {
    // The error number is the first field of the body. Since 0 means that no ERROR token was
    // found, tests can compare accepted and refused logins with one expression.
    for (const auto& token : tokens)
        if (token.type == 0xAA)
            return static_cast<std::int32_t>(little32(token.body, 0));
    return 0;
}

// The status of a DONE token at the very end of a message.
std::uint16_t finalDoneStatus(const Bytes& payload) {
    // A DONE takes 13 bytes with its type, so the type is looked for 13 bytes before the end and
    // the status starts right after it. Without one the result is 0xFFFF, which has every bit set,
    // so tests that expect the error bit to be clear fail as well.
    if (payload.size() < 13 || payload[payload.size() - 13] != 0xFD)
        return 0xFFFF;
    return payload[payload.size() - 12] | (payload[payload.size() - 11] << 8);
}

// One logical message: the payloads of its packets joined without their headers, and the type of
// the last packet.
struct Message {
    std::uint8_t type = 0;
    Bytes payload;
    bool closed = false; // the peer closed the connection instead
};

// A blocking client that lets the library's encoder build what it sends, but takes only the packet
// framing off what it receives, so tests see the reply's raw tokens. A connection goes through
// prelogin, then login, then batches. It owns its socket and closes it on destruction, which is
// why it cannot be copied.
class RawClient {
public:
    explicit RawClient(int port, std::optional<int> receiveBuffer = std::nullopt) : encoder_(4096, 4242, nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connecting, because the receive window is negotiated while the connection is
        // made. A small buffer lets a test block the peer's sends early.
        if (receiveBuffer)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receiveBuffer, sizeof(int));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("cannot connect to the TDS peer");
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    TDSFrontendMessageEncoder& encoder() { return encoder_; }

    // Encoding and sending are separate steps: what a test encodes through encoder() reaches the
    // peer only with this call.
    void sendTaken() {
        const Bytes message = encoder_.takeMessage();
        sendBytes(message);
    }

    void sendBytes(const Bytes& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing
            // to a closed connection into an error instead of a SIGPIPE that would end the test
            // process.
            const ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(count);
        }
    }

    // Whether anything (bytes or the end) arrives within `timeout`.
    bool readable(std::chrono::milliseconds timeout) {
        // Bytes read along with an earlier message are already here, where poll cannot see them.
        if (!buffered_.empty())
            return true;
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    }

    // The next whole message; every wait is bounded, so a silent peer fails the test, never hangs it.
    Message readMessage(std::chrono::milliseconds timeout = 20s) {
        Message message;
        for (;;) {
            // The length can be read only from a full 8-byte header. If the connection ends before
            // that, the message comes back as closed, with whatever payload earlier packets
            // brought.
            if (!fill(8, timeout)) {
                message.closed = true;
                return message;
            }
            // The packet length is big-endian, unlike the token fields, and includes the header:
            // 00 15 is 21 bytes, leaving 13 of payload, the size of a lone DONE. Less than 8
            // cannot be a packet.
            const std::size_t length = (buffered_[2] << 8) | buffered_[3];
            if (length < 8 || !fill(length, timeout))
                throw std::runtime_error("a packet was cut short");
            message.type = buffered_[0];
            // The lowest status bit marks the last packet of a message; without it the loop
            // appends the next packet.
            const bool last = buffered_[1] & 0x01;
            message.payload.insert(message.payload.end(), buffered_.begin() + 8, buffered_.begin() + length);
            // Removes this packet only, as one receive may have brought the start of the next.
            buffered_.erase(buffered_.begin(), buffered_.begin() + length);
            if (last)
                return message;
        }
    }

    Message prelogin() {
        encoder_.prelogin(PreloginEncryption::encryptNotSup);
        sendTaken();
        return readMessage();
    }

    // A configuration that the encoder refuses is thrown before anything is sent. The reply need
    // not be the end of the login: with SSPI or federated authentication it is the server's next
    // question.
    Message login(TDSLoginConfiguration configuration) {
        if (auto error = encoder_.login7(configuration))
            throw std::runtime_error(error->description);
        sendTaken();
        return readMessage();
    }

    // The messages up to the attention acknowledgement, a message ending in DONE(ATTN), as one payload.
    Message readUntilAttentionAcknowledged(std::chrono::milliseconds timeout = 20s) {
        // The cut reply and the acknowledgement may come in one message or in several, so messages
        // are collected until one ends in a DONE with just the attention bit, 0x0020. A closed
        // connection stops the loop too; callers notice because the payload then lacks that
        // ending.
        Message all;
        for (;;) {
            Message next = readMessage(timeout);
            all.payload.insert(all.payload.end(), next.payload.begin(), next.payload.end());
            all.type = next.type;
            if (next.closed || finalDoneStatus(next.payload) == 0x0020)
                return all;
        }
    }

    // Waits for the complete reply, so it does not suit batches that stall on purpose, such as
    // "SELECT slow" with its 60-second pause. Tests for those encode and send by themselves.
    Message batch(std::string_view sql) {
        encoder_.sqlBatch(sql);
        sendTaken();
        return readMessage();
    }

private:
    bool fill(std::size_t count, std::chrono::milliseconds timeout) {
        // Returns true once at least this many bytes are buffered, perhaps more, and false when
        // the connection ends first. Silence throws. The timeout applies to each wait and not to
        // the whole call.
        while (buffered_.size() < count) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
                throw std::runtime_error("the peer sent nothing in time");
            std::uint8_t chunk[65536];
            const ssize_t got = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (got <= 0)
                return false;
            buffered_.insert(buffered_.end(), chunk, chunk + got);
        }
        return true;
    }

    int fd_ = -1;
    Bytes buffered_;
    TDSFrontendMessageEncoder encoder_;
};

TDSLoginConfiguration loginAs(std::string user, std::string password) {
    TDSLoginConfiguration configuration;
    configuration.host = "127.0.0.1";
    configuration.username = std::move(user);
    configuration.password = std::move(password);
    configuration.database = "shop";
    configuration.applicationName = "peer-test";
    configuration.clientHostName = "tester";
    return configuration;
}

// Connects, says PRELOGIN, and returns the login reply.
Message logIn(RawClient& client, const TDSLoginConfiguration& configuration) {
    // The server answers PRELOGIN in a packet of the tabular result type, 0x04; anything else,
    // including a closed connection, stops here before a login is sent.
    const Message prelogin = client.prelogin();
    if (prelogin.type != 0x04)
        throw std::runtime_error("no PRELOGIN answer");
    return client.login(configuration);
}

// Printed with failed expectations, so the log shows what the peer saw.
std::string recordsText(const TDSPeerProcess& peer) {
    std::string out;
    for (const auto& line : peer.records())
        out += line + "\n";
    return out;
}

// The shared users object is spliced in as a JSON value, so the text after it only has to close
// the outer object.
const std::string retryScript =
    std::string(R"({"login": {"user": "velm", "password": "Peer-Pass-1"}, "users": )") + busyAndPoolUsers + "}";

TEST(TDSPeerScenario, LoginRepliesFollowTheLoginNameAndTheAttempt) {
    REQUIRE_PYTHON();
    TDSPeerProcess peer(retryScript, "not-sup");
    struct Case {
        const char* user;
        const char* password;
        std::int32_t error; // 0: logged in
    };
    // The order of the rows matters, because one peer serves them all and counts attempts by name.
    // The four "busy" rows are attempts 1 to 4 against three scripted replies, so the fourth gets
    // the third reply again.
    const Case cases[] = {
        {"velm", "Peer-Pass-1", 0},
        {"velm", "wrong", 18456},
        // Each attempt of one login name gets the next reply; the last one repeats.
        {"busy", "any", 40613},
        {"busy", "any", 40613},
        {"busy", "any", 0},
        {"busy", "any", 0},
        // A user of its own checks its own password, not the top level's.
        {"pool", "Pool-Pass-2", 0},
        {"pool", "Peer-Pass-1", 18456},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        // A new connection for each attempt, so the peer's count of attempts must outlive a single
        // connection.
        RawClient client(peer.port());
        const Message reply = logIn(client, loginAs(c.user, c.password));
        const auto tokens = tokensOf(reply.payload);
        EXPECT_EQ(errorNumber(tokens), c.error);
        const auto types = typesOf(tokens);
        EXPECT_EQ(std::count(types.begin(), types.end(), 0xAD), c.error ? 0 : 1) << "LOGINACK";
        ASSERT_FALSE(tokens.empty());
        EXPECT_EQ(tokens.back().type, 0xFD);
        EXPECT_EQ(tokens.back().body[0] & 0x02, c.error ? 0x02 : 0x00) << "DONE's error bit";
        // A refused login ends the connection; an accepted one serves batches.
        if (c.error)
            EXPECT_TRUE(client.readMessage().closed);
        else
            EXPECT_EQ(finalDoneStatus(client.batch("SELECT 1").payload) & 0x02, 0);
    }
    // The per-user script answers that user's batches.
    RawClient client(peer.port());
    logIn(client, loginAs("pool", "Pool-Pass-2"));
    // Status 0x0010 says that the row count is valid, which comes from the "pool" user's own reply
    // with a count of 7.
    EXPECT_EQ(finalDoneStatus(client.batch("SELECT 1").payload), 0x0010);
    EXPECT_TRUE(peer.waitForRecord("\"user\": \"busy\", ", 1s)) << recordsText(peer);
    EXPECT_TRUE(peer.waitForRecord("\"connection\": 3, ", 1s)) << recordsText(peer);
}

TEST(TDSPeerScenario, RoutingSendsTheClientToASecondPeer) {
    REQUIRE_PYTHON();
    // Started first, since the router's script has to name its port.
    TDSPeerProcess target(R"({"login": {"user": "velm", "password": "Peer-Pass-1"}})", "not-sup");
    TDSPeerProcess router(R"({"loginReply": [{"loginAck": {}}, {"routing": {"host": "127.0.0.1", "port": )" +
                              std::to_string(target.port()) + R"(}}, {"done": {}}]})",
                          "not-sup");
    RawClient first(router.port());
    const auto tokens = tokensOf(logIn(first, loginAs("velm", "Peer-Pass-1")).payload);
    std::optional<Bytes> routing;
    // 0xE3 is ENVCHANGE, whose first body byte is the kind of change; 20 is routing.
    for (const auto& token : tokens)
        if (token.type == 0xE3 && token.body[0] == 20)
            routing = token.body;
    ASSERT_TRUE(routing);
    // Type 20, the value's length, protocol TCP, the port, the host as US_VARCHAR; no old value.
    Bytes expected = {
        20, 0, 0, 0, static_cast<std::uint8_t>(target.port()), static_cast<std::uint8_t>(target.port() >> 8), 9, 0};
    const Bytes host = utf16("127.0.0.1");
    expected.insert(expected.end(), host.begin(), host.end());
    expected.insert(expected.end(), {0, 0});
    // The length covers only the new value, so the type byte, the length field itself and the
    // empty old value, 5 bytes in all, are taken off. With a 9-character host that is 28 - 5 = 23:
    // protocol 1, port 2, host length 2 and host 18. It fits one byte, so the high byte stays 0.
    expected[1] = static_cast<std::uint8_t>(expected.size() - 5);
    EXPECT_EQ(*routing, expected);
    EXPECT_EQ(typesOf(tokens).back(), 0xFD);

    // The raw client does not follow routing by itself; the test plays that part by connecting to
    // the target.
    RawClient second(target.port());
    EXPECT_EQ(errorNumber(tokensOf(logIn(second, loginAs("velm", "Peer-Pass-1")).payload)), 0);
    second.batch("SELECT 'routed'");
    EXPECT_TRUE(target.waitForRecord("\"sql\": \"SELECT 'routed'\"", 2s)) << recordsText(target);
}

TEST(TDSPeerScenario, SSPIChallengeChecksTheClientsAnswer) {
    REQUIRE_PYTHON();
    TDSPeerProcess peer(R"({"sspi": {"login": "4e544c4d5353500001",
                                      "rounds": [{"challenge": "4e544c4d5353500002", "expect": "4e544c4d5353500003"}]}})",
                        "not-sup");
    struct Case {
        const char* answer;
        bool accepted;
    };
    // Both answers go to the same peer on separate connections, and each must start again at round
    // 1, as the record checked below says.
    for (const auto& c : {Case{"4e544c4d5353500003", true}, Case{"4e544c4d53535000ff", false}}) {
        SCOPED_TRACE(c.answer);
        RawClient client(peer.port());
        auto configuration = loginAs("", "");
        configuration.authentication = TDSLoginConfiguration::SSPI{fromHex("4e544c4d5353500001")};
        const auto challenge = tokensOf(logIn(client, configuration).payload);
        // The challenge stands alone, without a DONE, because the login is still open.
        ASSERT_EQ(challenge.size(), 1u);
        EXPECT_EQ(challenge[0].type, 0xED);
        EXPECT_EQ(challenge[0].body, fromHex("4e544c4d5353500002"));

        // The answer goes out as a message of its own on the same connection, and its reply
        // finishes the login.
        client.encoder().sspi(fromHex(c.answer));
        client.sendTaken();
        const auto reply = tokensOf(client.readMessage().payload);
        EXPECT_EQ(errorNumber(reply), c.accepted ? 0 : 18456);
        const auto types = typesOf(reply);
        EXPECT_EQ(std::count(types.begin(), types.end(), 0xAD), c.accepted ? 1 : 0);
        // The fragment spans several fields, so it relies on the order in which the peer writes
        // them.
        EXPECT_TRUE(peer.waitForRecord(std::string("\"event\": \"sspi\", \"round\": 1, \"payload\": \"") + c.answer +
                                           "\", \"accepted\": " + (c.accepted ? "true" : "false"),
                                       2s))
            << recordsText(peer);
    }
}

// The peer's PRELOGIN options as {token: data}.
std::vector<std::pair<std::uint8_t, Bytes>> preloginOptions(const Bytes& payload) {
    std::vector<std::pair<std::uint8_t, Bytes>> options;
    // The option table has five bytes per entry: the token, then a big-endian offset and length,
    // with 0xFF closing the table. Offsets count from the start of the payload, so with a single
    // option the table takes 6 bytes and the data can start at 6.
    for (std::size_t at = 0; payload.at(at) != 0xFF; at += 5) {
        const std::size_t offset = (payload[at + 1] << 8) | payload[at + 2];
        const std::size_t length = (payload[at + 3] << 8) | payload[at + 4];
        options.push_back({payload[at], Bytes(payload.begin() + offset, payload.begin() + offset + length)});
    }
    return options;
}

TEST(TDSPeerScenario, FederatedLoginSendsItsInfoAndChecksTokenAndNonce) {
    REQUIRE_PYTHON();
    // 64 hex digits stand for a 32-byte nonce.
    const std::string nonceHex(64, 'a');
    const std::string script = R"({"fedAuth": {"token": "eyJ0.peer.token", "nonce": ")" + nonceHex +
                               R"(", "stsUrl": "https://login.example/tenant", "spn": "https://db.example/"}})";
    TDSPeerProcess peer(script, "not-sup");
    struct Case {
        const char* token;
        bool echoNonce;
        bool accepted;
    };
    // Token and nonce must both be right: the second row has a wrong token, and the third has the
    // right token but leaves the nonce out.
    const Case cases[] = {
        {"eyJ0.peer.token", true, true}, {"eyJ0.other", true, false}, {"eyJ0.peer.token", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.token) + (c.echoNonce ? " with the nonce" : " without the nonce"));
        RawClient client(peer.port());
        const auto options = preloginOptions(client.prelogin().payload);
        // FEDAUTHREQUIRED with the value 1, then the nonce. Only the last two options are
        // compared, so those ahead of them may change freely.
        const std::vector<std::pair<std::uint8_t, Bytes>> expectedTail = {{0x06, {0x01}}, {0x07, fromHex(nonceHex)}};
        ASSERT_GE(options.size(), 2u);
        EXPECT_EQ(std::vector(options.end() - 2, options.end()), expectedTail);

        auto configuration = loginAs("", "");
        configuration.authentication = TDSLoginConfiguration::FederatedAuthentication{};
        // Has to be set before login() encodes the message; the peer's record checked after the
        // loop reports it as "echo".
        client.encoder().federatedAuthenticationEchoRequired = true;
        const auto info = tokensOf(client.login(configuration).payload);
        ASSERT_EQ(info.size(), 1u);
        ASSERT_EQ(info[0].type, 0xEE);
        // Two options, STS URL then SPN, each with its id, length and offset from the count.
        const Bytes& body = info[0].body;
        EXPECT_EQ(little32(body, 0), 2u);
        const Bytes sts = utf16("https://login.example/tenant"), spn = utf16("https://db.example/");
        // After the four-byte count each option has a 9-byte entry: id, length, offset. The first
        // lies at 4 with its length at 5 and offset at 9, the second at 13 with 14 and 18. Offsets
        // are taken from the start of the body.
        EXPECT_EQ(body[4], 0x01);
        EXPECT_EQ(Bytes(body.begin() + little32(body, 9), body.begin() + little32(body, 9) + little32(body, 5)), sts);
        EXPECT_EQ(body[13], 0x02);
        EXPECT_EQ(Bytes(body.begin() + little32(body, 18), body.begin() + little32(body, 18) + little32(body, 14)),
                  spn);

        const Bytes nonce = fromHex(nonceHex);
        // An encoder error would come back as a value, so no value means that the token message is
        // ready. The token travels as UTF-16.
        ASSERT_FALSE(client.encoder().federatedAuthenticationToken(
            utf16(c.token), c.echoNonce ? std::optional<std::span<const std::uint8_t>>(nonce) : std::nullopt));
        client.sendTaken();
        const auto reply = tokensOf(client.readMessage().payload);
        EXPECT_EQ(errorNumber(reply), c.accepted ? 0 : 18456);
        auto types = typesOf(reply);
        const auto ack = std::find(types.begin(), types.end(), 0xAD);
        // FEATUREEXTACK for FEDAUTH right after LOGINACK.
        if (c.accepted) {
            // Checked first, because the lines below step past this position.
            ASSERT_NE(ack, types.end());
            ASSERT_EQ(*(ack + 1), 0xAE);
            // types and reply run in parallel, so the position in one is the index in the other.
            // The body is the feature id 2 with an empty value, then the terminator.
            EXPECT_EQ(reply[static_cast<std::size_t>(ack + 1 - types.begin())].body, Bytes({0x02, 0, 0, 0, 0, 0xFF}));
        } else {
            EXPECT_EQ(ack, types.end());
        }
    }
    EXPECT_TRUE(peer.waitForRecord("\"event\": \"fedAuthInfo\", \"workflow\": 1, \"echo\": true", 2s))
        << recordsText(peer);
    EXPECT_TRUE(
        peer.waitForRecord("\"token\": \"eyJ0.peer.token\", \"nonce\": \"" + nonceHex + "\", \"accepted\": true", 2s))
        << recordsText(peer);
}

// Row i of the generated result: int i, bigint i * 2^32, nvarchar "row i", decimal(18,2) i / 100 and
// datetime2(7) 2000-01-01 plus i seconds.
Bytes generatedRow(std::uint32_t i) {
    // 0xD1 starts a ROW, and each value follows its own length. The int has 4 bytes; the bigint
    // has 8, of which the lower four are zero, so the row number in the upper four makes it i *
    // 2^32. Row 1 begins D1 04 01 00 00 00 08 00 00 00 00 01 00 00 00.
    Bytes row = {0xD1, 4};
    for (int shift = 0; shift < 32; shift += 8)
        row.push_back(static_cast<std::uint8_t>(i >> shift));
    row.insert(row.end(), {8, 0, 0, 0, 0});
    for (int shift = 0; shift < 32; shift += 8)
        row.push_back(static_cast<std::uint8_t>(i >> shift));
    const Bytes text = utf16("row " + std::to_string(i));
    // The nvarchar length is two bytes wide and counts bytes, not characters: "row 200000" is 10
    // characters and 20 bytes. Such texts stay far below 256, so the high byte is 0.
    row.insert(row.end(), {static_cast<std::uint8_t>(text.size()), 0});
    row.insert(row.end(), text.begin(), text.end());
    // The decimal takes 9 bytes: a sign byte, where 1 is positive, and an 8-byte whole number of
    // hundredths. The scale comes from the column, so 7 means 0.07.
    row.insert(row.end(), {9, 1});
    for (int shift = 0; shift < 64; shift += 8)
        row.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(i) >> shift));
    // Scale 7 counts the time in units of 100 nanoseconds. The last second of a day gives
    // 863,990,000,000, which is below 2^40, so five bytes hold it; three more hold the day, which
    // makes the length 8. Row 86401 is day 730120 with 10,000,000 ticks, one second past midnight.
    const std::uint64_t ticks = static_cast<std::uint64_t>(i % 86400) * 10'000'000;
    const std::uint32_t days = 730119 + i / 86400; // 2000-01-01 counted from 0001-01-01
    row.push_back(8);
    for (int shift = 0; shift < 40; shift += 8)
        row.push_back(static_cast<std::uint8_t>(ticks >> shift));
    for (int shift = 0; shift < 24; shift += 8)
        row.push_back(static_cast<std::uint8_t>(days >> shift));
    return row;
}

// "SELECT many" has the columns that generatedRow builds, in the same order, so the two must
// change together. "SELECT lots" is too large to be sent while nobody reads. "SELECT slow" pauses
// for 60 seconds between two result sets, longer than the waits in these tests.
const char* streamScript = R"({
  "batches": [
    {"sql": "SELECT many", "reply": [
      {"result": {"columns": [{"name": "i", "type": "int"}, {"name": "b", "type": "bigint"},
                              {"name": "t", "type": "nvarchar", "length": 30},
                              {"name": "d", "type": "decimal", "precision": 18, "scale": 2},
                              {"name": "w", "type": "datetime2", "scale": 7}], "generate": 200000}},
      {"done": {"count": 200000}}]},
    {"sql": "SELECT lots", "reply": [
      {"result": {"columns": [{"name": "i", "type": "int"}, {"name": "t", "type": "nvarchar", "length": 30}],
                  "generate": 5000000}},
      {"done": {"count": 5000000}}]},
    {"sql": "SELECT slow", "reply": [
      {"result": {"columns": [{"name": "i", "type": "int"}], "rows": [[1]]}}, {"sleep": 60000},
      {"result": {"columns": [{"name": "i", "type": "int"}], "rows": [[2]]}}, {"done": {"count": 2}}]}
  ]
})";

TEST(TDSPeerScenario, GeneratedRowsAreMadeFromTheirNumber) {
    REQUIRE_PYTHON();
    TDSPeerProcess peer(streamScript, "not-sup");
    RawClient client(peer.port());
    logIn(client, loginAs("velm", "x"));
    const Message reply = client.batch("SELECT many");
    // Chosen around the changes: the text grows at 10 and 100000, the date moves on at 86400, and
    // 200000 is the last row.
    for (std::uint32_t i : {1u, 2u, 9u, 10u, 4096u, 4097u, 86400u, 86401u, 99999u, 100000u, 200000u})
        EXPECT_TRUE(contains(reply.payload, generatedRow(i))) << "row " << i;
    // One row past the end must be missing, so the peer stops exactly at the scripted count.
    EXPECT_FALSE(contains(reply.payload, generatedRow(200001)));
    // Nothing but COLMETADATA, the rows and the DONE with its count.
    const Bytes done = {0xFD, 0x10, 0x00, 0xC1, 0x00, 0x40, 0x0D, 0x03, 0, 0, 0, 0, 0};
    // The DONE has status 0x0010 for a valid count, command 0x00C1 for SELECT, and the count 40 0D
    // 03, which is 0x030D40 or 200000.
    EXPECT_TRUE(std::equal(done.begin(), done.end(), reply.payload.end() - 13));
    EXPECT_EQ(reply.payload[0], 0x81);
}

TEST(TDSPeerScenario, ABlockedStreamIsCancelledByAttentionAndTheConnectionGoesOn) {
    REQUIRE_PYTHON();
    TDSPeerProcess peer(streamScript, "not-sup");
    // The small receive buffer makes the peer's sends block sooner.
    RawClient client(peer.port(), 8192);
    logIn(client, loginAs("velm", "x"));
    // More rows than any socket buffers hold.
    client.encoder().sqlBatch("SELECT lots");
    client.sendTaken();
    // The client reads nothing: the peer's sends fill the window and block.
    ASSERT_TRUE(peer.waitForRecord("\"event\": \"writeBlocked\"", 10s)) << recordsText(peer);
    // The peer cannot write at this moment, so it must notice the attention while it is blocked.
    // Only after that does the client start to read and free the window.
    client.encoder().attention();
    client.sendTaken();
    const Message reply = client.readUntilAttentionAcknowledged();
    EXPECT_EQ(finalDoneStatus(reply.payload), 0x0020) << "DONE(ATTN) ends the cut reply";
    // The last row is absent, so the reply was really cut and did not just run to its end.
    EXPECT_FALSE(contains(reply.payload, utf16("row 5000000")));
    EXPECT_TRUE(peer.waitForRecord("\"event\": \"attention\", \"whileReplying\": true", 2s)) << recordsText(peer);
    EXPECT_EQ(finalDoneStatus(client.batch("SELECT 1").payload), 0x0000);
}

TEST(TDSPeerScenario, AttentionIsAnsweredDuringAPauseAndWhenIdle) {
    REQUIRE_PYTHON();
    TDSPeerProcess peer(streamScript, "not-sup");
    RawClient client(peer.port());
    logIn(client, loginAs("velm", "x"));
    // Both cases use one connection, the pause first, so the idle round also shows that an earlier
    // acknowledged attention left nothing behind.
    for (const bool duringPause : {true, false}) {
        SCOPED_TRACE(duringPause ? "during a pause" : "idle");
        if (duringPause) {
            client.encoder().sqlBatch("SELECT slow");
            client.sendTaken();
            // What came before the pause is sent before it.
            ASSERT_TRUE(client.readable(10s));
        }
        client.encoder().attention();
        client.sendTaken();
        const Message reply = client.readUntilAttentionAcknowledged(10s);
        EXPECT_EQ(finalDoneStatus(reply.payload), 0x0020);
        // The bytes are a ROW with the int 1, sent before the pause, so they belong to the first
        // round only. The row with 2 comes after the pause and must not arrive in either.
        EXPECT_EQ(contains(reply.payload, {0xD1, 4, 1, 0, 0, 0}), duringPause);
        EXPECT_FALSE(contains(reply.payload, {0xD1, 4, 2, 0, 0, 0}));
        EXPECT_TRUE(peer.waitForRecord(
            std::string("\"event\": \"attention\", \"whileReplying\": ") + (duringPause ? "true" : "false"), 2s))
            << recordsText(peer);
    }
    EXPECT_EQ(finalDoneStatus(client.batch("SELECT 1").payload), 0x0000);
}

TEST(TDSPeerScenario, ASilentStageNeverAnswers) {
    REQUIRE_PYTHON();
    // Each stage goes through those before it: "login" needs an answered PRELOGIN, and "batch" an
    // answered login as well.
    for (const std::string stage : {"prelogin", "login", "batch"}) {
        SCOPED_TRACE(stage);
        TDSPeerProcess peer(R"({"silent": ")" + stage + R"("})", "not-sup");
        RawClient client(peer.port());
        // Encoded and sent by hand, because prelogin() would wait for an answer and throw when
        // none came.
        client.encoder().prelogin(PreloginEncryption::encryptNotSup);
        client.sendTaken();
        if (stage != "prelogin") {
            client.readMessage();
            client.encoder().login7(loginAs("velm", "x"));
            client.sendTaken();
        }
        if (stage == "batch") {
            client.readMessage();
            client.encoder().sqlBatch("SELECT 1");
            client.sendTaken();
        }
        // The record comes first: it proves that the peer has received the message and chosen
        // silence, so the short quiet time that follows is not just a slow delivery.
        ASSERT_TRUE(peer.waitForRecord(R"("event": "silent", "stage": ")" + stage + "\"", 5s)) << recordsText(peer);
        EXPECT_FALSE(client.readable(200ms));
    }
}

TEST(TDSPeerScenario, RequestsAreRecordedWithTheResetFlag) {
    REQUIRE_PYTHON();
    TDSPeerProcess peer("{}", "not-sup");
    RawClient client(peer.port());
    logIn(client, loginAs("velm", "x"));
    // Applies to one request only. The first batch has status 9, the end-of-message bit 1 plus the
    // reset bit 8; the second is back to 1 without the test clearing anything.
    client.encoder().resetConnectionOnNextRequest = true;
    client.batch("SELECT 'after lease'");
    client.batch("SELECT 'next'");
    EXPECT_TRUE(peer.waitForRecord(
        R"("sql": "SELECT 'after lease'", "status": 9, "resetConnection": true, "resetConnectionSkipTransaction": false)",
        2s))
        << recordsText(peer);
    EXPECT_TRUE(peer.waitForRecord(R"("sql": "SELECT 'next'", "status": 1, "resetConnection": false)", 2s))
        << recordsText(peer);
}

} // namespace
} // namespace zezuzu::test
