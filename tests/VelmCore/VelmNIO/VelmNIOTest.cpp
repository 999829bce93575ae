#include "VelmNIO/VelmNIO.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velm {
namespace {

struct ServerError : std::runtime_error {
    using std::runtime_error::runtime_error;
    int code = 42;
};

TEST(VelmNIO, RunAsyncPassesValuesNothingAndErrorsThroughUnchanged) {
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    EXPECT_EQ(VelmNIO::runAsync([&] {
                  worker = std::this_thread::get_id();
                  return std::vector<std::string>{"a", "b"};
              }),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(worker, caller) << "the operation must not run on the waiting thread";

    bool ran = false;
    VelmNIO::runAsync([&] { ran = true; });
    EXPECT_TRUE(ran);

    const auto expected = VelmError::message("The server went away.");
    try {
        VelmNIO::runAsync([&]() -> int { throw expected; });
        FAIL() << "no error";
    } catch (const VelmError& error) {
        EXPECT_EQ(error, expected);
    }

    try {
        VelmNIO::runAsync([] { throw ServerError("Login failed for user 'sa'."); });
        FAIL() << "no error";
    } catch (const ServerError& error) {
        EXPECT_STREQ(error.what(), "Login failed for user 'sa'.");
        EXPECT_EQ(error.code, 42);
    }
}

TEST(VelmNIO, RunAsyncAwaitsAReturnedFuture) {
    EXPECT_EQ(VelmNIO::runAsync([] { return VelmNIO::eventLoop().submit([] { return 7; }); }), 7);
    EXPECT_THROW(VelmNIO::runAsync([] {
                     return VelmNIO::eventLoop().submit([]() -> int { throw VelmError::message("No route."); });
                 }),
                 VelmError);
}

TEST(VelmNIO, AnOperationEndingWithNeitherValueNorErrorIsReported) {
    // The promise is dropped unfulfilled: nothing will ever complete the future.
    auto abandoned = [] {
        EventLoopPromise<int> promise;
        return promise.future();
    };
    try {
        VelmNIO::runAsync(abandoned);
        FAIL() << "no error";
    } catch (const VelmError& error) {
        EXPECT_EQ(error, VelmError::message("Async operation finished without a value."));
    }
    EXPECT_THROW(VelmNIO::sync(abandoned()), VelmError);
}

TEST(VelmNIO, TwoFirstUsesFromTwoThreadsShareOneLoopAndOneThread) {
    const auto testThread = std::this_thread::get_id();
    std::latch start(2);
    EventLoop* seen[2] = {nullptr, nullptr};
    std::thread::id loopThread[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = &VelmNIO::eventLoop();
            loopThread[i] = VelmNIO::sync(seen[i]->submit([] { return std::this_thread::get_id(); }));
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(loopThread[0], loopThread[1]);
    EXPECT_NE(loopThread[0], testThread);
    EXPECT_EQ(loopThread[0], VelmNIO::eventLoop().threadID());
}

TEST(VelmNIO, SyncReturnsTheValueOrTheErrorAndRefusesTheLoopThread) {
    auto& loop = VelmNIO::eventLoop();
    EXPECT_EQ(VelmNIO::sync(loop.submit([] { return std::string("PONG"); })), "PONG");
    EXPECT_THROW(VelmNIO::sync(loop.submit([] { throw ServerError("(Redis) NOAUTH"); })), ServerError);

    // Waiting on the loop's own thread would never wake; it fails instead, naming the caller.
    auto inner = VelmNIO::sync(loop.submit([] {
        try {
            EventLoopPromise<int> never;
            auto future = never.future();
            never.succeed(1);
            VelmNIO::sync(future);
            return std::string("waited");
        } catch (const std::logic_error& error) {
            return std::string(error.what());
        }
    }));
    EXPECT_NE(inner.find("VelmNIOTest.cpp"), std::string::npos) << inner;
}

} // namespace
} // namespace velm
