// The windows, driven through their controls under the offscreen platform.
#include "Base/VelmError.h"
#include "MemorySecretBackend.h"
#include "Model/DriverCatalogue.h"
#include "RecordingDatabase.h"
#include "SQLite/SQLiteDatabase.h"
#include "ScriptedDialogs.h"
#include "Store/KeychainStore.h"
#include "TempFolder.h"
#include "VelmUI/AppDelegate/AppDelegate.h"
#include "VelmUI/ConnectionWindow/ConnectionFormWindow.h"
#include "VelmUI/ConnectionWindow/DriverChooserDialog.h"
#include "VelmUI/QtDialogService.h"
#include "VelmUI/WelcomeWindow/WelcomeWindow.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>

using namespace velm;
using namespace velm::ui;

namespace {

// These tests build the real windows on the offscreen platform, find their controls by object
// name, and click, type or trigger actions as a user would. Results are read from the widgets, the
// profile store, an in-memory keychain and the scripted dialogs. Some tests create a single form
// or window directly; others go through the application delegate, with an opener that returns a
// recording database, fails on request or opens real files. Object names are therefore part of
// what the tests rely on: renaming a control breaks the lookups here.
SavedConnection profile(DatabaseDriver driver, const std::string& name) {
    auto p = newProfile(driver, UUID::random(), std::chrono::system_clock::now(), "mochi");
    p.name = name;
    p.filePath = "/data/" + name + ".sqlite";
    return p;
}

// The labels and placeholders of the rows a section shows, as "Label=placeholder".
QStringList shownRows(QWidget* section) {
    QStringList out;
    // Each row is found through its label, whose parent is the row widget. The order found is
    // kept, so comparing with the expected rows also checks their order.
    for (QLabel* label : section->findChildren<QLabel*>(QStringLiteral("rowLabel"))) {
        QWidget* row = label->parentWidget();
        QString placeholder;
        // Takes the first text field that sits directly in the row and has not been hidden. The
        // port field is passed over, since the expected rows carry no placeholder for it.
        for (QLineEdit* edit : row->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
            if (!edit->isHidden() && edit->parentWidget() == row && edit->objectName() != "portField") {
                placeholder = edit->placeholderText();
                break;
            }
        // A row without such a field keeps an empty right side, for example "Safe Mode=".
        out << label->text() + "=" + placeholder;
    }
    return out;
}

QStringList expectedRows(DatabaseDriver driver) {
    QStringList out;
    for (const auto& row : driverRows(driver)) {
        // These controls have no text field of their own, so the placeholder in their row
        // description is not shown. It is left out to match what shownRows() reads from the
        // window.
        const bool field = row.control != FormControl::sslMode && row.control != FormControl::sslKeys &&
                           row.control != FormControl::serverPublicKey && row.control != FormControl::emptyLabel;
        out << QString::fromStdString(row.label) + "=" + (field ? QString::fromStdString(row.placeholder) : "");
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, apart from reserved names such as init and cleanup, so
// a new test must be declared under `private slots`. Helpers like makeForm() stay outside it.
class WidgetTests : public QObject {
    Q_OBJECT

    std::shared_ptr<MemorySecretBackend> keychain;
    // Created in init() and deleted in cleanup(). Windows made in a test refer to it, so they must
    // be gone by the end of that test.
    test::ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<test::TempFolder> folder;

    ConnectionFormWindow* makeForm(const SavedConnection& p) {
        // The form gets an empty opener, so it cannot open a database; a test that connects for
        // real must go through the delegate.
        auto controller = std::make_unique<ConnectionFormController>(p, std::vector<std::string>{"prod"}, *dialogs,
                                                                     DatabaseOpener());
        auto* window = new ConnectionFormWindow(std::move(controller), nullptr);
        // The tests own the window through a unique_ptr and look at it after it has closed.
        // Deletion on close would leave them a dangling pointer and delete the window twice.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        return window;
    }

private slots:
    void init() {
        // A new keychain for each test lets a check such as "no items" hold whatever ran before.
        keychain = std::make_shared<MemorySecretBackend>();
        KeychainStore::setBackend(keychain);
        dialogs = new test::ScriptedDialogs;
        folder = std::make_unique<test::TempFolder>();
    }
    void cleanup() {
        // The backend is set for the whole process, so it is taken out again before the next test.
        KeychainStore::setBackend(nullptr);
        delete dialogs;
        folder.reset();
    }

    void everyDriversFormShowsItsRows() {
        // Walks through the full list of drivers, so a newly added one is checked here without a
        // change to the test.
        for (const auto& [driver, raw] : RawEnumTraits<DatabaseDriver>::cases) {
            std::unique_ptr<ConnectionFormWindow> window(makeForm(profile(driver, "Main")));
            window->show();
            const QString name = QString::fromStdString(title(driver));
            QCOMPARE(window->windowTitle(), name + " Connection");
            QCOMPARE(shownRows(window->findChild<QWidget*>("driverSection")), expectedRows(driver));
            // The common rows are the same for all drivers. Only Name has a text field; the other
            // two are read with an empty right side.
            QCOMPARE(shownRows(window->findChild<QWidget*>("commonSection")),
                     QStringList({"Name=Mochi", "Status Color=", "Safe Mode="}));
            const bool ssh = capabilities(driver).supportsSSH;
            QCOMPARE(window->findChild<QPushButton*>("sshToggle")->isVisible(), ssh);
            // The SSH box starts closed even for drivers that support SSH, because a new profile
            // has SSH turned off.
            QVERIFY(!window->findChild<QWidget*>("sshBox")->isVisible());
            auto* options = window->findChild<QToolButton*>("otherOptions");
            // The button may be missing, which counts as zero options and must agree with a driver
            // that has none.
            QCOMPARE(options ? options->menu()->actions().size() : 0, qsizetype(otherOptions(driver).size()));
            // The popup is looked up for every driver, so it must always exist and merely be
            // hidden outside the PostgreSQL family.
            QCOMPARE(window->findChild<QComboBox*>("negotiationPopup")->isVisible(), isPostgresFamily(driver));
            QCOMPARE(window->width(), 700);
            // A control no row placed stays hidden instead of showing at the window's corner.
            const QStringList allowed{"menuBar",     "commonSection", "driverSection", "sshBox",     "sshToggle",
                                      "cancelButton", "saveButton",   "testButton",    "connectButton"};
            // Looks only at widgets placed directly in the window. A control that belongs in a row
            // but was never put in one would turn up here under a name not in the list.
            for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (child->isVisible() && child->isWindow() == false)
                    QVERIFY2(allowed.contains(child->objectName()) || child->parentWidget() != window.get(),
                             qPrintable(name + ": " + child->objectName() + " shown outside the rows"));
        }
    }

    void portAndPasswordModeFollowTheDriver() {
        std::unique_ptr<ConnectionFormWindow> ch(makeForm(profile(DatabaseDriver::clickhouse, "CH")));
        ch->show();
        // The two checks differ: the password mode control exists but is hidden, while the
        // bootstrap button is not created at all for this driver.
        QVERIFY(!ch->findChild<QComboBox*>("passwordMode")->isVisible());
        QVERIFY(!ch->findChild<QPushButton*>("bootstrapButton"));
        std::unique_ptr<ConnectionFormWindow> rs(makeForm(profile(DatabaseDriver::redshift, "RS")));
        rs->show();
        auto* port = rs->findChild<QLineEdit*>("portField");
        QVERIFY(port->isVisible());
        // The port is both the grey hint and the actual text, so it is still shown as a hint once
        // the user clears the field.
        QCOMPARE(port->placeholderText(), QStringLiteral("5439"));
        QCOMPARE(port->text(), QStringLiteral("5439"));
        QCOMPARE(rs->findChild<QLineEdit*>("userField")->text(), QStringLiteral("mochi"));
    }

    void sshToggleShowsTheBoxAndSaveReadsItBack() {
        auto p = profile(DatabaseDriver::postgresql, "Main");
        std::unique_ptr<ConnectionFormWindow> window(makeForm(p));
        window->show();
        // Measured before the click, so that the growth caused by the SSH box can be seen.
        const int height = window->height();
        QTest::mouseClick(window->findChild<QPushButton*>("sshToggle"), Qt::LeftButton);
        QVERIFY(window->findChild<QWidget*>("sshBox")->isVisible());
        // Lets the pending layout events run; until then the size hint may still be that of the
        // closed box.
        QTest::qWait(0);
        QVERIFY(window->sizeHint().height() > height);
        QTest::keyClicks(window->findChild<QLineEdit*>("sshHostField"), "bastion");
        window->findChild<QLineEdit*>("passwordField")->setText("pw");
        // Triggering the menu item must end up in the saved profile as disabled named prepared
        // statements, checked below.
        window->findChild<QAction*>("poolerModeItem")->trigger();
        std::vector<SavedConnection> saved;
        // Takes the place of the store. The password does not need to come this way: the form puts
        // it in the keychain itself, under the profile's id.
        window->controller().onSave = [&](const SavedConnection& c) { saved.push_back(c); };
        QTest::mouseClick(window->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
        QCOMPARE(saved.size(), size_t(1));
        QVERIFY(saved[0].ssh.enabled);
        QCOMPARE(saved[0].ssh.host, std::string("bastion"));
        QVERIFY(saved[0].disableNamedPreparedStatements);
        QCOMPARE(keychain->items().at(KeychainStore::databaseAccount(p.id)), std::string("pw"));
        // A successful save closes the window. It can still be asked because deletion on close is
        // turned off in makeForm().
        QVERIFY(!window->isVisible());
    }

    void swatchesAndBootstrapEditTheProfile() {
        std::unique_ptr<ConnectionFormWindow> window(makeForm(profile(DatabaseDriver::duckdb, "Duck")));
        window->show();
        QTest::mouseClick(window->findChild<QToolButton*>("swatch-yellow"), Qt::LeftButton);
        QTest::mouseClick(window->findChild<QPushButton*>("bootstrapButton"), Qt::LeftButton);
        auto* bootstrap = window->findChild<QPlainTextEdit*>("bootstrapView");
        QVERIFY(bootstrap->isVisible());
        bootstrap->setPlainText("INSTALL json;\n");
        // Carries the state of the controls over to the controller, whose collect() then builds
        // the profile from it. Without this the edited text could be missing.
        window->pull();
        auto collected = window->controller().collect();
        QCOMPARE(collected.connection.statusColor, StatusColor::yellow);
        // The text is kept exactly, including the line break at its end.
        QCOMPARE(collected.connection.bootstrapSQL, std::string("INSTALL json;\n"));

        // The popover says what it edits and has a button that closes it; it opens under its button.
        auto* popover = window->findChild<QFrame*>("bootstrapPopover");
        QCOMPARE(popover->findChild<QLabel*>("bootstrapTitle")->text(), QStringLiteral("Bootstrap commands"));
        auto* anchor = window->findChild<QPushButton*>("bootstrapButton");
        // Just under its button (a window frame may add a pixel or two).
        QVERIFY(qAbs(popover->pos().y() - anchor->mapToGlobal(QPoint(0, anchor->height())).y()) <= 4);
        // The screen area is widened by the same 4 pixels on each side, so a frame does not fail
        // the check but a popover running off the screen does.
        QVERIFY(anchor->screen()->availableGeometry().adjusted(-4, -4, 4, 4).contains(popover->geometry()));
        // The closing button must lie wholly within the popover; one cut off at the edge could not
        // be reached.
        QVERIFY(popover->rect().contains(popover->findChild<QPushButton*>("bootstrapDone")->geometry()));
        popover->findChild<QPushButton*>("bootstrapDone")->click();
        QVERIFY(!popover->isVisible());
    }

    void aValidationErrorKeepsTheFormOpen() {
        auto p = profile(DatabaseDriver::sqlite, "Local");
        // The helper fills in a path, so it is removed to leave the SQLite profile without the one
        // value it needs.
        p.filePath.clear();
        std::unique_ptr<ConnectionFormWindow> window(makeForm(p));
        window->show();
        // The check of the values stops the connect before the opener is needed, which matters
        // because this form has an empty one.
        QTest::mouseClick(window->findChild<QPushButton*>("connectButton"), Qt::LeftButton);
        QCOMPARE(dialogs->errors(), std::vector<std::string>{"Choose a database file."});
        QVERIFY(window->isVisible());
        QTest::mouseClick(window->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
        QVERIFY(!window->isVisible());
        // Neither the refused connect nor Cancel may leave a secret behind.
        QVERIFY(keychain->items().empty());
    }

    void driverChooserListsEveryDriverAndStartsWithSQLite() {
        DriverChooserDialog chooser;
        auto* popup = chooser.findChild<QComboBox*>("driverPopup");
        // With 26 entries the positions run from 0 to 25, so the index set below picks the last
        // one, Oracle. A new driver changes this count.
        QCOMPARE(popup->count(), 26);
        QCOMPARE(popup->itemText(0), QStringLiteral("SQLite"));
        QCOMPARE(chooser.selectedDriver(), std::optional<DatabaseDriver>(DatabaseDriver::sqlite));
        popup->setCurrentIndex(25);
        QCOMPARE(chooser.selectedDriver(), std::optional<DatabaseDriver>(DatabaseDriver::oracle));
        // In Qt, -1 means that nothing is selected, which the dialog must report as no driver and
        // not as the first one.
        popup->setCurrentIndex(-1);
        QVERIFY(!chooser.selectedDriver());
    }

    void welcomeWindowListsSearchesAndActsOnTheSelection() {
        ConnectionStore store(folder->path());
        auto pg = profile(DatabaseDriver::postgresql, "Orders");
        pg.tag = "prod";
        store.save({profile(DatabaseDriver::sqlite, "Analytics"), pg});
        WelcomeController controller(store, *dialogs, [] { return Date{}; }, "mochi");
        WelcomeWindow window(controller, nullptr);
        // Watches the model for the rest of the test and reports a broken rule, such as a wrong
        // row count or a missing change signal, as a test failure.
        QAbstractItemModelTester tester(&window.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        window.show();
        window.activateWindow();
        // Keyboard focus needs an active window, so the key presses below wait for it.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* table = window.findChild<QTableView*>("profileTable");
        QCOMPARE(table->model()->rowCount(), 2);
        QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
        // The list is sorted by name, so row 1 is Orders. Column 2 shows the driver and column 4
        // the endpoint.
        QCOMPARE(table->model()->index(1, 2).data().toString(), QStringLiteral("PostgreSQL"));
        QCOMPARE(table->model()->index(1, 4).data().toString(), QString::fromStdString(pg.endpoint()));

        auto* search = window.findChild<QLineEdit*>("searchField");
        QVERIFY(!search->isClearButtonEnabled()); // it would show over text only
        // Typing "PROD" finds the tag "prod" in spite of the case, so one row is left.
        QTest::keyClicks(search, "PROD");
        QCOMPARE(table->model()->rowCount(), 1);
        QVERIFY(search->isClearButtonEnabled());
        std::vector<std::string> opened;
        controller.onOpen = [&](const SavedConnection& c) { opened.push_back(c.name); };
        QTest::mouseClick(window.findChild<QPushButton*>("openButton"), Qt::LeftButton);
        QVERIFY(opened.empty()); // nothing selected
        // Row 0 now means Orders, the only row that matches the search. Return then opens it from
        // the table, which needs the focus.
        table->selectRow(0);
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Return);
        QCOMPARE(opened, std::vector<std::string>{"Orders"});
        // One double-click opens one window.
        const QPoint row = table->visualRect(table->model()->index(0, 1)).center();
        // A real double-click arrives as a single click followed by the double-click event, so
        // both are sent. Together they may add just one entry to `opened`.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row);
        QCOMPARE(opened, (std::vector<std::string>{"Orders", "Orders"}));

        // The key duplicates the selected profile. The copy is counted after the search is
        // cleared, when all three rows show, and it stands at the end.
        QTest::keyClick(table, Qt::Key_D);
        window.findChild<QLineEdit*>("searchField")->clear();
        QCOMPARE(table->model()->rowCount(), 3);
        QCOMPARE(table->model()->index(2, 1).data().toString(), QStringLiteral("Orders copy"));
    }

    void theDelegateOpensFilesIntoWindowsListedInTheWindowMenu() {
        ConnectionStore store(folder->path());
        // All the windows share this one database object, so its count of closings shows how many
        // windows have let go of it.
        auto adapter = std::make_shared<test::RecordingDatabase>();
        auto opener = [adapter](const SavedConnection&, const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&) {
            return std::make_shared<OpenedDatabase>(adapter, nullptr);
        };
        AppDelegate delegate(store, *dialogs, opener, [] { return Date{}; }, "mochi");
        // The opener returns the recording database without reading the file, so an empty one is
        // enough.
        std::ofstream(folder->path() / "Orders.sqlite") << "";
        // Three arguments give two windows: the web address opens nothing, and the repeated file
        // opens a second window on the profile already stored, which is why the store holds one.
        delegate.launch({(folder->path() / "Orders.sqlite").string(), "https://example.com/x.db",
                         (folder->path() / "Orders.sqlite").string()});
        QVERIFY(delegate.welcomeWindow()->isVisible());
        QCOMPARE(delegate.welcomeWindow()->model().rowCount(), 1); // the stored file is listed
        QCOMPARE(delegate.workspaces().size(), size_t(2));
        QCOMPARE(store.load().size(), size_t(1));
        auto* first = delegate.workspaces()[0].data();
        QCOMPARE(first->windowTitle(), QStringLiteral("Orders \u2014 %1").arg(QString::fromStdString((folder->path() / "Orders.sqlite").string())));
        QCOMPARE(first->tabs()->tabText(0), QStringLiteral("Query 1"));

        auto* menu = delegate.welcomeWindow()->findChild<QMenu*>("windowMenu");
        QStringList titles;
        for (QAction* action : menu->actions())
            titles << (action->isSeparator() ? "-" : action->text());
        // Each window has its own entry, so the same name appears twice below the separator.
        QCOMPARE(titles, QStringList({"Connections", "-", "Orders", "Orders"}));
        QCOMPARE(menu->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));

        // Closing one of the two windows closes its database once and takes it out of the
        // delegate's list, the registry and the menu, which goes from four entries to three.
        first->close();
        QCOMPARE(adapter->closeCount, 1);
        QCOMPARE(delegate.workspaces().size(), size_t(1));
        QCOMPARE(menu->actions().size(), 3);
        QCOMPARE(delegate.app().registry().entries().size(), size_t(1));

        // Closing the Connections window does not end it for good: the action must bring it back.
        delegate.welcomeWindow()->close();
        delegate.actions().connectionsAction()->trigger();
        QVERIFY(delegate.welcomeWindow()->isVisible());
    }

    // Files from the command line through the real SQLite adapter: a text file and a mistyped path
    // leave no profile (and no new file), a database opens in front of the Connections window, and
    // opening it again finds its saved profile.
    void fileArgumentsOpenDatabasesOnlyAndFindTheirProfiles() {
        // The store has its own folder, so its file cannot be confused with the databases and the
        // text file beside it.
        ConnectionStore store(folder->path() / "store");
        const auto notes = folder->path() / "notes.txt", missing = folder->path() / "Chinok.sqlite",
                   music = folder->path() / "Chinook.sqlite";
        std::ofstream(notes) << "shopping list\n";
        // The temporary adapter creates a real database and is destroyed at the end of this
        // statement, before the application opens the same file.
        SQLiteDatabase(music.string(), "").execute("CREATE TABLE artists(id INTEGER PRIMARY KEY, name TEXT)", 1);
        AppDelegate delegate(store, *dialogs, defaultOpener(), [] { return Date{}; }, "mochi");
        delegate.launch({notes.string(), missing.string()});
        QCOMPARE(dialogs->errors().size(), size_t(2));
        // The bracket opens the reason given by the database, which is left out of the comparison.
        QVERIFY(QString::fromStdString(dialogs->errors()[0]).startsWith(QStringLiteral("Velm could not open %1 as a database (").arg(QString::fromStdString(notes.string()))));
        // SQLite by default creates a file that does not exist when it opens one, so a mistyped
        // path could easily leave an empty database behind.
        QVERIFY(!std::filesystem::exists(missing));
        QVERIFY(store.load().empty());
        QCOMPARE(delegate.welcomeWindow()->model().rowCount(), 0);
        QVERIFY(delegate.workspaces().empty());

        // The Connections window is made active first. Otherwise the check that the new window
        // comes to the front would prove little.
        delegate.welcomeWindow()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(delegate.welcomeWindow()));
        delegate.app().openFiles({music.string()});
        QCOMPARE(delegate.workspaces().size(), size_t(1));
        QVERIFY(QTest::qWaitForWindowActive(delegate.workspaces()[0].data()));
        QCOMPARE(QApplication::activeWindow(), delegate.workspaces()[0].data());
        auto stored = store.load();
        QCOMPARE(stored.size(), size_t(1));
        // Renaming the stored profile shows that the second opening finds it by its file: the
        // window takes the new name, and no second profile is added under the file's name.
        stored[0].name = "Music";
        store.save(stored);
        delegate.app().openFiles({music.string()});
        QCOMPARE(delegate.workspaces().size(), size_t(2));
        QVERIFY(delegate.workspaces()[1]->windowTitle().startsWith(QStringLiteral("Music \u2014")));
        QCOMPARE(store.load().size(), size_t(1));
    }

    // An error sentence shows in a few long lines, not a narrow column under the title.
    void alertsAreWideEnoughForTheirText() {
        const std::string sentence =
            "The connection list could not be written to /home/mochi/.local/share/Velm/connections.json (Could not "
            "save connections.json: No space left on device). The change is shown here but is lost when Velm quits.";
        // Builds the box without running it, so the test can show and measure it without waiting
        // for an answer.
        const auto box = QtDialogService::makeAlert(nullptr, "Velm", sentence, {"Remove", "Cancel"});
        box->show();
        QApplication::processEvents();
        // This object name is set by Qt inside its message box. The check that follows stops the
        // test if the label is not found.
        auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        QVERIFY(label);
        // The division drops the remainder: a label 75 pixels high with a line spacing of 20
        // counts as 3 lines.
        const int lines = label->height() / label->fontMetrics().lineSpacing();
        QVERIFY2(lines <= 4, qPrintable(QStringLiteral("%1 lines in a box %2 wide").arg(lines).arg(box->width())));
        // The first button given is the one that Return presses.
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Remove"));
    }

    // The menus as a Linux desktop lays them out: File (with Quit), Edit, Query (only where a query tab
    // is in front) and Window; the usual keys for new connections and tabs; no menu bar in dialogs.
    void menusAndKeysFollowTheDesktopsConventions() {
        ConnectionStore store(folder->path());
        // Each opening gets a database object of its own, since this test counts no closings.
        auto opener = [](const SavedConnection&, const std::string&, const std::string&, const std::string&,
                         const std::string&, const std::string&) {
            return std::make_shared<OpenedDatabase>(std::make_shared<test::RecordingDatabase>(), nullptr);
        };
        AppDelegate delegate(store, *dialogs, opener, [] { return Date{}; }, "mochi");
        std::ofstream(folder->path() / "Orders.sqlite") << "";
        delegate.launch({(folder->path() / "Orders.sqlite").string()});
        const auto menuTitles = [](QWidget* window) {
            QStringList titles;
            // Menu titles carry an ampersand before their access key, which is removed so that the
            // plain words can be compared.
            for (QAction* action : window->findChild<QMenuBar*>("menuBar")->actions())
                titles << action->text().remove(QLatin1Char('&'));
            return titles;
        };
        // Turns a menu into lines such as "Quit=Ctrl+Q", with "-" for a separator. The portable
        // form of the keys does not depend on the language of the desktop.
        const auto items = [](QMenu* menu) {
            QStringList out;
            for (QAction* action : menu->actions())
                out << (action->isSeparator() ? QStringLiteral("-")
                                              : action->text() + QLatin1Char('=') +
                                                    action->shortcut().toString(QKeySequence::PortableText));
            return out;
        };
        WelcomeWindow* welcome = delegate.welcomeWindow();
        QCOMPARE(menuTitles(welcome), (QStringList{"File", "Edit", "Query", "Window"}));
        QCOMPARE(items(welcome->findChild<QMenu*>("fileMenu")),
                 (QStringList{"New Connection\u2026=Ctrl+N", "Connections=Ctrl+0", "-", "Quit=Ctrl+Q"}));
        // The menu's own action is what the menu bar shows, so disabling it greys out the whole
        // Query menu.
        QVERIFY(!welcome->findChild<QMenu*>("queryMenu")->menuAction()->isEnabled());

        WorkspaceWindow* workspace = delegate.workspaces().at(0);
        // Only the first three entries are compared; what follows in a workspace's File menu is
        // left open.
        QCOMPARE(items(workspace->findChild<QMenu*>("fileMenu")).mid(0, 3),
                 (QStringList{"New Query Tab=Ctrl+T", "Close Tab=Ctrl+W", "-"}));
        QVERIFY(workspace->findChild<QMenu*>("queryMenu")->menuAction()->isEnabled());
        // The window starts with one query tab, so a new one makes two and closing twice leaves
        // none. The Query menu must then be disabled although the window is still open.
        workspace->findChild<QAction*>("newQueryTabAction")->trigger();
        QCOMPARE(workspace->tabs()->count(), 2);
        workspace->findChild<QAction*>("closeTabAction")->trigger();
        workspace->findChild<QAction*>("closeTabAction")->trigger();
        QCOMPARE(workspace->tabs()->count(), 0);
        QVERIFY(!workspace->findChild<QMenu*>("queryMenu")->menuAction()->isEnabled());

        // Ctrl+N asks for a driver and opens its form, a dialog without a menu bar; the password
        // is kept in the keyring.
        dialogs->driverAnswers = {DatabaseDriver::postgresql};
        delegate.actions().newConnectionAction()->trigger();
        ConnectionFormWindow* form = delegate.form();
        QVERIFY(form && form->isVisible());
        // The form is searched at all depths, so a menu bar inside one of its sections would fail
        // as well.
        QVERIFY(!form->findChild<QMenuBar*>());
        auto* storage = form->findChild<QComboBox*>("passwordMode");
        QCOMPARE(storage->currentText(), QStringLiteral("Store in keyring"));
    }

    // Connect on a profile that does not open keeps its form open with the error, and stores nothing;
    // once it opens, the profile is stored and the form closes.
    void aFailedConnectKeepsTheFormOpen() {
        ConnectionStore store(folder->path());
        std::string failure = "Redis at 127.0.0.1:6379 answered without TLS. Set SSL Mode to DISABLE.";
        // The text is captured by reference, so clearing it later makes this same opener succeed
        // without a new delegate.
        auto opener = [&failure](const SavedConnection&, const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::string&) -> std::shared_ptr<OpenedDatabase> {
            if (!failure.empty())
                throw VelmError::message(failure);
            return std::make_shared<OpenedDatabase>(std::make_shared<test::RecordingDatabase>(), nullptr);
        };
        AppDelegate delegate(store, *dialogs, opener, [] { return Date{}; }, "mochi");
        delegate.showWelcome();
        // This is the answer to the driver question that the New button asks, so it must be
        // scripted before the click.
        dialogs->driverAnswers = {DatabaseDriver::redis};
        delegate.welcomeWindow()->findChild<QPushButton*>("newButton")->click();
        ConnectionFormWindow* form = delegate.form();
        QVERIFY(form && form->isVisible());
        form->findChild<QLineEdit*>("nameField")->setText(QStringLiteral("Cache"));
        form->findChild<QPushButton*>("connectButton")->click();
        // The text of the thrown error reaches the user unchanged and once.
        QCOMPARE(dialogs->errors(), std::vector<std::string>{failure});
        QVERIFY(form->isVisible());
        // The profile is stored only after the database has opened, so a failed attempt leaves the
        // file, the list and the windows as they were.
        QVERIFY(store.load().empty());
        QCOMPARE(delegate.welcomeWindow()->model().rowCount(), 0);
        QVERIFY(delegate.workspaces().empty());

        failure.clear();
        // The same form is tried again with the values it already holds, which shows that the
        // failed attempt did not spoil it.
        form->findChild<QPushButton*>("connectButton")->click();
        QVERIFY(!form->isVisible());
        QCOMPARE(store.load().size(), size_t(1));
        QCOMPARE(delegate.welcomeWindow()->model().rowCount(), 1);
        QCOMPARE(delegate.workspaces().size(), size_t(1));
    }
};

// The platform and the private folders are set before the application object exists, because Qt
// reads the platform when it starts. Locals are destroyed in reverse order, so the tests go first,
// then the application, and the folders last.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    test::ScopedXDGHome home;
    QApplication application(argc, argv);
    WidgetTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "WidgetTests.moc"
