#pragma once

#include "ZEZUZU/Pool/ConnectionPool.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zezuzu::testing {

// The server side of fake connections: records what the pool does to them and lets a test wait for
// a condition with a bounded wait.
class FakeServer {
public:
    template <class Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return predicate(); });
    }

    void update(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex.
    std::map<int, int> pingsByID;
    std::vector<int> closedIDs;
    std::vector<int> madeIDs;
    // Connect attempts with these numbers fail with "login failed for <id>".
    std::vector<int> failingIDs;
};

class FakeConnection {
public:
    FakeConnection(int id, FakeServer& server) : id_(id), server_(server) {}

    int id() const { return id_; }

    void ping() {
        server_.update([&] { ++server_.pingsByID[id_]; });
    }

    void close() { finish(nullptr); }

    void onClose(std::function<void(std::exception_ptr)> handler) {
        std::unique_lock lock(mutex_);
        if (isClosed_) {
            auto error = closeError_;
            lock.unlock();
            handler(error);
            return;
        }
        handler_ = std::move(handler);
    }

    void setResetConnectionOnNextRequest(bool isSet) {
        std::lock_guard lock(mutex_);
        isResetPending_ = isSet;
    }

    bool isResetPending() {
        std::lock_guard lock(mutex_);
        return isResetPending_;
    }

    // The server ends the session on its own, cleanly or not.
    void drop(std::exception_ptr error) { finish(std::move(error)); }

    // The connection has closed but its close handler has not run yet, as while the notice is on its
    // way through an event loop; tellClosed() runs it.
    void closeSilently() {
        std::lock_guard lock(mutex_);
        isClosed_ = true;
    }
    void tellClosed() {
        std::function<void(std::exception_ptr)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = std::move(handler_);
        }
        server_.update([&] { server_.closedIDs.push_back(id_); });
        if (handler)
            handler(nullptr);
    }

    bool isClosed() {
        std::lock_guard lock(mutex_);
        return isClosed_;
    }

private:
    void finish(std::exception_ptr error) {
        std::function<void(std::exception_ptr)> handler;
        {
            std::lock_guard lock(mutex_);
            if (isClosed_)
                return;
            isClosed_ = true;
            closeError_ = error;
            handler = std::move(handler_);
        }
        server_.update([&] { server_.closedIDs.push_back(id_); });
        if (handler)
            handler(error);
    }

    int id_;
    FakeServer& server_;
    std::mutex mutex_;
    bool isClosed_ = false;
    bool isResetPending_ = false;
    std::exception_ptr closeError_;
    std::function<void(std::exception_ptr)> handler_;
};

// Makes fake connections on `server`, failing the numbers it lists.
inline std::function<std::shared_ptr<FakeConnection>(int)> fakeConnect(FakeServer& server) {
    return [&server](int id) {
        bool isFailing = false;
        server.update([&] {
            for (int failing : server.failingIDs)
                isFailing = isFailing || failing == id;
            if (!isFailing)
                server.madeIDs.push_back(id);
        });
        if (isFailing)
            throw std::runtime_error("login failed for " + std::to_string(id));
        return std::make_shared<FakeConnection>(id, server);
    };
}

} // namespace zezuzu::testing
