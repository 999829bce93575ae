#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zezuzu {

// Each pool numbers its connections 0, 1, 2, ... in the order it starts making them.
using ConnectionID = int;

struct ConnectionPoolConfiguration {
    std::size_t minimumConnections = 0;
    // Never more connections open or being made than this, whatever the demand.
    std::size_t maximumConnections = 20;
    // An idle connection above the minimum is closed once it has been idle this long.
    std::chrono::nanoseconds idleTimeout = std::chrono::seconds(60);
    // Idle connections are pinged this long after their last use or ping; none: never.
    std::optional<std::chrono::nanoseconds> keepAliveFrequency = std::chrono::seconds(30);
    // After a failed connect, topping up to the minimum waits this long, so a server that is down is
    // not hammered.
    std::chrono::nanoseconds minimumRetryDelay = std::chrono::seconds(1);
};

// What happens to the pool's connections; every notification may come from any of the pool's threads.
class ConnectionPoolObserver {
public:
    virtual ~ConnectionPoolObserver() = default;
    virtual void creatingConnection(ConnectionID) {}
    virtual void connectionCreationFailed(ConnectionID, const std::string& /*error*/) {}
    virtual void keepAliveTriggered(ConnectionID) {}
    virtual void closingConnection(ConnectionID) {}
    // The error is null when the connection closed cleanly.
    virtual void connectionClosed(ConnectionID, std::exception_ptr /*error*/) {}
};

class ConnectionPoolError : public std::runtime_error {
public:
    enum class Code { leaseCancelled, poolShutDown };
    explicit ConnectionPoolError(Code code);
    Code code() const { return code_; }

private:
    Code code_;
};

// The text of an exception for logs: its what(), or a fixed text for anything not a std::exception.
std::string describeError(std::exception_ptr error);

// A connection the pool can hold (through a shared pointer):
// - id(): the number the factory was given;
// - ping(): checks the connection, blocking until the server answers; throws when it failed;
// - close(): starts closing and returns at once;
// - onClose(handler): calls handler once the connection has closed (at once when it already has),
//   with null or the error the close ended with. It may run on any thread.
// It may also have isClosed(), true once it has closed, which must not block nor call into the pool: the
// pool then never hands out a connection that has closed but whose handler has not run yet.
template <class Connection>
concept PoolableConnection = requires(Connection& connection, std::function<void(std::exception_ptr)> handler) {
    { connection.id() } -> std::convertible_to<ConnectionID>;
    connection.ping();
    connection.close();
    connection.onClose(std::move(handler));
};

