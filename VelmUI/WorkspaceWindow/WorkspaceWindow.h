#pragma once

#include "Opening/OpenedDatabase.h"
#include "Workspace/DetailPanel.h"
#include "VelmUI/DatabaseSession.h"
#include "VelmUI/OpenDatabaseRegistry.h"
#include "VelmUI/WorkspaceWindow/LibraryLists.h"
#include "VelmUI/WorkspaceWindow/SafeModeGate.h"
#include "VelmUI/WorkspaceWindow/SchemaSidebar.h"
#include "VelmUI/WorkspaceWindow/WorkspaceAssistant.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QListView;
class QStringListModel;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTreeView;

namespace velm::ui {

class AppActions;
class DetailsPane;
class HistoryListModel;
class QueryPane;
class SegmentedControl;
class SchemaTreeModel;
class TablePane;

// The window of one opened database: the sidebar (schema, saved queries or history), the query and
// table tabs, and the side panel (details or assistant). It owns the open adapter and tunnel;
// closing it closes both.
class WorkspaceWindow : public QMainWindow {
    Q_OBJECT
public:
    WorkspaceWindow(const SavedConnection& connection, std::shared_ptr<OpenedDatabase> session,
                    OpenDatabaseRegistry& registry, DialogService& dialogs, AppActions* actions,
                    SafeModeGate::SecretReader secrets = SafeModeGate::storedSecret);
    ~WorkspaceWindow() override;

    const UUID& windowID() const { return sessionID_; }
    std::function<void(WorkspaceWindow*)> onClose;

    // The query tabs holding text typed since they opened, last ran or saved it.
    int unkeptQueryTabs() const;
    // Closes without asking about typed text: the caller asked already (the application's Quit).
    void closeWithoutAsking();
    // Asks whether to quit (no window name) or close the window named `window` although `tabs` query
    // tabs hold typed text that is lost then; true to go on.
    static bool confirmLosingText(DialogService& dialogs, int tabs, const std::string& window = {});

    void applyBootstrapSQL();
    QueryPane* currentQueryPane() const;
    TablePane* currentTablePane() const;
    QueryPane* addQueryTab(const std::optional<std::string>& sql = std::nullopt);
    TablePane* openTable(const SchemaObject& object);
    void putSQLInEditor(const std::string& sql);
    void showDetails(const DetailPanel& panel);
    bool allows(const std::vector<StatementEffect>& effects);

    void reloadSchemaObjects();
    void filterSchema();
    void closeTab();
    void toggleDetails();
    void toggleConsole();
    void applySplitLayout();

    // The sidebar's switch: 0 the schema, 1 the saved queries, 2 the history.
    void showLibrary();
    void reloadLibrary();
    void saveCurrentQuery();
    void openSavedQuery(int row);
    void openHistoryQuery(int row);
    // The side panel's switch: 0 the details, 1 the assistant.
    void showSide();

    // What every pane and the sidebar call: the adapter through the one waiting place, reopened when
    // its connection is gone.
    const std::shared_ptr<DatabaseSession>& database() const { return database_; }

    SafeMode safeMode() const { return safeMode_; }
    SchemaSidebar& sidebar() { return sidebar_; }
    SchemaTreeModel* schemaModel() const { return schemaModel_; }
    QTreeView* outline() const { return outline_; }
    QTabWidget* tabs() const { return tabs_; }
    DetailsPane* details() const { return details_; }
    QComboBox* databasePopup() const { return databasePopup_; }
    QComboBox* schemaPopup() const { return schemaPopup_; }
    QSplitter* split() const { return split_; }
    SegmentedControl* librarySwitch() const { return librarySwitch_; }
    SegmentedControl* sideSwitch() const { return sideSwitch_; }
    QListView* queryTable() const { return queryTable_; }
    QListView* historyTable() const { return historyTable_; }
    AssistantPane* assistant() const { return assistant_->pane(); }
    AssistantFlow* assistantFlow() const { return assistant_->flow(); }
    LibraryLists& library() { return library_; }

public slots:
    void runQueryAction();
    void runSelectionAction();

protected:
    // Refused while a database call waits: the call still uses the window's panes. Asks first when a
    // query tab holds typed text.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildSidebar();
    QWidget* buildCenter();
    QWidget* buildSidePanel();
    void buildLibrary(QWidget* sidebar);
    void reloadDatabasePopup();
    void chooseDatabase(int index);
    void restoreExpansion(const QModelIndex& parent);
    void selectOutlineRow(const QModelIndex& index);
    void openSchemaObject(const QModelIndex& index);
    void shutDown();
    // A row inspected in the grid of `source` (a query or table tab).
    void showRowDetails(QWidget* source, const DetailPanel& panel);
    void followCurrentTab();

    SavedConnection connection_;
    std::shared_ptr<DatabaseSession> database_;
    OpenDatabaseRegistry& registry_;
    DialogService& dialogs_;
    SafeModeGate gate_;
    UUID sessionID_;
    SafeMode safeMode_;
    SchemaSidebar sidebar_;
    LibraryLists library_;
    bool refreshingDatabases_ = false;
    bool closed_ = false;
    bool closingAsked_ = false;
    double sidebarWidth_ = 240;
    double detailsWidth_ = 280;
    bool detailsVisible_ = true;
    bool consoleVisible_ = true;
    bool applyingSplit_ = false;
    QPointer<QWidget> detailsSource_; // the tab whose row the details show
    bool detailsShowRows_ = true;     // false while they show what the outline chose
    QPointer<AppActions> actions_;

    SchemaTreeModel* schemaModel_;
    QTreeView* outline_;
    QLineEdit* schemaSearch_;
    QComboBox* schemaPopup_;
    QComboBox* databasePopup_;
    SegmentedControl* librarySwitch_;
    QWidget* queryBrowser_;
    QWidget* historyBrowser_;
    QListView* queryTable_;
    QListView* historyTable_;
    QStringListModel* queryList_;
    HistoryListModel* historyList_;
    SegmentedControl* sideSwitch_;
    WorkspaceAssistant* assistant_;
    DetailsPane* details_;
    QTabWidget* tabs_ = nullptr;
    QSplitter* split_;
    QWidget* sidePanel_;
    QPushButton* detailsToggle_;
    QPushButton* consoleToggle_;
};

} // namespace velm::ui
