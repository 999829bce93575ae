// The workspace window and its panes, offscreen: the models under the item-model tester, the
// filter bar, and a whole workspace over a real SQLite file.
#include "FakeDatabase.h"
#include "MySQL/MySQLDialect.h"
#include "ScriptedDialogs.h"
#include "SQLite/SQLiteDatabase.h"
#include "TempFolder.h"
#include "ToolOutput.h"
#include "WidgetTestSupport.h"
#include "VelmUI/Console/QueryConsole.h"
#include "VelmUI/FilterBar/FilterBar.h"
#include "VelmUI/OpenDatabaseRegistry.h"
#include "VelmUI/ResultGridView/ResultGridView.h"
#include "VelmUI/WorkspaceWindow/DetailsPane.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/WorkspaceWindow/SchemaTreeModel.h"
#include "VelmUI/WorkspaceWindow/TablePane.h"
#include "VelmUI/WorkspaceWindow/WorkspaceWindow.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <functional>

#include <unistd.h>

using namespace velm;
using namespace velm::ui;
using velm::test::findRow;

namespace {

// What the sqlite3 shell sees in the file.
std::string shellOutput(const std::string& path, const std::string& sql) {
    // Both the path and the SQL go inside single quotes on the command line, so neither may
    // contain one. The empty init file keeps a user's own sqlite3 settings out of the output.
    // Being a separate process, the shell sees what has been committed to the file, not what a
    // window merely shows.
    return test::toolOutput("sqlite3 -batch -init /dev/null '" + path + "' '" + sql + "'");
}

// The label is looked up by object name among all descendants and used without a null check, so
// call this only with a pane that has a label named "status".
QString statusOf(QWidget* pane) {
    return pane->findChild<QLabel*>("status")->text();
}

// A failed QVERIFY2 returns from this helper, not from the test that called it; the test is marked
// failed but its next lines still run. QPushButton::click() does nothing on a disabled button, and
// the paging test relies on that.
void click(QWidget* parent, const char* name) {
    auto* button = parent->findChild<QPushButton*>(name);
    QVERIFY2(button, name);
    QVERIFY2(button->isVisibleTo(parent), name);
    button->click();
}

} // namespace

// Qt Test runs the private slots below one by one on a single object, with init() before each.
// Tests that need a workspace seed a SQLite file, open a window on it, drive the window through
// its widgets and then read the panes, the scripted dialogs or the file itself. Calls such as
// runQueryAction() have finished by the time they return, so results are checked on the next line
// without waiting.
class WorkspaceWidgetTests : public QObject {
    Q_OBJECT
private:
    // Replaced in init(), so each test writes into a folder of its own and file names need to be
    // unique only within one test.
    std::unique_ptr<test::TempFolder> folder;
    test::ScriptedDialogs dialogs;
    // Not reset between tests, unlike the folder and the dialogs. A window left open would still
    // be known here in the next test, which is one reason the workspace tests end by closing
    // theirs.
    OpenDatabaseRegistry registry;

    // Makes a file with 250 rows, since the recursion adds rows while i is below 250: ids 1 to
    // 250, named "item 1" to "item 250". The view holds the first 10. Page ranges, filter counts
    // and changed-row counts in the tests all rest on these numbers. The seeding connection is
    // closed before the path is returned, so the test opens the file with its own.
    std::string seedSQLite(const std::string& name) {
        const std::string path = (folder->path() / name).string();
        SQLiteDatabase seed(path, "");
        std::string sql = "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT);"
                          "CREATE VIEW first_items AS SELECT * FROM items WHERE id <= 10;"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                          "INSERT INTO items SELECT i, 'item ' || i FROM n;";
        seed.execute(sql, 10);
        seed.close();
        return path;
    }

    // The path is passed beside the database and must name the file that database has open. The
    // default mode, silent, lets edits and writes run without a question, so a test about the gate
    // has to pass another mode.
    WorkspaceWindow* openWorkspace(const std::string& path, std::shared_ptr<SQLDatabase> database,
                                   SafeMode mode = SafeMode::silent) {
        return test::openWorkspace(registry, dialogs, std::move(database), path, DatabaseDriver::sqlite, mode);
    }

private slots:
    // Qt Test calls this before every test function. Assigning a fresh ScriptedDialogs drops
    // answers left unused and alerts already recorded, so the counts in a test start at zero.
    void init() {
        folder = std::make_unique<test::TempFolder>();
        dialogs = test::ScriptedDialogs();
    }

