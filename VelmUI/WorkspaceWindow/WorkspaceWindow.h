#pragma once

#include "Opening/OpenedDatabase.h"
#include "QueryTools/DetailPanel.h"
#include "VelmUI/OpenDatabaseRegistry.h"
#include "VelmUI/WorkspaceWindow/SafeModeGate.h"
#include "VelmUI/WorkspaceWindow/SchemaSidebar.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTreeView;

namespace velm::ui {

class AppActions;
class DetailsPane;
class QueryPane;
class SchemaTreeModel;
class TablePane;

// The window of one opened database: the schema sidebar, the query and table tabs, and the
// details panel. It owns the open adapter and tunnel; closing it closes both.
class WorkspaceWindow : public QMainWindow {
    Q_OBJECT
public:
    WorkspaceWindow(const SavedConnection& connection, std::shared_ptr<OpenedDatabase> session,
                    OpenDatabaseRegistry& registry, DialogService& dialogs, AppActions* actions,
                    SafeModeGate::SecretReader secrets = SafeModeGate::storedSecret);
    ~WorkspaceWindow() override;

    const UUID& windowID() const { return sessionID_; }
    std::function<void(WorkspaceWindow*)> onClose;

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

    SafeMode safeMode() const { return safeMode_; }
    SchemaSidebar& sidebar() { return sidebar_; }
    SchemaTreeModel* schemaModel() const { return schemaModel_; }
    QTreeView* outline() const { return outline_; }
    QTabWidget* tabs() const { return tabs_; }
    DetailsPane* details() const { return details_; }
    QComboBox* databasePopup() const { return databasePopup_; }
    QComboBox* schemaPopup() const { return schemaPopup_; }
    QSplitter* split() const { return split_; }

public slots:
    void runQueryAction();
    void runSelectionAction();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildSidebar();
    QWidget* buildCenter();
    void reloadDatabasePopup();
    void chooseDatabase(int index);
    void restoreExpansion(const QModelIndex& parent);
    void selectOutlineRow(const QModelIndex& index);
    void openSchemaObject(const QModelIndex& index);
    void shutDown();

    SavedConnection connection_;
    std::shared_ptr<OpenedDatabase> session_;
    OpenDatabaseRegistry& registry_;
    DialogService& dialogs_;
    SafeModeGate gate_;
    UUID sessionID_;
    SafeMode safeMode_;
    SchemaSidebar sidebar_;
    bool refreshingDatabases_ = false;
    bool closed_ = false;
    double sidebarWidth_ = 240;
    double detailsWidth_ = 280;
    bool detailsVisible_ = true;
    bool consoleVisible_ = true;
    bool applyingSplit_ = false;

    SchemaTreeModel* schemaModel_;
    QTreeView* outline_;
    QLineEdit* schemaSearch_;
    QComboBox* schemaPopup_;
    QComboBox* databasePopup_;
    DetailsPane* details_;
    QTabWidget* tabs_;
    QSplitter* split_;
    QWidget* sidePanel_;
    QPushButton* detailsToggle_;
    QPushButton* consoleToggle_;
};

} // namespace velm::ui
