// Waiting for a database from a window: a call that takes a while shows the "Running…" dialog, Cancel
// gives the window back within two seconds whether the adapter stops the statement, has its
// connection cut, or does neither, and the next action reopens a connection that is gone.
#include "FakeDatabase.h"
#include "SQLite/SQLiteDatabase.h"
#include "ScriptedDialogs.h"
#include "TempFolder.h"
#include "ToolOutput.h"
#include "VelmUI/DatabaseCall.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "WidgetTestSupport.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace velm;
using namespace velm::ui;

namespace {

// A fake adapter whose statement "hold" waits until it is let go: by cancel() or interrupt() when
// it heeds them, or by release() at the end of a test. A cut connection fails the statement as a lost
// connection does.
class HoldingDatabase : public test::FakeDatabase {
public:
    enum class Heeds { cancel, interrupt, nothing };
    explicit HoldingDatabase(Heeds heeds) : heeds_(heeds) {}

    std::atomic<int> cancels = 0, interrupts = 0;

    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override {
        if (sql != "hold")
            return FakeDatabase::execute(sql, rowLimit);
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return let_; });
        if (lost_)
            throw VelmError::connectionLost("The connection closed.");
        throw VelmError::message("The statement was cancelled.");
    }
    // Whether the session holds a transaction the user opened, as the engine last said.
    bool holdsTransaction = false;
    bool inTransaction() const noexcept override { return holdsTransaction; }
    void cancel() noexcept override {
        ++cancels;
        if (heeds_ == Heeds::cancel)
            release();
    }
    void interrupt() noexcept override {
        ++interrupts;
        if (heeds_ == Heeds::interrupt) {
            std::lock_guard lock(mutex_);
            lost_ = true;
        }
        if (heeds_ == Heeds::interrupt)
            release();
    }
    bool connectionLost() const noexcept override {
        std::lock_guard lock(mutex_);
        return lost_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        let_ = true;
        released_.notify_all();
    }

private:
    Heeds heeds_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool let_ = false;
    bool lost_ = false;
};


// A fake adapter for the paths of a Cancel that is late or cannot cut. Its statement "SELECT
// finishing" runs until a cancel is asked for and then ends normally, as work that was about to end
// does. Its cancel() waits, as for a second connection, until the test lets it land (unless `prompt`),
// and stops the statement that runs when it lands (but the two named here), which fails then. "SELECT
// after" runs until no cancel is under way. The preview of "UPDATE previewed" runs until a cancel is
// asked for and then ends normally.
// "stubborn" heeds neither cancel nor interrupt (a local engine busy in a library call) and ends only
// when the test lets it, with the engine's own interruption error.
class StoppingDatabase : public test::FakeDatabase {
public:
    StoppingDatabase(bool prompt, bool canLeaveBehind) : prompt_(prompt), canLeaveBehind_(canLeaveBehind) {}

    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override {
        std::unique_lock lock(mutex_);
        running_ = sql;
        stopped_ = false;
        if (sql == "SELECT finishing")
            changed_.wait(lock, [&] { return cancelAsked_; });
        else if (sql == "SELECT after")
            changed_.wait(lock, [&] { return cancelsUnderWay_ == 0 || stopped_; });
        else if (sql == "stubborn")
            changed_.wait(lock, [&] { return stubbornLet_; });
        running_.clear();
        const bool stopped = stopped_;
        lock.unlock();
        if (sql == "stubborn")
            throw VelmError::message("interrupted");
        if (stopped)
            throw VelmError::message("canceling statement due to user request");
        return FakeDatabase::execute(sql, rowLimit);
    }
    std::vector<StatementEffect> effects(const std::string& sql) override {
        if (sql == "UPDATE previewed") {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return cancelAsked_; });
        }
        return FakeDatabase::effects(sql);
    }
    void cancel() noexcept override {
        std::unique_lock lock(mutex_);
        ++cancelsUnderWay_;
        cancelAsked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return prompt_ || cancelLands_; });
        if (!running_.empty() && running_ != "SELECT finishing" && running_ != "stubborn") {
            reached.push_back(running_);
            stopped_ = true;
        }
        --cancelsUnderWay_;
        changed_.notify_all();
    }
    bool canLeaveCallBehind() const noexcept override { return canLeaveBehind_; }

    void letCancelLand() {
        std::lock_guard lock(mutex_);
        cancelLands_ = true;
        changed_.notify_all();
    }
    void letStubbornEnd() {
        std::lock_guard lock(mutex_);
        stubbornLet_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> reachedStatements() {
        std::lock_guard lock(mutex_);
        return reached;
    }

private:
    std::vector<std::string> reached; // the statements a cancel stopped
    bool prompt_, canLeaveBehind_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string running_;
    bool stopped_ = false, cancelAsked_ = false, cancelLands_ = false, stubbornLet_ = false;
    int cancelsUnderWay_ = 0;
};

} // namespace

