// The TDS channel handler on an embedded channel, fed the server's bytes by hand: the paths a real
// socket makes awkward (one container ending the login twice, routing, packet sizes, the order in which
// a token reaches the caller, authentication tokens, tokens the login cannot take).
#include "ZEZUZU/Engine/TDSChannelHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Support/TDSTestBytes.h"
#include "ZEZUZU/Channel/EmbeddedChannel.h"
#include "ZEZUZU/Channel/TDSFrontendMessagePostProcessorHandler.h"
#include "ZEZUZU/Channel/TDSRowStream.h"
#include "ZEZUZU/Engine/TDSEventsHandler.h"

namespace zezuzu::test {
namespace {

using Mode = TDSChannelHandlerConfiguration::TLS::Mode;

// These constants are the first byte of a TDS packet header, the message type. packetTypes()
// collects that byte from what the handler writes, and tabularResult is the type put on the
// server's replies.
constexpr std::uint8_t preloginType = 0x12;
constexpr std::uint8_t login7Type = 0x10;
constexpr std::uint8_t sqlBatchType = 0x01;
constexpr std::uint8_t sspiType = 0x11;
constexpr std::uint8_t federatedTokenType = 0x08;
constexpr std::uint8_t tabularResult = 0x04;
constexpr std::uint8_t attentionType = 0x06;

// Widens each character to UTF-16LE by adding a zero high byte, which is right only for ASCII
// text. "Peer" becomes 8 bytes.
void appendUTF16(Bytes& bytes, const std::string& ascii) {
    for (char c : ascii) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
}

// The low byte comes first and anything above 16 bits is cut off. 11433 is 0x2CA9 and is written
// as A9 2C.
void appendLE16(Bytes& bytes, std::size_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A token with a 16-bit length before its data.
Bytes token(std::uint8_t type, const Bytes& data) {
    Bytes bytes{type};
    // The length covers the data alone, not the type byte or the two length bytes.
    appendLE16(bytes, data.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// VERSION 15.0, then ENCRYPTION with the given value, when there is one.
Bytes preloginResponse(std::optional<std::uint8_t> encryption) {
    Bytes table;
    Bytes data{15, 0, 0x07, 0xD0, 0, 0};
    // Each option takes 5 bytes in the table (type, 16-bit offset, 16-bit length), and one 0xFF
    // ends it: 2 * 5 + 1 = 11 with ENCRYPTION, 5 + 1 = 6 without. Offsets count from the start of
    // the table and are big-endian, so the version data begins right at tableLength.
    const std::size_t tableLength = encryption ? 11 : 6;
    table.insert(table.end(), {0x00, 0x00, static_cast<std::uint8_t>(tableLength), 0x00, 0x06});
    if (encryption) {
        // The ENCRYPTION byte follows the 6 bytes of version data, at offset 11 + 6 = 17.
        table.insert(table.end(), {0x01, 0x00, static_cast<std::uint8_t>(tableLength + 6), 0x00, 0x01});
        data.push_back(*encryption);
    }
    table.push_back(0xFF);
    return packet(tabularResult, 0x01, join({table, data}));
}

// The version is written high byte first, unlike the little-endian numbers in the other tokens:
// 0x74000004 goes out as 74 00 00 04. The 4 that ends the initial data is the number of characters
// in "Peer", not its 8 bytes.
Bytes loginAckToken(std::uint32_t tdsVersion = 0x74000004) {
    Bytes data{0x01,
               static_cast<std::uint8_t>(tdsVersion >> 24),
               static_cast<std::uint8_t>(tdsVersion >> 16),
               static_cast<std::uint8_t>(tdsVersion >> 8),
               static_cast<std::uint8_t>(tdsVersion),
               4};
    appendUTF16(data, "Peer");
    data.insert(data.end(), {15, 0, 0x07, 0xD0});
    return token(0xAD, data);
}

// An ENVCHANGE with B_VARCHAR new and old values.
Bytes envChangeToken(std::uint8_t type, const std::string& newValue, const std::string& oldValue = "") {
    // Both length bytes count characters, not bytes: "velmdb" gives a 6 followed by 12 bytes. One
    // byte holds the length, so values must stay within 255 characters.
    Bytes data{type, static_cast<std::uint8_t>(newValue.size())};
    appendUTF16(data, newValue);
    data.push_back(static_cast<std::uint8_t>(oldValue.size()));
    appendUTF16(data, oldValue);
    return token(0xE3, data);
}

// Routing does not use the B_VARCHAR layout of envChangeToken. Its new value has a 16-bit byte
// length and holds the protocol, the port and the server name, whose own length counts characters.
// For "replica.example" that is 1 + 2 + 2 + 2 * 15 = 35 bytes.
Bytes routingToken(std::uint16_t port, const std::string& server) {
    Bytes value{0x00, static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port >> 8)};
    appendLE16(value, server.size());
    appendUTF16(value, server);
    Bytes data{20};
    appendLE16(data, value.size());
    data.insert(data.end(), value.begin(), value.end());
    // The old value is empty, and its length is 16 bits wide here as well, hence two zeros.
    data.insert(data.end(), {0, 0});
    return token(0xE3, data);
}

// Builds INFO (0xAB) and ERROR (0xAA) tokens, which share one layout. The number is little-endian
// and is followed by state 1 and class 14; the message length counts characters.
Bytes messageToken(std::uint8_t type, std::int32_t number, const std::string& message) {
    Bytes data{static_cast<std::uint8_t>(number),
               static_cast<std::uint8_t>(number >> 8),
               static_cast<std::uint8_t>(number >> 16),
               static_cast<std::uint8_t>(number >> 24),
               1,
               14};
    appendLE16(data, message.size());
    appendUTF16(data, message);
    // Two empty names, server and procedure, each a single zero length byte, and then line number
    // 1 in four bytes.
    data.insert(data.end(), {0, 0, 1, 0, 0, 0});
    return token(type, data);
}

// COLMETADATA of one int column "n".
Bytes colMetadataToken() {
    // The column count 1, four bytes of user type, two of flags, the type 0x38, and the name with
    // its length in characters. The type is a fixed-length int, so the rows in these tests carry
    // four value bytes with no length before them.
    return {0x81, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x38, 0x01, 'n', 0};
}

// A DONE with no status bits and no row count, the plain end of a successful reply.
const Bytes done = doneToken(0, 0);

class TDSChannelHandlerTest : public ::testing::Test {
protected:
    // Overwrites the host and credentials of the given configuration, then builds the pipeline and
    // activates the channel. With activeFirst the channel is active before any handler is in it,
    // so the handler sees no activation event pass by and has to notice the state when it is
    // added.
    void start(TDSChannelHandlerConfiguration configuration, bool activeFirst = false) {
        configuration.login.host = "db.example";
        configuration.login.username = "velm";
        configuration.login.password = "Secret-1";
        handler_ = std::make_shared<TDSChannelHandler>(std::move(configuration));
        events_ = std::make_shared<TDSEventsHandler>();
        packetiser_ =
            std::make_shared<TDSFrontendMessagePostProcessorHandler>(TDSFrontendMessagePostProcessor(8, 4096));
        if (activeFirst)
            channel_->activate();
        channel_->run([&](ChannelPipeline& pipeline) {
            // events_ goes in first because the other two are placed relative to it. The result is
            // packetiser_, handler_, events_: inbound events pass from the handler to events_, and
            // the handler's writes go out through the packetiser.
            pipeline.addLast(events_);
            pipeline.addBefore(*events_, handler_);
            pipeline.addBefore(*handler_, packetiser_);
        });
        if (!activeFirst)
            channel_->activate();
    }

    // Starts a connection without TLS and answers PRELOGIN.
    void startLogin(TDSChannelHandlerConfiguration configuration = {}) {
        // On return the outbound queue has been drained through LOGIN7, so a test's next
        // packetTypes() shows only what came later. The assertions leave this helper alone when
        // they fail; the calling test still runs on.
        start(std::move(configuration));
        ASSERT_EQ(packetTypes(), std::vector<std::uint8_t>{preloginType});
        reply(preloginResponse(0x02));
        ASSERT_EQ(packetTypes(), std::vector<std::uint8_t>{login7Type});
    }

    void reply(const Bytes& bytes) { channel_->writeInbound(ByteBuffer(Bytes(bytes))); }
    // Puts all the tokens into one packet that carries the end-of-message bit, so the handler gets
    // them together in a single read.
    void replyMessage(const Bytes& tokens) { reply(packet(tabularResult, 0x01, tokens)); }

    // The types of the packets written since the last call.
    std::vector<std::uint8_t> packetTypes() {
        std::vector<std::uint8_t> types;
        // lastPackets_ holds the result of the latest call only. A test that wants to look at a
        // packet's bytes has to do so before it calls packetTypes() again.
        lastPackets_.clear();
        while (auto buffer = channel_->readOutbound()) {
            lastPackets_.push_back(contents(*buffer));
            types.push_back(lastPackets_.back().at(0));
        }
        return types;
    }

    // Drains the events that travelled past events_ to the end of the pipeline. Whatever a handler
    // consumed on the way does not show up here.
    std::vector<InboundEvent> events() {
        std::vector<InboundEvent> all;
        while (auto event = channel_->readInboundEvent())
            all.push_back(std::move(*event));
        return all;
    }

    // An empty optional means that the start-up is still pending, which several tests check for.
    // Each call registers a callback of its own, so the method can be called repeatedly on one
    // connection.
    std::optional<Outcome<TDSEventsHandler::StartupResult>> startup() {
        auto future = events_->startupDonePromise()->future();
        if (!future.isCompleted())
            return std::nullopt;
        std::optional<Outcome<TDSEventsHandler::StartupResult>> outcome;
        future.whenComplete([&](const auto& o) { outcome = o; });
        // The callback writes to a local variable, so pending loop tasks have to run before this
        // method returns.
        channel_->runPendingTasks();
        return outcome;
    }

    // Pending and successful start-ups both give the fixed text, so a search for an expected error
    // fails in either case and the printed text shows that nothing failed.
    std::string startupFailure() {
        auto outcome = startup();
        if (!outcome || outcome->isSuccess())
            return "(no failure)";
        return description(outcome->error());
    }

    // Tests that loop over cases assign a new channel here before calling start(), because start()
    // adds new handlers to whatever pipeline the channel already has.
    std::shared_ptr<EmbeddedChannel> channel_ = EmbeddedChannel::make();
    std::shared_ptr<TDSChannelHandler> handler_;
    std::shared_ptr<TDSEventsHandler> events_;
    std::shared_ptr<TDSFrontendMessagePostProcessorHandler> packetiser_;
    std::vector<Bytes> lastPackets_;
};

TEST_F(TDSChannelHandlerTest, SendsPreloginWithTheEncryptionOfItsTLSModeOnceActive) {
    struct Case {
        Mode mode;
        bool activeFirst;
        std::uint8_t encryption;
    };
    for (const Case& c :
         {Case{Mode::disable, false, 0x02}, Case{Mode::prefer, false, 0x01}, Case{Mode::require, true, 0x03}}) {
        SCOPED_TRACE(static_cast<int>(c.encryption));
        channel_ = EmbeddedChannel::make();
        TDSChannelHandlerConfiguration configuration;
        configuration.tls.mode = c.mode;
        start(configuration, c.activeFirst);

        ASSERT_EQ(packetTypes(), std::vector<std::uint8_t>{preloginType});
        // The ENCRYPTION option's offset is in the option table's second entry.
        const Bytes& prelogin = lastPackets_.at(0);
        // The packet header takes 8 bytes and the VERSION entry 5, so the ENCRYPTION entry starts
        // at 8 + 5 with its type, followed by its big-endian offset at 8 + 6 and 8 + 7. That
        // offset counts from the end of the header, hence the 8 added in front.
        const std::size_t offset = 8 + ((prelogin.at(8 + 6) << 8) | prelogin.at(8 + 7));
        EXPECT_EQ(prelogin.at(8 + 5), 0x01);
        EXPECT_EQ(prelogin.at(offset), c.encryption);
        // Activity reported twice (added to an active channel) still sends one PRELOGIN.
        channel_->run([](ChannelPipeline& pipeline) { pipeline.fireChannelActive(); });
        EXPECT_TRUE(packetTypes().empty());
    }
}

TEST_F(TDSChannelHandlerTest, ReportsTheLoginOnceWhenItsDoneAndEndOfMessageArriveTogether) {
    std::vector<std::string> infos;
    TDSChannelHandlerConfiguration configuration;
    configuration.infoMessageHandler = [&](const TDSInfoMessage& info) { infos.push_back(info.message()); };
    startLogin(configuration);

    // The DONE token and the end of the message each could end the login, and here both come in
    // one read. The 0xAE token acknowledges one feature, id 0x0A, with a four-byte length of 1 and
    // the data byte 1; 0xFF closes the list. It is what turns supportsUTF8 on below.
    replyMessage(join({envChangeToken(1, "velmdb", "master"), messageToken(0xAB, 5701, "Changed database."),
                       loginAckToken(0x74000004), Bytes{0xAE, 0x0A, 1, 0, 0, 0, 0x01, 0xFF}, done}));

    auto outcome = startup();
    ASSERT_TRUE(outcome && outcome->isSuccess());
    EXPECT_EQ(outcome->value().version, TDSProtocolVersion::v7_4);
    EXPECT_EQ(outcome->value().sessionID, 0);
    EXPECT_EQ(events_->state(), TDSEventsHandler::State::authenticated);
    EXPECT_EQ(infos, std::vector<std::string>{"Changed database."});
    EXPECT_TRUE(handler_->session().capabilities.supportsUTF8);
    EXPECT_EQ(handler_->session().capabilities.negotiatedProtocolVersion, TDSProtocolVersion::v7_4);
    // The public messages reach the end of the pipeline; the start-up events stop at the events handler.
    auto passed = events();
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<TDSEnvChangeMessage>(passed[0]));
    EXPECT_TRUE(std::holds_alternative<TDSInfoMessage>(passed[1]));
    // No startup SQL is configured, so a finished login must not cause another write.
    EXPECT_TRUE(packetTypes().empty());
}

TEST_F(TDSChannelHandlerTest, StartupSQLRunsAfterLoginUnlessTheServerRoutesElsewhere) {
    struct Case {
        const char* name;
        bool routes;
    };
    for (const Case& c : {Case{"no routing", false}, Case{"routing", true}}) {
        SCOPED_TRACE(c.name);
        channel_ = EmbeddedChannel::make();
        TDSChannelHandlerConfiguration configuration;
        configuration.startupSQL = "SET TEXTSIZE 1";
        startLogin(configuration);

        // A routing token sends the client to another server, so running the startup SQL on this
        // one would be pointless. In that case the start-up succeeds at once and hands over the
        // port and server; otherwise it waits for the SQL's own reply.
        Bytes login = loginAckToken();
        if (c.routes)
            login = join({login, routingToken(11433, "replica.example")});
        replyMessage(join({login, done}));

        if (c.routes) {
            EXPECT_TRUE(packetTypes().empty());
            auto outcome = startup();
            ASSERT_TRUE(outcome && outcome->isSuccess());
            ASSERT_TRUE(outcome->value().routing);
            EXPECT_EQ(outcome->value().routing->port, 11433);
            EXPECT_EQ(outcome->value().routing->server, "replica.example");
            continue;
        }
        ASSERT_EQ(packetTypes(), std::vector<std::uint8_t>{sqlBatchType});
        // The login is complete, but the start-up stays pending until the DONE of the startup SQL
        // arrives.
        EXPECT_FALSE(startup());
        replyMessage(done);
        auto outcome = startup();
        ASSERT_TRUE(outcome && outcome->isSuccess());
        EXPECT_FALSE(outcome->value().routing);
        EXPECT_EQ(events_->state(), TDSEventsHandler::State::authenticated);
    }
}

TEST_F(TDSChannelHandlerTest, PacketSizeChangesReachThePacketiserOnlyAsDecimalNumbers) {
    struct Case {
        const char* announced;
        std::size_t packetLength;
    };
    // A leading plus sign is accepted. The empty text and "12a" are ignored as a whole, not read
    // as far as the digits go: the packetiser keeps the 4096 it was built with, and the login
    // still succeeds.
    for (const Case& c : {Case{"8192", 8192}, Case{"+8192", 8192}, Case{"", 4096}, Case{"12a", 4096}}) {
        SCOPED_TRACE(c.announced);
        channel_ = EmbeddedChannel::make();
        startLogin();
        replyMessage(join({loginAckToken(), envChangeToken(4, c.announced, "4096"), done}));

        EXPECT_EQ(packetiser_->packetLength(), c.packetLength);
        ASSERT_TRUE(startup() && startup()->isSuccess());
    }
}

TEST_F(TDSChannelHandlerTest, ErrorTokensReachTheCallerThenTheMachine) {
    std::vector<std::string> seen;
    TDSChannelHandlerConfiguration configuration;
    configuration.errorMessageHandler = [&](const TDSErrorMessage& error) {
        // The machine has not failed the login yet when the caller hears of the error.
        seen.push_back(error.message());
        EXPECT_FALSE(events_->startupDonePromise()->future().isCompleted());
    };
    startLogin(configuration);

    // The error comes first and the DONE with its error bit (0x02) second. The server's number has
    // to survive into the start-up failure, so the failure must be built from the error token and
    // not from the DONE alone.
    replyMessage(join({messageToken(0xAA, 18456, "Login failed for user 'velm'."), doneToken(0x02, 0)}));

    EXPECT_EQ(seen, std::vector<std::string>{"Login failed for user 'velm'."});
    // The error token is also passed down the pipeline as a public message, in addition to the
    // call to errorMessageHandler.
    auto passed = events();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<TDSErrorMessage>(passed[0]));
    const std::string failure = startupFailure();
    EXPECT_NE(failure.find("code: server, serverInfo: InfoError(number: 18456"), std::string::npos) << failure;
    EXPECT_TRUE(channel_->wasClosed());
}

TEST_F(TDSChannelHandlerTest, ResultTokensWithoutARequestFailTheConnection) {
    struct Case {
        const char* name;
        Bytes reply;
        bool afterLogin;
        const char* expected;
    };
    // Neither the login nor the startup SQL has a request that could take rows, so a result set in
    // either phase is a protocol error that closes the channel. The second expected text stops at
    // the parenthesis because the state's description goes on with details that the test leaves
    // open.
    for (const Case& c : {
             Case{
                 "COLMETADATA during login", colMetadataToken(), false,
                 "Unexpected token 'COLMETADATA' while no SQL request is active in state 'sentLoginWithCompleteAuth'."},
             Case{"result set of the startup SQL", join({colMetadataToken(), Bytes{0xD1, 7, 0, 0, 0}, done}), true,
                  "Unexpected token 'COLMETADATA' while no SQL request is active in state 'sentInitialSQL("},
         }) {
        SCOPED_TRACE(c.name);
        channel_ = EmbeddedChannel::make();
        TDSChannelHandlerConfiguration configuration;
        configuration.startupSQL = "SELECT 7";
        startLogin(configuration);
        // Completes the login, which makes the handler send the startup SQL. The result set then
        // arrives as that SQL's reply.
        if (c.afterLogin)
            replyMessage(join({loginAckToken(), done}));
        replyMessage(c.reply);

        EXPECT_NE(startupFailure().find(c.expected), std::string::npos) << startupFailure();
        EXPECT_TRUE(channel_->wasClosed());
    }
}

TEST_F(TDSChannelHandlerTest, FederatedTokensWithANonceOfTheWrongLengthAreNeverSent) {
    struct Case {
        std::optional<std::size_t> nonceLength;
        bool isSent;
    };
    // A nonce is optional, but one that is present has to be exactly 32 bytes. 31 and 33 test both
    // sides of that limit, and the trace shows -1 for the case without a nonce.
    for (const Case& c : {Case{std::nullopt, true}, Case{32, true}, Case{31, false}, Case{33, false}}) {
        SCOPED_TRACE(c.nonceLength ? static_cast<int>(*c.nonceLength) : -1);
        channel_ = EmbeddedChannel::make();
        startLogin();
        TDSAuthenticationTokenCase::Federated federated{Bytes{1, 2, 3}, std::nullopt};
        if (c.nonceLength)
            federated.nonce = Bytes(*c.nonceLength, 0x5A);
        EventLoopPromise<void> promise(channel_->eventLoop());
        channel_->run([&](ChannelPipeline& pipeline) {
            pipeline.triggerUserOutboundEvent(TDSAuthenticationToken(federated), promise);
        });

        // The promise has to be settled by the time run() returns, for a refused token as well as
        // for a sent one, so a caller is not left waiting.
        ASSERT_TRUE(promise.future().isCompleted());
        std::optional<Outcome<void>> outcome;
        promise.future().whenComplete([&](const Outcome<void>& o) { outcome = o; });
        channel_->runPendingTasks();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->isSuccess(), c.isSent);
        // startLogin() has emptied the outbound queue, so an empty list here proves that the
        // refused token wrote nothing at all.
        EXPECT_EQ(packetTypes(),
                  c.isSent ? std::vector<std::uint8_t>{federatedTokenType} : std::vector<std::uint8_t>{});
        if (!c.isSent) {
            EXPECT_NE(description(outcome->error()).find("nonce must be 32 bytes long"), std::string::npos);
        }
    }
}

TEST_F(TDSChannelHandlerTest, SSPIChallengesGoToTheCallerAndTheirAnswersToTheServer) {
    startLogin();
    replyMessage(token(0xED, Bytes{0x4E, 0x54, 0x4C, 0x4D}));

    auto passed = events();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0], InboundEvent(TDSAuthenticationChallenge(
                             TDSAuthenticationChallengeCase::SSPI{Bytes{0x4E, 0x54, 0x4C, 0x4D}})));
    // A challenge is an intermediate step: the login stays open until the answer has been sent and
    // the server acknowledges it.
    EXPECT_FALSE(startup());

    channel_->run([](ChannelPipeline& pipeline) {
        pipeline.triggerUserOutboundEvent(TDSAuthenticationToken(TDSAuthenticationTokenCase::SSPI{Bytes{9, 9}}));
    });
    ASSERT_EQ(packetTypes(), std::vector<std::uint8_t>{sspiType});
    // Comparing the whole packet shows that the caller's bytes travel as the bare payload, with no
    // length or other framing added inside the message.
    EXPECT_EQ(lastPackets_.at(0), packet(sspiType, 0x01, Bytes{9, 9}));

    replyMessage(join({loginAckToken(), done}));
    ASSERT_TRUE(startup() && startup()->isSuccess());
}

