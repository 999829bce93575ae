/*
 * Drives a TDSEventsHandler inside an embedded channel and checks how start-up events, errors and
 * removal settle its start-up promise and its state, and which inbound events travel on past it.
 * The fixture holds the channel and the handler. A test adds the handler to the pipeline,
 * activates the channel where the case needs it, fires events, then reads the promise through
 * outcome() and whatever passed the handler through readInboundEvent() or readError(). Tests that
 * loop over start-up variants build both objects anew for each round, because state and promise
 * are spent by one run.
 */
#include "ZEZUZU/Engine/TDSEventsHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEZUZU/Channel/EmbeddedChannel.h"

namespace zezuzu::test {
namespace {

using State = TDSEventsHandler::State;
using StartupOutcome = Outcome<TDSEventsHandler::StartupResult>;

const TDSSQLEvent routing{TDSSQLEvent::Routing{0, 11433, "replica.example"}};
const TDSSQLEvent startupDone{TDSSQLEvent::StartupDone{TDSProtocolVersion::v8_0, 0, 0}};
const TDSSQLEvent readyForQuery{TDSSQLEvent::ReadyForQuery{}};

class TDSEventsHandlerTest : public ::testing::Test {
protected:
    void add() {
        channel_->run([&](ChannelPipeline& pipeline) { pipeline.addLast(events_); });
    }
    void fire(const InboundEvent& event) {
        channel_->run([&](ChannelPipeline& pipeline) { pipeline.fireUserInboundEventTriggered(event); });
    }
    // Empty when the promise is not settled. Tasks queued on the embedded loop run before the
    // return, so a completion that is delivered as a task still counts.
    std::optional<StartupOutcome> outcome() {
        std::optional<StartupOutcome> result;
        events_->startupDonePromise()->future().whenComplete([&](const StartupOutcome& o) { result = o; });
        channel_->runPendingTasks();
        return result;
    }

    std::shared_ptr<EmbeddedChannel> channel_ = EmbeddedChannel::make();
    std::shared_ptr<TDSEventsHandler> events_ = std::make_shared<TDSEventsHandler>();
};

TEST_F(TDSEventsHandlerTest, StartupDoneSucceedsWithTheLastRoutingTarget) {
    // Run with and without the routing event, so the routing in the result must come from that
    // event.
    for (bool routes : {true, false}) {
        SCOPED_TRACE(routes);
        channel_ = EmbeddedChannel::make();
        events_ = std::make_shared<TDSEventsHandler>();
        add();
        channel_->activate();
        if (routes)
            fire(routing);
        fire(startupDone);
        // StartupDone alone does not finish the start-up: the state rests here until ReadyForQuery
        // arrives.
        EXPECT_EQ(events_->state(), State::readyForStartup);
        fire(readyForQuery);
        // A repeated ReadyForQuery must change neither the settled promise nor the state.
        fire(readyForQuery);

        auto result = outcome();
        ASSERT_TRUE(result && result->isSuccess());
        EXPECT_EQ(result->value().version, TDSProtocolVersion::v8_0);
        EXPECT_EQ(result->value().routing.has_value(), routes);
        EXPECT_EQ(events_->state(), State::authenticated);
        // None of the start-up events goes further.
        EXPECT_FALSE(channel_->readInboundEvent());
    }
}

TEST_F(TDSEventsHandlerTest, TheFirstFailureBeforeStartupFailsThePromiseAndLaterOnesOnlyPassOn) {
    add();
    channel_->activate();
    // The peer's close is the first failure and decides the promise; the connectionError fired
    // next must not replace it, which the description below tells apart.
    channel_->closeFromPeer();
    channel_->run(
        [](ChannelPipeline& pipeline) { pipeline.fireErrorCaught(TDSSQLError(TDSSQLError::Code::connectionError)); });

    auto result = outcome();
    ASSERT_TRUE(result && !result->isSuccess());
    EXPECT_EQ(description(result->error()), "I/O on closed channel");
    EXPECT_EQ(events_->state(), State::failed);
    EXPECT_TRUE(channel_->readError());
}

TEST_F(TDSEventsHandlerTest, ErrorsAfterStartupLeaveThePromiseAlone) {
    add();
    channel_->activate();
    fire(startupDone);
    fire(readyForQuery);
    channel_->run(
        [](ChannelPipeline& pipeline) { pipeline.fireErrorCaught(TDSSQLError(TDSSQLError::Code::connectionError)); });

    auto result = outcome();
    ASSERT_TRUE(result && result->isSuccess());
    EXPECT_EQ(events_->state(), State::authenticated);
    EXPECT_TRUE(channel_->readError());
}

TEST_F(TDSEventsHandlerTest, PublicMessagesAndOtherEventsPassOnInEveryState) {
    const std::vector<InboundEvent> passing{
        TDSSQLEvent{TDSSQLEvent::ResetConnection{}},
        TDSEnvChangeMessage(1, TDSEnvChangeMessage::Unknown{}),
        TDSErrorMessage(TDSBackendMessage::InfoError{18456, 1, 14, "no", "", "", 1}),
    };
    add();
    // The steps build on one handler: 0 is before activation, 1 after it, and 2 after StartupDone.
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        if (step == 1)
            channel_->activate();
        if (step == 2)
            fire(startupDone);
        for (const auto& event : passing) {
            fire(event);
            // Reading after each fire shows that this very event came through, unchanged.
            EXPECT_EQ(channel_->readInboundEvent(), event);
        }
    }
}

TEST_F(TDSEventsHandlerTest, RemovalFailsThePromiseOnlyBeforeTheChannelWasActive) {
    for (bool wasActive : {false, true}) {
        SCOPED_TRACE(wasActive);
        channel_ = EmbeddedChannel::make();
        events_ = std::make_shared<TDSEventsHandler>();
        add();
        if (wasActive)
            channel_->activate();
        channel_->run([&](ChannelPipeline& pipeline) { pipeline.remove(*events_); });

        auto result = outcome();
        if (wasActive) {
            // Once the channel was active, removal leaves the promise pending, so there is no
            // result to look into.
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result && !result->isSuccess());
        // The removal error is wrapped: the promise carries a TDSSQLError whose underlying error
        // names the cause.
        const auto* error = std::get_if<TDSSQLError>(&result->error());
        ASSERT_TRUE(error);
        EXPECT_TRUE(dynamic_cast<const HandlerRemovedConnectionError*>(error->underlying().get()));
    }
}

} // namespace
} // namespace zezuzu::test
