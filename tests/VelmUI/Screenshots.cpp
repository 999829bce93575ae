// Renders the welcome window, the driver chooser, the connection form of three drivers, a workspace
// over a SQLite file, the question before closing typed text, and the refusal of a MariaDB server
// whose certificate comes from a private CA into PNG files for people to look at:
//   velm-screenshots OUTPUT-FOLDER  (run under Xvfb by CTest).
#include "MemorySecretBackend.h"
#include "SQLite/SQLiteDatabase.h"
#include "ScriptedDialogs.h"
#include "Store/KeychainStore.h"
#include "TempFolder.h"
#include "VelmUI/Assistant/AISettings.h"
#include "VelmUI/AppActions.h"
#include "VelmUI/AppDelegate/AppController.h"
#include "VelmUI/DatabaseOpener.h"
#include "VelmUI/ConnectionWindow/ConnectionFormWindow.h"
#include "VelmUI/ConnectionWindow/DriverChooserDialog.h"
#include "VelmUI/DatabaseCall.h"
#include "VelmUI/FilterBar/FilterBar.h"
#include "VelmUI/QtDialogService.h"
#include "VelmUI/ResultGridView/ResultGridView.h"
#include "VelmUI/SegmentedControl.h"
#include "VelmUI/WelcomeWindow/WelcomeWindow.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/WorkspaceWindow/SchemaTreeModel.h"
#include "VelmUI/WorkspaceWindow/TablePane.h"
#include "VelmUI/WorkspaceWindow/WorkspaceWindow.h"
#include "WidgetTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeView>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QDialog>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace velm;
using namespace velm::ui;
using velm::test::findRow;