TEST_F(TDSChannelHandlerTest, TheResetFlagMarksTheNextMessage) {
    TDSChannelHandlerConfiguration configuration;
    configuration.startupSQL = "SET TEXTSIZE 1";
    startLogin(configuration);
    // The flag is set while the login is still running. The promise completes right away although
    // nothing is sent, because the request is only remembered until there is a message to carry
    // it.
    EventLoopPromise<void> promise(channel_->eventLoop());
    channel_->run([&](ChannelPipeline& pipeline) {
        pipeline.triggerUserOutboundEvent(TDSSQLEvent{TDSSQLEvent::ResetConnectionOnNextRequest{}}, promise);
    });
    EXPECT_TRUE(promise.future().isCompleted());

    replyMessage(join({loginAckToken(), done}));

    ASSERT_EQ(packetTypes(), std::vector<std::uint8_t>{sqlBatchType});
    // The second header byte is the status: 0x01 for end of message and 0x08 for reset connection,
    // 0x09 together. The startup SQL is the first message after the event, so it carries the flag.
    EXPECT_EQ(lastPackets_.at(0).at(1), 0x01 | 0x08);
}

TEST_F(TDSChannelHandlerTest, EndsTheStartupWhenTheChannelCloses) {
    struct Case {
        const char* name;
        bool byCaller;
        const char* expected;
    };
    // Both ways of closing fail a pending start-up, but the error tells them apart: a close by the
    // peer is reported as an I/O error, a close by the caller as clientClosedConnection.
    for (const Case& c :
         {Case{"peer closes", false, "I/O on closed channel"}, Case{"caller closes", true, "clientClosedConnection"}}) {
        SCOPED_TRACE(c.name);
        channel_ = EmbeddedChannel::make();
        startLogin();
        if (c.byCaller) {
            channel_->run([](ChannelPipeline& pipeline) { pipeline.close(); });
        } else {
            channel_->closeFromPeer();
        }
        EXPECT_NE(startupFailure().find(c.expected), std::string::npos) << startupFailure();
        EXPECT_EQ(events_->state(), TDSEventsHandler::State::failed);
        EXPECT_FALSE(channel_->isActive());
    }
}

