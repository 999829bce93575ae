#include "VelmUI/DatabaseCall.h"

#include "Base/VelmError.h"
#include "Databases/SQLDatabase.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace velm::ui {

namespace {

// What the work and the waiting main thread share; the work's thread keeps it alive when left behind.
struct CallState {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
    QEventLoop* loop = nullptr; // the main thread's wait, woken when the work ends
    std::atomic<bool> cancelled = false;
};

bool waiting = false;
std::uint64_t cancels = 0;
QPointer<QDialog> shownDialog;

// The cancels still running on their own threads, by target. Kept for the life of the process: a
// cancel left running may end after main() returned.
struct CancelsInFlight {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<const void*, int> running;
};

CancelsInFlight& cancelsInFlight() {
    static auto* inFlight = new CancelsInFlight;
    return *inFlight;
}

// Runs `cancel` on a thread of its own, counted as in flight on `target` until it returns.
void startCancel(const std::function<void()>& cancel, const void* target) {
    if (!cancel)
        return;
    if (target) {
        std::lock_guard lock(cancelsInFlight().mutex);
        ++cancelsInFlight().running[target];
    }
    std::thread([cancel, target] {
        cancel();
        if (!target)
            return;
        CancelsInFlight& inFlight = cancelsInFlight();
        std::lock_guard lock(inFlight.mutex);
        if (--inFlight.running[target] == 0)
            inFlight.running.erase(target);
        inFlight.ended.notify_all();
    }).detach();
}

// Waits until no cancel runs on `target`: one meant for an earlier call must not reach the next.
void awaitCancels(const void* target) {
    if (!target)
        return;
    CancelsInFlight& inFlight = cancelsInFlight();
    std::unique_lock lock(inFlight.mutex);
    inFlight.ended.wait(lock, [&] { return !inFlight.running.contains(target); });
}

// The statement as the dialog shows it: its first lines, shortened.
QString statementText(const std::string& statement) {
    QString text = QString::fromStdString(statement).trimmed();
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > 4)
        text = lines.mid(0, 4).join(QLatin1Char('\n')) + QStringLiteral("\n\u2026");
    if (text.size() > 400)
        text = text.left(400) + QStringLiteral("\u2026");
    return text;
}

QString elapsedText(qint64 milliseconds) {
    const qint64 seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The "Running…" dialog; Escape and closing it mean Cancel.
class RunningDialog : public QDialog {
public:
    RunningDialog(const std::string& connection, const std::string& statement) {
        setObjectName(QStringLiteral("runningDialog"));
        setWindowTitle(QStringLiteral("Running\u2026"));
        setWindowModality(Qt::ApplicationModal);
        auto* name = new QLabel(QStringLiteral("Running on %1\u2026").arg(QString::fromStdString(connection)), this);
        name->setObjectName(QStringLiteral("runningConnection"));
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        auto* sql = new QLabel(statementText(statement), this);
        sql->setObjectName(QStringLiteral("runningStatement"));
        sql->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        sql->setTextFormat(Qt::PlainText);
        sql->setWordWrap(true);
        note_ = new QLabel(this);
        note_->setObjectName(QStringLiteral("runningNote"));
        note_->hide();
        elapsed_ = new QLabel(elapsedText(0), this);
        elapsed_->setObjectName(QStringLiteral("runningElapsed"));
        cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
        cancel_->setObjectName(QStringLiteral("cancelRunning"));
        connect(cancel_, &QPushButton::clicked, this, [this] { requestCancel(); });
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(elapsed_);
        buttons->addStretch();
        buttons->addWidget(cancel_);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(name);
        layout->addWidget(sql);
        layout->addWidget(note_);
        layout->addLayout(buttons);
        setMinimumWidth(420);
    }

    std::function<void()> onCancel;

    void showElapsed(qint64 milliseconds) { elapsed_->setText(elapsedText(milliseconds)); }

    // After Cancel, for work that is waited for until it stops.
    void showWaitingToStop() {
        note_->setText(QStringLiteral("Waiting for the statement to stop\u2026"));
        note_->show();
    }

    void reject() override { requestCancel(); }

private:
    void requestCancel() {
        if (!cancel_->isEnabled())
            return;
        cancel_->setEnabled(false);
        cancel_->setText(QStringLiteral("Cancelling\u2026"));
        if (onCancel)
            onCancel();
    }

    QLabel* note_;
    QLabel* elapsed_;
    QPushButton* cancel_;
};

// A cancel the engine did not confirm: the call's connection was cut or left behind. Shown like any
// cancel, as a status and never as a failure.
class UnconfirmedCancel : public VelmError {
public:
    explicit UnconfirmedCancel(std::string text) : VelmError(Kind::cancelled, std::move(text), false) {}
};

bool onMainThread() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

} // namespace

