/*
 * Drives the backend message decoder with hand-built packets and checks that the way bytes are cut
 * into packets and reads does not change what comes out. Tests that need just the final result go
 * through feed, which runs one decoder over a stream in pieces; those that look at the state
 * between reads call decode themselves. everySplit supplies the cuts and rowsStream the long row
 * streams. The start of a cut token waits in the decoder's context, so one decoder and one input
 * buffer must serve a whole stream, with the pieces written in order.
 */
#include "ZEZUZU/Protocol/TDSBackendMessageDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../Support/TDSTestBytes.h"
#include "../Support/TDSTestMessages.h"

namespace zezuzu {
namespace {

using test::doneToken;
using test::eachRowApart;
using test::infoToken;
using test::join;
using test::packet;

// What one run over a stream gave: the first error, if there was one, and in left the bytes the
// decoder had not taken from the input, such as a packet that is not whole yet.
struct Fed {
    std::vector<TDSBackendMessageDecoder::Container> containers;
    std::optional<TDSMessageDecodingError> error;
    std::size_t left = 0;
};

// Feeds the stream in pieces cut at `cuts` and collects every container.
Fed feed(const Bytes& stream, const std::vector<std::size_t>& cuts,
         std::shared_ptr<TDSBackendMessageDecoder::Context> context = nullptr) {
    if (!context)
        context = std::make_shared<TDSBackendMessageDecoder::Context>();
    // The decoder and its input end with this call, so whatever a test later reads from the
    // returned containers must keep its own storage alive.
    TDSBackendMessageDecoder decoder(context);
    ByteBuffer input;
    Fed fed;
    std::size_t from = 0;
    // Writes the bytes up to `to` and decodes once. That single call must hand on everything the
    // bytes so far allow, since nothing asks again before more bytes come.
    auto run = [&](std::size_t to) {
        input.writeBytes(std::span(stream).subspan(from, to - from));
        from = to;
        auto step = decoder.decode(input);
        if (step.error && !fed.error)
            fed.error = step.error;
        if (step.batch)
            for (const auto& container : *step.batch)
                fed.containers.push_back(container);
    };
    // Cuts at or before the bytes already sent, or past the end, are skipped: {13, 800, 801} on a
    // stream of 500 bytes gives the pieces 0 to 13 and 13 to 500. Feeding stops at the first
    // error.
    for (std::size_t cut : cuts)
        if (cut > from && cut <= stream.size() && !fed.error)
            run(cut);
    if (!fed.error)
        run(stream.size());
    fed.left = input.readableBytes();
    return fed;
}

// Every way of cutting the stream must give the same messages: whole, byte by byte, and in two at
// every offset.
std::vector<std::vector<std::size_t>> everySplit(std::size_t size) {
    // The empty list stands for the uncut stream. A size of 3 gives {}, {1}, {2} and {1, 2}, so
    // size + 1 lists; a test that feeds them all does work that grows with the square of the
    // stream's length, which is why such streams are kept short.
    std::vector<std::vector<std::size_t>> splits{{}};
    std::vector<std::size_t> bytewise;
    for (std::size_t i = 1; i < size; ++i) {
        bytewise.push_back(i);
        splits.push_back({i});
    }
    splits.push_back(bytewise);
    return splits;
}

// Flattens the containers, because how messages are grouped into containers depends on the packets
// and the cuts.
std::vector<std::string> descriptions(const Fed& fed) {
    std::vector<std::string> texts;
    for (const auto& container : fed.containers)
        for (const auto& message : container.messages)
            texts.push_back(message.debugDescription());
    return texts;
}

TEST(TDSBackendMessageDecoder, DecodesTheSameMessagesHoweverTheBytesArrive) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<std::string> expected;
    };
    Bytes info = infoToken();
    Bytes done = doneToken(0x0010, 3);
    Bytes body = join({info, done});
    // An empty expected list stands for the info and done texts, filled in below. The three
    // packets cut the body after 5 and 30 bytes, so the body must be longer than 30. In the
    // prelogin body the option points 6 bytes in, just past the 0xFF terminator, to 6 bytes of
    // data, where 07 D0 is build 2000.
    std::vector<Case> cases{
        {"one packet", packet(0x04, 0x01, body), {}},
        {"three packets", join({packet(0x04, 0x00, Bytes(body.begin(), body.begin() + 5)),
                                packet(0x04, 0x00, Bytes(body.begin() + 5, body.begin() + 30)),
                                packet(0x04, 0x01, Bytes(body.begin() + 30, body.end()))}),
         {}},
        {"two messages", join({packet(0x04, 0x01, info), packet(0x04, 0x01, done)}), {}},
        {"prelogin", packet(0x04, 0x01, {0x00, 0x00, 0x06, 0x00, 0x06, 0xFF, 0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00}),
         {".prelogin(PreloginResponse(version: Version(major: 15, minor: 0, build: 2000, subBuild: 0), "
          "encryption: nil, mars: nil, fedAuthRequired: nil, nonce: nil))"}},
    };
    std::string infoText = TDSBackendMessage{TDSBackendMessage::Info{{5701, 2, 0, "db", "s", "", 1}}}.debugDescription();
    std::string doneText =
        TDSBackendMessage{TDSBackendMessage::Done{{0x0010}, 0xC1, 3}}.debugDescription();
    for (auto& c : cases)
        if (c.expected.empty())
            c.expected = {infoText, doneText};
    for (const auto& c : cases) {
        for (const auto& cuts : everySplit(c.stream.size())) {
            SCOPED_TRACE(std::string(c.name) + " cut in " + std::to_string(cuts.size() + 1));
            Fed fed = feed(c.stream, cuts);
            // The streamed text is evaluated just when the assertion fails, so an empty error is
            // not dereferenced on success.
            ASSERT_FALSE(fed.error) << fed.error->description;
            EXPECT_EQ(descriptions(fed), c.expected);
            EXPECT_EQ(fed.left, 0u);
            ASSERT_FALSE(fed.containers.empty());
            // The end-of-message bit must come with the last container, or a consumer could not
            // tell that the response is over.
            EXPECT_EQ(fed.containers.back().flags & 0x01, 0x01);
        }
    }
}

