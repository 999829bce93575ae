// Waiting for a database from a window: a call that takes a while shows the "Running…" dialog, Cancel
// gives the window back within two seconds whether the adapter stops the statement, has its
// connection cut, or does neither, and the next action reopens a connection that is gone.
#include "FakeDatabase.h"
#include "ScriptedDialogs.h"
#include "VelmUI/DatabaseCall.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "WidgetTestSupport.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace velm;
using namespace velm::ui;

namespace {

// A fake adapter whose statement "hold" waits until it is let go: by cancel() or interrupt() when
// it heeds them, or by release() at the end of a test.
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
        throw VelmError::message(lost_ ? "The connection closed." : "The statement was cancelled.");
    }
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

} // namespace

class DatabaseWaitTests : public QObject {
    Q_OBJECT
private slots:
    void cancelGivesTheWindowBackHoweverTheAdapterStops() {
        struct Case {
            const char* name;
            HoldingDatabase::Heeds heeds;
            bool reopens;
        };
        const Case cases[] = {
            {"the engine cancels", HoldingDatabase::Heeds::cancel, false},
            {"the connection is cut", HoldingDatabase::Heeds::interrupt, true},
            {"nothing stops it", HoldingDatabase::Heeds::nothing, true},
        };
        for (const Case& testCase : cases) {
            qInfo("%s", testCase.name);
            auto held = std::make_shared<HoldingDatabase>(testCase.heeds);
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
            QCOMPARE(pane->status()->text(), QStringLiteral("Cancelled"));
            QVERIFY(dialogs.alerts.empty());
            QCOMPARE(pane->editor()->toPlainText(), QStringLiteral("hold"));
            QVERIFY(!DatabaseCall::dialog());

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
