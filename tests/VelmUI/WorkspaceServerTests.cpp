// A workspace window over the test PostgreSQL server: two schemas in the sidebar, a table tab that
// pages and edits a row by its primary key. Needs scripts/servers/postgres.start. And one over the
// scripted TDS peer as a SQL Server: its tables in the sidebar and a read-only page in key order.
#include "Opening/OpenedDatabase.h"
#include "SQLServerDatabase/SQLServerWireProfile.h"
#include "SQLServerPeerScript.h"
#include "ScriptedDialogs.h"
#include "SQLite/SQLiteDatabase.h"
#include "TDSPeerProcess.h"
#include "TempFolder.h"
#include "ToolOutput.h"
#include "VelmUI/DatabaseCall.h"
#include "VelmUI/OpenDatabaseRegistry.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/ResultGridView/ResultGridView.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/WorkspaceWindow/SchemaTreeModel.h"
#include "VelmUI/WorkspaceWindow/TablePane.h"
#include "VelmUI/WorkspaceWindow/WorkspaceWindow.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

using namespace velm;
using namespace velm::ui;
using velm::test::findRow;

namespace {

// The value of a server setting from the test scripts; empty when they did not run.
std::string setting(const char* name, bool secret = false) {
    // The flag picks one source and nothing falls back to the other, so a caller that accepts a
    // value from either place asks twice, as `password` and the Redis tests do.
    return secret ? test::serverSecret(name) : test::environmentValue(name);
}

// A password of the test servers, from the secrets file or (older start scripts) the environment.
std::string password(const char* name) {
    // The secrets file wins; the environment is read only when the file gives nothing. An empty
    // result means that neither has the password.
    std::string value = test::serverSecret(name);
    return value.empty() ? test::environmentValue(name) : value;
}

// The PostgreSQL test server's trust account, and psql on it (stopping at the first error).
struct PostgresServer {
    // Read when the object is built, so a test makes its own instance and asks `running()` before
    // it uses any of the fields.
    std::string host = setting("VELM_PG_HOST"), port = setting("VELM_PG_PORT"), user = setting("VELM_PG_TRUST_USER"),
                name = setting("VELM_PG_DATABASE");

    // Tells whether the settings are complete, not whether the server answers: no connection is
    // tried. The port counts too, since `serverProfile` turns it into a number and `std::stoll`
    // throws on empty text.
    bool running() const { return !host.empty() && !port.empty() && !user.empty() && !name.empty(); }
    // Each call is a process with a session of its own, so it sees just what the window's
    // connection has committed. With -A, -t and -q the output is the bare values, each row ending
    // in a newline: a single 1 comes back as "1\n". -X keeps the user's psqlrc from changing that
    // format.
    std::string psql(const std::string& sql) const {
        // `timeout` ends a psql that hangs after 30 seconds, and kills it 5 seconds later if it
        // ignores that, so a stuck server can't hold up the whole run.
        return zezuzu::test::runProgram(
                   {"timeout", "-k", "5",  "30", "psql", "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1",
                    "-h",      host, "-p", port, "-U",   user, "-d", name, "-c", sql})
            .output;
    }
};

// The MariaDB test server's native account, and the mariadb client on it, which reads the password
// from a file of this user's only, never from its arguments.
class MariaDBServer {
public:
    // Unlike the PostgreSQL trust account this one logs in with a password, so `secret` is one of
    // the settings `running()` insists on.
    std::string host = setting("VELM_MARIADB_HOST"), port = setting("VELM_MARIADB_PORT"),
                user = setting("VELM_MARIADB_NATIVE_USER"), name = setting("VELM_MARIADB_DATABASE"),
                secret = password("VELM_MARIADB_NATIVE_PASSWORD");