namespace {

// Starts from the application's own new-profile defaults and overrides what the pictures show. The
// id is random, so two samples with the same name, such as the MySQL and MariaDB "Shop", are still
// different profiles. Host, path, port and SSH settings are left for the caller to fill in.
SavedConnection sample(DatabaseDriver driver, const std::string& name, StatusColor color, const std::string& tag) {
    auto p = newProfile(driver, UUID::random(), std::chrono::system_clock::now(), "mochi");
    p.name = name;
    p.statusColor = color;
    p.tag = tag;
    return p;
}

// Paints the widget through Qt instead of reading the screen, so the picture holds this widget
// alone, without pop-ups or windows over it; saveScreen() is for those. The widget must be shown
// and its pending events handled first, so that layout is settled. It stays shown afterwards, so a
// later saveScreen() can still have it in view.
bool save(QWidget& widget, const QDir& folder, const QString& name) {
    widget.show();
    QApplication::processEvents();
    const QString path = folder.filePath(name + ".png");
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The whole screen, for windows and pop-ups shown next to each other.
bool saveScreen(const QDir& folder, const QString& name) {
    // The X server paints the windows just mapped before their pixels can be read back.
    for (int turn = 0; turn < 20; ++turn) {
        // Twenty turns with a 10 ms sleep wait at least 200 ms in all, and handling events in each
        // turn lets Qt send its own painting in the meantime.
        QApplication::processEvents();
        QThread::msleep(10);
    }
    const QString path = folder.filePath(name + ".png");
    // Window 0 stands for the whole screen. If nothing could be grabbed the pixmap is null, and
    // save() then returns false, so that case is reported here too.
    if (!QGuiApplication::primaryScreen()->grabWindow(0).save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A workspace over a small shop database: a query with results, the history list, and a table
// tab with a filter applied.
bool saveWorkspace(const std::filesystem::path& folderPath, test::ScriptedDialogs& dialogs,
                   OpenDatabaseRegistry& registry, AppActions& actions, const QDir& folder) {
    const std::string path = (folderPath / "shop.sqlite").string();
    {
        // The seeding connection lives in its own block and is closed before the workspace opens a
        // second one on the same file.
        SQLiteDatabase seed(path, "");
        // The rows are computed, not random, so each run shows the same data. There are 60
        // customers and 300 orders, and 1 + i % 60 gives each customer exactly 5 orders. Order 20,
        // for example, belongs to customer 21 and costs 20 * 37 % 500 + 0.99 = 240.99. Order dates
        // run from 2024-03-01 to 2024-05-29.
        seed.execute("CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT, joined TEXT);"
                     "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER REFERENCES customers(id), "
                     "total REAL, placed TEXT);"
                     "CREATE INDEX orders_customer ON orders(customer);"
                     "CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                     "INSERT INTO customers SELECT i, 'Customer ' || i, "
                     "CASE i % 4 WHEN 0 THEN 'Lisbon' WHEN 1 THEN 'Osaka' WHEN 2 THEN 'Quito' ELSE 'Tromsø' END, "
                     "date('2024-01-01', '+' || i || ' days') FROM n;"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                     "INSERT INTO orders SELECT i, 1 + i % 60, round((i * 37 % 500) + 0.99, 2), "
                     "date('2024-03-01', '+' || (i % 90) || ' days') FROM n;",
                     10);
        seed.close();
    }
    SavedConnection profile;
    profile.id = UUID::random();
    profile.name = "Shop";
    profile.driver = DatabaseDriver::sqlite;
    profile.filePath = path;
    auto* window = new WorkspaceWindow(profile, std::make_shared<OpenedDatabase>(std::make_shared<SQLiteDatabase>(path, ""), nullptr),
                                       registry, dialogs, &actions, [](const SavedConnection&) { return std::string(); });
    // This function keeps ownership and deletes the window itself at the end, so closing must not
    // delete it as well.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    QueryPane* query = window->currentQueryPane();
    // No seeded order is earlier than the date in the WHERE clause, so the result has one row for
    // each of the 60 customers, with an order count of 5.
    query->setEditorText(QStringLiteral("-- Best customers this spring\n"
                                        "SELECT c.name, c.city, count(*) AS orders, round(sum(o.total), 2) AS spent\n"
                                        "FROM customers c JOIN orders o ON o.customer = c.id\n"
                                        "WHERE o.placed >= '2024-03-01'\n"
                                        "GROUP BY c.id ORDER BY spent DESC;"));
    // The order matters: the text must be in the editor before the run, and the row selected below
    // comes from the result of that run. Rows count from 0, so the second one is selected.
    window->runQueryAction();
    query->showPage(0);
    query->grid()->tableView()->selectRow(1);
    window->outline()->expand(findRow(window->schemaModel(), "customers"));
    // Later pictures are added with &=, which, unlike &&, still takes the next picture after one
    // has failed.
    bool ok = save(*window, folder, "workspace-results");

    // The split editor: each side's Close button above its own text.
    query->toggleSplit();
    ok &= save(*window, folder, "workspace-split-editor");
    // Toggled back so that the pictures after this one show a single editor again.
    query->toggleSplit();

    // The assistant's settings open on the window that asked for them.
    AISettingsController* settings = showAISettingsWindow(window);
    // The settings are a window of their own, which grabbing the workspace widget would leave out,
    // so the whole screen is taken.
    ok &= saveScreen(folder, "workspace-ai-settings");
    settings->close();

    window->librarySwitch()->segment(2)->click();
    ok &= save(*window, folder, "workspace-history");
    // Back to the first segment before the outline is used again below.
    window->librarySwitch()->segment(0)->click();

    // Emits the view's signal directly in place of a mouse double-click. If no table tab becomes
    // current as a result, the picture counts as failed.
    window->outline()->doubleClicked(findRow(window->schemaModel(), "customers"));
    if (TablePane* table = window->currentTablePane()) {
        FilterRow* row = table->filterBar()->rows()[0];
        row->columnMenu()->setCurrentText(QStringLiteral("city"));
        // Osaka is the city of the seeded customers whose id leaves 1 when divided by 4 (1, 5, 9
        // and so on up to 57), which is 15 of the 60.
        row->valueField()->setText(QStringLiteral("Osaka"));
        table->filterBar()->applyAll();
        ok &= save(*window, folder, "workspace-table-filter");
    } else {
        ok = false;
    }
    window->close();
    delete window;
    return ok;
}

// Shows each alert as the application does, takes the screen with it in front of its window, and
// answers it from `answers` (Cancel, the second button, when none is left).
class ScreenshotDialogs : public DialogService {
public:
    ScreenshotDialogs(const QDir& folder, std::vector<QString> names) : folder_(folder), names_(std::move(names)) {}

    // Gathers the outcome of all pictures, since alert() can only return the chosen button. It
    // stays true when no alert comes up at all, so callers must also check that the expected thing
    // happened.
    bool ok = true;
    std::vector<int> answers;

    int alert(const std::string& message, const std::string& informative,
              const std::vector<std::string>& buttons) override {
        // The box is shown, not executed: exec() would block until somebody pressed a button, and
        // nobody is there to do so.
        const auto box = QtDialogService::makeAlert(QApplication::activeWindow(), message, informative, buttons);
        box->show();
        // Names are used up in order, one for each alert. An alert beyond the list still gets a
        // picture, under a name that makes it stand out.
        const QString name = names_.empty() ? QStringLiteral("alert-unexpected") : names_.front();
        if (!names_.empty())
            names_.erase(names_.begin());
        ok &= saveScreen(folder_, name);
        box->close();
        if (answers.empty())
            return 1;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    // This and the remaining questions are answered as if the user had backed out, and no picture
    // is taken of them.
    std::optional<std::string> promptSecret(const std::string&) override { return std::nullopt; }
    std::optional<std::string> promptText(const std::string&, const std::string&, const std::string&,
                                          const std::string&) override {
        return std::nullopt;
    }
    std::optional<DatabaseDriver> chooseDriver() override { return std::nullopt; }
    std::optional<std::string> openFile(FileKind) override { return std::nullopt; }
    std::optional<std::string> saveFile(const std::string&) override { return std::nullopt; }

private:
    QDir folder_;
    std::vector<QString> names_;
};

// Closing a workspace whose query tab holds typed text: the question in front of the window.
bool saveCloseQuestion(const std::filesystem::path& folderPath, OpenDatabaseRegistry& registry, AppActions& actions,
                       const QDir& folder) {
    ScreenshotDialogs dialogs(folder, {QStringLiteral("workspace-close-typed-text")});
    SavedConnection profile;
    profile.id = UUID::random();
    profile.name = "Notes";
    profile.driver = DatabaseDriver::sqlite;
    profile.filePath = (folderPath / "notes.sqlite").string();
    auto* window = new WorkspaceWindow(
        profile, std::make_shared<OpenedDatabase>(std::make_shared<SQLiteDatabase>(profile.filePath, ""), nullptr),
        registry, dialogs, &actions, [](const SavedConnection&) { return std::string(); });
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(1100, 700);
    window->show();
    QPlainTextEdit* editor = window->currentQueryPane()->editor();
    // The text goes in as key events, the way a user enters it, because the question is about
    // typed text. Return is sent as a key of its own to break the line.
    QTest::keyClicks(editor, QStringLiteral("UPDATE notes SET done = 1"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, QStringLiteral("WHERE due < date('now');"));
    window->close(); // asked, and cancelled
    // The answer list is empty, so alert() returns 1, Cancel, and the window must still be open.
    // Checking this also catches a close that never asked, which dialogs.ok alone would not show.
    const bool ok = dialogs.ok && window->isVisible();
    // The text is still in the editor, so another plain close() would bring up the question again.
    window->closeWithoutAsking();
    delete window;
    return ok;
}

// Opening a MariaDB server whose certificate comes from a private CA, under the default SSL mode, as
// the application reports it. Needs the test MariaDB server; without it nothing is taken.
bool saveUntrustedMariaDB(const std::filesystem::path& folderPath, const QDir& folder) {
    const char* port = std::getenv("VELM_MARIADB_PORT");
    if (!port || !*port) {
        std::printf("no MariaDB test server: alert-mariadb-untrusted-certificate not taken\n");
        // A missing server is accepted on a developer's machine but fails the run under CI. With
        // CI unset or set to "1" this returns true; with CI set to "true" it returns false. The
        // null check comes first because a std::string must not be built from a null pointer.
        return std::getenv("CI") == nullptr || std::string(std::getenv("CI")) != "true";
    }
    ScreenshotDialogs dialogs(folder, {QStringLiteral("alert-mariadb-untrusted-certificate")});
    ConnectionStore store(folderPath / "mariadb-profiles");
    // Uses the application's real opener, so the refusal and its wording come from an actual
    // connection attempt.
    AppController app(store, dialogs, defaultOpener(), [] { return std::chrono::system_clock::now(); });
    auto profile = sample(DatabaseDriver::mariadb, "Shop", StatusColor::mint, "staging");
    profile.host = "127.0.0.1";
    profile.port = std::stoll(port);
    profile.user = "shop";
    const bool opened = app.open(profile, false);
    // Success here means that the connection was refused and the alert's picture was written; a
    // server that opens is a failure.
    return dialogs.ok && !opened;
}

} // namespace

int main(int argc, char** argv) {
    // Declared first so that it is destroyed last, after the stores and windows that use files
    // below home.path().
    test::ScopedXDGHome home;
    QApplication application(argc, argv);
    // Checked only after QApplication exists, because its constructor takes the options meant for
    // Qt, such as -platform, out of argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: velm-screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    // Creates the output folder itself with any missing parents, and succeeds if it is already
    // there.
    folder.mkpath(QStringLiteral("."));
    // Set before any window or controller exists, so that secrets are kept in memory and not
    // looked up in the desktop's keychain.
    KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
    test::ScriptedDialogs dialogs;
    OpenDatabaseRegistry registry;
    AppActions actions(registry, [] {});

    ConnectionStore store(home.path() / "profiles");
    auto orders = sample(DatabaseDriver::postgresql, "Orders", StatusColor::green, "production");
    orders.host = "db.internal.example";
    auto analytics = sample(DatabaseDriver::duckdb, "Analytics", StatusColor::blue, "reports");
    analytics.filePath = "/home/mochi/data/analytics.duckdb";
    auto cache = sample(DatabaseDriver::redis, "Session cache", StatusColor::pink, "production");
    auto local = sample(DatabaseDriver::sqlite, "Notes", StatusColor::yellow, "");
    local.filePath = "/home/mochi/notes.sqlite";
    auto shop = sample(DatabaseDriver::mysql, "Shop", StatusColor::mint, "staging");
    // Saved before the welcome controller is built on the same store, so the list has these five
    // profiles to show.
    store.save({orders, analytics, cache, local, shop});

    bool ok = true;
    WelcomeController controller(store, dialogs, [] { return std::chrono::system_clock::now(); }, "mochi");
    WelcomeWindow welcome(controller, &actions);
    welcome.findChild<QTableView*>("profileTable")->selectRow(0);
    ok &= save(welcome, folder, "welcome");

    DriverChooserDialog chooser;
    ok &= save(chooser, folder, "driver-chooser");

    struct Form {
        SavedConnection profile;
        QString name;
        bool ssh;
    };
    auto mongo = sample(DatabaseDriver::mongodb, "Events", StatusColor::gray, "staging");
    mongo.ssh = {true, "bastion.example", 22, "ops", "/home/mochi/.ssh/id_ed25519"};
    // The first two forms reuse profiles from the welcome list. The Snowflake one has an empty
    // name and tag, to show a form that is barely filled in.
    for (const auto& form : {Form{orders, "form-postgresql", false}, Form{local, "form-sqlite", false},
                             Form{sample(DatabaseDriver::snowflake, "", StatusColor::green, ""), "form-snowflake", false},
                             Form{mongo, "form-mongodb-ssh", true}}) {
        auto formController = std::make_unique<ConnectionFormController>(form.profile, controller.knownTags(), dialogs,
                                                                         DatabaseOpener());
        ConnectionFormWindow window(std::move(formController), &actions);
        // The window is a local variable, so Qt must never delete it on close: that would free
        // memory that does not come from the heap.
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        ok &= save(window, folder, form.name);
        if (form.name == "form-postgresql") {
            window.findChild<QPushButton*>("bootstrapButton")->click();
            // save() has left the form on screen, and the popover appears next to it, so only a
            // picture of the whole screen holds both.
            ok &= saveScreen(folder, "form-bootstrap-popover");
            window.findChild<QPushButton*>("bootstrapDone")->click();
        }
    }
    ok &= saveWorkspace(home.path(), dialogs, registry, actions, folder);
    ok &= saveCloseQuestion(home.path(), registry, actions, folder);
    ok &= saveUntrustedMariaDB(home.path(), folder);

    // A long message with a path in it shows how the alert wraps its text. It has no parent window
    // and an empty list of buttons.
    const auto alert = QtDialogService::makeAlert(
        nullptr, "Velm",
        "The connection list could not be written to /home/mochi/.local/share/Velm/connections.json (Could not save "
        "connections.json: No space left on device). The change is shown here but is lost when Velm quits.",
        {});
    ok &= save(*alert, folder, "alert-long-error");

    // The wait dialog, taken while a statement that takes a while runs.
    bool grabbed = false;
    // The timer must be started before the call below, which keeps this function waiting until the
    // work ends. It fires 400 ms after the dialog is due, while the call is still handling events.
    QTimer::singleShot(DatabaseCall::dialogDelay + std::chrono::milliseconds(400), [&] {
        if (QDialog* running = DatabaseCall::dialog())
            grabbed = save(*running, folder, "running-dialog");
    });
    // The SQL is only text for the dialog; the work itself is a sleep. Its 1200 ms must outlast
    // the dialog's delay plus the 400 ms above, so a delay of 800 ms or more would leave no dialog
    // to grab.
    DatabaseCall::run(
        "Orders (production)",
        "SELECT customer_id, sum(total)\nFROM orders\nWHERE placed_at > now() - interval '1 year'\nGROUP BY 1",
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); }, {});
    // Still false if the timer found no dialog or never fired, so a missing dialog fails the run.
    ok &= grabbed;
    return ok ? 0 : 1;
}
