// The workspace window's switches, library lists, split editor, completion and run keys, offscreen:
// the models under the item-model tester, and workspaces over a scripted adapter and a DuckDB file.
#include "Base/AppSupport.h"
#include "DuckDB/DuckDBDatabase.h"
#include "FakeDatabase.h"
#include "ScriptedDialogs.h"
#include "Store/SavedQueryStore.h"
#include "TempFolder.h"
#include "WidgetTestSupport.h"
#include "VelmUI/AssistantPane/AssistantPane.h"
#include "VelmUI/OpenDatabaseRegistry.h"
#include "VelmUI/ResultGridView/ResultGridView.h"
#include "VelmUI/SegmentedControl.h"
#include "VelmUI/UIHelpers.h"
#include "VelmUI/WorkspaceWindow/DetailsPane.h"
#include "VelmUI/WorkspaceWindow/EditorKeys.h"
#include "VelmUI/WorkspaceWindow/HistoryList.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/WorkspaceWindow/SchemaTreeModel.h"
#include "VelmUI/WorkspaceWindow/TablePane.h"
#include "VelmUI/WorkspaceWindow/WorkspaceWindow.h"

#include <fstream>

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStringListModel>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

using namespace velm;
using namespace velm::ui;
using velm::test::findRow;

namespace {

// Both QueryPane and TablePane are read through this. The lookup is by object name at any depth
// below the pane, and the result is used unchecked, so the pane must contain a label named
// "status".
QString statusOf(QWidget* pane) {
    return pane->findChild<QLabel*>("status")->text();
}

// Reads the display text of column 0 straight from the model, so the list need not be visible or
// scrolled. A decoration such as the star before a favourite is part of that text and shows up in
// the comparison.
QStringList listed(QListView* list) {
    QStringList rows;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        rows << list->model()->index(row, 0).data().toString();
    return rows;
}

// textCursor() returns a copy, so moving it changes nothing in the editor until setTextCursor()
// hands it back. The completion test needs this because completion looks at the text before the
// cursor.
void moveCursorToEnd(QPlainTextEdit* editor) {
    QTextCursor cursor = editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    editor->setTextCursor(cursor);
}

} // namespace

// Qt Test runs each private slot except init() as a test of its own, with init() before every one.
// Most tests open a real workspace window over a fakeShop() database, drive it through its
// buttons, keys and signals, then compare the widgets with the calls the fake has logged.
class WorkspaceLibraryTests : public QObject {
    Q_OBJECT
private:
    // Holds the files of the running test and is replaced by init(), so a path taken from it is
    // good for one test only.
    std::unique_ptr<test::TempFolder> folder;
    test::ScriptedDialogs dialogs;
    // Not reset by init(): one registry serves all the tests in this class, which is why the
    // workspace tests close their window at the end.
    OpenDatabaseRegistry registry;

    // Builds a new fake for each caller, so the call log of one test never leaks into another.
    // Tests that inspect the log or the rows keep the returned pointer and pass a copy of it to
    // openWorkspace().
    std::shared_ptr<test::FakeDatabase> fakeShop() {
        auto database = std::make_shared<test::FakeDatabase>();
        // The names matter to the completion test: "users" and "UserRoles" both begin with "us"
        // once case is ignored, while "orders" does not.
        database->objects = {{SchemaObject::Kind::table, "users", std::nullopt, "main"},
                             {SchemaObject::Kind::table, "UserRoles", std::nullopt, "main"},
                             {SchemaObject::Kind::table, "orders", std::nullopt, "main"}};
        // The key is the qualified name that the completion test types. Two of the columns begin
        // with "n" and "id" does not, so the prefix "n" has to filter the list and not merely show
        // it.
        database->tableColumns["public.users"] = {{1, "name", "text", false, std::nullopt, 0},
                                                  {2, "id", "int", true, std::nullopt, 1},
                                                  {3, "nickname", "text", false, std::nullopt, 0}};
        for (std::int64_t id = 1; id <= 5; ++id)
            database->rows.push_back(id);
        return database;
    }