    bool running() const { return !host.empty() && !port.empty() && !user.empty() && !name.empty() && !secret.empty(); }
    std::string client(const std::string& sql) {
        // The options file is written at the first call and reused by later ones, so changing
        // `user` or `secret` after that has no effect on the client.
        if (!std::filesystem::exists(options_)) {
            // The stream is a temporary that dies at the end of this statement. That flushes and
            // closes the file before its mode is set and before the client reads it.
            std::ofstream(options_) << "[client]\nuser=" << user << "\npassword=" << secret << "\nhost=" << host
                                    << "\nport=" << port << "\n";
            std::filesystem::permissions(options_,
                                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        // The client accepts --defaults-extra-file only as its first option, so it must stay ahead
        // of the others. --batch, --raw and --skip-column-names leave the plain values, without a
        // table frame, escaped characters or a heading, which is what the exact comparisons in the
        // tests need.
        return zezuzu::test::runProgram({"timeout", "-k", "5", "30", "mariadb",
                                         "--defaults-extra-file=" + options_.string(), "--batch", "--raw",
                                         "--skip-column-names", name, "-e", sql})
            .output;
    }

private:
    // Declared before `options_`, whose initializer uses it: members are built in the order of
    // their declaration.
    test::TempFolder folder_;
    std::filesystem::path options_ = folder_ / "client.cnf";
};

// Skips the test when the scripts did not start `server`, and fails it under CI.
#define REQUIRE_SERVER(server, reason)                                                                                 \
    do {                                                                                                               \
        if (!(server).running()) {                                                                                     \
            if (qgetenv("CI") == "true")                                                                               \
                QFAIL(reason);                                                                                         \
            QSKIP(reason);                                                                                             \
        }                                                                                                              \
    } while (0)

// A profile of `driver` named `name` on a test server, without TLS.
SavedConnection serverProfile(DatabaseDriver driver, const std::string& name, const std::string& host,
                              const std::string& port, const std::string& user, const std::string& database) {
    SavedConnection profile;
    profile.id = UUID::random();
    profile.name = name;
    profile.driver = driver;
    profile.host = host;
    // `port` must be numeric text. `std::stoll` throws on an empty string, so the tests check the
    // server's settings before they build a profile.
    profile.port = std::stoll(port);
    profile.user = user;
    profile.databaseName = database;
    // Password storage and Safe Mode keep their defaults here. A test that loses its connection on
    // purpose sets the storage itself, because that decides whether reopening asks for the
    // password.
    profile.sslMode = SSLMode::disable;
    return profile;
}

// Runs `sql` in `pane` as the Run command does.
void runIn(QueryPane* pane, const std::string& sql) {
    // The text replaces whatever the editor held. The call comes back when the run is over, so the
    // caller can look at the result, the status line and the dialogs straight away.
    pane->setEditorText(QString::fromStdString(sql));
    pane->run(false);
}

// Waits (5 s at most) until the window's connection sees itself lost.
void untilLost(WorkspaceWindow* window) {
    // 250 waits of 20 ms make the 5 seconds. The loss is tested before each wait, so a connection
    // already known to be lost costs no time, and `qWait` keeps the event loop turning so that a
    // socket notice can arrive.
    for (int attempt = 0; attempt < 250 && !window->database()->connectionLost(); ++attempt)
        QTest::qWait(20);
    // The loop also ends when its attempts run out, so the state is tested once more to tell the
    // two endings apart.
    QVERIFY(window->database()->connectionLost());
}

// Runs the pane's text with the server stopped mid-statement: the "Running…" dialog comes, Cancel is
// clicked, and the time from the click until the run returns is given back (-1 without a dialog).
qint64 runAndCancel(QueryPane* pane) {
    // `run` does not return while the statement is waiting, so the click can't come after it in
    // this function. A timer does it from the event loop that turns during the run. The clock
    // doubles as the mark that Cancel has been clicked: it is invalid until then.
    QElapsedTimer sinceCancel;
    QTimer watcher;
    watcher.setInterval(20);
    // The slot refers to `sinceCancel` on this stack frame. `watcher` is declared after it and so
    // destroyed first, which means no tick can reach a dead clock.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QDialog* dialog = DatabaseCall::dialog();
        // Ticks before the dialog is on screen do nothing, and neither do those after the click,
        // so Cancel is clicked once even if the dialog takes several ticks to go away.
        if (!dialog || !dialog->isVisible() || sinceCancel.isValid())
            return;
        // Started ahead of the click, so that time spent inside the button's own handler counts,
        // and a tick that arrives during the click already finds the clock valid.
        sinceCancel.start();
        dialog->findChild<QPushButton*>(QStringLiteral("cancelRunning"))->click();
    });
    // Starting the timer clicks nothing yet; its ticks arrive once `run` below lets events
    // through.
    watcher.start();
    pane->run(false);
    // Callers test for -1 before they test the two-second limit, because -1 is below 2000 and
    // would pass as a very quick cancel.
    return sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
}

// The first cell of the pane's shown result.
QString firstCell(QueryPane* pane) {
    // The value is compared as the text the grid shows, so an integer 7 and a Redis reply of 7
    // both read "7".
    return pane->grid()->model().index(0, 0).data().toString();
}

// Edits (row, column) of a grid the way a user does: the in-place editor opens, takes `text` when
// there is one (else keeps what it shows), and Return commits it.
void editCell(ResultGridView* grid, int row, int column, const std::optional<QString>& text = std::nullopt) {
    // `text` has three meanings: no value leaves the editor as it opened, an empty string clears
    // the cell, and anything else is typed in. The first two must stay apart, since the tests
    // expect the first to write nothing and the second to write NULL.
    QTableView* view = grid->tableView();
    const QModelIndex index = view->model()->index(row, column);
    view->setCurrentIndex(index);
    view->edit(index);
    // The view hands back its open editor through `indexWidget`. The pointer is null when the view
    // opened none for this cell, or when the widget is not a line edit.
    auto* editor = qobject_cast<QLineEdit*>(view->indexWidget(index));
    QVERIFY(editor);
    // The object name shows that the grid's own editor opened and not a default one from Qt, which
    // could format or commit a value differently.
    QCOMPARE(editor->objectName(), QStringLiteral("cellEditor"));
    // The editor has to start from the text the cell shows. If it began with another spelling,
    // Return without typing would look like a change and be written.
    QCOMPARE(editor->text(), index.data().toString());
    if (text)
        editor->setText(*text);
    // The key goes straight to the editor widget, so its own Return handling runs and the window
    // needs no keyboard focus from the desktop.
    QTest::keyClick(editor, Qt::Key_Return);
    // The view commits and closes the editor from its event queue, and the write follows after that.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    // `processEvents` does not carry out deferred deletes, so the closed editor is destroyed here
    // by name. Otherwise it would still hang on the view when the next cell is edited.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Collects the warnings Qt prints while it lives.
class WarningLog {
public:
    // The message handler is a plain function pointer and can capture nothing, which is why the
    // list and the former handler are static. For the same reason just one log may live at a time:
    // a second would record this handler as the former one and each message would then call
    // itself. The list is cleared so that lines from an earlier log don't count.
    WarningLog() {
        lines().clear();
        previous() = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            // The item views' own complaints (an editor closed behind the view's back, and the like).
            if ((type == QtWarningMsg || type == QtCriticalMsg) && text.contains(QStringLiteral("QAbstractItemView")))
                lines() << text;
            // Passes each message on, whether it was collected or not, so the test output still
            // shows it.
            if (previous())
                previous()(type, context, text);
        });
    }
    // Puts the former handler back, also when a failed check leaves the test early. The collected
    // lines stay in the static list until the next log clears them.
    ~WarningLog() { qInstallMessageHandler(previous()); }
    static QStringList& lines() {
        static QStringList all;
        return all;
    }

private:
    static QtMessageHandler& previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

// The row of a table tab whose first cell shows `key`.
int rowShowing(ResultGridModel& grid, const QString& key) {
    // Compares shown text in the first column, which holds the key in these tables, and gives -1
    // when the page has no such row. The match is on the whole text, so "1" does not find 10 or
    // 21.
    for (int r = 0; r < grid.rowCount(); ++r)
        if (grid.index(r, 0).data().toString() == key)
            return r;
    return -1;
}

// One table of four text-like cells and an exact number, edited through the in-place editor of a
// table tab: Return on unchanged cells writes nothing (an empty text, the text "NULL", leading
// zeros and an exact decimal stay as they are), typed values keep their zeros and digits, and an
// emptied cell becomes NULL. `readBack` prints code, amount, blank and word of row 1 with the
// engine's own client, quoted so that text, numbers and NULL differ.
void editsThroughTheGrid(WorkspaceWindow* window, test::ScriptedDialogs& dialogs, const std::string& tableName,
                         const std::function<std::string()>& readBack, const std::string& seeded,
                         const QString& amount, const std::string& typed) {
    // The name must match the sidebar's text. An invalid index means the table isn't listed, and
    // nothing below could then open it.
    const QModelIndex cells = findRow(window->schemaModel(), QString::fromStdString(tableName));
    QVERIFY(cells.isValid());
    // Sends the tree's signal directly, with no mouse event. The tab is open by the time the call
    // returns, which the next line relies on.
    window->outline()->doubleClicked(cells);
    TablePane* table = window->currentTablePane();
    QVERIFY(table);
    ResultGridModel& grid = table->grid()->model();
    const int row = rowShowing(grid, QStringLiteral("1"));
    QVERIFY(row >= 0);
    // Checks the seeded row through the engine's own client before the first edit. A mismatch here
    // comes from the seed or from `readBack`, not from the grid.
    QCOMPARE(readBack(), seeded);

    // Created ahead of the first edit, so that a complaint from any of the edits below is in the
    // list checked at the end.
    WarningLog warnings;
    // Starts at 1 to leave the key alone, then opens each other cell and presses Return without
    // typing.
    for (int column = 1; column < grid.columnCount(); ++column)
        editCell(table->grid(), row, column);
    QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
    // Nothing may differ after that. Had the grid taken '02134' for a number it would read back as
    // 2134, the empty text or the word NULL could have turned into a real NULL, and a long decimal
    // sent through a double would have lost its last digits.
    QCOMPARE(readBack(), seeded);

    // The row is looked up by its key again before each typed edit, so the helper doesn't depend
    // on the row keeping its position after a write.
    editCell(table->grid(), rowShowing(grid, QStringLiteral("1")), 1, QStringLiteral("00777"));
    // An empty `amount` skips the number cell; `typed` must then hold the seeded number.
    if (!amount.isEmpty())
        editCell(table->grid(), rowShowing(grid, QStringLiteral("1")), 2, amount);
    QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
    // Kept in a variable so that the failure message can print what the client really read.
    const std::string afterTyping = readBack();
    QVERIFY2(afterTyping == typed, afterTyping.c_str());

    // A deliberate empty entry in a cell that held something is NULL.
    editCell(table->grid(), rowShowing(grid, QStringLiteral("1")), 1, QString());
    // `readBack` puts code first, so the start of the line is enough. The quoting separates the
    // cases: a real NULL prints NULL|, an empty text would print ''| and the word NULL would print
    // 'NULL'|.
    QVERIFY(QString::fromStdString(readBack()).startsWith(QStringLiteral("NULL|")));
    QVERIFY2(warnings.lines().isEmpty(), qPrintable(warnings.lines().join(QLatin1Char('\n'))));
}

} // namespace