    void theGridModelReadsPagesInPlace() {
        ResultGridModel model;
        // Attached before any rows are shown, so it also watches the change from an empty model to
        // a filled one and back; a broken model rule is reported as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto rows = std::make_shared<ResultRows>(ResultRows{{SQLValue::integer(1), SQLValue::text("a")},
                                                            {SQLValue::null(), SQLValue::real(2.5)}});
        // Two columns share the name "id" on purpose: values have to be found by position, because
        // a lookup by name would show the first column's value twice.
        model.show({"id", "id"}, rows, {"id"});
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("NULL"));
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("a")); // same name, own values
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("id"));
        std::vector<std::tuple<int, std::string, SQLValue>> commits;
        model.onCommit = [&](int row, const std::string& column, const SQLValue& value) {
            commits.emplace_back(row, column, value);
        };
        // setData returns false even though the edit is accepted: the new value goes out through
        // onCommit and the model keeps the old one until rows are shown again. The text is trimmed
        // and typed on the way, so " 42 " arrives as the integer 42.
        QVERIFY(!model.setData(model.index(0, 0), QStringLiteral(" 42 ")));
        QCOMPARE(commits.size(), size_t(1));
        QCOMPARE(std::get<2>(commits[0]), SQLValue::integer(42));
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("1")); // unchanged until fetched again
        // Text that reads back as the cell's value is no edit: NULL stays NULL, 1 stays 1.
        for (const auto& [row, text] : {std::pair{0, QStringLiteral("1")}, {0, QStringLiteral(" +1")},
                                        {1, QStringLiteral("NULL")}, {1, QString()}})
            model.setData(model.index(row, 0), text);
        // Still the one commit from before. "1" and " +1" both read as the integer 1 that row 0
        // holds, and "NULL" and empty text both read as the null in row 1.
        QCOMPARE(commits.size(), size_t(1));
        // A null row pointer is allowed and means no rows.
        model.show({}, nullptr);
        QCOMPARE(model.rowCount(), 0);
    }

    void theGridsPopoverEditsLongValues() {
        ResultGridView grid;
        grid.resize(400, 300);
        grid.show();
        auto rows = std::make_shared<ResultRows>(ResultRows{{SQLValue::text(std::string(60, 'x'))}});
        grid.showRows({"doc"}, rows, {"doc"});
        std::vector<SQLValue> commits;
        grid.onCommit = [&](int, const std::string&, const SQLValue& value) { commits.push_back(value); };
        // The popover goes by the text it is handed, not by the cell's sixty x's: the display word
        // NULL opens as an empty editor, so the user does not have to delete it first.
        grid.openPopover(0, 0, QStringLiteral("NULL"));
        auto* text = grid.popover()->findChild<QPlainTextEdit*>("popoverText");
        QCOMPARE(text->toPlainText(), QString());
        text->setPlainText(QStringLiteral("not json"));
        // Text that does not parse as JSON is left exactly as typed.
        grid.prettyJSON();
        QCOMPARE(text->toPlainText(), QStringLiteral("not json"));
        text->setPlainText(QStringLiteral(" {\"b\":1,\"a\":[2]}"));
        grid.prettyJSON();
        QVERIFY(text->toPlainText().startsWith(QStringLiteral("{\n")));
        // The laid-out JSON is sent once through the same onCommit hook as a cell edit, and it
        // arrives as text.
        grid.commitPopover();
        QCOMPARE(commits.size(), size_t(1));
        QCOMPARE(commits[0].valueCase(), SQLValue::Case::text);
    }

    void theSchemaModelLoadsColumnsOnExpand() {
        auto database = std::make_shared<test::FakeDatabase>();
        // One object with columns and one without: the table must offer to load children, the
        // index must not.
        database->objects = {{SchemaObject::Kind::table, "users", std::nullopt, "main"},
                             {SchemaObject::Kind::index, "users_name", std::nullopt, "main"}};
        database->tableColumns["users"] = {{1, "id", "INTEGER", true, std::nullopt, 1},
                                           {2, "name", "TEXT", false, std::nullopt, 0}};
        SchemaSidebar sidebar(database, dialogs);
        sidebar.reloadSchemaObjects();
        SchemaTreeModel model(sidebar);
        model.rebuild();
        const QModelIndex users = findRow(&model, "users");
        QVERIFY(users.isValid());
        // The table claims children while its row count is still 0. That lets the tree draw an
        // expander without asking the database; the columns are read when fetchMore() is called.
        QVERIFY(model.hasChildren(users));
        QCOMPARE(model.rowCount(users), 0);
        QCOMPARE(database->count("columns"), size_t(0));
        QVERIFY(model.canFetchMore(users));
        model.fetchMore(users);
        QCOMPARE(model.rowCount(users), 2);
        // Row 1, column 1 under the table is the type of its second column, "name".
        QCOMPARE(model.index(1, 1, users).data().toString(), QStringLiteral("TEXT"));
        QVERIFY(!model.canFetchMore(users));
        QVERIFY(!model.canFetchMore(findRow(&model, "users_name")));
        // A rebuild keeps the loaded columns without asking again.
        model.rebuild();
        QCOMPARE(model.rowCount(findRow(&model, "users")), 2);
        // One request in total, over the first load and the rebuild; a second would mean the
        // rebuild had thrown the loaded columns away.
        QCOMPARE(database->count("columns"), size_t(1));
    }

    void theFilterBarBuildsConditions() {
        FilterBar bar;
        std::vector<std::vector<RowPredicate>> applied;
        bar.onApply = [&](const std::vector<RowPredicate>& p) { applied.push_back(p); };
        // The bar is never without a row: it starts with one, and removing the last one at the end
        // of this test brings a new one.
        QCOMPARE(bar.rows().size(), size_t(1));
        QCOMPARE(bar.rows()[0]->columnMenu()->currentText(), QStringLiteral("Any column"));
        QCOMPARE(bar.rows()[0]->operatorMenu()->currentText(), QStringLiteral("Contains"));
        bar.setKnownColumns({"id", "name", "Any column"});
        // The menu puts its own "Any column" at index 0, so id is 1, name is 2, and the real
        // column that happens to be called "Any column" is 3.
        bar.rows()[0]->columnMenu()->setCurrentIndex(2);
        bar.rows()[0]->valueField()->setText(QStringLiteral("ab"));
        bar.rows()[0]->findChild<QPushButton*>("filterAdd")->click();
        bar.rows()[0]->findChild<QPushButton*>("filterAdd")->click();
        QCOMPARE(bar.rows().size(), size_t(3));
        // An unchecked row stays in the bar but is left out of what is applied.
        bar.rows()[1]->enabledBox()->setChecked(false);
        bar.rows()[2]->columnMenu()->setCurrentIndex(3); // a column named "Any column" means any column
        bar.rows()[2]->valueField()->setText(QStringLiteral("   "));
        // Apply on one row sends the whole bar. Of three rows the unchecked one is dropped, which
        // leaves two. The row whose value is just spaces is still sent, and its column is empty,
        // meaning any column.
        bar.rows()[0]->findChild<QPushButton*>("filterApply")->click();
        QCOMPARE(applied.size(), size_t(1));
        QCOMPARE(applied[0].size(), size_t(2));
        QCOMPARE(applied[0][0].column, std::string("name"));
        QCOMPARE(applied[0][1].column, std::string());
        // Without a dialect there is no preview; with one, the clause in that dialect.
        QCOMPARE(bar.previewText(), QString());
        bar.setDialect(std::make_shared<MySQLDialect>(false), {"int", "datetime", "text"});
        // Only the condition on name shows up here. The third row was sent to onApply, yet its
        // blank value adds nothing to the clause.
        QCOMPARE(bar.previewText(), QStringLiteral(" WHERE CAST(`name` AS CHAR) LIKE '%ab%' ESCAPE '\\'"));
        // The same names keep the selection; a name that goes away falls back to any column.
        bar.setKnownColumns({"id", "name", "Any column"});
        QCOMPARE(bar.rows()[0]->columnMenu()->currentText(), QStringLiteral("name"));
        bar.setKnownColumns({"id"});
        QCOMPARE(bar.rows()[0]->columnMenu()->currentText(), QStringLiteral("Any column"));
        // Removing the only row leaves a fresh one; Clear All applies nothing and empties the preview.
        bar.clearAll();
        QCOMPARE(applied.back(), std::vector<RowPredicate>{});
        QCOMPARE(bar.previewText(), QString());
        bar.rows()[0]->findChild<QPushButton*>("filterRemove")->click();
        QCOMPARE(bar.rows().size(), size_t(1));
        // The new row equals a default-made predicate, so nothing of the removed row carries over.
        QCOMPARE(bar.rows()[0]->predicate(), RowPredicate{});
    }

    void aSQLiteWorkspaceRunsPagesFiltersAndEdits() {
        const std::string path = seedSQLite("shop.sqlite");
        auto database = std::make_shared<SQLiteDatabase>(path, "");
        WorkspaceWindow* window = openWorkspace(path, database);
        // Watches the window's own schema model for the rest of the test, while tables are opened
        // and queries run.
        QAbstractItemModelTester tester(window->schemaModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // "Shop" does not come from the file name: the test on typed.sqlite expects the same name
        // in its closing question. The path follows after a dash.
        QCOMPARE(window->windowTitle(), QStringLiteral("Shop \u2014 %1").arg(QString::fromStdString(path)));
        QCOMPARE(window->tabs()->count(), 1);
        QCOMPARE(window->tabs()->tabText(0), QStringLiteral("Query 1"));
        QVERIFY(window->details()->emptyLabel()->isVisible());
        QVERIFY(!window->schemaPopup()->isVisible()); // one schema only
        QCOMPARE(window->databasePopup()->currentText(), QStringLiteral("Shop"));

        QueryPane* query = window->currentQueryPane();
        // Two statements give two result pages. After the run the last one is in front, so the
        // status speaks of the single count row until showPage(0) goes back to the three items.
        query->setEditorText(QStringLiteral("SELECT * FROM items WHERE id <= 3;\nSELECT count(*) FROM items;"));
        window->runQueryAction();
        QCOMPARE(query->resultPopup()->count(), 2);
        QVERIFY2(test::statusAfterRun(statusOf(query), QStringLiteral("1 row(s)")), qPrintable(statusOf(query)));
        query->showPage(0);
        QCOMPARE(statusOf(query), QStringLiteral("3 row(s)"));
        QCOMPARE(query->grid()->model().index(2, 1).data().toString(), QStringLiteral("item 3"));
        query->grid()->tableView()->selectRow(1);
        QCOMPARE(window->details()->lines()[1].value, std::string("item 2"));
        // The script is one console entry, although it held two statements.
        QCOMPARE(query->console()->entries().size(), size_t(1));

        // A result cut at the row limit says so after the run.
        query->setEditorText(QStringLiteral("SELECT a.id FROM items a JOIN items b LIMIT 2240"));
        // The join has no condition, so it would give 250 x 250 = 62500 rows. The query's own
        // limit cuts that to 2240, and the window's limit of 1000 cuts it again, which is what the
        // status reports.
        window->runQueryAction();
        QVERIFY2(test::statusAfterRun(statusOf(query), QStringLiteral("1000 row(s) (limited to 1000)")),
                 qPrintable(statusOf(query)));
        QCOMPARE(query->grid()->model().rowCount(), 1000);

        // Open the table from the outline and page through it.
        const QModelIndex items = findRow(window->schemaModel(), "items");
        QVERIFY(items.isValid());
        // Emits the tree's signal directly instead of sending mouse events, so the test does not
        // depend on where the row is drawn.
        window->outline()->doubleClicked(items);
        TablePane* table = window->currentTablePane();
        QVERIFY(table);
        // A page holds 100 rows, so 250 rows make three pages: 1 to 100, 101 to 200 and 201 to
        // 250.
        QCOMPARE(statusOf(table), QStringLiteral("1\u2013100 of 250"));
        click(table, "nextPage");
        click(table, "nextPage");
        QCOMPARE(statusOf(table), QStringLiteral("201\u2013250 of 250"));
        // The last page turns Next off.
        QVERIFY(!table->findChild<QPushButton*>("nextPage")->isEnabled());
        click(table, "nextPage");
        QCOMPARE(statusOf(table), QStringLiteral("201\u2013250 of 250"));
        // Three entries for the three pages fetched; the click on the disabled Next button sent
        // nothing.
        QCOMPARE(table->console()->entries().size(), size_t(3));

        // A filter starts again at the first page.
        FilterRow* row = table->filterBar()->rows()[0];
        row->columnMenu()->setCurrentText(QStringLiteral("name"));
        row->operatorMenu()->setCurrentText(QStringLiteral("Ends with"));
        row->valueField()->setText(QStringLiteral("7"));
        click(table->filterBar(), "applyAll");
        // Names ending in 7 run from item 7, item 17 and so on to item 247: one in every ten of
        // 250, so 25. The range starts at 1 although the pane stood on its last page.
        QCOMPARE(statusOf(table), QStringLiteral("1\u201325 of 25"));
        QCOMPARE(table->grid()->model().index(0, 1).data().toString(), QStringLiteral("item 7"));

        // An edit goes to the file and the page is fetched again.
        QVERIFY(table->grid()->model().setData(table->grid()->model().index(0, 1), QStringLiteral("seven")) == false);
        // The edited row no longer ends with 7, so the filtered page loses it.
        QCOMPARE(table->grid()->model().index(0, 1).data().toString(), QStringLiteral("item 17"));
        // The total is counted again as well: 25 matches less the renamed one.
        QCOMPARE(statusOf(table), QStringLiteral("1\u201324 of 24"));
        // The window is in silent mode, so the edit went through with no question, and it raised
        // no error.
        QVERIFY(dialogs.alerts.empty());

        // A view pages but has no add or delete.
        window->outline()->doubleClicked(findRow(window->schemaModel(), "first_items"));
        TablePane* view = window->currentTablePane();
        QCOMPARE(statusOf(view), QStringLiteral("1\u201310 of 10"));
        QVERIFY(!view->findChild<QPushButton*>("addRow")->isVisibleTo(view));
        QVERIFY(!view->findChild<QPushButton*>("deleteRow")->isVisibleTo(view));
        window->close();
        // Closing the window takes its database out of the registry before close() returns.
        QVERIFY(registry.entries().empty());
    }

    // A window fits its screen, centred, and its sidebar and side panel narrow to 160 and 200.
    void theWindowFitsItsScreenAndItsSidesNarrowAsFarAsAllowed() {
        const std::string path = seedSQLite("layout.sqlite");
        WorkspaceWindow* window = openWorkspace(path, std::make_shared<SQLiteDatabase>(path, ""));
        const QRect area = window->screen()->availableGeometry();
        // Writes a rectangle as width x height + x + y for the failure messages below.
        const auto shown = [](const QRect& r) {
            return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
        };
        QVERIFY2(area.contains(window->frameGeometry()),
                 qPrintable(shown(window->frameGeometry()) + QStringLiteral(" on ") + shown(area)));
        // A few pixels of slack, because halving odd widths and heights rounds the centre.
        QVERIFY2((window->frameGeometry().center() - area.center()).manhattanLength() <= 4,
                 qPrintable(shown(window->frameGeometry()) + QStringLiteral(" on ") + shown(area)));
        // Gives the splitter room for all three panes, but never asks for more than the screen
        // has.
        window->resize(std::min(1100, area.width()), window->height());
        // Three panes have two handles between them. Their width is taken off so that the sizes
        // below add up to the space there is: 160 + (total - 360) + 200 = total. Otherwise the
        // splitter would share out the difference and the sides would not come out at exactly 160
        // and 200.
        const int total = window->split()->width() - 2 * window->split()->handleWidth();
        window->split()->setSizes({160, total - 360, 200});
        QCOMPARE(window->split()->sizes().front(), 160);
        QCOMPARE(window->split()->sizes().back(), 200);
        window->close();
    }

    void aRunThatWritesReloadsTheSidebar() {
        const std::string path = seedSQLite("sidebar.sqlite");
        WorkspaceWindow* window = openWorkspace(path, std::make_shared<SQLiteDatabase>(path, ""));
        QueryPane* query = window->currentQueryPane();
        query->setEditorText(QStringLiteral("CREATE TABLE invoices(id INTEGER PRIMARY KEY)"));
        window->runQueryAction();
        QVERIFY(findRow(window->schemaModel(), "invoices").isValid());
        // A script whose second statement fails still shows what the first made.
        query->setEditorText(
            QStringLiteral("CREATE TABLE lines(id INTEGER); SELECT abs(-9223372036854775807 - 1)"));
        // The expression is the smallest 64-bit integer, which has no positive counterpart, so
        // SQLite's abs() fails with an overflow. That happens when the statement runs, after
        // CREATE TABLE has already taken effect.
        window->runQueryAction();
        QCOMPARE(dialogs.errors().size(), size_t(1));
        QVERIFY2(findRow(window->schemaModel(), "lines").isValid(), dialogs.errors().front().c_str());
        window->close();
    }

    void theDetailsFollowTheRowsOfTheTabInFront() {
        const std::string path = seedSQLite("details.sqlite");
        WorkspaceWindow* window = openWorkspace(path, std::make_shared<SQLiteDatabase>(path, ""));
        window->outline()->doubleClicked(findRow(window->schemaModel(), "items"));
        TablePane* table = window->currentTablePane();
        // The items table has two columns, so a shown row has two lines, the second being the
        // name. The size is checked first, so an empty pane gives false instead of reading past
        // the end.
        const auto detailsShow = [&](const char* value) {
            return window->details()->lines().size() == 2 && window->details()->lines()[1].value == value;
        };
        table->grid()->tableView()->selectRow(0);
        QVERIFY(detailsShow("item 1"));
        // The deleted row leaves the details.
        click(table, "deleteRow");
        // The page was fetched again after the delete, so item 2 has moved up to row 0.
        QCOMPARE(table->grid()->model().index(0, 1).data().toString(), QStringLiteral("item 2"));
        QVERIFY(window->details()->lines().empty());
        QVERIFY(window->details()->emptyLabel()->isVisibleTo(window));

        // Another tab in front: its own selection, or nothing; back again: the table's row.
        table->grid()->tableView()->selectRow(1);
        // Row 1 is item 3 now, because item 1 is gone.
        QVERIFY(detailsShow("item 3"));
        window->tabs()->setCurrentIndex(0);
        QVERIFY(window->details()->lines().empty());
        window->tabs()->setCurrentWidget(table);
        QVERIFY(detailsShow("item 3"));
        window->close();
    }

    // A query tab holds typed text from the first keystroke until all of it runs or it is saved, and
    // closing the window asks first while one does (Close / Cancel); text put in from elsewhere (a saved
    // query, the history, the split editor's copy) or typed away again holds nothing to lose.
    void closingAsksFirstOnlyWhileATabHoldsTypedText() {
        const std::string path = seedSQLite("typed.sqlite");
        // A QPointer turns null if the window is deleted on closing, so the checks after close()
        // can ask whether it still exists.
        QPointer<WorkspaceWindow> window = openWorkspace(path, std::make_shared<SQLiteDatabase>(path, ""));
        QueryPane* first = window->currentQueryPane();
        first->setEditorText(QStringLiteral("SELECT 1;\nSELECT count(*) FROM items WHERE id > 0"));
        QueryPane* second = window->addQueryTab(std::string("SELECT 2"));
        QCOMPARE(window->unkeptQueryTabs(), 0);
        // Real key events, since text set from code does not count as typed. The added " + 1"
        // leaves both queries valid, so they can still be run later in the test.
        for (QueryPane* pane : {first, second}) {
            pane->editor()->moveCursor(QTextCursor::End);
            QTest::keyClicks(pane->editor(), QStringLiteral(" + 1"));
        }
        QCOMPARE(window->unkeptQueryTabs(), 2);

        dialogs.alertAnswers = {1}; // Cancel
        window->close();
        QVERIFY(window && window->isVisible());
        QCOMPARE(dialogs.alerts.size(), size_t(1));
        QCOMPARE(dialogs.alerts[0].message, std::string("Close \u201CShop\u201D without keeping the typed text?"));
        QCOMPARE(dialogs.alerts[0].informative,
                 std::string("2 query tabs hold text typed since they were opened, last run or saved. It is lost "
                             "when you close the window."));
        QCOMPARE(dialogs.alerts[0].buttons, (std::vector<std::string>{"Close", "Cancel"}));

        // Running all of it keeps it in the history; running a selection does not.
        window->tabs()->setCurrentWidget(first);
        // Selects the first line, "SELECT 1;", and leaves the second statement out.
        first->editor()->moveCursor(QTextCursor::Start);
        first->editor()->moveCursor(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
        window->runSelectionAction();
        QVERIFY2(test::statusAfterRun(statusOf(first), QStringLiteral("1 row(s)")), qPrintable(statusOf(first)));
        QCOMPARE(window->unkeptQueryTabs(), 2);
        window->runQueryAction();
        QVERIFY2(test::statusAfterRun(statusOf(first), QStringLiteral("1 row(s)")), qPrintable(statusOf(first)));
        // The first tab is kept now; the one left is the second tab, which has not been run or
        // saved.
        QCOMPARE(window->unkeptQueryTabs(), 1);
        // Only a run that succeeded is in the history: after a failed or cancelled one the text is
        // still unkept, and closing asks.
        struct Run {
            const char* sql;
            bool cancelled;
            QString status;
            bool kept;
        };
        // One run that fails, one that is cancelled and one that succeeds; the status is compared
        // by its beginning. The successful one comes last, so the first tab ends up kept for the
        // steps that follow.
        const Run runs[] = {
            {"SELEC 1", false, QStringLiteral("near \"SELEC\": syntax error"), false},
            {test::longSQLiteRead, true, QStringLiteral("Cancelled"), false},
            {"SELECT 3", false, QStringLiteral("1 row(s)"), true},
        };
        for (const Run& run : runs) {
            qInfo("%s", run.sql);
            first->setEditorText(QString::fromUtf8(run.sql));
            // setEditorText() alone holds nothing to lose. One typed space marks the tab as typed
            // in without changing what the SQL does.
            QTest::keyClicks(first->editor(), QStringLiteral(" "));
            QCOMPARE(window->unkeptQueryTabs(), 2);
            // Made before the run, because runQueryAction() returns only when the run is over and
            // Cancel has to be clicked in between. A new one for every pass keeps clicked from
            // carrying over.
            test::CancelClicker clicker;
            window->runQueryAction();
            QCOMPARE(clicker.clicked, run.cancelled);
            QVERIFY2(statusOf(first).startsWith(run.status), qPrintable(statusOf(first)));
            // The second tab stays unkept throughout the loop, so the count is 1 when the first is
            // kept and 2 when it is not.
            QCOMPARE(window->unkeptQueryTabs(), run.kept ? 1 : 2);
        }
        // The failed statement raised an error; the cancelled one did not.
        QCOMPARE(dialogs.errors(), std::vector<std::string>{"near \"SELEC\": syntax error"});
        // Keeps just the first closing question, so that the count at the end shows whether a
        // second one was asked.
        dialogs.alerts.erase(dialogs.alerts.begin() + 1, dialogs.alerts.end());
        // Saving keeps it too.
        window->tabs()->setCurrentWidget(second);
        // The answer to the prompt for the saved query's name.
        dialogs.promptAnswers = {std::string("Two")};
        window->saveCurrentQuery();
        QCOMPARE(window->unkeptQueryTabs(), 0);
        // The split editor's copy is no typing; typing in it is, and closing it keeps that.
        second->toggleSplit();
        QCOMPARE(window->unkeptQueryTabs(), 0);
        QTest::keyClicks(second->secondaryEditor(), QStringLiteral("--"));
        QCOMPARE(window->unkeptQueryTabs(), 1);
        second->closeSplitEditor(true);
        QCOMPARE(window->unkeptQueryTabs(), 1);
        // Text typed and deleted again leaves an empty editor with nothing to lose.
        second->editor()->selectAll();
        QTest::keyClick(second->editor(), Qt::Key_Delete);
        QCOMPARE(window->unkeptQueryTabs(), 0);

        window->close();
        QCOMPARE(dialogs.alerts.size(), size_t(1)); // no second question
        // Closed may mean hidden or already deleted, and either will do.
        QVERIFY(!window || !window->isVisible());
    }

    void aReadOnlyFileShowsTheFailedUpdate() {
        const std::string path = seedSQLite("locked.sqlite");
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
        // Permission bits do not bind every user; root can write regardless. The update would then
        // succeed, so the test is skipped.
        if (::access(path.c_str(), W_OK) == 0)
            QSKIP("the file stays writable for this user");
        WorkspaceWindow* window = openWorkspace(path, std::make_shared<SQLiteDatabase>(path, ""));
        window->outline()->doubleClicked(findRow(window->schemaModel(), "items"));
        TablePane* table = window->currentTablePane();
        table->grid()->model().setData(table->grid()->model().index(0, 1), QStringLiteral("changed"));
        QCOMPARE(dialogs.errors().size(), size_t(1));
        // The failed edit leaves the old value in the grid, in step with the file.
        QCOMPARE(table->grid()->model().index(0, 1).data().toString(), QStringLiteral("item 1"));
        window->close();
    }

    void theGateStopsARunInTheWindowsMode() {
        const std::string path = seedSQLite("gate.sqlite");
        auto database = std::make_shared<SQLiteDatabase>(path, "");
        WorkspaceWindow* window = openWorkspace(path, database, SafeMode::alertWrites);
        QueryPane* query = window->currentQueryPane();
        query->setEditorText(QStringLiteral("SELECT 1; DELETE FROM items"));
        // Answer 1 is the second button, Cancel. It stops the whole script, including the harmless
        // SELECT: the status stays at Ready and the console gets no entry. The question itself
        // quotes just the statement that writes.
        dialogs.alertAnswers = {1};
        window->runQueryAction();
        QCOMPARE(dialogs.alerts.size(), size_t(1));
        QCOMPARE(dialogs.alerts[0].message, std::string("Send statements that change data?"));
        QVERIFY(QString::fromStdString(dialogs.alerts[0].informative).contains(QStringLiteral("DELETE FROM items")));
        QVERIFY(!QString::fromStdString(dialogs.alerts[0].informative).contains(QStringLiteral("SELECT")));
        QCOMPARE(statusOf(query), QStringLiteral("Ready"));
        QCOMPARE(query->console()->entries().size(), size_t(0));
        // The mode changes for this window only.
        window->findChild<QComboBox*>("safeModePopup")->setCurrentIndex(0);
        // QComboBox does not emit activated when the index is set from code, only when a user
        // picks an entry, so the signal is raised by hand to stand for that pick.
        QMetaObject::invokeMethod(window->findChild<QComboBox*>("safeModePopup"), "activated", Q_ARG(int, 0));
        window->runQueryAction();
        // Still the one alert from the first run: with entry 0 chosen, the same script runs
        // unasked and deletes all 250 rows.
        QCOMPARE(dialogs.alerts.size(), size_t(1));
        QVERIFY2(test::statusAfterRun(statusOf(query), QStringLiteral("Changed 250 row(s)")), qPrintable(statusOf(query)));
        window->close();
    }

    // Add Row, a cell edit and Delete Row ask the gate in every mode but Silent, showing the statement
    // the adapter sends; Cancel leaves the file as it was (the sqlite3 shell's view) and the grid too.
    void everyGridEditAsksTheGateAndCancelChangesNothing() {
        const std::string path = seedSQLite("edits.sqlite");
        // Taken once before the loop. Every edit in it is cancelled, so the file must match this
        // after each pass, and all the passes can share one file.
        const std::string untouched = shellOutput(path, "SELECT count(*), group_concat(name) FROM items;");
        struct Edit {
            const char* name;
            std::function<void(TablePane*)> make;
            std::string statement;
        };
        // Grid rows count from 0 and rowids from 1, so row 1 is rowid 2 and row 2 is rowid 3. The
        // quote in "it's" is doubled in the SQL literal. The statements are compared whole with
        // what the alert shows.
        const Edit edits[] = {
            {"cell",
             [](TablePane* table) { table->grid()->model().setData(table->grid()->model().index(1, 1), "it's"); },
             "UPDATE \"items\" SET \"name\" = 'it''s' WHERE rowid = 2"},
            {"add", [](TablePane* table) { table->findChild<QPushButton*>("addRow")->click(); },
             "INSERT INTO \"items\" DEFAULT VALUES"},
            {"delete",
             [](TablePane* table) {
                 table->grid()->tableView()->selectRow(2);
                 table->findChild<QPushButton*>("deleteRow")->click();
             },
             "DELETE FROM \"items\" WHERE rowid = 3"},
        };
        // Four modes by three edits make twelve passes, each with a new window and fresh dialogs;
        // the trace text says which one failed.
        for (SafeMode mode : {SafeMode::alertAll, SafeMode::alertWrites, SafeMode::safeAll, SafeMode::safeWrites}) {
            for (const Edit& edit : edits) {
                const std::string trace = shortTitle(mode) + " " + edit.name;
                dialogs = test::ScriptedDialogs();
                dialogs.alertAnswers = {1};               // Cancel
                dialogs.promptAnswers = {std::nullopt};   // Cancel
                SavedConnection profile;
                profile.id = UUID::random();
                profile.driver = DatabaseDriver::sqlite;
                profile.filePath = path;
                profile.safeMode = mode;
                // Built directly, not through openWorkspace(), in order to hand over a function
                // that returns the stored password. A window from the helper has none, and the
                // password modes are disabled there.
                auto* window = new WorkspaceWindow(
                    profile, std::make_shared<OpenedDatabase>(std::make_shared<SQLiteDatabase>(path, ""), nullptr),
                    registry, dialogs, nullptr, [](const SavedConnection&) { return std::string("pw"); });
                window->show();
                window->outline()->doubleClicked(findRow(window->schemaModel(), "items"));
                TablePane* table = window->currentTablePane();
                QVERIFY2(table, trace.c_str());
                edit.make(table);
                // The two safe modes ask for the password in a prompt and raise no alert; the two
                // alert modes show the statement instead. An answer is scripted for both kinds, so
                // whichever is asked gets cancelled.
                const bool password = mode == SafeMode::safeAll || mode == SafeMode::safeWrites;
                if (password) {
                    QVERIFY2(dialogs.prompts == std::vector<std::string>{"Enter the connection password"}, trace.c_str());
                    QVERIFY2(dialogs.alerts.empty(), trace.c_str());
                } else {
                    QVERIFY2(dialogs.alerts.size() == 1, trace.c_str());
                    QCOMPARE(dialogs.alerts[0].informative, edit.statement);
                }
                // Checked in the file as well as in the grid: a grid that merely kept its old text
                // could hide a write that went through.
                QCOMPARE(shellOutput(path, "SELECT count(*), group_concat(name) FROM items;"), untouched);
                QCOMPARE(table->grid()->model().index(1, 1).data().toString(), QStringLiteral("item 2"));
                QCOMPARE(table->status()->text(), QStringLiteral("1\u2013100 of 250"));
                window->close();
            }
        }
        // Run lets the edit through.
        dialogs = test::ScriptedDialogs();
        dialogs.alertAnswers = {0};
        WorkspaceWindow* window = openWorkspace(path, std::make_shared<SQLiteDatabase>(path, ""), SafeMode::alertWrites);
        window->outline()->doubleClicked(findRow(window->schemaModel(), "items"));
        edits[0].make(window->currentTablePane());
        // The shell ends its output with a line break, hence the one in the expected text. The
        // quote is single again, since doubling it was just part of the SQL.
        QCOMPARE(shellOutput(path, "SELECT name FROM items WHERE id = 2;"), std::string("it's\n"));
        window->close();
    }

    void aWrongPasswordIsSaidAndRunsNothing() {
        const std::string path = seedSQLite("password.sqlite");
        SavedConnection profile;
        profile.id = UUID::random();
        profile.driver = DatabaseDriver::sqlite;
        profile.filePath = path;
        profile.safeMode = SafeMode::safeWrites;
        // Differs from the stored "pw", so the gate refuses. The one error is about the password,
        // and the shell still counts 250 rows afterwards.
        dialogs.promptAnswers = {std::string("guess")};
        auto* window = new WorkspaceWindow(
            profile, std::make_shared<OpenedDatabase>(std::make_shared<SQLiteDatabase>(path, ""), nullptr), registry,
            dialogs, nullptr, [](const SavedConnection&) { return std::string("pw"); });
        window->show();
        window->currentQueryPane()->setEditorText(QStringLiteral("DELETE FROM items"));
        window->runQueryAction();
        QCOMPARE(dialogs.errors(), std::vector<std::string>{"The password is not right."});
        QCOMPARE(shellOutput(path, "SELECT count(*) FROM items;"), std::string("250\n"));
        window->close();
    }

    void withoutAStoredSecretThePasswordModesAreOfferedDisabled() {
        const std::string path = seedSQLite("nosecret.sqlite");
        WorkspaceWindow* window = openWorkspace(path, std::make_shared<SQLiteDatabase>(path, ""));
        auto* popup = window->findChild<QComboBox*>("safeModePopup");
        // A combo box uses a QStandardItemModel unless it is given another, and that model is what
        // allows single entries to be disabled. The cast gives null for any other kind, so it is
        // checked before use.
        auto* items = qobject_cast<QStandardItemModel*>(popup->model());
        QVERIFY(items);
        for (SafeMode mode : allCases<SafeMode>()) {
            // The enum value doubles as the position in the popup, so the two orders have to stay
            // the same when a mode is added or moved.
            QStandardItem* item = items->item(static_cast<int>(mode));
            const bool password = mode == SafeMode::safeAll || mode == SafeMode::safeWrites;
            QCOMPARE(item->isEnabled(), !password);
            // The tooltip gives the reason an entry is disabled, so the enabled ones have none.
            QCOMPARE(item->toolTip().isEmpty(), !password);
        }
        QCOMPARE(items->item(static_cast<int>(SafeMode::safeAll))->toolTip(),
                 QStringLiteral("Set a passphrase or keyring password on this connection before using safe mode."));
        window->close();
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// at the end, after the class is complete; without it the test would not link.
VELM_WIDGET_TEST_MAIN(WorkspaceWidgetTests)

#include "WorkspaceWidgetTests.moc"