    // The driver defaults to SQLite, which suits the fake; the DuckDB test must name its own. The
    // path only identifies the workspace inside the test's folder, since the database object is
    // already built when it gets here.
    WorkspaceWindow* openWorkspace(std::shared_ptr<SQLDatabase> database, DatabaseDriver driver = DatabaseDriver::sqlite) {
        return test::openWorkspace(registry, dialogs, std::move(database), (folder->path() / "shop").string(), driver);
    }

private slots:
    void init() {
        // The new folder is created before the assignment destroys the old one, so the two never
        // share a path.
        folder = std::make_unique<test::TempFolder>();
        // Assigning in place drops the alerts, prompts and unused answers of the last test while
        // the object keeps its address.
        dialogs = test::ScriptedDialogs();
    }

    // Five kinds of load are covered: a table with columns, a view with columns, a load that
    // fails, a load that finds nothing, and objects that have no columns to load.
    void theSchemaModelPassesTheTesterWhileColumnsLoad() {
        auto database = std::make_shared<test::FakeDatabase>();
        database->objects = {{SchemaObject::Kind::table, "users", std::nullopt, "main"},
                             {SchemaObject::Kind::view, "names", std::nullopt, "main"},
                             {SchemaObject::Kind::table, "locked", std::nullopt, "main"},
                             {SchemaObject::Kind::table, "empty", std::nullopt, "main"},
                             {SchemaObject::Kind::index, "users_name", std::nullopt, "main"},
                             {SchemaObject::Kind::key, "users_pk", std::nullopt, "main"}};
        database->tableColumns["users"] = {{1, "id", "INTEGER", true, std::nullopt, 1},
                                           {2, "name", "TEXT", false, std::nullopt, 0}};
        database->tableColumns["names"] = {{1, "name", "TEXT", false, std::nullopt, 0}};
        // Failures are keyed by the text of the logged call, here the column query for "locked".
        // "empty" needs no entry: it has no columns listed above, so its load succeeds with
        // nothing.
        database->failures["columns locked"] = "permission denied";
        SchemaSidebar sidebar(database, dialogs);
        sidebar.reloadSchemaObjects();
        SchemaTreeModel model(sidebar);
        // The tester is attached before the first rebuild() so that it also checks the signals of
        // the rebuild itself. In QtTest mode a broken model rule fails this test instead of only
        // printing a warning.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.rebuild();

        // Tables and views offer an expander before loading; the rest never do.
        QVERIFY(model.hasChildren(findRow(&model, "users")));
        QVERIFY(!model.hasChildren(findRow(&model, "users_pk")));
        QVERIFY(!model.hasChildren(findRow(&model, "users_name")));

        // A view loads its columns as the tree does it, inserting rows under the tester's eyes.
        QTreeView view;
        view.setModel(&model);
        view.expandAll();
        // Fetches whatever the view has left unloaded. The canFetchMore() guard keeps a table that
        // the view has already loaded from being fetched again.
        for (const char* name : {"users", "names", "locked", "empty"}) {
            const QModelIndex index = findRow(&model, name);
            if (model.canFetchMore(index))
                model.fetchMore(index);
        }
        QCOMPARE(model.rowCount(findRow(&model, "users")), 2);
        QCOMPARE(model.rowCount(findRow(&model, "names")), 1);
        // Failed and empty loads leave no children and no expander, and are not asked again.
        for (const char* name : {"locked", "empty"}) {
            // The index is looked up again in every loop, because a plain QModelIndex may go stale
            // once rows are inserted.
            const QModelIndex index = findRow(&model, name);
            QCOMPARE(model.rowCount(index), 0);
            QVERIFY(!model.hasChildren(index));
            QVERIFY(!model.canFetchMore(index));
        }
        // Exactly one error is expected: "locked" reports once even though the view and the loop
        // could both have asked for it, and "empty" reports nothing.
        QCOMPARE(dialogs.errors(), std::vector<std::string>{"permission denied"});
        // Taken after all the loads, so the comparison at the end shows that filtering works on
        // the columns already held and sends no new query.
        const std::size_t asked = database->count("columns");
        // "TEXT" is a column type, not a name. Of the two columns of "users", id is INTEGER and
        // name is TEXT, so one row is left; clearing the filter brings back both.
        sidebar.setFilter("TEXT");
        // The filter belongs to the sidebar, so the model is rebuilt after each change to take it
        // up.
        model.rebuild();
        QCOMPARE(model.rowCount(findRow(&model, "users")), 1);
        sidebar.setFilter("");
        model.rebuild();
        QCOMPARE(model.rowCount(findRow(&model, "users")), 2);
        QCOMPARE(database->count("columns"), asked);
    }