class DatabaseWaitTests : public QObject {
    Q_OBJECT
private slots:
    void cancelGivesTheWindowBackHoweverTheAdapterStops() {
        // Only a stop the engine confirmed is "Cancelled"; a cut connection or a call left behind may
        // still be running on the server. A transaction the lost connection held is never replaced
        // silently: the next run fails saying so, however many reads (whose errors nobody sees) came
        // first, and only the run after it runs.
        const QString mayStillRun = QStringLiteral("Cancelled. The statement may still be running on Shop.");
        struct Case {
            const char* name;
            HoldingDatabase::Heeds heeds;
            bool inTransaction;
            bool reopens;
            QString status;
        };
        const Case cases[] = {
            {"the engine cancels", HoldingDatabase::Heeds::cancel, false, false, QStringLiteral("Cancelled")},
            {"the connection is cut", HoldingDatabase::Heeds::interrupt, false, true, mayStillRun},
            {"nothing stops it", HoldingDatabase::Heeds::nothing, false, true, mayStillRun},
            {"the engine cancels in a transaction", HoldingDatabase::Heeds::cancel, true, false,
             QStringLiteral("Cancelled")},
            {"the connection is cut in a transaction", HoldingDatabase::Heeds::interrupt, true, true, mayStillRun},
            {"nothing stops it in a transaction", HoldingDatabase::Heeds::nothing, true, true, mayStillRun},
        };
        for (const Case& testCase : cases) {
            qInfo("%s", testCase.name);
            auto held = std::make_shared<HoldingDatabase>(testCase.heeds);
            held->holdsTransaction = testCase.inTransaction;
            test::ScriptedDialogs dialogs;
            OpenDatabaseRegistry registry;
            WorkspaceWindow* window = test::openWorkspace(registry, dialogs, held, "/tmp/shop.sqlite");
            auto reopened = std::make_shared<test::FakeDatabase>();
            int reopens = 0;
            window->database()->setReopen([&] {
                ++reopens;
                return std::make_shared<OpenedDatabase>(reopened, nullptr);
            });
            QueryPane* pane = window->currentQueryPane();
            pane->setEditorText(QStringLiteral("hold"));

            QString shownConnection, shownStatement;
            QElapsedTimer sinceCancel;
            QTimer watcher;
            watcher.setInterval(20);
            connect(&watcher, &QTimer::timeout, [&] {
                QDialog* dialog = DatabaseCall::dialog();
                if (!dialog || !dialog->isVisible() || sinceCancel.isValid())
                    return;
                shownConnection = dialog->findChild<QLabel*>(QStringLiteral("runningConnection"))->text();
                shownStatement = dialog->findChild<QLabel*>(QStringLiteral("runningStatement"))->text();
                QVERIFY(dialog->isModal());
                sinceCancel.start();
                dialog->findChild<QPushButton*>(QStringLiteral("cancelRunning"))->click();
            });
            watcher.start();
            pane->run(false);
            watcher.stop();

            QVERIFY(sinceCancel.isValid());
            QVERIFY2(sinceCancel.elapsed() < 2000, "Cancel took longer than two seconds");
            QCOMPARE(shownConnection, QStringLiteral("Running on Shop\u2026"));
            QCOMPARE(shownStatement, QStringLiteral("hold"));
            QCOMPARE(held->cancels.load(), 1);
            QCOMPARE(held->interrupts.load(), testCase.heeds == HoldingDatabase::Heeds::cancel ? 0 : 1);
            // A cancel is no failure: no alert, the status says so, and the text stays in the editor.
            QCOMPARE(pane->status()->text(), testCase.status);
            QVERIFY2(dialogs.alerts.empty(), dialogs.alerts.empty() ? "" : dialogs.alerts[0].informative.c_str());
            QCOMPARE(pane->editor()->toPlainText(), QStringLiteral("hold"));
            QVERIFY(!DatabaseCall::dialog());
            if (testCase.inTransaction && testCase.reopens) {
                // The sidebar reloads after a write, failed or not, and completion reads columns,
                // both dropping errors: they read on a new connection, and the COMMIT that follows
                // fails with the lost transaction instead of succeeding without it.
                window->database()->columns("items");
                window->database()->schemaObjects();
                QCOMPARE(reopens, 1);
                QVERIFY(dialogs.alerts.empty());
                pane->setEditorText(QStringLiteral("COMMIT"));
                pane->run(false);
                QCOMPARE(dialogs.errors(),
                         std::vector<std::string>{"The connection to Shop was lost while a transaction was open; "
                                                  "the server rolled it back. Run the transaction again."});
                QCOMPARE(reopened->count("execute COMMIT"), std::size_t(0));
                QVERIFY(pane->status()->text() != QStringLiteral("Finished"));
                dialogs.alerts.clear();
            }

            // The window goes on: the next statement runs, on a reopened connection when the old one
            // is gone, and the cancelled statement is not sent again.
            pane->setEditorText(QStringLiteral("SELECT 2"));
            pane->run(false);
            QCOMPARE(reopens, testCase.reopens ? 1 : 0);
            const test::FakeDatabase& ran = testCase.reopens ? *reopened : *held;
            QVERIFY(std::find(ran.calls.begin(), ran.calls.end(), "execute SELECT 2") != ran.calls.end());
            QVERIFY(std::find(reopened->calls.begin(), reopened->calls.end(), "execute hold") == reopened->calls.end());
            QCOMPARE(window->statusBar()->currentMessage(),
                     testCase.reopens ? QStringLiteral("Reconnected to Shop.") : QString());
            QVERIFY(dialogs.alerts.empty());
            held->release();
            window->close();
        }
    }