TEST_F(TDSChannelHandlerTest, TLSWithoutAContextFailsTheConnection) {
    TDSChannelHandlerConfiguration configuration;
    // The mode asks for encryption while the configuration has no context to do it with. The gap
    // shows only once the server agrees to TLS, which is why PRELOGIN still goes out first.
    configuration.tls.mode = Mode::prefer;
    start(configuration);
    ASSERT_EQ(packetTypes(), std::vector<std::uint8_t>{preloginType});
    reply(preloginResponse(0x01));

    EXPECT_NE(startupFailure().find("TLS is to start, but the connection has no TLS context."), std::string::npos)
        << startupFailure();
    EXPECT_TRUE(channel_->wasClosed());
    // The handler must not fall back to an unencrypted login, so nothing may be written after
    // PRELOGIN.
    EXPECT_TRUE(packetTypes().empty());
}

TEST_F(TDSChannelHandlerTest, LogsBuildLinesOnlyWhenAdmittedAndNeverCarryThePassword) {
    struct Line {
        std::string text;
        TDSChannelLog::Metadata metadata;
    };
    for (auto level : {TDSChannelLog::Level::trace, TDSChannelLog::Level::info}) {
        SCOPED_TRACE(static_cast<int>(level));
        channel_ = EmbeddedChannel::make();
        std::vector<Line> lines;
        TDSChannelLog log{level, [&](TDSChannelLog::Level, const std::string& text, const TDSChannelLog::Metadata& m) {
                              lines.push_back({text, m});
                          }};
        // The pipeline is built by hand because start() has no parameter for a log. It has no
        // packetiser, which the test does not need as it looks at log lines and not at written
        // packets.
        handler_ = std::make_shared<TDSChannelHandler>(
            [] {
                TDSChannelHandlerConfiguration configuration;
                configuration.login.username = "velm";
                configuration.login.password = "Secret-1";
                return configuration;
            }(),
            log);
        events_ = std::make_shared<TDSEventsHandler>();
        channel_->run([&](ChannelPipeline& pipeline) {
            pipeline.addLast(events_);
            pipeline.addBefore(*events_, handler_);
        });
        channel_->activate();
        reply(preloginResponse(0x02));
        replyMessage(join({loginAckToken(), done}));
        ASSERT_TRUE(startup() && startup()->isSuccess());

        // A normal login logs nothing at info level, so the sink must not have been called at all.
        if (level == TDSChannelLog::Level::info) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        bool sawLoginAction = false;
        bool sawDone = false;
        for (const auto& line : lines) {
            for (const auto& [key, value] : line.metadata) {
                EXPECT_EQ(value.find("Secret-1"), std::string::npos) << line.text;
                // Once set, the flags stay set across all lines and metadata entries. They prove
                // that the login step was indeed logged, without which the password check above
                // could pass on an empty log.
                sawLoginAction |= line.text == "Run action" && value == "sendLoginRequest";
                sawDone |= line.text == "DONE token received" && key == "tds.done.kind" && value == "DONE";
            }
        }
        EXPECT_TRUE(sawLoginAction);
        EXPECT_TRUE(sawDone);
    }
}