// Qt Test runs each private slot as a test of its own. They share a pattern: connect with a
// profile, give the session to a workspace window, drive it through its widgets, and compare what
// the window shows with what the server holds, often read over a separate connection or client.
// `ScriptedDialogs` stands in for the user: answers are queued before the action that asks, and
// the dialogs that came are inspected afterwards. It and the registry are locals, so the window is
// closed before they go out of scope.
class WorkspaceServerTests : public QObject {
    Q_OBJECT
private slots:
    // The one engine here without a server. Edits go through the window's connection, while the
    // sqlite3 shell reads the same file from another process and thus sees what was written.
    void gridEditsOnSQLiteWriteOnlyWhatWasTyped() {
        // Skips even under CI, where the tests that need a server or python3 fail.
        if (zezuzu::test::findProgram("sqlite3").empty())
            QSKIP("the sqlite3 shell is not installed");
        test::TempFolder folder;
        const std::string path = (folder / "cells.sqlite").string();
        auto database = std::make_shared<SQLiteDatabase>(path, "");
        // Each cell of row 1 invites a wrong conversion: a code with a leading zero, a fraction
        // that binary can't hold exactly, an empty text, and the four letters NULL as text.
        database->execute("CREATE TABLE cells(id INTEGER PRIMARY KEY, code TEXT, amount REAL, blank TEXT, word TEXT);"
                          "INSERT INTO cells VALUES (1, '02134', 0.1, '', 'NULL'), (2, 'x', 2.5, 'y', 'z')",
                          10);
        const auto readBack = [&] {
            // -init /dev/null keeps the user's sqliterc out of the output. `quote` prints text in
            // quotes, numbers bare and NULL as the bare word, and since it turns NULL into text,
            // the || chain doesn't become NULL as a whole.
            const auto result = zezuzu::test::runProgram(
                {"timeout", "-k", "5", "30", "sqlite3", "-batch", "-init", "/dev/null", path,
                 "SELECT quote(code) || '|' || quote(amount) || '|' || quote(blank) || '|' || quote(word) "
                 "FROM cells WHERE id = 1"});
            return result.output;
        };
        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        WorkspaceWindow* window = test::openWorkspace(registry, dialogs, database, path);
        // amount is a REAL column here, so it reads back without quotes. 0.25 is exact in binary
        // and returns with the same digits that were typed.
        editsThroughTheGrid(window, dialogs, "cells", readBack, "'02134'|0.1|''|'NULL'\n", QStringLiteral("0.25"),
                            "'00777'|0.25|''|'NULL'\n");
        window->close();
    }

    // The PostgreSQL variant adds what SQLite's REAL can't test: a number with more digits than a
    // double can carry has to pass through the grid unchanged.
    void gridEditsOnPostgresKeepTextAndExactNumbers() {
        const PostgresServer server;
        REQUIRE_SERVER(server, "VELM_PG_* is not set: needs PostgreSQL from scripts/servers/postgres.start");
        const SavedConnection profile = serverProfile(DatabaseDriver::postgresql, "Cells", server.host, server.port,
                                                      server.user, server.name);
        std::shared_ptr<OpenedDatabase> session = OpenedDatabase::open(profile, "", "", "", "", "");
        std::shared_ptr<SQLDatabase> db = session->database();
        // Eight characters of a fresh UUID give each run a table of its own. They are lowered
        // because PostgreSQL folds unquoted names to lower case, and the sidebar is searched for
        // this very text.
        std::string table = "cells_" + UUID::random().uuidString().substr(0, 8);
        std::transform(table.begin(), table.end(), table.begin(), ::tolower);
        struct Cleanup {
            std::shared_ptr<SQLDatabase> db;
            std::string table;
            // A failed check returns from the test at once, so the drop sits in a destructor and
            // not at the end of the test. Errors are swallowed because an exception that leaves a
            // destructor ends the program.
            ~Cleanup() {
                try {
                    db->execute("DROP TABLE IF EXISTS " + table, 1);
                } catch (const std::exception&) {
                }
            }
        } cleanup{db, table};
        // numeric(30,10) keeps 20 digits before the point and 10 after it. The seeded
        // 12345678901234567890.1234567890 uses all 30, about twice what a double holds, so any
        // trip through floating point shows.
        db->execute("CREATE TABLE " + table +
                        "(id integer PRIMARY KEY, code text, amount numeric(30,10), blank text, word text)",
                    1);
        db->execute("INSERT INTO " + table +
                        " VALUES (1, '02134', 12345678901234567890.1234567890, '', 'NULL'), (2, 'x', 1, 'y', 'z')",
                    1);
        const auto readBack = [&] {
            // `concat_ws` leaves out NULL arguments, which would shift the later cells.
            // `quote_nullable` turns a NULL into the word NULL first, so each cell keeps its
            // place. It quotes numbers as well, hence the quotes around amount in the expected
            // lines.
            return server.psql("SELECT concat_ws('|', quote_nullable(code), quote_nullable(amount), "
                               "quote_nullable(blank), quote_nullable(word)) FROM " +
                               table + " WHERE id = 1");
        };
        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        auto* window = new WorkspaceWindow(profile, session, registry, dialogs, nullptr,
                                           [](const SavedConnection&) { return std::string(); });
        window->show();
        // The typed number also fills all 30 digits and has a zero right after the point. That
        // zero is lost if the fraction is ever handled as an integer.
        editsThroughTheGrid(window, dialogs, table, readBack,
                            "'02134'|'12345678901234567890.1234567890'|''|'NULL'\n",
                            QStringLiteral("98765432109876543210.0123456789"),
                            "'00777'|'98765432109876543210.0123456789'|''|'NULL'\n");
        window->close();
    }