    void workThatFinishesAfterCancelEndsTheScriptThere() {
        // The cancel comes too late to stop "SELECT finishing", which ends with its page: that page stays
        // and is shown, and no later statement of the script starts.
        auto database = std::make_shared<StoppingDatabase>(true, true);
        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        WorkspaceWindow* window = test::openWorkspace(registry, dialogs, database, "/tmp/shop.sqlite");
        QueryPane* pane = window->currentQueryPane();
        pane->setEditorText(QStringLiteral("SELECT 1; SELECT finishing; UPDATE items SET name = 'x'; SELECT 4"));
        {
            test::CancelClicker clicker;
            pane->run(false);
            QVERIFY(clicker.clicked);
        }
        QCOMPARE(database->count("execute SELECT 1"), std::size_t(1));
        QCOMPARE(database->count("execute SELECT finishing"), std::size_t(1));
        QCOMPARE(database->count("execute UPDATE"), std::size_t(0));
        QCOMPARE(database->count("execute SELECT 4"), std::size_t(0));
        QCOMPARE(pane->resultPopup()->count(), 2);
        QCOMPARE(pane->status()->text(), QStringLiteral("Cancelled"));
        QVERIFY(dialogs.alerts.empty());
        window->close();
    }

    void aPreviewThatFinishesAfterCancelAsksNothing() {
        // The cancel comes too late to stop the preview: the run ends there, before the gate would ask
        // whether to send the statement.
        auto database = std::make_shared<StoppingDatabase>(true, true);
        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        WorkspaceWindow* window = test::openWorkspace(registry, dialogs, database, "/tmp/shop.sqlite",
                                                      DatabaseDriver::sqlite, SafeMode::alertAll);
        QueryPane* pane = window->currentQueryPane();
        pane->setEditorText(QStringLiteral("UPDATE previewed"));
        {
            test::CancelClicker clicker;
            pane->run(false);
            QVERIFY(clicker.clicked);
        }
        QCOMPARE(database->count("effects UPDATE previewed"), std::size_t(1));
        QVERIFY2(dialogs.alerts.empty(), dialogs.alerts.empty() ? "" : dialogs.alerts[0].message.c_str());
        QCOMPARE(database->count("execute"), std::size_t(0));
        QCOMPARE(pane->status()->text(), QStringLiteral("Cancelled"));
        window->close();
    }