// COLMETADATA of an int, an nvarchar(10) and a bit, then `rows` rows alternating ROW and NBCROW; row i
// holds i, a text of i % 4 characters (NULL in every fourth NBCROW) and i % 2, in packets of `room` body
// bytes. With `alike`, every row is a ROW with a text of 3 characters: rows laid out alike.
Bytes rowsStream(int rows, std::size_t room, bool alike = false) {
    // Token type and column count. Each column then adds four bytes of user type, two of flags
    // with the nullable bit set, its type info and the one-letter name, 42 bytes for the whole
    // token.
    Bytes body{0x81, 3, 0};
    auto column = [&](std::initializer_list<std::uint8_t> typeInfo) {
        body.insert(body.end(), {0, 0, 0, 0, 1, 0});
        body.insert(body.end(), typeInfo);
        body.insert(body.end(), {1, 'c', 0});
    };
    column({0x26, 4});
    column({0xE7, 20, 0, 0x09, 0x04, 0xD0, 0x00, 0x34});
    column({0x68, 1});
    for (int i = 0; i < rows; ++i) {
        const bool isNBC = !alike && i % 2 == 1;
        // In each run of eight rows, the odd ones are NBCROWs and just row 1 has a NULL text. Rows
        // 0 and 4 have an empty text that is not NULL, so both cases are covered.
        const bool textIsNull = isNBC && i % 8 == 1;
        const int textLength = alike ? 3 : i % 4;
        body.push_back(isNBC ? 0xD2 : 0xD1);
        // The null bitmap has one bit per column, lowest first: 0x02 marks the second column,
        // whose value then takes no bytes in the row, not even a length.
        if (isNBC)
            body.push_back(textIsNull ? 0x02 : 0x00);
        // A length byte, then the value low byte first: row 299 is 0x012B, so 4, 2B, 01, 0, 0.
        body.insert(body.end(), {4, std::uint8_t(i), std::uint8_t(i >> 8), 0, 0});
        if (!textIsNull) {
            // The length counts bytes, two for each UTF-16 character: "abc" gives 6, 0 and then 61
            // 00 62 00 63 00.
            body.insert(body.end(), {std::uint8_t(2 * textLength), 0});
            for (int k = 0; k < textLength; ++k)
                body.insert(body.end(), {std::uint8_t('a' + k), 0});
        }
        body.insert(body.end(), {1, std::uint8_t(i % 2)});
    }
    body = join({body, doneToken(0x0010, static_cast<std::uint64_t>(rows))});
    Bytes stream;
    for (std::size_t at = 0; at < body.size(); at += room) {
        const std::size_t count = std::min(room, body.size() - at);
        // The last packet alone has the end-of-message bit. Cuts ignore token boundaries: with a
        // room of 7 no row fits in one packet, as the shortest, an NBCROW with a NULL text, takes
        // 9 bytes.
        stream = join({stream, packet(0x04, at + count == body.size() ? 0x01 : 0x00,
                                      Bytes(body.begin() + std::ptrdiff_t(at), body.begin() + std::ptrdiff_t(at + count)))});
    }
    return stream;
}

