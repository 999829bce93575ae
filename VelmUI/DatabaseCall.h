#pragma once

#include "Base/VelmError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDialog;

namespace velm {
class SQLDatabase;
}

namespace velm::ui {

// The one way the windows wait for a database. The work runs on a thread of its own; the main thread
// waits for it without handling events for a moment, then shows an application-modal "Running…"
// dialog naming the connection and the statement, with the time so far and a Cancel button, and
// handles events until the work ends. Cancel first asks the work to stop the engine's way
// (`Stopping::cancel`, on a thread of its own), then cuts its connection (`Stopping::interrupt`) if
// it still runs, and at last leaves it to end on its own, so control comes back within two seconds
// whatever the server does; work that may not be left behind (a local database) is waited for until
// it stops, the dialog saying so. Work that is left behind keeps what it uses alive itself: it never
// refers to the caller's stack. A cancel still running from an earlier call on the same target ends
// before the next call's work starts, so it never reaches that work.
// Without a QApplication, or off the main thread, the work simply runs on the calling thread.
class DatabaseCall {
public:
    struct Stopping {
        std::function<void()> cancel;    // may wait a few seconds for a second connection
        std::function<void()> interrupt; // returns at once
        // What `cancel` acts on (an adapter), shared by the calls made on it; none for work that
        // nothing else reaches.
        const void* target = nullptr;
        // False for work that must never run on unwatched (a local file or in-memory database).
        bool canLeaveBehind = true;
    };

    // How an adapter's calls are stopped: its cancel() and interrupt(), waited for as it says.
    static Stopping stopping(const std::shared_ptr<SQLDatabase>& database);

    enum class Ending {
        finished,  // the work returned, also when it returned after Cancel
        cancelled, // the user cancelled and the engine stopped the work: it failed with an error after
                   // which its connection survived
        cut,       // the user cancelled and the work failed otherwise (its connection cut): the
                   // statement may still be running on the server
        abandoned, // the user cancelled and the work is still running, left behind
    };

    static constexpr std::chrono::milliseconds dialogDelay{300};
    // After Cancel: when the connection is cut, and when the work is left behind.
    static constexpr std::chrono::milliseconds interruptAfter{700};
    static constexpr std::chrono::milliseconds abandonAfter{1500};

    // Runs `work`. A failure of finished work passes on unchanged; a cancelled, cut or abandoned call
    // returns how it ended and the caller decides what the user hears (cancelledError()).
    // A call made while another one waits (from an event handled meanwhile) fails with
    // VelmError::cancelled() without running.
    static Ending run(const std::string& connection, const std::string& statement, std::function<void()> work,
                      Stopping stopping);

    // `work`'s value; a cancelled, cut or abandoned call fails with cancelledError().
    template <class T>
    static T value(const std::string& connection, const std::string& statement, std::function<T()> work,
                   Stopping stopping, Ending* ending = nullptr) {
        auto result = std::make_shared<std::optional<T>>();
        const Ending end = run(
            connection, statement, [result, work = std::move(work)] { result->emplace(work()); }, std::move(stopping));
        if (ending)
            *ending = end;
        if (end != Ending::finished || !result->has_value())
            throw cancelledError(connection, end);
        return std::move(**result);
    }

    // What the user hears of a call that did not finish: "Cancelled" when the engine stopped it,
    // otherwise that the statement may still be running on `connection`.
    static VelmError cancelledError(const std::string& connection, Ending ending);

    // Whether a call is waiting on the main thread.
    static bool isWaiting();
    // How many times the user has pressed Cancel in a wait so far. Work of several calls (a script)
    // starts no further call once it changed, also when the call it was meant for finished anyway.
    static std::uint64_t cancelCount();
    // The "Running…" dialog while it is shown.
    static QDialog* dialog();

    [[noreturn]] static void throwCancelled();
};

} // namespace velm::ui