void DatabaseCall::throwCancelled() {
    throw VelmError::cancelled();
}

VelmError DatabaseCall::cancelledError(const std::string& connection, Ending ending) {
    if (ending == Ending::cut || ending == Ending::abandoned)
        return UnconfirmedCancel("Cancelled. The statement may still be running on " + connection + ".");
    return VelmError::cancelled();
}

DatabaseCall::Stopping DatabaseCall::stopping(const std::shared_ptr<SQLDatabase>& database) {
    return {[database] { database->cancel(); }, [database] { database->interrupt(); }, database.get(),
            database->canLeaveCallBehind()};
}

bool DatabaseCall::isWaiting() {
    return waiting;
}

std::uint64_t DatabaseCall::cancelCount() {
    return cancels;
}

QDialog* DatabaseCall::dialog() {
    return shownDialog.data();
}

DatabaseCall::Ending DatabaseCall::run(const std::string& connection, const std::string& statement,
                                       std::function<void()> work, Stopping stopping) {
    if (!onMainThread()) {
        work();
        return Ending::finished;
    }
    // An event handled during a wait must not reach the adapter, which is busy on the work's thread.
    if (waiting)
        throwCancelled();

    auto state = std::make_shared<CallState>();
    std::thread([state, work = std::move(work), target = stopping.target] {
        std::exception_ptr error;
        try {
            awaitCancels(target);
            // Cancelled while an earlier cancel still ran: the work never starts.
            if (state->cancelled)
                throwCancelled();
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(state->mutex);
        state->error = error;
        state->done = true;
        state->finished.notify_all();
        if (state->loop)
            QMetaObject::invokeMethod(state->loop, "quit", Qt::QueuedConnection);
    }).detach();

    const auto finish = [&state]() -> Ending {
        std::lock_guard lock(state->mutex);
        if (state->error)
            std::rethrow_exception(state->error);
        return Ending::finished;
    };

    // Most calls end quickly: the window just waits for them, handling nothing meanwhile.
    {
        std::unique_lock lock(state->mutex);
        if (state->finished.wait_for(lock, dialogDelay, [&] { return state->done; })) {
            lock.unlock();
            return finish();
        }
    }

    waiting = true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    RunningDialog dialog(connection, statement);
    shownDialog = &dialog;
    bool cancelled = false;
    bool abandoned = false;
    QTimer ticker;
    ticker.setInterval(250);
    QObject::connect(&ticker, &QTimer::timeout, &dialog,
                     [&] { dialog.showElapsed(clock.elapsed() + dialogDelay.count()); });
    dialog.onCancel = [&] {
        cancelled = true;
        state->cancelled = true;
        ++cancels;
        startCancel(stopping.cancel, stopping.target);
        QTimer::singleShot(interruptAfter, &loop, [&] {
            if (stopping.interrupt)
                stopping.interrupt();
        });
        QTimer::singleShot(abandonAfter, &loop, [&] {
            if (!stopping.canLeaveBehind) {
                dialog.showWaitingToStop();
                return;
            }
            abandoned = true;
            loop.quit();
        });
    };
    {
        std::lock_guard lock(state->mutex);
        state->loop = &loop;
    }
    bool done = false;
    {
        std::lock_guard lock(state->mutex);
        done = state->done;
    }
    if (!done) {
        dialog.show();
        ticker.start();
        for (;;) {
            loop.exec();
            std::lock_guard lock(state->mutex);
            if (state->done || abandoned)
                break;
        }
    }
    {
        std::lock_guard lock(state->mutex);
        state->loop = nullptr;
        done = state->done;
    }
    ticker.stop();
    dialog.onCancel = nullptr;
    dialog.hide();
    shownDialog = nullptr;
    waiting = false;

    if (!done)
        return Ending::abandoned;
    if (cancelled) {
        // Whatever the cancelled work threw is the cancel itself: the engine's stop when its
        // connection survived, else a cut that the server may not have seen yet. Work that finished
        // anyway is still a result.
        std::lock_guard lock(state->mutex);
        if (!state->error)
            return Ending::finished;
        try {
            std::rethrow_exception(state->error);
        } catch (const VelmError& error) {
            return error.connectionSurvived() ? Ending::cancelled : Ending::cut;
        } catch (...) {
            return Ending::cut;
        }
    }
    return finish();
}

} // namespace velm::ui
