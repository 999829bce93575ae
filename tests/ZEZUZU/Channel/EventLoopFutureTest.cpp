/*
 * Checks promises and futures that are tied to an event loop. Completion may be asked for from any
 * thread, but it takes effect and calls back on the loop. The first test drives a loop by hand
 * with poll, which makes the queueing visible. The others run a loop in its own thread and wait on
 * futures with a time limit.
 */
#include "ZEZUZU/Channel/EventLoopFuture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zezuzu {
namespace {

using namespace std::chrono_literals;

TEST(EventLoopPromise, CompletesOnceAndOnlyOnItsLoop) {
    EventLoop loop;
    EventLoopPromise<int> promise(loop);
    std::vector<std::pair<int, bool>> seen; // value, ran on the loop
    promise.future().whenComplete(
        [&](const Outcome<int>& outcome) { seen.emplace_back(outcome.value(), loop.inEventLoop()); });

    // Completed from outside the loop: nothing runs until the loop does, and the first completion wins.
    promise.succeed(1);
    // These later completions must be ignored and not raise an error, since several parties may
    // race to finish one promise.
    promise.fail(TransportError{"too late"});
    promise.succeed(2);
    EXPECT_TRUE(seen.empty());
    // Even the completed state waits for the loop: the first completion is only queued so far.
    EXPECT_FALSE(promise.future().isCompleted());
    // Runs the queued work on the calling thread, which counts as the loop's thread for that time;
    // the callback therefore records true.
    loop.poll();
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, true}}));

    // A callback added afterwards also runs on the loop, with the same value.
    promise.future().whenComplete(
        [&](const Outcome<int>& outcome) { seen.emplace_back(outcome.value(), loop.inEventLoop()); });
    loop.poll();
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, true}, {1, true}}));
}

TEST(EventLoopPromise, AnotherThreadWaitsAtMostItsTimeout) {
    EventLoopThread thread;
    EventLoopPromise<void> promise(thread.loop());
    EXPECT_FALSE(promise.future().wait(20ms)) << "a future nobody completes ends the wait at its timeout";

    // The lambda holds a copy of the promise, and completing the copy completes the future taken
    // from the original.
    thread.loop().execute([promise] { promise.fail(TLSError{"refused"}); });
    auto outcome = promise.future().wait(10s);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->isSuccess());
    EXPECT_EQ(std::get<TLSError>(outcome->error()).message, "refused");
}

TEST(EventLoop, ScheduledTasksRunUnlessCancelled) {
    EventLoopThread thread;
    EventLoopPromise<int> fired(thread.loop());
    std::atomic<bool> cancelledRan = false;
    thread.loop().execute([&] {
        // Scheduled and cancelled within one loop task: the loop is busy with this task, so even a
        // delay of 0 ms cannot fire before the cancel.
        auto cancelled = thread.loop().scheduleTask(0ms, [&] { cancelledRan = true; });
        cancelled.cancel();
        // Falls due after the cancelled task would have, so once 7 arrives a missed cancellation
        // would already show in cancelledRan.
        thread.loop().scheduleTask(5ms, [fired] { fired.succeed(7); });
    });
    auto outcome = fired.future().wait(10s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->value(), 7);
    EXPECT_FALSE(cancelledRan);
}

} // namespace
} // namespace zezuzu