    void aLateCancelNeverReachesTheNextStatement() {
        // The cancel of "SELECT finishing" is still under way (its second connection is slow) when the next
        // run starts: that run's statement starts only once the cancel landed, so it is not stopped.
        auto database = std::make_shared<StoppingDatabase>(false, true);
        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        WorkspaceWindow* window = test::openWorkspace(registry, dialogs, database, "/tmp/shop.sqlite");
        QueryPane* pane = window->currentQueryPane();
        pane->setEditorText(QStringLiteral("SELECT finishing"));
        {
            test::CancelClicker clicker;
            pane->run(false);
            QVERIFY(clicker.clicked);
        }
        QVERIFY(database->reachedStatements().empty());
        // The next run waits for the cancel, in its own "Running…" dialog; the cancel lands then.
        pane->setEditorText(QStringLiteral("SELECT after"));
        bool waited = false;
        QTimer watcher;
        watcher.setInterval(20);
        connect(&watcher, &QTimer::timeout, [&] {
            if (DatabaseCall::dialog() && DatabaseCall::dialog()->isVisible()) {
                waited = true;
                database->letCancelLand();
            }
        });
        watcher.start();
        pane->run(false);
        watcher.stop();
        database->letCancelLand();
        QVERIFY(waited);
        QVERIFY(database->reachedStatements().empty());
        QVERIFY2(dialogs.alerts.empty(), dialogs.alerts.empty() ? "" : dialogs.alerts[0].informative.c_str());
        QCOMPARE(database->count("execute SELECT after"), std::size_t(1));
        QVERIFY(test::statusAfterRun(pane->status()->text(), QStringLiteral("Finished")));
        window->close();
    }

    void aLocalDatabaseIsWaitedForUntilItsStatementStops() {
        // A local engine that cannot be left behind: after Cancel the dialog says it waits, and the
        // call ends only with the statement, on the same database, which is not opened again.
        auto database = std::make_shared<StoppingDatabase>(true, false);
        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        WorkspaceWindow* window = test::openWorkspace(registry, dialogs, database, "/tmp/shop.sqlite");
        int reopens = 0;
        window->database()->setReopen([&] {
            ++reopens;
            return std::make_shared<OpenedDatabase>(std::make_shared<test::FakeDatabase>(), nullptr);
        });
        QueryPane* pane = window->currentQueryPane();
        pane->setEditorText(QStringLiteral("stubborn"));
        QString note;
        {
            test::CancelClicker clicker([&](QDialog* dialog) {
                auto* shown = dialog->findChild<QLabel*>(QStringLiteral("runningNote"));
                if (shown && shown->isVisible()) {
                    note = shown->text();
                    database->letStubbornEnd();
                }
            });
            pane->run(false);
            QVERIFY(clicker.clicked);
        }
        database->letStubbornEnd();
        QCOMPARE(note, QStringLiteral("Waiting for the statement to stop\u2026"));
        QCOMPARE(pane->status()->text(), QStringLiteral("Cancelled"));
        QVERIFY(dialogs.alerts.empty());
        pane->setEditorText(QStringLiteral("SELECT 2"));
        pane->run(false);
        QCOMPARE(reopens, 0);
        QCOMPARE(database->count("execute SELECT 2"), std::size_t(1));
        window->close();
    }

    void aCancelThatRollsTheTransactionBackSaysSo() {
        // SQLite rolls the whole open transaction back with an INSERT it stops; a stopped read keeps
        // it. The sqlite3 shell tells what the file holds.
        struct Case {
            const char* name;
            const char* before;
            const char* cancelled;
            QString status;
            bool inTransaction;
            const char* fileRows; // the rows the file holds, uncommitted ones not counted
        };
        const Case cases[] = {
            {"an insert in a transaction", "BEGIN; INSERT INTO t VALUES (0)", test::longSQLiteInsert,
             QStringLiteral("Cancelled. Shop rolled back the open transaction with the statement."), false, "0\n"},
            {"a read in a transaction", "BEGIN; INSERT INTO t VALUES (0)", test::longSQLiteRead,
             QStringLiteral("Cancelled"), true, "0\n"},
            {"an insert outside a transaction", "INSERT INTO t VALUES (0)", test::longSQLiteInsert,
             QStringLiteral("Cancelled"), false, "1\n"},
        };
        for (const Case& testCase : cases) {
            qInfo("%s", testCase.name);
            test::TempFolder folder;
            const std::string path = (folder / "shop.sqlite").string();
            SQLiteDatabase(path, "").execute("CREATE TABLE t(a)", 1);
            test::ScriptedDialogs dialogs;
            OpenDatabaseRegistry registry;
            WorkspaceWindow* window =
                test::openWorkspace(registry, dialogs, std::make_shared<SQLiteDatabase>(path, ""), path);
            QueryPane* pane = window->currentQueryPane();
            pane->setEditorText(QString::fromUtf8(testCase.before));
            pane->run(false);
            pane->setEditorText(QString::fromUtf8(testCase.cancelled));
            {
                test::CancelClicker clicker;
                pane->run(false);
                QVERIFY(clicker.clicked);
            }
            QCOMPARE(pane->status()->text(), testCase.status);
            QVERIFY2(dialogs.alerts.empty(), dialogs.alerts.empty() ? "" : dialogs.alerts[0].informative.c_str());
            QCOMPARE(window->database()->inTransaction(), testCase.inTransaction);
            QCOMPARE(test::toolOutput("sqlite3 -batch -init /dev/null '" + path + "' 'SELECT count(*) FROM t'"),
                     std::string(testCase.fileRows));
            window->close();
        }
    }