TEST_F(TDSChannelHandlerTest, CancellingTheLiveStreamSendsOneAttentionAndReleasesTheHeldRead) {
    startLogin();
    replyMessage(join({loginAckToken(), done}));
    packetTypes();
    TDSTask::RowStreamPromise promise(channel_->eventLoop());
    channel_->writeOutbound(TDSTask(TDSTask::SQLBatchRows{"SELECT n", promise, std::nullopt}));
    ASSERT_EQ(packetTypes(), std::vector<std::uint8_t>{sqlBatchType});
    // The column metadata and one row without a DONE leave the result open, so the handler holds a
    // live stream that can be cancelled.
    replyMessage(join({colMetadataToken(), Bytes{0xD1, 7, 0, 0, 0}}));
    auto stream = handler_->rowStream();
    ASSERT_TRUE(stream);
    // Nobody consumes the stream yet: the socket is not read.
    const int readsBefore = channel_->readRequests();
    channel_->run([](ChannelPipeline& pipeline) { pipeline.read(); });
    // The read request stops at the handler instead of reaching the channel. That is how an unread
    // stream holds the server back, and it is the read that the cancellation has to release.
    EXPECT_EQ(channel_->readRequests(), readsBefore);

    // A stream that does not belong to the running request. Cancelling it must have no effect, or
    // a late cancel of an old result could abort the query that runs now.
    auto unrelated = TDSRowStream::makeFinished(std::vector<TDSRow>{}, channel_->eventLoop());
    channel_->run([&](ChannelPipeline&) {
        handler_->cancelRows(*unrelated);
        handler_->cancelRows(*stream);
        // The second cancel finds the attention already sent and must not send another, because
        // the server's single acknowledgement below answers just one.
        handler_->cancelRows(*stream);
    });

    EXPECT_EQ(packetTypes(), std::vector<std::uint8_t>{attentionType});
    EXPECT_TRUE(handler_->state().isIn(ConnectionStateMachine::Phase::sentAttention));
    EXPECT_FALSE(handler_->rowStream());
    // The held read has to go out now, even though nobody consumes rows: the acknowledgement of
    // the attention can only arrive if the socket is read.
    EXPECT_GT(channel_->readRequests(), readsBefore);
    // Status bit 0x0020 marks the DONE that acknowledges an attention. Only that token makes the
    // connection ready for the next request.
    replyMessage(doneToken(0x0020, 0));
    EXPECT_TRUE(handler_->state().isIn(ConnectionStateMachine::Phase::loggedIn));
}