    // Runs the same steps and the same numbers as on PostgreSQL; what differs is the column types,
    // the password login and the client that reads the row back.
    void gridEditsOnMariaDBKeepTextAndExactNumbers() {
        MariaDBServer server;
        REQUIRE_SERVER(server, "VELM_MARIADB_* is not set: needs MariaDB from scripts/servers/mariadb.start");
        const SavedConnection profile = serverProfile(DatabaseDriver::mariadb, "Cells", server.host, server.port,
                                                      server.user, server.name);
        std::shared_ptr<OpenedDatabase> session = OpenedDatabase::open(profile, server.secret, "", "", "", "");
        std::shared_ptr<SQLDatabase> db = session->database();
        // Used as it comes, with no lowering: MariaDB doesn't fold unquoted names the way
        // PostgreSQL does.
        const std::string table = "cells_" + UUID::random().uuidString().substr(0, 8);
        struct Cleanup {
            std::shared_ptr<SQLDatabase> db;
            std::string table;
            ~Cleanup() {
                try {
                    db->execute("DROP TABLE IF EXISTS " + table, 1);
                } catch (const std::exception&) {
                }
            }
        } cleanup{db, table};
        // DECIMAL(30,10) has the same 20 and 10 digits as the PostgreSQL column, so both tests can
        // expect the same lines.
        db->execute("CREATE TABLE " + table +
                        "(id INT PRIMARY KEY, code VARCHAR(10), amount DECIMAL(30,10), blank VARCHAR(10), "
                        "word VARCHAR(10))",
                    1);
        db->execute("INSERT INTO " + table +
                        " VALUES (1, '02134', 12345678901234567890.1234567890, '', 'NULL'), (2, 'x', 1, 'y', 'z')",
                    1);
        const auto readBack = [&] {
            // QUOTE returns the bare word NULL for a NULL, which CONCAT_WS would otherwise skip,
            // and quotes everything else, numbers included.
            return server.client("SELECT CONCAT_WS('|', QUOTE(code), QUOTE(amount), QUOTE(blank), QUOTE(word)) FROM " +
                                 table + " WHERE id = 1");
        };
        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        auto* window = new WorkspaceWindow(profile, session, registry, dialogs, nullptr,
                                           [](const SavedConnection&) { return std::string(); });
        window->show();
        editsThroughTheGrid(window, dialogs, table, readBack,
                                 "'02134'|'12345678901234567890.1234567890'|''|'NULL'\n",
                                 QStringLiteral("98765432109876543210.0123456789"),
                                 "'00777'|'98765432109876543210.0123456789'|''|'NULL'\n");
        window->close();
    }
    // Covers the path over verified TLS with a SCRAM password, then the sidebar's schema filter,
    // the loading of columns, paging and an edit by key.
    void aPostgresWorkspaceShowsTwoSchemasAndEditsByPrimaryKey() {
        const std::string host = setting("VELM_PG_HOST"), port = setting("VELM_PG_PORT"),
                          user = setting("VELM_PG_SCRAM_USER"), database = setting("VELM_PG_DATABASE"),
                          ca = setting("VELM_PG_CA"), password = setting("VELM_PG_SCRAM_PASSWORD", true);
        // This test needs a CA file and a password that `PostgresServer::running()` doesn't look
        // at, so it makes the same skip-or-fail choice by hand.
        if (host.empty() || port.empty() || user.empty() || database.empty() || ca.empty() || password.empty()) {
            if (qgetenv("CI") == "true")
                QFAIL("VELM_PG_* is not set: needs PostgreSQL from scripts/servers/postgres.start");
            QSKIP("VELM_PG_* is not set: needs PostgreSQL from scripts/servers/postgres.start");
        }
        SavedConnection profile;
        profile.id = UUID::random();
        profile.name = "Warehouse";
        profile.driver = DatabaseDriver::postgresql;
        profile.host = host;
        profile.port = std::stoll(port);
        profile.user = user;
        profile.databaseName = database;
        // verifyFull checks the certificate against the CA below and also checks the host name in
        // it, so `host` must be a name the test certificate was issued for.
        profile.sslMode = SSLMode::verifyFull;
        profile.sslCAPath = ca;
        std::shared_ptr<OpenedDatabase> session = OpenedDatabase::open(profile, password, "", "", "", "");
        std::shared_ptr<SQLDatabase> db = session->database();

        // Schemas of their own, so that runs side by side do not meet.
        const std::string tag = UUID::random().uuidString().substr(0, 8);
        // Lowered for the same reason as the table names above: `findText` and `findRow` look for
        // the exact text the server reports. The prefixes also put sales ahead of stock in
        // alphabetical order, which the check on the popup uses.
        std::string sales = "ws_sales_" + tag, stock = "ws_stock_" + tag;
        std::transform(sales.begin(), sales.end(), sales.begin(), ::tolower);
        std::transform(stock.begin(), stock.end(), stock.begin(), ::tolower);
        struct Cleanup {
            std::shared_ptr<SQLDatabase> db;
            std::vector<std::string> schemas;
            ~Cleanup() {
                // Each drop has its own try, so an error on the first schema doesn't keep the
                // second from being tried. CASCADE takes the tables along.
                for (const std::string& schema : schemas)
                    try {
                        db->execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE", 1);
                    } catch (const std::exception&) {
                    }
            }
        } cleanup{db, {sales, stock}};
        // Run one by one in this order, since the tables need their schemas and the rows need
        // their tables. orders gets 120 rows, more than one page of 100.
        for (const std::string& sql :
             {"CREATE SCHEMA " + sales, "CREATE SCHEMA " + stock,
              "CREATE TABLE " + sales + ".orders(id integer PRIMARY KEY, note text NOT NULL DEFAULT 'new')",
              "INSERT INTO " + sales + ".orders SELECT i, 'order ' || i FROM generate_series(1, 120) AS i",
              "CREATE TABLE " + stock + ".items(code text PRIMARY KEY, qty integer)",
              "INSERT INTO " + stock + ".items VALUES ('a', 1), ('b', 2)"})
            db->execute(sql, 1);

        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        auto* window = new WorkspaceWindow(profile, session, registry, dialogs, nullptr,
                                           [](const SavedConnection&) { return std::string(); });
        window->show();
        QComboBox* schemas = window->schemaPopup();
        QVERIFY(schemas->isVisible());
        QCOMPARE(schemas->itemText(0), QStringLiteral("All schemas"));
        const int salesItem = schemas->findText(QString::fromStdString(sales));
        // `findText` gives -1 for a missing name, and 0 is the entry for all schemas, so a real
        // schema has to be above 0. Asking for stock above sales checks their order and, in the
        // same step, that stock is there at all.
        QVERIFY(salesItem > 0 && schemas->findText(QString::fromStdString(stock)) > salesItem);

        // One schema at a time.
        schemas->setCurrentIndex(salesItem);
        // Setting the index from code does not emit `activated`, which a combo box keeps for a
        // choice made by the user. The test sends it so that the window reacts as it would to a
        // click.
        emit schemas->activated(salesItem);
        QVERIFY(findRow(window->schemaModel(), "orders").isValid());
        QVERIFY(!findRow(window->schemaModel(), "items").isValid());

        // The columns load when the table opens in the tree, then the table opens in a tab.
        const QModelIndex orders = findRow(window->schemaModel(), "orders");
        // The index is looked up after the filter was applied; one taken before could point into
        // rows the model has since replaced.
        window->outline()->expand(orders);
        window->outline()->doItemsLayout(); // the tree loads children of expanded rows as it lays them out
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
        QVERIFY(window->outline()->isExpanded(orders));
        // The table has two columns, id and note, and each is a child row of it in the tree.
        QCOMPARE(window->schemaModel()->rowCount(orders), 2);
        window->outline()->doubleClicked(orders);
        TablePane* table = window->currentTablePane();
        QVERIFY(table);
        // The first page holds 100 rows and the total comes from all 120, so both the page size
        // and the count are checked. The dash is an en dash, as the status line writes it.
        QCOMPARE(table->status()->text(), QStringLiteral("1\u2013100 of 120"));

        // An edit reaches the row with that primary key, and a new row takes the defaults.
        ResultGridModel& grid = table->grid()->model();
        // Stops at the first row whose id shows exactly "7"; 17 and 70 don't match. -1 remains
        // when no row does.
        int row = -1;
        for (int r = 0; r < grid.rowCount() && row < 0; ++r)
            if (grid.index(r, 0).data().toString() == QStringLiteral("7"))
                row = r;
        QVERIFY(row >= 0);
        // Written through the model without an editor. The apostrophe would break a statement that
        // pasted the value in unescaped.
        grid.setData(grid.index(row, 1), QStringLiteral("it's seven"));
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
        const auto pages = db->execute("SELECT note FROM " + sales + ".orders WHERE id = 7", 10);
        QCOMPARE(pages.at(0).rows.at(0)[0].displayText(), std::string("it's seven"));
        const auto others = db->execute("SELECT count(*) FROM " + sales + ".orders WHERE note LIKE 'order %'", 10);
        // All 120 notes began with "order ". Exactly one was replaced, so 119 must be left; a
        // statement without the right key condition would leave fewer.
        QCOMPARE(others.at(0).rows.at(0)[0].displayText(), std::string("119"));
        window->close();
    }