// Rows read many to a packet, cut across packets and mixed with NBCROWs keep their values after the
// decoder and its batches are gone.
TEST(TDSBackendMessageDecoder, RowsKeepTheirValuesHoweverTheyArrive) {
    constexpr int rows = 300;
    // 4088 is a packet of 4096 bytes less its 8-byte header. The mixed rows with COLMETADATA and
    // DONE take 3953 bytes and fit one such packet; the alike rows take 16 bytes each, 4855 in
    // total, and need two.
    for (auto [room, alike] :
         {std::pair{std::size_t{4088}, false}, std::pair{std::size_t{100}, false}, std::pair{std::size_t{7}, false},
          std::pair{std::size_t{4088}, true}, std::pair{std::size_t{100}, true}}) {
        const Bytes stream = rowsStream(rows, room, alike);
        // A cut at 13 falls inside the first packet, after its header and 5 bytes of body; 800 and
        // 801 make a read of a single byte.
        std::vector<std::vector<std::size_t>> splits{{}, {stream.size() / 3}, {13, 800, 801}};
        for (const auto& cuts : splits) {
            SCOPED_TRACE("packets of " + std::to_string(room) + " bytes" + (alike ? ", rows alike" : "") + ", cut in " +
                         std::to_string(cuts.size() + 1));
            Fed fed = feed(stream, cuts);
            ASSERT_FALSE(fed.error) << fed.error->description;
            std::vector<TDSBackendMessage::Row> read;
            for (const auto& container : fed.containers)
                for (const auto& message : eachRowApart(container.messages))
                    if (message.is<TDSBackendMessage::Row>())
                        read.push_back(message.as<TDSBackendMessage::Row>());
            // Drops the batches before a value is read, the decoder having ended with feed. A row
            // that pointed into either without sharing ownership would read freed memory from here
            // on.
            fed.containers.clear();
            ASSERT_EQ(read.size(), std::size_t{rows});
            for (int i = 0; i < rows; ++i) {
                const auto& row = read[std::size_t(i)];
                ASSERT_EQ(row.count(), 3u);
                EXPECT_EQ(row.value(0).asInt32(), i);
                const std::size_t textLength = alike ? 3 : std::size_t(i % 4);
                if (!alike && i % 8 == 1) {
                    EXPECT_TRUE(row.value(1).isNull());
                    EXPECT_TRUE(row.rawValue(1).empty());
                } else {
                    EXPECT_EQ(row.value(1).asText(), std::string("abc").substr(0, textLength)) << i;
                    // The raw value includes its two length bytes, so "abc" is 2 + 6 = 8 bytes.
                    EXPECT_EQ(row.rawValue(1).size(), 2 + 2 * textLength);
                }
                EXPECT_EQ(row.value(2).asBool(), i % 2 == 1);
            }
        }
    }
}