// Rows read together from one packet reach the result one by one, in order, NULLs included, as rows of
// their own that outlive the bytes they came in.
TEST_F(TDSChannelHandlerTest, RowsReadTogetherReachTheResultOneByOne) {
    startLogin();
    replyMessage(join({loginAckToken(), done}));
    packetTypes();
    TDSTask::QueryResultPromise task(channel_->eventLoop());
    channel_->writeOutbound(TDSTask(TDSTask::SQLBatch{"SELECT n", task, std::nullopt}));
    ASSERT_EQ(packetTypes(), std::vector<std::uint8_t>{sqlBatchType});
    // 0xD1 is a row with its plain values, while 0xD2 puts a bitmap of the NULL columns first.
    // With one column the bitmap is one byte: 0x01 means NULL and no value follows, 0x00 is
    // followed by the four bytes of 9. Status 0x0010 says that the DONE's count of 4 is valid.
    replyMessage(join({colMetadataToken(), Bytes{0xD1, 7, 0, 0, 0}, Bytes{0xD2, 0x01}, Bytes{0xD1, 8, 0, 0, 0},
                       Bytes{0xD2, 0x00, 9, 0, 0, 0}, doneToken(0x0010, 4)}));
    std::optional<Outcome<TDSQueryResult>> outcome;
    task.future().whenComplete([&](const auto& o) { outcome = o; });
    channel_->runPendingTasks();

    ASSERT_TRUE(outcome && outcome->isSuccess());
    const auto& rows = outcome->value().rows;
    // Has to be fatal: the loop below uses the row index on expected, which has four entries.
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<TDSData> expected{TDSData::int32(7), TDSData(), TDSData::int32(8), TDSData::int32(9)};
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].values(), std::vector<TDSData>{expected[i]}) << i;
    EXPECT_EQ(outcome->value().rowsAffected, std::optional<std::uint64_t>(4));
}