    void aConnectionTheServerEndedIsReopenedBeforeTheNextCall() {
        // Lost between two calls (a restarted server): nothing is sent on it, and the reopening fails
        // with its own sentence when the server is still away.
        auto first = std::make_shared<HoldingDatabase>(HoldingDatabase::Heeds::interrupt);
        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        WorkspaceWindow* window = test::openWorkspace(registry, dialogs, first, "/tmp/shop.sqlite");
        bool serverBack = false;
        auto second = std::make_shared<test::FakeDatabase>();
        window->database()->setReopen([&]() -> std::shared_ptr<OpenedDatabase> {
            if (!serverBack)
                throw VelmError::message("The server at 127.0.0.1:1 refused the connection.");
            return std::make_shared<OpenedDatabase>(second, nullptr);
        });
        QueryPane* pane = window->currentQueryPane();
        first->interrupt();
        first->release();
        const std::size_t callsBefore = first->calls.size();
        pane->setEditorText(QStringLiteral("SELECT 3"));
        pane->run(false);
        QVERIFY(std::none_of(first->calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), first->calls.end(),
                             [](const std::string& call) { return call.rfind("execute", 0) == 0; }));
        QCOMPARE(dialogs.alerts.size(), std::size_t(1));
        QCOMPARE(dialogs.alerts[0].informative, std::string("The server at 127.0.0.1:1 refused the connection."));
        serverBack = true;
        pane->run(false);
        QVERIFY(std::find(second->calls.begin(), second->calls.end(), "execute SELECT 3") != second->calls.end());
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Reconnected to Shop."));
        window->close();
    }

    void anErrorThatEndedTheConnectionReopensItBeforeTheNextCall() {
        // The adapter keeps no state of its connection: the error itself tells whether it survived.
        class FailingDatabase : public test::FakeDatabase {
        public:
            std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override {
                if (sql == "SELECT 1")
                    throw VelmError::connectionLost("The Shop connection closed.");
                if (sql == "SELECT 2")
                    throw VelmError::message("No such table: shelves.");
                return FakeDatabase::execute(sql, rowLimit);
            }
        };
        struct Case {
            const char* failing;
            bool reopens;
        };
        for (const Case& testCase : {Case{"SELECT 1", true}, Case{"SELECT 2", false}}) {
            auto first = std::make_shared<FailingDatabase>();
            test::ScriptedDialogs dialogs;
            OpenDatabaseRegistry registry;
            WorkspaceWindow* window = test::openWorkspace(registry, dialogs, first, "/tmp/shop.sqlite");
            auto second = std::make_shared<test::FakeDatabase>();
            int reopens = 0;
            window->database()->setReopen([&] {
                ++reopens;
                return std::make_shared<OpenedDatabase>(second, nullptr);
            });
            QueryPane* pane = window->currentQueryPane();
            pane->setEditorText(QString::fromUtf8(testCase.failing));
            pane->run(false);
            QCOMPARE(dialogs.alerts.size(), std::size_t(1));
            pane->setEditorText(QStringLiteral("SELECT 3"));
            pane->run(false);
            QCOMPARE(reopens, testCase.reopens ? 1 : 0);
            const test::FakeDatabase& ran = testCase.reopens ? *second : *first;
            QVERIFY(std::find(ran.calls.begin(), ran.calls.end(), "execute SELECT 3") != ran.calls.end());
            window->close();
        }
    }
};

VELM_WIDGET_TEST_MAIN(DatabaseWaitTests)

#include "DatabaseWaitTests.moc"