// A consumer that reads each batch through views of its rows and lets most rows go: later packets reuse
// what nothing holds, and the rows it keeps still read their own values at the end.
TEST(TDSBackendMessageDecoder, KeptRowsKeepTheirValuesWhileLaterPacketsArrive) {
    constexpr int rows = 300;
    // Generic, so that a view and a Row go through the same checks. A failed ASSERT in here leaves
    // just the lambda; the loop that called it goes on.
    auto expectRow = [](const auto& row, int i) {
        ASSERT_EQ(row.count(), 3u);
        EXPECT_EQ(row.value(0).asInt32(), i);
        if (i % 8 == 1)
            EXPECT_TRUE(row.value(1).isNull());
        else
            EXPECT_EQ(row.value(1).asText(), std::string("abc").substr(0, std::size_t(i % 4))) << i;
        EXPECT_EQ(row.value(2).asBool(), i % 2 == 1);
    };
    for (std::size_t room : {std::size_t{4088}, std::size_t{100}, std::size_t{7}}) {
        // At 37 bytes a read, the single packet of 3961 bytes needs 108 reads and nothing can come
        // out before the last one. At 4096, one read holds dozens of the smaller packets.
        for (std::size_t piece : {std::size_t{37}, std::size_t{4096}}) {
            SCOPED_TRACE("packets of " + std::to_string(room) + " bytes, read " + std::to_string(piece) + " at once");
            const Bytes stream = rowsStream(rows, room);
            TDSBackendMessageDecoder decoder(std::make_shared<TDSBackendMessageDecoder::Context>());
            ByteBuffer input;
            std::vector<std::pair<int, TDSBackendMessage::Row>> kept;
            int next = 0;
            for (std::size_t at = 0; at < stream.size(); at += piece) {
                input.writeBytes(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
                auto step = decoder.decode(input);
                ASSERT_FALSE(step.error) << step.error->description;
                if (!step.batch)
                    continue;
                for (const auto& container : *step.batch)
                    for (const auto& message : container.messages) {
                        // Rows may come together or one by one, and both branches must advance
                        // next, which numbers the rows across messages and so checks their order
                        // too.
                        if (message.is<TDSBackendMessage::Rows>()) {
                            const auto& read = message.as<TDSBackendMessage::Rows>();
                            for (std::size_t i = 0; i < read.count(); ++i) {
                                expectRow(read[i], next);
                                // What is kept must last past this batch, so it takes row(i) and
                                // not the view. The 12 rows kept include 25 and 225, whose texts
                                // are NULL.
                                if (next % 25 == 0)
                                    kept.emplace_back(next, read.row(i));
                                ++next;
                            }
                        } else if (message.is<TDSBackendMessage::Row>()) {
                            const auto& row = message.as<TDSBackendMessage::Row>();
                            expectRow(row, next);
                            if (next % 25 == 0)
                                kept.emplace_back(next, row);
                            ++next;
                        }
                    }
            }
            EXPECT_EQ(next, rows);
            ASSERT_EQ(kept.size(), std::size_t{rows / 25});
            for (const auto& [i, row] : kept)
                expectRow(row, i);
        }
    }
}

// The rows of one packet are one message; each row of it reads, through a view or as a row of its own,
// the same values and bytes.
TEST(TDSBackendMessageDecoder, RowsOfAPacketArriveAsOneMessage) {
    constexpr int rows = 12;
    Fed fed = feed(rowsStream(rows, 4088), {});
    ASSERT_FALSE(fed.error) << fed.error->description;
    ASSERT_EQ(fed.containers.size(), 1u);
    const auto& messages = fed.containers[0].messages;
    // COLMETADATA, the rows and DONE. The body is 42 + 154 + 13 = 209 bytes, so it all fits in one
    // packet.
    ASSERT_EQ(messages.count(), 3);
    ASSERT_TRUE(messages[1].is<TDSBackendMessage::Rows>());
    const auto& read = messages[1].as<TDSBackendMessage::Rows>();
    EXPECT_EQ(messages[1].debugDescription(), ".rows(Rows(rows: 12, values: 3 values each))");
    ASSERT_EQ(read.count(), std::size_t{rows});
    EXPECT_EQ(read.columnCount(), 3u);
    std::size_t index = 0;
    for (const auto view : read) {
        SCOPED_TRACE(index);
        const TDSBackendMessage::Row row = read.row(index);
        ASSERT_EQ(view.count(), 3u);
        EXPECT_EQ(view.values(), row.values());
        EXPECT_EQ(read[index].values(), row.values());
        EXPECT_EQ(view.value(0).asInt32(), static_cast<int>(index));
        for (std::size_t position = 0; position < 4; ++position) {
            // Equal addresses and not just equal bytes: a row taken out of the message shares its
            // storage with the view. Position 3 lies past the last column, and there too both must
            // agree.
            EXPECT_EQ(view.rawValue(position).data(), row.rawValue(position).data());
            EXPECT_EQ(view.rawValue(position).size(), row.rawValue(position).size());
        }
        // Past the last value: nothing.
        EXPECT_TRUE(view.value(3).isNull());
        EXPECT_TRUE(view.rawValue(3).empty());
        ++index;
    }
    EXPECT_EQ(index, std::size_t{rows});
    EXPECT_EQ(read, read);
    // Asking for the row after the last gives a row without values, not a failure. An empty Rows
    // can be iterated as well, and the iterators of two separate empty ones compare equal.
    EXPECT_EQ(read.row(rows).count(), 0u);
    EXPECT_EQ(TDSBackendMessage::Rows().count(), 0u);
    EXPECT_EQ(TDSBackendMessage::Rows().begin(), TDSBackendMessage::Rows().end());
}

// However rows are cut into packets and reads, they are the same rows in the same order, among the same
// other messages.
TEST(TDSBackendMessageDecoder, RowsAreTheSameHoweverTheBytesArrive) {
    for (std::size_t room : {std::size_t{4088}, std::size_t{40}}) {
        const Bytes stream = rowsStream(16, room);
        // The cuts decide how many messages the rows are spread over, so the lists can be compared
        // by position just after each row is set apart.
        auto apart = [](const Fed& fed) {
            std::vector<TDSBackendMessage> messages;
            for (const auto& container : fed.containers)
                for (const auto& message : eachRowApart(container.messages))
                    messages.push_back(message);
            return messages;
        };
        const auto whole = apart(feed(stream, {}));
        // One COLMETADATA, 16 rows and one DONE.
        ASSERT_EQ(whole.size(), 18u);
        for (const auto& cuts : everySplit(stream.size())) {
            SCOPED_TRACE("packets of " + std::to_string(room) + " bytes, cut in " + std::to_string(cuts.size() + 1));
            Fed fed = feed(stream, cuts);
            ASSERT_FALSE(fed.error) << fed.error->description;
            const auto messages = apart(fed);
            ASSERT_EQ(messages.size(), whole.size());
            for (std::size_t i = 0; i < whole.size(); ++i) {
                EXPECT_EQ(messages[i].debugDescription(), whole[i].debugDescription());
                if (whole[i].is<TDSBackendMessage::Row>()) {
                    EXPECT_EQ(messages[i].as<TDSBackendMessage::Row>(), whole[i].as<TDSBackendMessage::Row>()) << i;
                }
            }
        }
    }
}

// Whole tokens must come out as soon as their packet is in, so that a long response can be used
// while it arrives. The first packet holds an INFO and 2 of the 13 bytes of a DONE: the INFO comes
// out without the end bit, and the 2 bytes wait in the context until the second packet brings the
// other 11.
TEST(TDSBackendMessageDecoder, HandsOnTokensBeforeTheMessageEnds) {
    auto context = std::make_shared<TDSBackendMessageDecoder::Context>();
    TDSBackendMessageDecoder decoder(context);
    ByteBuffer input;
    Bytes first = packet(0x04, 0x00, join({infoToken(), Bytes{0xFD, 0x10}}));
    input.writeBytes(first);
    auto step = decoder.decode(input);
    ASSERT_FALSE(step.error);
    ASSERT_TRUE(step.batch);
    ASSERT_EQ(step.batch->count(), 1);
    EXPECT_EQ((*step.batch)[0].flags, 0x00);
    EXPECT_TRUE((*step.batch)[0].messages[0].is<TDSBackendMessage::Info>());
    EXPECT_EQ(step.state, TDSBackendMessageDecoder::DecodingState::needMoreData);
    ASSERT_TRUE(context->partialPayload);
    EXPECT_EQ(context->partialPayload->size(), 2u) << "only the cut token is kept";

    Bytes rest = doneToken(0x0010, 7);
    input.writeBytes(packet(0x04, 0x01, Bytes(rest.begin() + 2, rest.end())));
    step = decoder.decode(input);
    ASSERT_FALSE(step.error);
    ASSERT_TRUE(step.batch);
    EXPECT_EQ((*step.batch)[0].flags, 0x01);
    EXPECT_EQ((*step.batch)[0].messages[0].as<TDSBackendMessage::Done>().rowCount, 7u);
    EXPECT_EQ(step.state, TDSBackendMessageDecoder::DecodingState::continue_);
    // Bytes left behind here would be taken for the start of the next message.
    EXPECT_FALSE(context->partialPayload);
    EXPECT_EQ(context->packetStatus.rawValue, 0x01);
}

TEST(TDSBackendMessageDecoder, WaitsForWholeHeadersAndPackets) {
    // Each packet is 8 + 13 = 21 bytes, so the cut stream has 37. The first read of 7 is one byte
    // short of a header and must stay in the input. The second completes the first packet and
    // leaves 37 - 21 = 16: a header and 8 of 13 body bytes.
    Bytes stream = join({packet(0x04, 0x01, doneToken(0, 0)), packet(0x04, 0x01, doneToken(0, 1))});
    stream.resize(stream.size() - 5);
    TDSBackendMessageDecoder decoder(std::make_shared<TDSBackendMessageDecoder::Context>());
    ByteBuffer input;
    input.writeBytes(std::span(stream).first(7));
    auto step = decoder.decode(input);
    EXPECT_FALSE(step.batch);
    EXPECT_EQ(input.readableBytes(), 7u);
    input.writeBytes(std::span(stream).subspan(7));
    step = decoder.decode(input);
    ASSERT_TRUE(step.batch);
    EXPECT_EQ(step.batch->count(), 1);
    EXPECT_EQ(step.state, TDSBackendMessageDecoder::DecodingState::needMoreData);
    EXPECT_EQ(input.readableBytes(), 16u);
}

TEST(TDSBackendMessageDecoder, EmptyMessageGivesNoContainerAndStatusBitsTravel) {
    // The first packet ends a message without a body, which is neither an error nor something to
    // hand on. The status of the second comes out whole, 0x03, not reduced to its end bit.
    Fed fed = feed(join({packet(0x04, 0x01, {}), packet(0x04, 0x03, doneToken(0, 0))}), {});
    ASSERT_FALSE(fed.error);
    ASSERT_EQ(fed.containers.size(), 1u);
    EXPECT_EQ(fed.containers[0].flags, 0x03);
}

// The payload shows the packet in which the fault was found, header first, and not the earlier
// packets of the message. The cut token spans three packets, yet the error shows just the last
// one's 10 bytes, 0x000A in its length field.
TEST(TDSBackendMessageDecoder, ReportsBrokenPacketsWithTheirBytes) {
    struct Case {
        const char* name;
        Bytes stream;
        std::uint8_t packetID;
        std::string description;
        std::string payload;
    };
    // Nine bytes, so that a whole header is present although its length field says 4; the error
    // then shows just those 4 bytes.
    Bytes tooShort{0x04, 0x01, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    std::vector<Case> cases{
        {"unknown type", packet(0x05, 0x01, {0xAB}), 5,
         "Received a message with messageID '5'. There is no message type associated with this message identifier.",
         "05 01 00 09 00 00 01 00 ab"},
        {"length below the header", tooShort, 4, "Received a packet length of '4', expected at least '8'.",
         "04 01 00 04"},
        {"type changes inside a message", join({packet(0x04, 0x00, {0xFD}), packet(0x12, 0x01, {0x00})}), 0x12,
         "Received a message with messageID '18'. There is no message type associated with this message "
         "identifier.",
         "12 01 00 09 00 00 01 00 00"},
        {"client message type", packet(0x01, 0x01, {0xFD}), 1,
         "Received a message with messageID '1'. There is no message type associated with this message "
         "identifier.",
         "01 01 00 09 00 00 01 00 fd"},
        {"unknown token", packet(0x04, 0x01, {0x01}), 4,
         "Received a token with type '1'. There is no token type associated with this token identifier.",
         "04 01 00 09 00 00 01 00 01"},
        {"token cut by the end of the message",
         join({packet(0x04, 0x00, {0xFD, 0, 0}), packet(0x04, 0x00, {0, 0}), packet(0x04, 0x01, {0, 0})}), 4,
         "Could not read 'ByteBuffer' from the ByteBuffer.", "04 01 00 0a 00 00 01 00 00 00"},
    };
    for (const auto& c : cases) {
        for (const auto& cuts : everySplit(c.stream.size())) {
            SCOPED_TRACE(std::string(c.name) + " cut in " + std::to_string(cuts.size() + 1));
            Fed fed = feed(c.stream, cuts);
            ASSERT_TRUE(fed.error);
            EXPECT_EQ(fed.error->packetID, c.packetID);
            EXPECT_EQ(fed.error->description, c.description);
            EXPECT_EQ(fed.error->payload, c.payload);
            // Either name will do, since a fault can be found in the packet header or while a
            // token is read.
            EXPECT_TRUE(fed.error->file == "ZEZUZU/TDSBackendMessageDecoder" ||
                        fed.error->file == "ZEZUZU/TDSBackendMessage");
        }
    }
}

TEST(TDSBackendMessageDecoder, EveryPrefixOfALoginResponseFailsOrWaitsCleanly) {
    Bytes loginAck{0xAD, 0x0E, 0x00, 0x01, 0x74, 0x00, 0x00, 0x04, 0x02, 'M', 0, 'S', 0, 0x10, 0x00, 0x07, 0xD0};
    Bytes envChange{0xE3, 0x0B, 0x00, 0x04, 0x02, '8', 0, '1', 0, 0x02, '4', 0, '0', 0};
    Bytes body = join({envChange, infoToken(), loginAck, doneToken(0, 0)});
    // The packet has the end bit, so a cut token cannot wait for more and becomes an error. A
    // prefix that ends between tokens, such as the 14 bytes of the ENVCHANGE, decodes without one.
    // Both outcomes pass; an error must have a text, and an empty body must give none.
    for (std::size_t length = 0; length < body.size(); ++length) {
        SCOPED_TRACE(length);
        Fed fed = feed(packet(0x04, 0x01, Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length))),
                       {});
        if (length == 0) {
            EXPECT_FALSE(fed.error);
        } else if (fed.error) {
            EXPECT_FALSE(fed.error->description.empty());
        }
    }
    Fed whole = feed(packet(0x04, 0x01, body), {});
    ASSERT_FALSE(whole.error) << whole.error->description;
    auto texts = descriptions(whole);
    ASSERT_EQ(texts.size(), 4u);
    // The new value comes before the old one in the bytes. In the LOGINACK, 74 00 00 04 is read
    // high byte first, giving 1946157060, and 10 00 07 D0 splits into 16, 0, 7 and 208.
    EXPECT_EQ(texts[0], ".envChange(EnvChange(type: 4, value: string(new: \"81\", old: \"40\")))");
    EXPECT_EQ(texts[2], ".loginAck(LoginAck(interface: 1, tdsVersion: 1946157060, programName: \"MS\", "
                        "serverVersion: ServerVersion(major: 16, minor: 0, buildHigh: 7, buildLow: 208)))");
}