    void theHistoryListDatesAndMeasuresItsRows() {
        HistoryListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // One moment is used for both records and for the expected text, so the date comparison
        // cannot fail because the clock moved on.
        const Date when = std::chrono::system_clock::now();
        std::string longSQL = "SELECT ";
        // Gives a statement of 470 characters without a line break, so any extra height comes from
        // wrapping alone.
        for (int i = 0; i < 40; ++i)
            longSQL += "column_" + std::to_string(i) + ", ";
        longSQL += "last FROM wide_table WHERE id = 1";
        model.setRecords({{UUID::random(), "SELECT 1", true, when, std::nullopt},
                          {UUID::random(), longSQL, false, when, std::nullopt}});
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(0).data().toString(), QStringLiteral("SELECT 1")); // a favourite has no star here
        QCOMPARE(model.index(0).data(HistoryListModel::dateRole).toString(), HistoryListModel::dateText(when));
        QVERIFY(!HistoryListModel::dateText(when).isEmpty());

        // One line is one line at any width; a long statement grows its row as the list narrows.
        const int oneLine = HistoryItemDelegate::rowHeight(QStringLiteral("SELECT 1"), 240);
        QVERIFY(oneLine >= 44);
        // Another text at another width must give the same height, which shows that a row holding
        // one line depends on neither.
        QCOMPARE(HistoryItemDelegate::rowHeight(QStringLiteral("DELETE FROM t"), 900), oneLine);
        const int narrow = HistoryItemDelegate::rowHeight(QString::fromStdString(longSQL), 240);
        const int wide = HistoryItemDelegate::rowHeight(QString::fromStdString(longSQL), 900);
        // Strict comparisons: the long statement must wrap even at 900 pixels and wrap more at
        // 240. The message prints the three heights, as they depend on the font in use.
        QVERIFY2(narrow > wide && wide > oneLine, qPrintable(QStringLiteral("%1 %2 %3").arg(narrow).arg(wide).arg(oneLine)));
        // Below 48 pixels the statement still wraps at 40.
        QCOMPARE(HistoryItemDelegate::rowHeight(QString::fromStdString(longSQL), 10),
                 HistoryItemDelegate::rowHeight(QString::fromStdString(longSQL), 48));
    }

    void theSwitchesShowTheirBlocks() {
        WorkspaceWindow* window = openWorkspace(fakeShop());
        QCOMPARE(window->librarySwitch()->selectedSegment(), 0);
        QCOMPARE(window->sideSwitch()->selectedSegment(), 0);
        QVERIFY(window->outline()->isVisible());
        QVERIFY(!window->queryTable()->isVisible() && !window->historyTable()->isVisible());
        QVERIFY(window->details()->isVisible() && !window->assistant()->isVisible());
        QVERIFY(!window->schemaPopup()->isVisible()); // one schema only

        // The expected visibility after a click on one segment. Exactly one of the three lists is
        // shown at a time.
        struct Step {
            int segment;
            bool outline, queries, history;
        };
        // Segment 0 is selected at the start, so it comes last; only then does its click have to
        // bring the outline back.
        for (const Step& step : {Step{1, false, true, false}, Step{2, false, false, true}, Step{0, true, false, false}}) {
            // Clicks the button itself instead of setting the selection, so the connection from
            // the switch to the blocks is tested as well.
            window->librarySwitch()->segment(step.segment)->click();
            QCOMPARE(window->librarySwitch()->selectedSegment(), step.segment);
            QCOMPARE(window->outline()->isVisible(), step.outline);
            // The search field goes with the outline and the save button with the saved queries,
            // so both are checked against the flag of their list.
            QCOMPARE(window->findChild<QLineEdit*>("schemaSearch")->isVisible(), step.outline);
            QCOMPARE(window->queryTable()->isVisible(), step.queries);
            QCOMPARE(window->findChild<QPushButton*>("saveQuery")->isVisible(), step.queries);
            QCOMPARE(window->historyTable()->isVisible(), step.history);
        }
        QVERIFY(window->schemaPopup()->isVisible()); // back on "Items" the popup shows even for one schema

        window->sideSwitch()->segment(1)->click();
        QVERIFY(!window->details()->isVisible() && window->assistant()->isVisible());
        window->sideSwitch()->segment(0)->click();
        QVERIFY(window->details()->isVisible() && !window->assistant()->isVisible());

        // The assistant's buttons open the Write Query sheet and the settings window, not an alert.
        window->currentQueryPane()->findChild<QPushButton*>("ai")->click();
        // This line is reached only if click() returns while the sheet is open, so the sheet must
        // not block in an event loop of its own.
        QDialog* sheet = window->findChild<QDialog*>("writeQuery");
        QVERIFY(sheet && sheet->isVisible());
        sheet->close();
        window->currentQueryPane()->findChild<QPushButton*>("aiSettings")->click();
        QWidget* settings = nullptr;
        // The settings window is looked for among all top-level widgets, so it is found whether or
        // not it is a child of the workspace.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QStringLiteral("aiSettings"))
                settings = top;
        QVERIFY(settings && settings->isVisible());
        settings->close();
        QVERIFY(dialogs.errors().empty());
        window->close();
    }

    void savedQueriesAndHistoryOpenInNewTabs() {
        auto database = fakeShop();
        WorkspaceWindow* window = openWorkspace(database);
        // Kept because opening the table makes another tab current, and the blank editor is tested
        // by going back to this one.
        QueryPane* first = window->currentQueryPane();

        // Nothing to save from a table tab or a blank editor; no name is asked for.
        window->outline()->doubleClicked(findRow(window->schemaModel(), "orders"));
        QVERIFY(window->currentTablePane());
        window->saveCurrentQuery();
        window->tabs()->setCurrentWidget(first);
        // Spaces and line breaks alone count as blank.
        first->setEditorText(QStringLiteral(" \n "));
        window->saveCurrentQuery();
        // One error from the table tab and one from the blank editor, both with the same text.
        QCOMPARE(dialogs.errors(), (std::vector<std::string>(2, "Enter a query before saving it.")));
        QVERIFY(dialogs.textPrompts.empty());

        // Cancelling saves nothing; a blank name is the store's error; a name saves and shows the list.
        first->setEditorText(QStringLiteral("SELECT * FROM orders\n"));
        // Each prompt takes the next answer in order. An empty optional stands for Cancel, so the
        // three saves below cancel, give a blank name and succeed.
        dialogs.promptAnswers = {std::nullopt, std::string("  "), std::string("All orders")};
        window->saveCurrentQuery();
        // A cancelled save must leave the switch on the items; only a successful one moves it to
        // the saved queries.
        QCOMPARE(window->librarySwitch()->selectedSegment(), 0);
        window->saveCurrentQuery();
        QCOMPARE(dialogs.errors().back(), std::string("Name the saved query."));
        window->saveCurrentQuery();
        // Three prompts for three saves, which also confirms that the two refused attempts above
        // never asked for a name.
        QCOMPARE(dialogs.textPrompts.size(), size_t(3));
        QCOMPARE(dialogs.textPrompts[0], std::string("Save query|This query is saved with Shop.|Name|Save"));
        QCOMPARE(window->librarySwitch()->selectedSegment(), 1);
        QVERIFY(window->queryTable()->isVisible());
        QCOMPARE(listed(window->queryTable()), QStringList{QStringLiteral("All orders")});

        // A favourite comes first, after a star.
        first->setEditorText(QStringLiteral("SELECT 2"));
        dialogs.promptAnswers = {std::string("Zeta")};
        window->saveCurrentQuery();
        // A second store over the same data folder changes the favourite behind the window's back.
        // The window shows it only after reloadLibrary() reads the folder again.
        SavedQueryStore store(applicationSupportFolder());
        const auto saved = window->library().savedQueries();
        // The newest query, "Zeta", is last while neither is a favourite; the star then moves it
        // to the front.
        store.setFavorite(saved.back().id, true);
        window->reloadLibrary();
        QCOMPARE(listed(window->queryTable()), (QStringList{QStringLiteral("\u2605 Zeta"), QStringLiteral("All orders")}));

        // Double-clicking opens the statement in a new query tab; a row past the end opens nothing.
        const int tabs = window->tabs()->count();
        // Row 1 is now "All orders", as the favourite has taken row 0.
        window->queryTable()->doubleClicked(window->queryTable()->model()->index(1, 0));
        QCOMPARE(window->tabs()->count(), tabs + 1);
        // The query was typed with a line break at the end and comes back without it, because
        // saving trims the statement.
        QCOMPARE(window->currentQueryPane()->editor()->toPlainText(), QStringLiteral("SELECT * FROM orders"));
        // Query tabs have their own numbering: the table tab opened earlier does not use up a
        // number.
        QCOMPARE(window->tabs()->tabText(window->tabs()->currentIndex()), QStringLiteral("Query 2"));
        // With two saved queries, 2 is the first index past the end and -1 is what a list gives
        // for no row.
        window->openSavedQuery(2);
        window->openSavedQuery(-1);
        QCOMPARE(window->tabs()->count(), tabs + 1);

        // A run refreshes the history list, newest first.
        window->currentQueryPane()->setEditorText(QStringLiteral("SELECT 3"));
        window->runQueryAction();
        window->currentQueryPane()->setEditorText(QStringLiteral("SELECT 4"));
        window->runQueryAction();
        QCOMPARE(listed(window->historyTable()), (QStringList{QStringLiteral("SELECT 4"), QStringLiteral("SELECT 3")}));
        // Index 1 is the older statement, since the list runs newest first.
        window->openHistoryQuery(1);
        QCOMPARE(window->currentQueryPane()->editor()->toPlainText(), QStringLiteral("SELECT 3"));
        window->openHistoryQuery(2);
        // Two more tabs than before: one from the saved query and one from history row 1. Row 2
        // does not exist and adds none.
        QCOMPARE(window->tabs()->count(), tabs + 2);
        window->close();
    }

    void aFavouriteOfAQueryEndingInANoBreakSpaceCanBeRemoved() {
        WorkspaceWindow* window = openWorkspace(fakeShop());
        QueryPane* pane = window->currentQueryPane();
        // The history stores the statement without the trailing no-break space. Toggling must trim
        // the editor text the same way, or it would look for a statement that no record has.
        pane->setEditorText(QStringLiteral("SELECT 1\u00a0"));
        window->runQueryAction();
        const auto favourite = [&] {
            const auto records = window->library().historyRecords();
            return !records.empty() && records.front().sql == "SELECT 1" && records.front().favorite;
        };
        // On, off and on again: the second step fails if the record is not found for removal, the
        // third if removing it leaves something behind.
        for (bool expected : {true, false, true}) {
            pane->toggleFavorite();
            window->reloadLibrary();
            // Toggling changes the one record and must not add another for the same statement.
            QCOMPARE(window->library().historyRecords().size(), size_t(1));
            QCOMPARE(favourite(), expected);
        }
        window->close();
    }

    // Saved queries live in the one data folder, with the history: when $XDG_DATA_HOME cannot hold
    // it (here it is a file), both go to the private fallback in the temporary folder.
    void savedQueriesGoWhereTheHistoryGoes() {
        // Read before anything is changed, so that the later tests can be given the old values
        // back.
        const QByteArray oldData = qgetenv("XDG_DATA_HOME"), oldTemp = qgetenv("TMPDIR");
        const auto notAFolder = folder->path() / "data";
        // The temporary stream creates the file and closes it at the end of the statement. A file
        // at this path means no data folder can be made beneath it.
        std::ofstream(notAFolder) << "x";
        std::filesystem::create_directory(folder->path() / "tmp");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(notAFolder.string()));
        qputenv("TMPDIR", QByteArray::fromStdString((folder->path() / "tmp").string()));
        // A failed QVERIFY or QCOMPARE returns from the test at once, so the variables are
        // restored in a destructor and not in the last lines.
        struct Restore {
            QByteArray data, temp;
            ~Restore() {
                qputenv("XDG_DATA_HOME", data);
                // qgetenv() gives an empty array for an unset variable, so an empty value is put
                // back by unsetting TMPDIR.
                temp.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", temp);
            }
        } restore{oldData, oldTemp};

        WorkspaceWindow* window = openWorkspace(fakeShop());
        window->currentQueryPane()->setEditorText(QStringLiteral("SELECT 1"));
        window->runQueryAction();
        dialogs.promptAnswers = {std::string("One")};
        window->saveCurrentQuery();
        // The message may be evaluated even when the check passes, so it must not call front() on
        // an empty list.
        QVERIFY2(dialogs.errors().empty(), dialogs.errors().empty() ? "" : dialogs.errors().front().c_str());
        const auto data = folder->path() / "tmp" / "Velm";
        QVERIFY(std::filesystem::exists(data / "query-history.json"));
        QVERIFY(std::filesystem::exists(data / "saved-queries.json"));
        // The mask leaves out the special bits such as set-group-ID, which a folder can inherit.
        // What remains must be exactly 0700, with no access for the group or others.
        QCOMPARE(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
                 std::filesystem::perms::owner_all);
        window->close();
    }

    void theEditorSplitsAndClosesFromEitherSide() {
        auto database = fakeShop();
        WorkspaceWindow* window = openWorkspace(database);
        QueryPane* pane = window->currentQueryPane();
        pane->setEditorText(QStringLiteral("SELECT 1"));
        pane->findChild<QPushButton*>("split")->click();
        QPlainTextEdit* second = pane->secondaryEditor();
        QVERIFY(second);
        // A new split starts with a copy of the primary text; from then on the two editors are
        // changed separately.
        QCOMPARE(second->toPlainText(), QStringLiteral("SELECT 1"));
        QCOMPARE(pane->editorSplit()->count(), 2);
        QVERIFY(pane->findChild<QPushButton*>("primaryClose")->isVisible());
        QVERIFY(pane->findChild<QPushButton*>("secondaryClose")->isVisible());
        // Each Close button is drawn as a button, above its editor, not over the first line of SQL.
        for (const auto& [name, editor] : {std::pair{"primaryClose", pane->editor()}, {"secondaryClose", second}}) {
            auto* close = pane->findChild<QPushButton*>(name);
            QVERIFY(!close->isFlat());
            // Button and editor may have different parents, so both rectangles are mapped to the
            // pane before they are compared.
            const QRect button(close->mapTo(pane, QPoint(0, 0)), close->size());
            const QRect text(editor->mapTo(pane, QPoint(0, 0)), editor->size());
            QVERIFY2(!button.intersects(text), name);
        }

        // Commands follow the focused editor.
        second->setPlainText(QStringLiteral("SELECT 2"));
        second->setFocus();
        QCOMPARE(pane->focusedEditor(), second);
        // click() from code does not move the keyboard focus, so the second editor is still the
        // focused one when the command runs.
        pane->findChild<QPushButton*>("run")->click();
        QCOMPARE(database->calls.back(), std::string("execute SELECT 2"));
        pane->findChild<QPushButton*>("format")->click();
        // This statement is already in its formatted form, so formatting leaves it alone. The next
        // check shows that the other editor was not touched.
        QCOMPARE(second->toPlainText(), QStringLiteral("SELECT 2"));
        QCOMPARE(pane->editor()->toPlainText(), QStringLiteral("SELECT 1"));

        // The primary side's Close keeps the second editor's text.
        pane->findChild<QPushButton*>("primaryClose")->click();
        // The second editor is given up by the pane here, so the pointer to it must not be used
        // from this point on.
        QVERIFY(!pane->secondaryEditor());
        QCOMPARE(pane->editor()->toPlainText(), QStringLiteral("SELECT 2"));
        QVERIFY(!pane->findChild<QPushButton*>("primaryClose")->isVisible());
        QCOMPARE(pane->focusedEditor(), pane->editor());

        // The second side's Close, and Split again, keep the primary editor's text.
        for (bool viaSplit : {false, true}) {
            pane->toggleSplit();
            // A text of its own makes the outcome clear: if the wrong side were kept, "dropped"
            // would appear in the primary editor.
            pane->secondaryEditor()->setPlainText(QStringLiteral("dropped"));
            if (viaSplit)
                pane->findChild<QPushButton*>("split")->click();
            else
                pane->findChild<QPushButton*>("secondaryClose")->click();
            // A widget removed with deleteLater() lives until its event is handled, and no event
            // loop runs here. Sending those events by hand lets the splitter be counted after the
            // deletion.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCOMPARE(pane->editorSplit()->count(), 1);
            QCOMPARE(pane->editor()->toPlainText(), QStringLiteral("SELECT 2"));
        }
        window->close();
    }

    void ctrlSpaceCompletesNamesAndColumns() {
        auto database = fakeShop();
        WorkspaceWindow* window = openWorkspace(database);
        QueryPane* pane = window->currentQueryPane();
        QPlainTextEdit* editor = pane->editor();
        EditorKeys* keys = pane->editorKeys();
        // The typed text, the suggestions expected for the word before the cursor, the one to
        // take, and the text afterwards. An empty choice means that nothing is taken.
        struct Case {
            QString text;
            QStringList offered;
            QString chosen, result;
        };
        // "us" finds both tables whatever their case, and a qualified name ending in a dot and "n"
        // finds columns. An empty word and a word without matches offer nothing and open no popup.
        const std::vector<Case> cases{
            {QStringLiteral("SELECT * FROM us"), {QStringLiteral("UserRoles"), QStringLiteral("users")},
             QStringLiteral("users"), QStringLiteral("SELECT * FROM users")},
            {QStringLiteral("SELECT public.users.n"), {QStringLiteral("name"), QStringLiteral("nickname")},
             QStringLiteral("nickname"), QStringLiteral("SELECT public.users.nickname")},
            {QStringLiteral("SELECT * FROM "), {}, {}, QStringLiteral("SELECT * FROM ")},
            {QStringLiteral("SELECT zz"), {}, {}, QStringLiteral("SELECT zz")},
        };
        for (const Case& c : cases) {
            pane->setEditorText(c.text);
            moveCursorToEnd(editor);
            QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
            QCOMPARE(keys->suggestions()->stringList(), c.offered);
            QCOMPARE(keys->completer()->popup()->isVisible(), !c.offered.isEmpty());
            // Emitting the signal stands in for picking an entry. The typed part is replaced, not
            // added to: "us" becomes "users", not "ususers".
            if (!c.chosen.isEmpty())
                emit keys->completer()->activated(c.chosen);
            // The emitted signal does not close the popup by itself, and the next case must start
            // with it closed.
            keys->completer()->popup()->hide();
            QCOMPARE(editor->toPlainText(), c.result);
        }
        // The columns of this table are asked for once over all the cases.
        QCOMPARE(database->count("columns public.users"), size_t(1));

        // The keyboard takes a completion (Return or Tab, the first one chosen by default) or closes
        // the list (Escape); none of these keys reaches the text.
        QAbstractItemView* popup = keys->completer()->popup();
        for (const auto& [key, result] : {std::pair{Qt::Key_Return, QStringLiteral("SELECT * FROM UserRoles")},
                                          {Qt::Key_Tab, QStringLiteral("SELECT * FROM UserRoles")},
                                          {Qt::Key_Escape, QStringLiteral("SELECT * FROM us")}}) {
            pane->setEditorText(QStringLiteral("SELECT * FROM us"));
            moveCursorToEnd(editor);
            QTest::keyClick(editor, Qt::Key_Space, Qt::ControlModifier);
            QVERIFY(popup->isVisible());
            // The key goes to the popup, which takes the keyboard while it is open. "UserRoles" is
            // the first suggestion, so Return and Tab insert it without a move in the list.
            QTest::keyClick(popup, key);
            QCOMPARE(editor->toPlainText(), result);
            QVERIFY(!popup->isVisible());
        }
        window->close();
    }

    void ctrlReturnRunsTheScriptOrTheSelection() {
        auto database = fakeShop();
        WorkspaceWindow* window = openWorkspace(database);
        QueryPane* pane = window->currentQueryPane();
        QPlainTextEdit* editor = pane->editor();
        pane->setEditorText(QStringLiteral("SELECT 1;\nSELECT 2;"));
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY2(test::statusAfterRun(statusOf(pane), QStringLiteral("Finished")), qPrintable(statusOf(pane)));
        QCOMPARE(editor->toPlainText(), QStringLiteral("SELECT 1;\nSELECT 2;")); // no line break typed

        QTextCursor cursor = editor->textCursor();
        // The first line has 9 characters and a line break, so the second starts at position 10.
        // "SELECT 2" ends at 18, which leaves its semicolon outside the selection.
        cursor.setPosition(10);
        cursor.setPosition(18, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        // Clears the log of the first run, so that the count below covers the selection alone.
        database->calls.clear();
        // The keypad's Enter with Shift held is a different key event from the Return above.
        QTest::keyClick(editor, Qt::Key_Enter, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(database->count("execute"), size_t(1));
        QCOMPARE(database->calls.back(), std::string("execute SELECT 2"));
        QVERIFY2(test::statusAfterRun(statusOf(pane), QStringLiteral("Finished")), qPrintable(statusOf(pane)));
        window->close();
    }

    void aDuckDBWorkspaceAddsRowsButDoesNotEditThem() {
        const std::string path = (folder->path() / "facts.duckdb").string();
        {
            // The block closes and destroys this connection before the workspace opens the same
            // file.
            DuckDBDatabase seed(path);
            // The defaults are what a newly added row is filled with, and the label is checked at
            // the end of the test.
            seed.execute("CREATE TABLE facts(id INTEGER DEFAULT 0, label TEXT DEFAULT 'new')", 10);
            seed.execute("INSERT INTO facts VALUES (1, 'one'), (2, 'two'), (3, 'three')", 10);
            seed.close();
        }
        // The driver is named because openWorkspace() would otherwise treat the database as
        // SQLite.
        WorkspaceWindow* window = openWorkspace(std::make_shared<DuckDBDatabase>(path), DatabaseDriver::duckdb);
        QueryPane* query = window->currentQueryPane();
        query->setEditorText(QStringLiteral("SELECT label FROM facts ORDER BY id DESC"));
        window->runQueryAction();
        QVERIFY2(test::statusAfterRun(statusOf(query), QStringLiteral("3 row(s)")), qPrintable(statusOf(query)));
        query->showPage(0);
        // Showing the first page leaves only the row count in the status, so here the whole text
        // is compared.
        QCOMPARE(statusOf(query), QStringLiteral("3 row(s)"));
        QCOMPARE(query->grid()->model().index(0, 0).data().toString(), QStringLiteral("three"));

        window->outline()->doubleClicked(findRow(window->schemaModel(), "facts"));
        TablePane* table = window->currentTablePane();
        QVERIFY(table);
        QCOMPARE(statusOf(table), QStringLiteral("1\u20133 of 3"));
        // Column 0 is id, so this is the label of the first row.
        const QModelIndex cell = table->grid()->model().index(0, 1);
        QVERIFY(!(table->grid()->model().flags(cell) & Qt::ItemIsEditable));
        table->findChild<QPushButton*>("addRow")->click();
        QCOMPARE(statusOf(table), QStringLiteral("1\u20134 of 4"));
        // The fourth row shows the column's DEFAULT, so the insert named no value for it. Its id
        // is 0, yet it comes after the three seeded rows.
        QCOMPARE(table->grid()->model().index(3, 1).data().toString(), QStringLiteral("new"));
        QVERIFY(dialogs.alerts.empty());
        window->close();
    }
};

// Supplies main() for this class. The .moc file has to be included below it because a class with
// Q_OBJECT is declared in this source file and not in a header.
VELM_WIDGET_TEST_MAIN(WorkspaceLibraryTests)

#include "WorkspaceLibraryTests.moc"