// A write and the task it carries have separate results. The write succeeds as soon as the handler
// has taken the task, and what becomes of the query is told through the task's own promise, which
// must be failed here or its owner would wait forever.
TEST_F(TDSChannelHandlerTest, AWriteIsTakenAtOnceEvenWhenItsTaskFailsOnAClosedConnection) {
    startLogin();
    channel_->run([](ChannelPipeline& pipeline) { pipeline.close(); });
    TDSTask::QueryResultPromise task(channel_->eventLoop());
    auto written = channel_->writeOutbound(TDSTask(TDSTask::SQLBatch{"SELECT 1", task, std::nullopt}));
    std::optional<Outcome<void>> writeOutcome;
    std::optional<Outcome<TDSQueryResult>> taskOutcome;
    written.whenComplete([&](const auto& o) { writeOutcome = o; });
    task.future().whenComplete([&](const auto& o) { taskOutcome = o; });
    channel_->runPendingTasks();

    ASSERT_TRUE(writeOutcome && taskOutcome);
    EXPECT_TRUE(writeOutcome->isSuccess());
    ASSERT_FALSE(taskOutcome->isSuccess());
    const auto* error = std::get_if<TDSSQLError>(&taskOutcome->error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), TDSSQLError::Code::connectionError);
    // With the channel closed, the batch must not be written at all.
    EXPECT_TRUE(packetTypes().empty());
}

} // namespace
} // namespace zezuzu::test