TEST(TDSBackendMessageDecoder, RefusesAnOversizedOpenMessageOrToken) {
    struct Case {
        const char* name;
        Bytes data;
        const char* description;
    };
    // A PRELOGIN-looking body waits for its end; an SSPI token announcing 0xFFFF bytes waits for them.
    std::vector<Case> cases{
        {"message", Bytes(1000, 0), "The server sent a message larger than 272 MiB before its end."},
        {"token", join({Bytes{0xED, 0xFF, 0xFF}, Bytes(997, 0)}), "The server sent a row or token larger than 272 MiB, the most the client reads as one piece."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument lowers the limit to 4000 bytes so that a few small packets pass it.
        // The expected texts speak of 272 MiB all the same, as they do not follow the argument.
        TDSBackendMessageDecoder decoder(std::make_shared<TDSBackendMessageDecoder::Context>(), false, 4000);
        ByteBuffer input;
        std::optional<TDSMessageDecodingError> error;
        // Ten packets of 1000 bytes without the end bit pass the limit but stay far below the
        // 65535 bytes the token announces, so the size check has to end the loop, not a finished
        // token.
        for (int i = 0; i < 10 && !error; ++i) {
            input.writeBytes(packet(0x04, 0x00, i == 0 ? c.data : Bytes(1000, 0)));
            error = decoder.decode(input).error;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description, c.description);
        // No bytes were added since the failure, so the error must come from what the decoder
        // remembers.
        EXPECT_TRUE(decoder.decode(input).error) << "stays failed";
    }
}

} // namespace
} // namespace zezuzu
