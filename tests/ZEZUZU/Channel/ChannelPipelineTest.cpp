/*
 * Checks the order in which pipeline handlers see events, using an in-memory channel in place of a
 * socket. Inbound events pass from the first handler to the last and outbound writes from the last
 * to the first. The tagging handlers append their names to the bytes, so both the shared log and
 * the final bytes record the path taken. The other tests remove a handler during its own call and
 * write after the channel has closed.
 */
#include "ZEZUZU/Channel/ChannelPipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEZUZU/Channel/EmbeddedChannel.h"

namespace zezuzu {
namespace {

using Log = std::vector<std::string>;

std::string text(const ByteBuffer& buffer) {
    auto view = buffer.readableBytesView();
    return std::string(view.begin(), view.end());
}

ByteBuffer bytes(const std::string& text) {
    return ByteBuffer(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Notes every operation it sees, appends its name to the bytes going either way, and passes on.
class TaggingHandler final : public ChannelHandler {
public:
    // Keeps a reference to the log, which must outlive the handler. The tests declare the log
    // before the channel, so it is destroyed after it.
    TaggingHandler(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

    void handlerAdded(ChannelHandlerContext&) override { log_.push_back(name_ + " added"); }
    void handlerRemoved(ChannelHandlerContext&) override { log_.push_back(name_ + " removed"); }
    void channelActive(ChannelHandlerContext& context) override {
        log_.push_back(name_ + " active");
        context.fireChannelActive();
    }
    void channelRead(ChannelHandlerContext& context, InboundMessage message) override {
        // A reference into the message, so the tag is written into the bytes that are passed on.
        // The log entry is made first and therefore shows the bytes as they arrived.
        auto& buffer = std::get<ByteBuffer>(message);
        log_.push_back(name_ + " read " + text(buffer));
        buffer.writeBytes(bytes(name_).readableBytesView());
        context.fireChannelRead(std::move(message));
    }
    void write(ChannelHandlerContext& context, OutboundMessage message, WritePromise promise) override {
        auto& buffer = std::get<ByteBuffer>(message);
        log_.push_back(name_ + " write " + text(buffer));
        buffer.writeBytes(bytes(name_).readableBytesView());
        // Handing on the promise lets the far end complete it; a handler that dropped it would
        // leave the writer without a result.
        context.write(std::move(message), std::move(promise));
    }

private:
    std::string name_;
    Log& log_;
};

// Takes itself out of the pipeline on the first read and still passes that read on.
class OneShotHandler final : public ChannelHandler {
public:
    void channelRead(ChannelHandlerContext& context, InboundMessage message) override {
        // From here the pipeline no longer holds this handler, yet the same context is used on the
        // next line. It must still know its neighbours, or the read would be lost.
        context.pipeline().remove(*this);
        context.fireChannelRead(std::move(message));
    }
};

TEST(ChannelPipeline, InboundRunsFromTheSocketEndAndOutboundFromTheApplicationEnd) {
    Log log;
    auto channel = EmbeddedChannel::make();
    auto a = std::make_shared<TaggingHandler>("a", log);
    auto c = std::make_shared<TaggingHandler>("c", log);
    channel->run([&](ChannelPipeline& pipeline) {
        // Handlers are added out of order on purpose: the log opens with c, a, b, while events
        // follow the positions a, b, c.
        pipeline.addLast(c);
        pipeline.addFirst(a);
        EXPECT_TRUE(pipeline.addAfter(*a, std::make_shared<TaggingHandler>("b", log)));
        // The reference handler was never added, so the insertion is refused, and the log below
        // has no entry for x.
        EXPECT_FALSE(pipeline.addBefore(TaggingHandler("stranger", log), std::make_shared<TaggingHandler>("x", log)));
    });
    channel->activate();
    channel->writeInbound(bytes("in:"));
    auto write = channel->writeOutbound(bytes("out:"));

    EXPECT_EQ(log, (Log{"c added", "a added", "b added", "a active", "b active", "c active", "a read in:",
                        "b read in:a", "c read in:ab", "c write out:", "b write out:c", "a write out:cb"}));
    auto inbound = channel->readInbound();
    ASSERT_TRUE(inbound);
    // The bytes grow on the way: a receives in:, b receives in:a, c receives in:ab, and the
    // channel collects in:abc.
    EXPECT_EQ(text(std::get<ByteBuffer>(*inbound)), "in:abc");
    auto outbound = channel->readOutbound();
    ASSERT_TRUE(outbound);
    EXPECT_EQ(text(*outbound), "out:cba");
    EXPECT_TRUE(write.isCompleted());
}

TEST(ChannelPipeline, AHandlerRemovedDuringItsOwnCallStillReachesItsNeighbours) {
    Log log;
    auto channel = EmbeddedChannel::make();
    auto oneShot = std::make_shared<OneShotHandler>();
    channel->run([&](ChannelPipeline& pipeline) {
        pipeline.addLast(std::make_shared<TaggingHandler>("a", log));
        pipeline.addLast(oneShot);
        pipeline.addLast(std::make_shared<TaggingHandler>("b", log));
    });
    // Only the pipeline holds the handler now: its removal must not end its running call.
    std::weak_ptr<OneShotHandler> watched = oneShot;
    // Gives up the test's own reference, so that the weak pointer can tell whether anything else
    // still keeps the handler alive.
    oneShot.reset();
    channel->activate();
    channel->writeInbound(bytes("1"));
    // The second read goes straight from a to b, which shows that the removal also joined the two
    // remaining neighbours.
    channel->writeInbound(bytes("2"));
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(log,
              (Log{"a added", "b added", "a active", "b active", "a read 1", "b read 1a", "a read 2", "b read 2a"}));
    EXPECT_EQ(text(std::get<ByteBuffer>(*channel->readInbound())), "1ab");
    EXPECT_EQ(text(std::get<ByteBuffer>(*channel->readInbound())), "2ab");
}

TEST(ChannelPipeline, WritesFailOnceTheChannelIsClosed) {
    auto channel = EmbeddedChannel::make();
    channel->activate();
    channel->close();
    // Lets the work queued by the close finish, so that the write below meets a channel that is
    // fully closed.
    channel->runPendingTasks();
    // The write still returns a future, already completed with the failure, so callers learn of it
    // in the same way as any other result.
    auto write = channel->writeOutbound(bytes("late"));
    ASSERT_TRUE(write.isCompleted());
    std::optional<ChannelError> failure;
    write.whenComplete([&](const Outcome<void>& outcome) {
        if (!outcome.isSuccess())
            failure = outcome.error();
    });
    // A callback added to a completed future is queued on the loop and not called at once, so
    // without this run failure would still be empty.
    channel->runPendingTasks();
    ASSERT_TRUE(failure);
    EXPECT_EQ(description(*failure), "The connection is closed.");
    EXPECT_FALSE(channel->readOutbound());
}

} // namespace
} // namespace zezuzu