    void aStoppedServerIsCancelledAndAnEndedConnectionReopens() {
        // Each server behind a relay that is stopped mid-statement, as a stopped server would be; then
        // the session is ended from the server's side between two runs, as a restart does.
        struct Kind {
            // One row of the table below. `statement` must put 7 in the first cell, `sessionID`
            // must put the connection's own number there, and `endSession` takes that number in
            // place of %1.
            const char* name;
            DatabaseDriver driver;
            std::string host, port, user, password;
            std::string statement, sessionID, endSession;
        };
        const Kind kinds[] = {
            {"PostgreSQL", DatabaseDriver::postgresql, setting("VELM_PG_HOST"), setting("VELM_PG_PORT"),
             setting("VELM_PG_TRUST_USER"), "", "SELECT 7 AS seven", "SELECT pg_backend_pid()",
             "SELECT pg_terminate_backend(%1)"},
            {"MariaDB", DatabaseDriver::mariadb, setting("VELM_MARIADB_HOST"), setting("VELM_MARIADB_PORT"),
             setting("VELM_MARIADB_NATIVE_USER"), password("VELM_MARIADB_NATIVE_PASSWORD"), "SELECT 7 AS seven",
             "SELECT CONNECTION_ID()", "KILL CONNECTION %1"},
            {"Redis", DatabaseDriver::redis, setting("VELM_REDIS_HOST"), setting("VELM_REDIS_PORT"), "",
             password("VELM_REDIS_PASSWORD"), "ECHO 7", "CLIENT ID", "CLIENT KILL ID %1"},
        };
        for (const Kind& kind : kinds) {
            // The checks below are the same lines for each server, so the log has to say which one
            // was being tested.
            qInfo("%s", kind.name);
            if (kind.host.empty() || kind.port.empty()) {
                // Ends the whole test and not just this round, so the servers later in the list
                // are not tried either.
                if (qgetenv("CI") == "true")
                    QFAIL("the test servers are not running: needs scripts/servers/*.start");
                QSKIP("the test servers are not running: needs scripts/servers/*.start");
            }
            // The window talks to the relay and the relay to the server. Pausing the relay makes
            // this one connection fall silent, while the shared test server goes on serving
            // others.
            zezuzu::test::RelayProcess relay(kind.host, std::stoi(kind.port));
            SavedConnection profile;
            profile.id = UUID::random();
            profile.name = kind.name;
            profile.driver = kind.driver;
            profile.host = "127.0.0.1";
            profile.port = relay.port();
            profile.user = kind.user;
            // Redis gets no database name here.
            profile.databaseName = kind.driver == DatabaseDriver::postgresql ? setting("VELM_PG_DATABASE")
                                   : kind.driver == DatabaseDriver::mariadb  ? setting("VELM_MARIADB_DATABASE")
                                                                             : "";
            profile.sslMode = SSLMode::disable;
            // Asked for at every opening: the reopening asks again.
            profile.passwordStorage = kind.password.empty() ? PasswordStorage::none : PasswordStorage::ask;
            std::shared_ptr<OpenedDatabase> session = OpenedDatabase::open(profile, kind.password, "", "", "", "");
            // The same account, but straight to the server. This session keeps working while the
            // relay is paused and can end the window's session from outside.
            SavedConnection direct = profile;
            direct.host = kind.host;
            direct.port = std::stoll(kind.port);
            std::shared_ptr<OpenedDatabase> admin = OpenedDatabase::open(direct, kind.password, "", "", "", "");

            test::ScriptedDialogs dialogs;
            OpenDatabaseRegistry registry;
            auto* window = new WorkspaceWindow(profile, session, registry, dialogs, nullptr,
                                               [](const SavedConnection&) { return std::string(); });
            window->show();
            QueryPane* pane = window->currentQueryPane();
            // A plain run first shows that the relay passes traffic, so the silence that follows
            // is due to the pause.
            pane->setEditorText(QString::fromStdString(kind.statement));
            pane->run(false);
            QCOMPARE(firstCell(pane), QStringLiteral("7"));

            // The pause comes before the run, so the statement gets no answer and the Running
            // dialog has time to appear.
            relay.pause();
            // One blank makes this text differ from the run before, so the later comparison shows
            // that a cancelled run leaves the editor's newest text untouched.
            const QString unsaved = QString::fromStdString(kind.statement + " ");
            pane->setEditorText(unsaved);
            const qint64 cancelTook = runAndCancel(pane);
            // Resumed before anything is checked, because a failed check returns from the test on
            // the spot.
            relay.resume();
            QVERIFY2(cancelTook >= 0, "no Running dialog appeared");
            QVERIFY2(cancelTook < 2000, "Cancel took longer than two seconds");
            // Nothing reached the server to confirm the stop: the statement may still run there.
            QCOMPARE(pane->status()->text(),
                     QStringLiteral("Cancelled. The statement may still be running on %1.").arg(kind.name));
            QCOMPARE(pane->editor()->toPlainText(), unsaved);
            QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());

            // The window goes on, on the same connection or a reopened one.
            if (!kind.password.empty())
                dialogs.promptAnswers.push_back(kind.password);
            // The password queued just above is used only if the cancelled run cost the window its
            // connection. Asking for the session number after that point gets the number of
            // whichever connection is now in use.
            pane->setEditorText(QString::fromStdString(kind.sessionID));
            pane->run(false);
            QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
            const QString id = firstCell(pane);
            QVERIFY(!id.isEmpty());

            // Ended between two runs: the next run reopens (asking for the password again) and works.
            dialogs.promptAnswers.clear();
            if (!kind.password.empty())
                dialogs.promptAnswers.push_back(kind.password);
            // With a session number of 42, PostgreSQL is sent SELECT pg_terminate_backend(42). It
            // goes through `admin`, because the window's own connection is the one that has to
            // die.
            admin->database()->execute(QString::fromStdString(kind.endSession).arg(id).toStdString(), 1);
            // Cleared so that the reconnect message checked below can only come from the next run,
            // not from a reopening after the cancel.
            window->statusBar()->clearMessage();
            const std::size_t prompts = dialogs.prompts.size();
            bool ran = false;
            // Waits up to a second in steps of 20 ms and runs the statement once, as soon as the
            // loss has been noticed. A run before that could still go out on the dying connection
            // and test something else.
            for (int attempt = 0; attempt < 50 && !ran; ++attempt) {
                // The server's side ends a moment after the command returns.
                QTest::qWait(20);
                if (!window->database()->connectionLost())
                    continue;
                pane->setEditorText(QString::fromStdString(kind.statement));
                pane->run(false);
                ran = true;
            }
            // False when the loss wasn't seen in that second; the statement was then not run, and
            // the checks below would look at the old result.
            QVERIFY(ran);
            QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
            QCOMPARE(firstCell(pane), QStringLiteral("7"));
            QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Reconnected to %1.").arg(kind.name));
            // A server with a password costs exactly one further prompt, PostgreSQL's trust
            // account none. A second prompt would mean the window opened the connection twice.
            QCOMPARE(dialogs.prompts.size(), prompts + (kind.password.empty() ? 0 : 1));
            window->close();
            admin->close();
        }
    }

    void aPostgresTransactionLostWithItsConnectionIsNotCommittedOnANewOne() {
        // BEGIN and an UPDATE in a tab, then the backend is ended from psql: COMMIT in the tab fails
        // saying the server rolled the transaction back, as psql shows, and only the run after it opens
        // a new connection. A connection lost outside a transaction is reopened without a word.
        const PostgresServer server;
        REQUIRE_SERVER(server, "VELM_PG_* is not set: needs PostgreSQL from scripts/servers/postgres.start");
        // Reads over a connection of its own, so the tab's uncommitted UPDATE does not show in it.
        const auto psql = [&](const std::string& sql) { return server.psql(sql); };
        std::string table = "lost_" + UUID::random().uuidString().substr(0, 8);
        std::transform(table.begin(), table.end(), table.begin(), ::tolower);
        psql("CREATE TABLE " + table + "(v integer); INSERT INTO " + table + " VALUES (1)");
        // Drops the table through psql and not through the tab, whose connection this test ends on
        // purpose. The function refers to `psql` and `table`, so it has to be declared after them
        // to be destroyed first.
        struct Cleanup {
            std::function<void()> drop;
            ~Cleanup() { drop(); }
        } cleanup{[&] { psql("DROP TABLE IF EXISTS " + table); }};
        QCOMPARE(psql("SELECT v FROM " + table), std::string("1\n"));

        SavedConnection profile = serverProfile(DatabaseDriver::postgresql, "Ledger", server.host, server.port,
                                                server.user, server.name);
        profile.passwordStorage = PasswordStorage::none;
        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        auto* window = new WorkspaceWindow(profile, OpenedDatabase::open(profile, "", "", "", "", ""), registry,
                                           dialogs, nullptr, [](const SavedConnection&) { return std::string(); });
        window->show();
        QueryPane* pane = window->currentQueryPane();
        const auto run = [&](const std::string& sql) { runIn(pane, sql); };
        // Ends the tab's backend from psql and waits until the tab's connection sees it gone.
        const auto endBackend = [&] {
            run("SELECT pg_backend_pid()");
            const std::string pid = firstCell(pane).toStdString();
            QVERIFY(!pid.empty());
            QCOMPARE(psql("SELECT pg_terminate_backend(" + pid + ")"), std::string("t\n"));
            untilLost(window);
        };

        // The BEGIN and the UPDATE are separate runs, so the transaction stays open between them
        // and belongs to the tab's connection.
        run("BEGIN");
        run("UPDATE " + table + " SET v = v + 1");
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
        endBackend();
        window->statusBar()->clearMessage();
        // The COMMIT must not be moved to a new connection. PostgreSQL answers a COMMIT outside a
        // transaction with a mere warning, so the lost UPDATE would look saved.
        run("COMMIT");
        const std::string rolledBack = "The connection to Ledger was lost while a transaction was open; the server "
                                       "rolled it back. Run the transaction again.";
        // Compared as a whole list: this one message and no other error beside it.
        QCOMPARE(dialogs.errors(), std::vector<std::string>{rolledBack});
        QCOMPARE(pane->status()->text(), QString::fromStdString(rolledBack));
        // The bar was cleared before the COMMIT, so an empty text shows that no reconnect was
        // reported along with the error.
        QCOMPARE(window->statusBar()->currentMessage(), QString());
        // The UPDATE would have made it 2; 1 is the value from before the transaction.
        QCOMPARE(psql("SELECT v FROM " + table), std::string("1\n"));

        // The run after it opens a new connection and works there.
        dialogs.alerts.clear();
        // The alerts were cleared because the expected error would otherwise still be counted by
        // the check that follows.
        run("SELECT v FROM " + table);
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
        QCOMPARE(firstCell(pane), QStringLiteral("1"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Reconnected to Ledger."));

        // Outside a transaction the lost connection is replaced silently, as before.
        endBackend();
        window->statusBar()->clearMessage();
        // The stored value is 1, so 11 is the one right outcome. 12 would mean the lost UPDATE had
        // survived, and 21 that this statement ran twice.
        run("UPDATE " + table + " SET v = v + 10");
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Reconnected to Ledger."));
        QCOMPARE(psql("SELECT v FROM " + table), std::string("11\n"));
        window->close();
    }

    void aMariaDBTransactionLostWithItsConnectionIsNotCommittedOnANewOne() {
        // The same on MariaDB: the tab's connection is ended with KILL CONNECTION from the mariadb client
        // inside a transaction; COMMIT fails with the sentence and the client still shows the old value.
        MariaDBServer server;
        REQUIRE_SERVER(server, "VELM_MARIADB_* is not set: needs MariaDB from scripts/servers/mariadb.start");
        const auto mariadb = [&](const std::string& sql) { return server.client(sql); };
        const std::string table = "lost_" + UUID::random().uuidString().substr(0, 8);
        // InnoDB is named because the test depends on a rollback when the connection ends. An
        // engine without transactions would have kept the UPDATE.
        mariadb("CREATE TABLE `" + table + "` (v INT) ENGINE=InnoDB; INSERT INTO `" + table + "` VALUES (1)");
        struct Cleanup {
            std::function<void()> drop;
            ~Cleanup() { drop(); }
        } cleanup{[&] { mariadb("DROP TABLE IF EXISTS `" + table + "`"); }};
        QCOMPARE(mariadb("SELECT v FROM `" + table + "`"), std::string("1\n"));

        SavedConnection profile = serverProfile(DatabaseDriver::mariadb, "Ledger", server.host, server.port,
                                                server.user, server.name);
        // With a password asked for at each opening, a reconnect needs an answer. None is queued
        // until after the COMMIT, which has to fail without opening a connection.
        profile.passwordStorage = PasswordStorage::ask;
        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        auto* window = new WorkspaceWindow(profile, OpenedDatabase::open(profile, server.secret, "", "", "", ""), registry,
                                           dialogs, nullptr, [](const SavedConnection&) { return std::string(); });
        window->show();
        QueryPane* pane = window->currentQueryPane();
        const auto run = [&](const std::string& sql) { runIn(pane, sql); };
        // As on PostgreSQL, the tab names its own connection and the separate client ends it. KILL
        // returns no rows, so there is no output to compare, and the wait shows whether it worked.
        const auto endConnection = [&] {
            run("SELECT CONNECTION_ID()");
            const std::string id = firstCell(pane).toStdString();
            QVERIFY(!id.empty());
            mariadb("KILL CONNECTION " + id);
            untilLost(window);
        };

        run("START TRANSACTION");
        run("UPDATE `" + table + "` SET v = v + 1");
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
        endConnection();
        run("COMMIT");
        const std::string rolledBack = "The connection to Ledger was lost while a transaction was open; the server "
                                       "rolled it back. Run the transaction again.";
        QCOMPARE(dialogs.errors(), std::vector<std::string>{rolledBack});
        // Still the seeded 1 and not 2, read by a client that had no part in the transaction.
        QCOMPARE(mariadb("SELECT v FROM `" + table + "`"), std::string("1\n"));

        // The run after it opens a new connection (asking for the password again) and works there.
        dialogs.alerts.clear();
        // One answer for the one reconnect that the next run has to make.
        dialogs.promptAnswers.push_back(server.secret);
        run("SELECT v FROM `" + table + "`");
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
        QCOMPARE(firstCell(pane), QStringLiteral("1"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Reconnected to Ledger."));
        window->close();
    }

    // Repeats the cancel test for SQL Server. A scripted peer plays the server, so this needs
    // python3 and no database.
    void aStoppedSQLServerIsCancelledAndTheWindowGoesOn() {
        if (zezuzu::test::findProgram("python3").empty()) {
            if (qgetenv("CI") == "true")
                QFAIL("python3 is not installed (it runs the scripted TDS peer)");
            QSKIP("python3 is not installed (it runs the scripted TDS peer)");
        }
        using test::column;
        // Pairs each statement with the reply the peer gives it: here a single int column named
        // seven with a single row.
        const auto batches = test::Json::array({
            {{"sql", "SELECT 7 AS seven"}, {"reply", test::resultReply({column("seven", "int")}, {{7}})}},
        });
        zezuzu::test::TDSPeerProcess peer(test::peerScript(batches), "not-sup");
        SavedConnection profile = test::peerProfile();
        profile.id = UUID::random();
        profile.name = "Orders";
        profile.port = peer.port();
        // The cancelled connection is followed by a reopening, and that is when the password is
        // asked for.
        profile.passwordStorage = PasswordStorage::ask;
        std::shared_ptr<OpenedDatabase> session = OpenedDatabase::open(profile, test::peerPassword, "", "", "", "");
        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        auto* window = new WorkspaceWindow(profile, session, registry, dialogs, nullptr,
                                           [](const SavedConnection&) { return std::string(); });
        window->show();
        QueryPane* pane = window->currentQueryPane();
        pane->setEditorText(QStringLiteral("SELECT 7 AS seven"));
        // The peer itself is paused, with no relay between, and before the first statement is
        // sent. Its session was opened above, so it is the statement that waits and not the login.
        peer.pause();
        const qint64 cancelTook = runAndCancel(pane);
        peer.resume();
        QVERIFY2(cancelTook >= 0, "no Running dialog appeared");
        QVERIFY2(cancelTook < 2000, "Cancel took longer than two seconds");
        QCOMPARE(pane->status()->text(), QStringLiteral("Cancelled. The statement may still be running on Orders."));
        QCOMPARE(pane->editor()->toPlainText(), QStringLiteral("SELECT 7 AS seven"));
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());

        // Queued before the run because the prompt appears inside it.
        dialogs.promptAnswers.push_back(test::peerPassword);
        // The editor is not set again: the text left by the cancelled run is what runs now, so
        // this also shows that it is still usable.
        pane->run(false);
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
        QCOMPARE(firstCell(pane), QStringLiteral("7"));
        window->close();
    }

    // Checks both what the window shows and what it asks: the peer's script lists the statements,
    // and the replies supply the tables, the columns, the key, the count and the page.
    void aSQLServerWorkspaceListsItsTablesAndPagesThemReadOnly() {
        if (zezuzu::test::findProgram("python3").empty()) {
            if (qgetenv("CI") == "true")
                QFAIL("python3 is not installed (it runs the scripted TDS peer)");
            QSKIP("python3 is not installed (it runs the scripted TDS peer)");
        }
        // The catalogue statements come from the class that builds them for the adapter, so the
        // script stays in step when their wording changes.
        const SQLServerWireProfile wire;
        using test::column;
        // Follows the window's path: list the tables, then for Orders its columns, its key, its
        // row count and its first page. The last two statements are spelled out, which pins the
        // quoting, the page size of 100 and the order by [id], the column named in the key reply.
        // SQL Server needs an ORDER BY for OFFSET, so the key has to be known before the page is
        // read.
        const auto batches = test::Json::array({
            {{"sql", wire.tablesSQL(false)},
             {"reply", test::resultReply({column("TABLE_SCHEMA", "nvarchar", 128),
                                          column("TABLE_NAME", "nvarchar", 128), column("TABLE_TYPE", "varchar", 10)},
                                         {{"dbo", "Orders", "BASE TABLE"}, {"sales", "Recent", "VIEW"}})}},
            {{"sql", wire.columnsSQL("dbo", "Orders")},
             {"reply",
              test::resultReply({column("ORDINAL_POSITION", "int"), column("COLUMN_NAME", "nvarchar", 128),
                                 column("DATA_TYPE", "nvarchar", 128), column("IS_NULLABLE", "varchar", 3),
                                 column("COLUMN_DEFAULT", "nvarchar", 10)},
                                {{1, "id", "int", "NO", nullptr}, {2, "placed", "datetime2", "YES", nullptr}})}},
            {{"sql", wire.primaryKeySQL("dbo", "Orders")},
             {"reply", test::resultReply({column("COLUMN_NAME", "nvarchar", 128)}, {{"id"}})}},
            {{"sql", "SELECT COUNT_BIG(*) FROM [dbo].[Orders]"}, {"reply", test::resultReply({column("", "bigint")}, {{2}})}},
            {{"sql", "SELECT * FROM [dbo].[Orders] ORDER BY [id] OFFSET 0 ROWS FETCH NEXT 100 ROWS ONLY"},
             {"reply", test::resultReply({column("id", "int"), column("placed", "datetime2")},
                                         {{1, "2024-02-29T13:45:10"}, {2, nullptr}})}},
        });
        zezuzu::test::TDSPeerProcess peer(test::peerScript(batches), "not-sup");
        SavedConnection profile = test::peerProfile();
        profile.id = UUID::random();
        profile.name = "Orders";
        profile.port = peer.port();
        std::shared_ptr<OpenedDatabase> session = OpenedDatabase::open(profile, test::peerPassword, "", "", "", "");

        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        auto* window = new WorkspaceWindow(profile, session, registry, dialogs, nullptr,
                                           [](const SavedConnection&) { return std::string(); });
        window->show();
        QComboBox* schemas = window->schemaPopup();
        // A missing name gives -1, and the first entry stands for all schemas, so a schema that
        // was found is above 0.
        QVERIFY(schemas->findText(QStringLiteral("dbo")) > 0);
        QVERIFY(schemas->findText(QStringLiteral("sales")) > 0);
        // No schema has been chosen, so the table from dbo and the view from sales are both
        // expected in the tree.
        const QModelIndex orders = findRow(window->schemaModel(), "Orders");
        QVERIFY(orders.isValid());
        QVERIFY(findRow(window->schemaModel(), "Recent").isValid());

        window->outline()->doubleClicked(orders);
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
        TablePane* table = window->currentTablePane();
        QVERIFY(table);
        QCOMPARE(table->status()->text(), QStringLiteral("1\u20132 of 2"));
        ResultGridModel& grid = table->grid()->model();
        QCOMPARE(grid.rowCount(), 2);
        // The scripted time has no fraction, but datetime2 holds seven digits of it, and the grid
        // shows all seven as zeros.
        QCOMPARE(grid.index(0, 1).data().toString(), QStringLiteral("2024-02-29 13:45:10.0000000"));
        // The table has a primary key, which on PostgreSQL is enough to edit by; here the page
        // stays read-only all the same.
        QVERIFY(!grid.isEditable(0) && !grid.isEditable(1));
        window->close();
    }

    // On PostgreSQL each grid edit, in every mode but Silent, shows the gate with the statement the
    // adapter sends; Cancel leaves the table as psql sees it.
    void aPostgresGridEditAsksTheGateAndCancelChangesNothing() {
        const std::string host = setting("VELM_PG_HOST"), port = setting("VELM_PG_PLAIN_PORT"),
                          user = setting("VELM_PG_TRUST_USER"), database = setting("VELM_PG_DATABASE");
        if (host.empty() || port.empty() || user.empty() || database.empty()) {
            if (qgetenv("CI") == "true")
                QFAIL("VELM_PG_* is not set: needs PostgreSQL from scripts/servers/postgres.start");
            QSKIP("VELM_PG_* is not set: needs PostgreSQL from scripts/servers/postgres.start");
        }
        SavedConnection profile;
        profile.id = UUID::random();
        profile.driver = DatabaseDriver::postgresql;
        profile.host = host;
        profile.port = std::stoll(port);
        profile.user = user;
        profile.databaseName = database;
        profile.sslMode = SSLMode::disable;
        std::shared_ptr<OpenedDatabase> session = OpenedDatabase::open(profile, "", "", "", "", "");
        std::shared_ptr<SQLDatabase> db = session->database();
        // The process id keeps test processes that run at the same time apart. An id can come
        // round again, so a schema left from an earlier process is dropped before this one is
        // created.
        const std::string schema = "ws_gate_" + std::to_string(::getpid());
        db->execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema + ";"
                    "CREATE TABLE " + schema + ".actor(actor_id integer PRIMARY KEY, first_name text DEFAULT 'new');"
                    "INSERT INTO " + schema + ".actor VALUES (1, 'Ann'), (2, 'Bob')",
                    1);
        struct Cleanup {
            std::shared_ptr<SQLDatabase> db;
            std::string schema;
            ~Cleanup() {
                try {
                    db->execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE", 1);
                } catch (const std::exception&) {
                }
            }
        } cleanup{db, schema};
        // Folds the whole table into one line, ordered by key, so that an added, changed or
        // deleted row each alters the text. The command is one string with the SQL in double
        // quotes, so the SQL itself may use single quotes only.
        auto psql = [&] {
            return test::toolOutput("psql -X -A -t -h " + host + " -p " + port + " -U " + user + " -d " + database +
                                    " -c \"SELECT string_agg(actor_id || ':' || first_name, ',' ORDER BY actor_id) "
                                    "FROM " + schema + ".actor\"");
        };
        // Taken once and compared after every cancelled edit.
        const std::string untouched = psql();
        QCOMPARE(untouched, std::string("1:Ann,2:Bob\n"));
        const std::string table = "\"" + schema + "\".\"actor\"";
        // `make` performs the edit on an open tab, and `statement` is the text the gate has to
        // show for it.
        struct Edit {
            const char* name;
            std::function<void(TablePane*)> make;
            std::string statement;
        };
        // The three ways a grid writes. The statements show how the adapter builds them: quoted
        // names, key values as text literals, and DEFAULT VALUES for a row added without any
        // value.
        const Edit edits[] = {
            {"cell",
             [](TablePane* pane) { pane->grid()->model().setData(pane->grid()->model().index(0, 1), "X"); },
             "UPDATE " + table + " SET \"first_name\" = 'X' WHERE \"actor_id\" = '1'"},
            {"add", [](TablePane* pane) { pane->findChild<QPushButton*>("addRow")->click(); },
             "INSERT INTO " + table + " DEFAULT VALUES"},
            {"delete",
             [](TablePane* pane) {
                 // The delete button works on the selection, so the row is selected first. Row 1
                 // is the second one, Bob with key 2, hence the '2' in the expected statement.
                 pane->grid()->tableView()->selectRow(1);
                 pane->findChild<QPushButton*>("deleteRow")->click();
             },
             "DELETE FROM " + table + " WHERE \"actor_id\" = '2'"},
        };
        // Four modes with three edits each make twelve windows. Each begins from the same two rows
        // because the edits before it were cancelled.
        for (SafeMode mode : {SafeMode::alertAll, SafeMode::alertWrites, SafeMode::safeAll, SafeMode::safeWrites}) {
            for (const Edit& edit : edits) {
                const std::string trace = shortTitle(mode) + " " + edit.name;
                // New for each round, so the counts of alerts and prompts below belong to a single
                // edit.
                test::ScriptedDialogs dialogs;
                // The mode decides which kind of dialog comes, so a Cancel is queued for both:
                // button 1 for an alert, no value for a password prompt.
                dialogs.alertAnswers = {1};
                dialogs.promptAnswers = {std::nullopt};
                OpenDatabaseRegistry registry;
                // Set before the window is built, because both the window and its session take the
                // profile as it is then.
                profile.safeMode = mode;
                // Closing a window closes its connection: each window gets one of its own.
                auto* window = new WorkspaceWindow(profile, OpenedDatabase::open(profile, "", "", "", "", ""), registry,
                                                   dialogs, nullptr,
                                                   [](const SavedConnection&) { return std::string("pw"); });
                window->show();
                TablePane* pane =
                    window->openTable(SchemaObject{SchemaObject::Kind::table, "actor", std::nullopt, schema});
                // Both rows must be loaded before the edit, since the delete needs the second one.
                // A null pane ends the test here before it is used.
                QVERIFY2(pane && pane->grid()->model().rowCount() == 2, trace.c_str());
                edit.make(pane);
                // The two safe modes ask for a password and show no alert; the two alert modes
                // show one alert, whose detail text has to be exactly the statement.
                if (mode == SafeMode::safeAll || mode == SafeMode::safeWrites) {
                    QVERIFY2(dialogs.prompts.size() == 1 && dialogs.alerts.empty(), trace.c_str());
                } else {
                    QVERIFY2(dialogs.alerts.size() == 1, trace.c_str());
                    QVERIFY2(dialogs.alerts[0].informative == edit.statement,
                             (trace + ": " + dialogs.alerts[0].informative).c_str());
                }
                // Read through psql, outside the window, so an edit that only looked cancelled in
                // the grid would show up here.
                QCOMPARE(psql(), untouched);
                window->close();
            }
        }
    }

    // One owner cuts a Redis console text: the comment line runs nothing, and the FLUSHALL on the
    // next line asks. Cancel leaves every key where it was.
    void aRedisCommentLineHidesNoFlushAll() {
        const std::string host = setting("VELM_REDIS_HOST"), port = setting("VELM_REDIS_PORT");
        // Taken from the environment first and from the secrets file when that is empty. If both
        // are empty the test still goes on, as it requires just the host and the port.
        std::string password = setting("VELM_REDIS_PASSWORD");
        if (password.empty())
            password = setting("VELM_REDIS_PASSWORD", true);
        if (host.empty() || port.empty()) {
            if (qgetenv("CI") == "true")
                QFAIL("VELM_REDIS_* is not set: needs redis-server from scripts/servers/redis.start");
            QSKIP("VELM_REDIS_* is not set: needs redis-server from scripts/servers/redis.start");
        }
        SavedConnection profile;
        profile.id = UUID::random();
        profile.driver = DatabaseDriver::redis;
        profile.host = host;
        profile.port = std::stoll(port);
        // Redis names its databases by number. This test uses 9 and the sidebar test 6, so the
        // FLUSHDB there doesn't touch the marker here.
        profile.databaseName = "9";
        profile.sslMode = SSLMode::disable;
        // In this mode a write asks first and a read does not, which lets the GET in the second
        // text pass without being listed.
        profile.safeMode = SafeMode::alertWrites;
        std::shared_ptr<OpenedDatabase> session = OpenedDatabase::open(profile, password, "", "", "", "");
        // A second connection for looking at the keys, so the checks don't run through the window
        // whose behaviour is being tested.
        std::shared_ptr<OpenedDatabase> checker = OpenedDatabase::open(profile, password, "", "", "", "");
        std::shared_ptr<SQLDatabase> db = checker->database();
        // Guarantees at least one key. In an empty database a FLUSHALL would change nothing and
        // DBSIZE could not reveal it.
        db->execute("SET safe:marker kept", 1);
        auto keys = [&] { return db->execute("DBSIZE", 1).at(0).rows.at(0).at(0).displayText(); };
        const std::string before = keys();

        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        auto* window = new WorkspaceWindow(profile, session, registry, dialogs, nullptr,
                                           [](const SavedConnection&) { return std::string(); });
        window->show();
        QueryPane* query = window->currentQueryPane();
        // A semicolon inside a comment must not start a new statement. If the text were cut there,
        // FLUSHALL would count as a command of its own.
        query->setEditorText(QStringLiteral("# note; FLUSHALL"));
        window->runQueryAction();
        // No alert may come, and no answer is queued for one; the unchanged key count then shows
        // that nothing was flushed without asking either.
        QVERIFY(dialogs.alerts.empty());
        QCOMPARE(keys(), before);

        // Button 1 is Cancel, as in the grid test above.
        dialogs.alertAnswers = {1};
        // Three lines: the same comment, a read and a real FLUSHALL. The alert has to list the
        // last one alone, so its detail is the single word and neither the comment nor the GET.
        query->setEditorText(QStringLiteral("# note; FLUSHALL\nGET safe:marker\nFLUSHALL"));
        window->runQueryAction();
        QCOMPARE(dialogs.alerts.size(), size_t(1));
        QCOMPARE(dialogs.alerts[0].message, std::string("Send statements that change data?"));
        QCOMPARE(dialogs.alerts[0].informative, std::string("FLUSHALL"));
        // Cancel holds back the FLUSHALL, so the count is the same as at the start.
        QCOMPARE(keys(), before);
        window->close();
    }

    void aRedisWorkspaceOpensKeysFromTheSidebarWithTheirValuesAsStored() {
        const std::string host = setting("VELM_REDIS_HOST"), port = setting("VELM_REDIS_PORT");
        // The secrets file is asked first here and the environment second.
        std::string password = setting("VELM_REDIS_PASSWORD", true);
        if (password.empty())
            password = setting("VELM_REDIS_PASSWORD");
        if (host.empty() || port.empty()) {
            if (qgetenv("CI") == "true")
                QFAIL("VELM_REDIS_* is not set: needs redis-server from scripts/servers/redis.start");
            QSKIP("VELM_REDIS_* is not set: needs redis-server from scripts/servers/redis.start");
        }
        SavedConnection profile;
        profile.id = UUID::random();
        profile.name = "Cache";
        profile.driver = DatabaseDriver::redis;
        profile.host = host;
        profile.port = std::stoll(port);
        profile.databaseName = "6";
        profile.sslMode = SSLMode::disable;
        std::shared_ptr<OpenedDatabase> session = OpenedDatabase::open(profile, password, "", "", "", "");
        std::shared_ptr<SQLDatabase> db = session->database();
        // One command per line. FLUSHDB empties just the chosen database, so keys from an earlier
        // run can't appear in the sidebar. The field 007, its value 0171 and the counter 007 all
        // lose their zeros if anything reads them as numbers.
        db->execute("FLUSHDB\nHSET hash.user:1 007 0171 name ann\nSET counter 007", 10);

        test::ScriptedDialogs dialogs;
        OpenDatabaseRegistry registry;
        auto* window = new WorkspaceWindow(profile, session, registry, dialogs, nullptr,
                                           [](const SavedConnection&) { return std::string(); });
        window->show();
        // A new query tab's text runs harmlessly: no SELECT that would switch databases.
        QVERIFY(window->currentQueryPane());
        QCOMPARE(window->currentQueryPane()->focusedEditor()->toPlainText(), QStringLiteral("PING"));

        const QModelIndex hash = findRow(window->schemaModel(), "hash.user:1");
        QVERIFY(hash.isValid());
        // A hash opens like a table: each field is a row, with its name in the first column and
        // its value in the second.
        window->outline()->doubleClicked(hash);
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
        TablePane* table = window->currentTablePane();
        QVERIFY(table);
        QCOMPARE(table->status()->text(), QStringLiteral("1\u20132 of 2"));
        ResultGridModel& grid = table->grid()->model();
        // Redis promises no order for the fields of a hash, so the rows are collected as
        // name=value and sorted before they are compared. Digits sort ahead of letters, which puts
        // 007 first.
        QStringList cells;
        for (int row = 0; row < grid.rowCount(); ++row)
            cells << grid.index(row, 0).data().toString() + "=" + grid.index(row, 1).data().toString();
        cells.sort();
        QCOMPARE(cells, (QStringList{QStringLiteral("007=0171"), QStringLiteral("name=ann")}));

        // A plain string key has no fields, and its value stands in the first cell. The pane is
        // fetched again because this key opened as the current tab.
        window->outline()->doubleClicked(findRow(window->schemaModel(), "counter"));
        table = window->currentTablePane();
        QVERIFY(table);
        QCOMPARE(table->grid()->model().index(0, 0).data().toString(), QStringLiteral("007"));
        window->close();
    }
};

// The test class is declared in this source file, so the code moc generates for its Q_OBJECT has
// to be included below; without it the class would not link.
VELM_WIDGET_TEST_MAIN(WorkspaceServerTests)

#include "WorkspaceServerTests.moc"
