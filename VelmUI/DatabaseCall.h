#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDialog;

namespace velm::ui {

// The one way the windows wait for a database. The work runs on a thread of its own; the main thread
// waits for it without handling events for a moment, then shows an application-modal "Running…"
// dialog naming the connection and the statement, with the time so far and a Cancel button, and
// handles events until the work ends. Cancel first asks the work to stop the engine's way
// (`Stopping::cancel`, on a thread of its own), then cuts its connection (`Stopping::interrupt`) if
// it still runs, and at last leaves it to end on its own, so control comes back within two seconds
// whatever the server does. Work that is left behind keeps what it uses alive itself: it never
// refers to the caller's stack.
// Without a QApplication, or off the main thread, the work simply runs on the calling thread.
class DatabaseCall {
public:
    struct Stopping {
        std::function<void()> cancel;    // may wait a few seconds for a second connection
        std::function<void()> interrupt; // returns at once
    };

    enum class Ending {
        finished,  // the work returned
        cancelled, // the user cancelled and the work ended (with whatever it threw)
        abandoned, // the user cancelled and the work is still running, left behind
    };

    static constexpr std::chrono::milliseconds dialogDelay{300};
    // After Cancel: when the connection is cut, and when the work is left behind.
    static constexpr std::chrono::milliseconds interruptAfter{700};
    static constexpr std::chrono::milliseconds abandonAfter{1500};

    // Runs `work`. A failure of finished work passes on unchanged; a cancelled or abandoned call
    // returns how it ended and the caller decides what the user hears (VelmError::cancelled()).
    // A call made while another one waits (from an event handled meanwhile) fails with
    // VelmError::cancelled() without running.
    static Ending run(const std::string& connection, const std::string& statement, std::function<void()> work,
                      Stopping stopping);

    // `work`'s value; a cancelled or abandoned call fails with VelmError::cancelled().
    template <class T>
    static T value(const std::string& connection, const std::string& statement, std::function<T()> work,
                   Stopping stopping, Ending* ending = nullptr) {
        auto result = std::make_shared<std::optional<T>>();
        const Ending end = run(
            connection, statement, [result, work = std::move(work)] { result->emplace(work()); }, std::move(stopping));
        if (ending)
            *ending = end;
        if (end != Ending::finished || !result->has_value())
            throwCancelled();
        return std::move(**result);
    }

    // Whether a call is waiting on the main thread.
    static bool isWaiting();
    // The "Running…" dialog while it is shown.
    static QDialog* dialog();

    [[noreturn]] static void throwCancelled();
};

} // namespace velm::ui
