#pragma once

#include <functional>
#include <mutex>

namespace velm {

// Stops the call of an engine that runs in this process (SQLite, DuckDB) from another thread, and only
// that call: the engine is interrupted only while one of the call's own statements runs, and once
// asked, no later statement of the same call starts. The clean-up an adapter runs after a statement
// (restoring a setting, ending a savepoint) stays outside every Statement, so no interrupt reaches it;
// a stop asked for when no call runs does nothing.
class LocalCallStop {
public:
    // `interrupt` asks the engine to stop what runs on the handle; it is called under the lock, while a
    // Statement is open. `failStopped` throws the engine's own error for an interrupted statement.
    LocalCallStop(std::function<void()> interrupt, std::function<void()> failStopped)
        : interrupt_(std::move(interrupt)), failStopped_(std::move(failStopped)) {}
    LocalCallStop(const LocalCallStop&) = delete;
    LocalCallStop& operator=(const LocalCallStop&) = delete;

    // One call of the adapter, from start to end; a stop is meant for the call that runs. Calls nest.
    class Call {
    public:
        explicit Call(LocalCallStop& stop);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        LocalCallStop& stop_;
    };
    // One statement of the call, from before it is prepared until it is finalized: the only time the
    // engine is interrupted. Fails with the engine's error at once when the call was asked to stop.
    class Statement {
    public:
        explicit Statement(LocalCallStop& stop);
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

    private:
        LocalCallStop& stop_;
        Call call_;
    };

    // Asks the running call to stop; from any thread, never fails.
    void stop() noexcept;
    // Whether the running call was asked to stop.
    bool asked() const;
    // Whether a call runs now; from any thread.
    bool runsCall() const noexcept;
    // Runs `work` (closing the handle, say) while no interrupt can reach the handle.
    void excluding(const std::function<void()>& work);

private:
    std::function<void()> interrupt_;
    std::function<void()> failStopped_;
    mutable std::mutex mutex_;
    int callDepth_ = 0;
    int statementsRunning_ = 0;
    bool asked_ = false;
};

} // namespace velm