// A pool of connections to one server: leases wait in a first-come first-served queue, each connection
// serves one lease at a time, connections are made on demand up to the maximum and kept down to the
// minimum, idle ones above the minimum close after the idle time-out and idle ones are pinged.
//
// Connects and pings run on threads of their own (both may block for as long as the server is
// silent); the timers run inside run(). Those threads keep the pool's state alive, so destroying the
// pool never waits for a silent server.
template <PoolableConnection Connection> class ConnectionPool {
public:
    // Makes connection number `id`; throws when that fails.
    using Factory = std::function<std::shared_ptr<Connection>(ConnectionID id)>;

    ConnectionPool(ConnectionPoolConfiguration configuration, Factory factory,
                   std::shared_ptr<ConnectionPoolObserver> observer)
        : state_(std::make_shared<State>(std::move(configuration), std::move(factory), std::move(observer))) {}

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    ~ConnectionPool() { shutdown(); }

    // Runs the timers until shutdown() or a stop request, then returns; idle connections are closed
    // by then, leased ones when they come back. One run per pool: a second call throws
    // std::logic_error.
    void run(std::stop_token stopToken = {}) { State::run(state_, std::move(stopToken)); }

    // Fails every waiting lease and closes the idle connections. Harmless when repeated.
    void shutdown() { State::shutdown(state_); }

    // Waits for a connection of its own. A stop request while waiting withdraws the lease (throws
    // ConnectionPoolError leaseCancelled); a failed connect made for it throws the connect's error.
    // Leasing before run() is served all the same; only the timers wait for run().
    std::shared_ptr<Connection> lease(std::stop_token stopToken = {}) {
        return State::lease(state_, std::move(stopToken));
    }

    // Gives a leased connection back for the next lease.
    void release(const std::shared_ptr<Connection>& connection) { State::release(state_, connection); }

    // Waits until every connection the pool made has closed and been reported, and no connect is under
    // way, or until `timeout` has passed; true when it got there. After shutdown(), this lets the owner
    // tear down what the connections and the observer use (event loops, loggers) without pulling it
    // from under a connection that is still closing.
    bool waitUntilAllClosed(std::chrono::nanoseconds timeout) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] {
            return state_->entries.empty() && state_->connectingCount == 0 && state_->closeReportsRunning == 0;
        });
    }

    std::size_t waitingLeaseCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiters.size();
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Waiter {
        std::shared_ptr<Connection> connection;
        std::exception_ptr error;
        bool isDone = false;
        bool isCancelled = false;
    };

    struct Entry {
        std::shared_ptr<Connection> connection;
        bool isBusy = false;
        bool isClosing = false;
        Clock::time_point idleSince;
        Clock::time_point lastActivity;
    };

    struct State {
        State(ConnectionPoolConfiguration configuration, Factory factory,
              std::shared_ptr<ConnectionPoolObserver> observer)
            : configuration(std::move(configuration)), factory(std::move(factory)),
              observer(observer ? std::move(observer) : std::make_shared<ConnectionPoolObserver>()) {
            this->configuration.maximumConnections = std::max<std::size_t>(this->configuration.maximumConnections, 1);
            this->configuration.minimumConnections =
                std::min(this->configuration.minimumConnections, this->configuration.maximumConnections);
        }

        ConnectionPoolConfiguration configuration;
        Factory factory;
        std::shared_ptr<ConnectionPoolObserver> observer;

        std::mutex mutex;
        // Signals every change: a waiter served, a connection back, a time to reconsider.
        std::condition_variable changed;
        ConnectionID nextID = 0;
        std::map<ConnectionID, Entry> entries;
        std::set<ConnectionID> closedEarly;
        std::size_t connectingCount = 0;
        // Connections removed whose close the observer is still being told of.
        std::size_t closeReportsRunning = 0;
        std::deque<std::shared_ptr<Waiter>> waiters;
        bool hasRun = false;
        bool isRunning = false;
        bool isShutDown = false;
        Clock::time_point minimumRetryAt{};

        using Lock = std::unique_lock<std::mutex>;

        static void run(const std::shared_ptr<State>& self, std::stop_token stopToken) {
            {
                std::lock_guard lock(self->mutex);
                if (self->hasRun)
                    throw std::logic_error("the connection pool runs only once");
                self->hasRun = true;
                self->isRunning = !self->isShutDown;
                startConnectingLocked(self);
            }
            std::stop_callback onStop(stopToken, [self] { shutdown(self); });
            Lock lock(self->mutex);
            while (!self->isShutDown) {
                std::vector<std::shared_ptr<Connection>> toClose;
                std::vector<std::shared_ptr<Connection>> toPing;
                auto deadline = self->reviewIdleLocked(Clock::now(), toClose, toPing);
                startConnectingLocked(self);
                if (!toClose.empty() || !toPing.empty()) {
                    lock.unlock();
                    for (auto& connection : toClose)
                        closeConnection(self, connection);
                    for (auto& connection : toPing)
                        std::thread([self, connection] { ping(self, connection); }).detach();
                    lock.lock();
                    continue;
                }
                if (deadline)
                    self->changed.wait_until(lock, *deadline);
                else
                    self->changed.wait(lock);
            }
            self->isRunning = false;
        }

        // Picks idle connections to close or ping now; returns when to look again.
        std::optional<Clock::time_point> reviewIdleLocked(Clock::time_point now,
                                                          std::vector<std::shared_ptr<Connection>>& toClose,
                                                          std::vector<std::shared_ptr<Connection>>& toPing) {
            std::optional<Clock::time_point> deadline;
            auto consider = [&](Clock::time_point when) {
                if (!deadline || when < *deadline)
                    deadline = when;
            };
            std::size_t openCount = 0;
            for (auto& [id, entry] : entries)
                openCount += entry.isClosing ? 0 : 1;
            // The longest idle go first, so the connections in use stay.
            std::vector<Entry*> idle;
            for (auto& [id, entry] : entries)
                if (!entry.isBusy && !entry.isClosing)
                    idle.push_back(&entry);
            std::sort(idle.begin(), idle.end(), [](Entry* a, Entry* b) { return a->idleSince < b->idleSince; });
            for (Entry* entry : idle) {
                if (openCount > configuration.minimumConnections) {
                    auto expiry = entry->idleSince + configuration.idleTimeout;
                    if (now >= expiry) {
                        entry->isClosing = true;
                        --openCount;
                        toClose.push_back(entry->connection);
                        continue;
                    }
                    consider(expiry);
                }
                if (configuration.keepAliveFrequency) {
                    auto due = entry->lastActivity + *configuration.keepAliveFrequency;
                    if (now >= due) {
                        entry->isBusy = true;
                        toPing.push_back(entry->connection);
                        continue;
                    }
                    consider(due);
                }
            }
            if (entries.size() + connectingCount < configuration.minimumConnections)
                consider(minimumRetryAt);
            return deadline;
        }

        static void shutdown(const std::shared_ptr<State>& self) {
            std::vector<std::shared_ptr<Connection>> toClose;
            {
                std::lock_guard lock(self->mutex);
                if (self->isShutDown)
                    return;
                self->isShutDown = true;
                for (auto& waiter : self->waiters) {
                    waiter->isDone = true;
                    waiter->error =
                        std::make_exception_ptr(ConnectionPoolError(ConnectionPoolError::Code::poolShutDown));
                }
                self->waiters.clear();
                for (auto& [id, entry] : self->entries) {
                    if (!entry.isBusy && !entry.isClosing) {
                        entry.isClosing = true;
                        toClose.push_back(entry.connection);
                    }
                }
            }
            self->changed.notify_all();
            for (auto& connection : toClose)
                closeConnection(self, connection);
        }

        static std::shared_ptr<Connection> lease(const std::shared_ptr<State>& self, std::stop_token stopToken) {
            auto waiter = std::make_shared<Waiter>();
            // Declared before the lock: its destructor waits for a running callback, which takes the lock.
            std::stop_callback onStop(stopToken, [self, waiter] {
                {
                    std::lock_guard lock(self->mutex);
                    if (waiter->isDone)
                        return;
                    waiter->isCancelled = true;
                    std::erase(self->waiters, waiter);
                }
                self->changed.notify_all();
            });
            Lock lock(self->mutex);
            if (waiter->isCancelled)
                throw ConnectionPoolError(ConnectionPoolError::Code::leaseCancelled);
            if (self->isShutDown)
                throw ConnectionPoolError(ConnectionPoolError::Code::poolShutDown);
            self->waiters.push_back(waiter);
            self->dispatchLocked();
            startConnectingLocked(self);
            self->changed.wait(lock, [&] { return waiter->isDone || waiter->isCancelled; });
            if (!waiter->isDone)
                throw ConnectionPoolError(ConnectionPoolError::Code::leaseCancelled);
            if (waiter->error)
                std::rethrow_exception(waiter->error);
            return waiter->connection;
        }

        static void release(const std::shared_ptr<State>& self, const std::shared_ptr<Connection>& connection) {
            bool isToClose = false;
            {
                std::lock_guard lock(self->mutex);
                auto found = self->entries.find(connection->id());
                // Gone already (it closed while leased), or not one of this pool's.
                if (found == self->entries.end() || found->second.connection != connection || found->second.isClosing)
                    return;
                auto& entry = found->second;
                if (hasClosed(*connection)) {
                    // Its close handler removes it.
                    entry.isClosing = true;
                } else if (!self->isShutDown) {
                    entry.isBusy = false;
                    entry.idleSince = entry.lastActivity = Clock::now();
                    self->dispatchLocked();
                    startConnectingLocked(self);
                } else {
                    entry.isClosing = isToClose = true;
                }
            }
            self->changed.notify_all();
            if (isToClose)
                closeConnection(self, connection);
        }

        // Hands idle connections to the oldest waiters, the most recently used connection first so the
        // others can reach their idle time-out.
        void dispatchLocked() {
            while (!waiters.empty()) {
                Entry* chosen = nullptr;
                for (auto& [id, entry] : entries) {
                    if (entry.isBusy || entry.isClosing)
                        continue;
                    if (hasClosed(*entry.connection)) {
                        // Its close handler removes it.
                        entry.isClosing = true;
                        continue;
                    }
                    if (!chosen || entry.idleSince > chosen->idleSince)
                        chosen = &entry;
                }
                if (!chosen)
                    return;
                chosen->isBusy = true;
                auto waiter = waiters.front();
                waiters.pop_front();
                waiter->connection = chosen->connection;
                waiter->isDone = true;
                changed.notify_all();
            }
        }

        // Starts a connect for each waiter no connect is already under way for, and up to the minimum
        // while running, within the maximum.
        static void startConnectingLocked(const std::shared_ptr<State>& self) {
            auto& state = *self;
            auto now = Clock::now();
            while (!state.isShutDown &&
                   state.entries.size() + state.connectingCount < state.configuration.maximumConnections) {
                bool isWanted =
                    state.waiters.size() > state.connectingCount ||
                    (state.isRunning &&
                     state.entries.size() + state.connectingCount < state.configuration.minimumConnections &&
                     now >= state.minimumRetryAt);
                if (!isWanted)
                    return;
                ConnectionID id = state.nextID++;
                ++state.connectingCount;
                std::thread([self, id] { connect(self, id); }).detach();
            }
        }

        static void connect(const std::shared_ptr<State>& self, ConnectionID id) {
            self->observer->creatingConnection(id);
            std::shared_ptr<Connection> connection;
            std::exception_ptr error;
            try {
                connection = self->factory(id);
                if (!connection)
                    throw std::runtime_error("the connection factory made no connection");
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                self->observer->connectionCreationFailed(id, describeError(error));
                {
                    std::lock_guard lock(self->mutex);
                    --self->connectingCount;
                    self->minimumRetryAt = Clock::now() + self->configuration.minimumRetryDelay;
                    // The oldest waiter hears why, rather than waiting on a server that refuses.
                    if (!self->waiters.empty()) {
                        auto waiter = self->waiters.front();
                        self->waiters.pop_front();
                        waiter->error = std::move(error);
                        waiter->isDone = true;
                    }
                    startConnectingLocked(self);
                }
                self->changed.notify_all();
                return;
            }
            // Registered before anyone can lease it, so a close is never missed.
            std::weak_ptr<State> weak = self;
            connection->onClose([weak, id](std::exception_ptr closeError) {
                if (auto state = weak.lock())
                    closed(state, id, closeError);
            });
            bool isUnwanted = false;
            {
                std::lock_guard lock(self->mutex);
                --self->connectingCount;
                if (self->closedEarly.erase(id) == 0) {
                    auto now = Clock::now();
                    isUnwanted = self->isShutDown;
                    self->entries[id] = Entry{connection, false, isUnwanted, now, now};
                    if (!isUnwanted)
                        self->dispatchLocked();
                }
                startConnectingLocked(self);
            }
            self->changed.notify_all();
            if (isUnwanted)
                closeConnection(self, connection);
        }

        static void closed(const std::shared_ptr<State>& self, ConnectionID id, std::exception_ptr error) {
            {
                std::lock_guard lock(self->mutex);
                // Closed before its connect finished: the connect must not add it.
                if (self->entries.erase(id) == 0)
                    self->closedEarly.insert(id);
                ++self->closeReportsRunning;
                startConnectingLocked(self);
            }
            self->changed.notify_all();
            self->observer->connectionClosed(id, error);
            {
                std::lock_guard lock(self->mutex);
                --self->closeReportsRunning;
            }
            self->changed.notify_all();
        }

        static bool hasClosed(Connection& connection) {
            if constexpr (requires { connection.isClosed(); })
                return connection.isClosed();
            else
                return false;
        }

        static void closeConnection(const std::shared_ptr<State>& self, const std::shared_ptr<Connection>& connection) {
            self->observer->closingConnection(connection->id());
            connection->close();
        }

        static void ping(const std::shared_ptr<State>& self, const std::shared_ptr<Connection>& connection) {
            self->observer->keepAliveTriggered(connection->id());
            bool isAlive = true;
            try {
                connection->ping();
            } catch (...) {
                isAlive = false;
            }
            bool isToClose = false;
            {
                std::lock_guard lock(self->mutex);
                auto found = self->entries.find(connection->id());
                if (found == self->entries.end() || found->second.isClosing)
                    return;
                auto& entry = found->second;
                // A ping keeps the session alive but does not count as use: the idle time-out runs on.
                entry.lastActivity = Clock::now();
                if (!isAlive || self->isShutDown) {
                    entry.isClosing = isToClose = true;
                } else {
                    entry.isBusy = false;
                    self->dispatchLocked();
                }
            }
            self->changed.notify_all();
            if (isToClose)
                closeConnection(self, connection);
        }
    };

    std::shared_ptr<State> state_;
};

} // namespace zezuzu
