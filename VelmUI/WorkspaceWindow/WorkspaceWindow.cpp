/*
 * Runs one connection's window: a sidebar with the schema and the query library, tabs for queries
 * and tables in the centre, and a side panel for details and the assistant. One DatabaseSession is
 * shared by the sidebar, the tabs and the assistant, and the tabs' statements are checked by
 * allows() against the window's current safe mode. Tabs report back through guarded callbacks that
 * refresh the sidebar, the library and the details. detailsSource_ and detailsShowRows_ record
 * whether the details belong to a tab's row or to the outline. The constructor builds the three
 * panels before it fills them, and closing or destruction ends in shutDown(), which acts once.
 */
#include "VelmUI/WorkspaceWindow/WorkspaceWindow.h"

#include "Base/AppSupport.h"
#include "Base/VelmError.h"
#include "Model/DriverCatalogue.h"
#include "Workspace/WorkspaceSplit.h"
#include "VelmUI/AppActions.h"
#include "VelmUI/DatabaseOpener.h"
#include "VelmUI/AssistantPane/AssistantPane.h"
#include "VelmUI/Console/QueryConsole.h"
#include "VelmUI/ResultGridView/ResultGridView.h"
#include "VelmUI/SegmentedControl.h"
#include "VelmUI/UIHelpers.h"
#include "VelmUI/WorkspaceWindow/DetailsPane.h"
#include "VelmUI/WorkspaceWindow/HistoryList.h"
#include "VelmUI/WorkspaceWindow/QueryPane.h"
#include "VelmUI/WorkspaceWindow/SchemaTreeModel.h"
#include "VelmUI/WorkspaceWindow/TablePane.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStringListModel>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace velm::ui {

// Member order matters here, as sidebar_ is built from database_. The body creates all the widgets
// first and only then loads the schema, adds a tab and lays out the split.
WorkspaceWindow::WorkspaceWindow(const SavedConnection& connection, std::shared_ptr<OpenedDatabase> session,
                                 OpenDatabaseRegistry& registry, DialogService& dialogs, AppActions* actions,
                                 SafeModeGate::SecretReader secrets)
    : connection_(connection),
      database_(std::make_shared<DatabaseSession>(
          connection, std::move(session),
          [connection, &dialogs] {
              // Gathers the secrets again for a new connection. `connection` is captured as a
              // copy, but `dialogs` by reference, so the dialog service must outlive the session.
              return openWaiting(connection, gatherSecrets(connection, dialogs), "", defaultOpener(),
                                 "Reconnecting to " + connection.endpoint());
          })),
      registry_(registry), dialogs_(dialogs), gate_(dialogs, std::move(secrets)), sessionID_(UUID::random()),
      safeMode_(connection.safeMode), sidebar_(database_, dialogs),
      library_(connection.id, connection.name, SavedQueryStore(applicationSupportFolder()), QueryHistoryStore(), dialogs) {
    setObjectName(QStringLiteral("workspaceWindow"));
    // Qt deletes the window after an accepted close, so callbacks that others keep must hold it
    // through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(connection_.name + " \u2014 " + connection_.endpoint()));
    // 1180 × 720 where the screen has room, centred on it; never larger than it.
    const QRect screenArea = screen() ? screen()->availableGeometry() : QRect(0, 0, 1180, 720);
    // A tenth of the screen stays free for the window's frame and the desktop's panels.
    const QSize size(std::min(1180, screenArea.width() * 9 / 10), std::min(720, screenArea.height() * 9 / 10));
    // The minimum never exceeds the chosen size. A screen area of 1024 × 600 gives a size of 921 ×
    // 540 and therefore a minimum of 921 × 520.
    setMinimumSize(std::min(960, size.width()), std::min(520, size.height()));
    resize(size);
    move(screenArea.center() - rect().center());
    // The tab commands, with the keys Linux desktops give them.
    auto* newTab = new QAction(QStringLiteral("New Query Tab"), this);
    newTab->setObjectName(QStringLiteral("newQueryTabAction"));
    newTab->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(newTab, &QAction::triggered, this, [this] { addQueryTab(); });
    auto* closeTab = new QAction(QStringLiteral("Close Tab"), this);
    closeTab->setObjectName(QStringLiteral("closeTabAction"));
    closeTab->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeTab, &QAction::triggered, this, &WorkspaceWindow::closeTab);
    addAction(newTab);
    addAction(closeTab);
    // The callback tests tabs_ first because the menu bar is made before buildCenter() creates the
    // tabs.
    if (actions)
        setMenuBar(actions->menuBarFor(this, {newTab, closeTab}, [this] { return tabs_ && currentQueryPane() != nullptr; }));
    actions_ = actions;

    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName(QStringLiteral("workspaceSplit"));
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    // The order fixes the indexes used later: 0 is the sidebar, 1 the centre and 2 the side panel.
    split_->addWidget(buildSidebar());
    split_->addWidget(buildCenter());
    split_->addWidget(buildSidePanel());
    setCentralWidget(split_);
    // Remembers the widths the user drags to, so that later layouts start from them.
    connect(split_, &QSplitter::splitterMoved, this, [this] {
        // Moves that happen while applySplitLayout() sets the sizes are not the user's choice and
        // are not recorded.
        if (applyingSplit_)
            return;
        // With the side panel hidden, sizes[2] says nothing about its width, so nothing is
        // recorded and the stored widths are applied again.
        if (!detailsVisible_) {
            applySplitLayout();
            return;
        }
        const QList<int> sizes = split_->sizes();
        sidebarWidth_ = sizes[0];
        if (sizes[2] >= WorkspaceSplit::detailsMinimum)
            detailsWidth_ = sizes[2];
        // The history rows follow the sidebar's width.
        historyTable_->doItemsLayout();
    });

    QPointer<WorkspaceWindow> self(this);
    database_->onNotice = [self](const std::string& notice) {
        if (self)
            self->statusBar()->showMessage(QString::fromStdString(notice));
    };
    // The guard turns this observer into a no-op once the window is deleted.
    registry_.observers.push_back([self] {
        if (self)
            self->reloadDatabasePopup();
    });
    // Lets the registry bring this window forward; a window that was hidden is shown first.
    registry_.registerDatabase(sessionID_, connection_.name, [self] {
        if (!self)
            return;
        self->show();
        self->raise();
        self->activateWindow();
    });
    // From here on all the panels are needed: the schema fills the outline and its popup, and a
    // new tab uses both tabs_ and assistant_.
    reloadSchemaObjects();
    addQueryTab();
    reloadLibrary();
    applySplitLayout();
}

// Covers a window destroyed without a close event. After a normal close, shutDown() returns at
// once.
WorkspaceWindow::~WorkspaceWindow() {
    shutDown();
}

// Puts the outline, the saved queries and the history into one column. showLibrary() decides which
// of them is visible, so all three can share the stretch.
QWidget* WorkspaceWindow::buildSidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    // The split may narrow it this far, whatever its controls would like.
    sidebar->setMinimumWidth(static_cast<int>(WorkspaceSplit::sidebarMinimum));
    schemaSearch_ = new QLineEdit(sidebar);
    schemaSearch_->setObjectName(QStringLiteral("schemaSearch"));
    schemaSearch_->setPlaceholderText(QStringLiteral("Search schema"));
    schemaSearch_->setClearButtonEnabled(true);
    schemaPopup_ = new QComboBox(sidebar);
    schemaPopup_->setObjectName(QStringLiteral("schemaPopup"));
    databasePopup_ = new QComboBox(sidebar);
    databasePopup_->setObjectName(QStringLiteral("databasePopup"));
    schemaModel_ = new SchemaTreeModel(sidebar_, this);
    outline_ = new QTreeView(sidebar);
    outline_->setObjectName(QStringLiteral("outline"));
    outline_->setModel(schemaModel_);
    outline_->setHeaderHidden(true);
    outline_->setUniformRowHeights(true);
    // Double clicks are handled by openSchemaObject(), which opens tables and toggles other rows;
    // the tree's own expansion would interfere with it.
    outline_->setExpandsOnDoubleClick(false);
    // The last section would otherwise take the spare width. Now the first column stretches and
    // the second is just as wide as its contents.
    outline_->header()->setStretchLastSection(false);
    outline_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    outline_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    outline_->setTextElideMode(Qt::ElideRight);

    connect(schemaSearch_, &QLineEdit::textChanged, this, [this] { filterSchema(); });
    // Index 0 is "All schemas" and clears the choice. The activated signal comes only from the
    // user, not from refilling the popup.
    connect(schemaPopup_, &QComboBox::activated, this, [this](int index) {
        sidebar_.setSchema(index > 0 ? std::optional(schemaPopup_->itemText(index).toStdString()) : std::nullopt);
        filterSchema();
    });
    connect(databasePopup_, &QComboBox::activated, this, &WorkspaceWindow::chooseDatabase);
    // Expansion is remembered by item id, because model indexes do not survive a rebuild of the
    // tree.
    connect(outline_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (const SchemaOutline::Item* item = schemaModel_->item(index))
            sidebar_.expandedIDs.insert(item->id);
    });
    connect(outline_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (const SchemaOutline::Item* item = schemaModel_->item(index))
            sidebar_.expandedIDs.erase(item->id);
    });
    // setModel() gives the view a new selection model, so this connection has to come after it.
    connect(outline_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { selectOutlineRow(current); });
    connect(outline_, &QTreeView::doubleClicked, this, &WorkspaceWindow::openSchemaObject);

    librarySwitch_ = new SegmentedControl({QStringLiteral("Items"), QStringLiteral("Queries"), QStringLiteral("History")},
                                          sidebar);
    librarySwitch_->setObjectName(QStringLiteral("librarySwitch"));
    connect(librarySwitch_, &SegmentedControl::segmentChosen, this, &WorkspaceWindow::showLibrary);
    // Creates queryBrowser_ and historyBrowser_, which the layout below adds.
    buildLibrary(sidebar);

    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(librarySwitch_);
    layout->addWidget(schemaSearch_);
    layout->addWidget(schemaPopup_);
    layout->addWidget(outline_, 1);
    layout->addWidget(queryBrowser_, 1);
    layout->addWidget(historyBrowser_, 1);
    layout->addWidget(databasePopup_);
    return sidebar;
}

void WorkspaceWindow::buildLibrary(QWidget* sidebar) {
    queryBrowser_ = new QWidget(sidebar);
    queryBrowser_->setObjectName(QStringLiteral("queryBrowser"));
    auto* save = new QPushButton(QStringLiteral("Save Query"), queryBrowser_);
    save->setObjectName(QStringLiteral("saveQuery"));
    connect(save, &QPushButton::clicked, this, &WorkspaceWindow::saveCurrentQuery);
    queryList_ = new QStringListModel(this);
    queryTable_ = new QListView(queryBrowser_);
    queryTable_->setObjectName(QStringLiteral("queryTable"));
    queryTable_->setModel(queryList_);
    queryTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    queryTable_->setTextElideMode(Qt::ElideRight);
    connect(queryTable_, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { openSavedQuery(index.isValid() ? index.row() : -1); });
    auto* queryLayout = new QVBoxLayout(queryBrowser_);
    queryLayout->setContentsMargins(0, 0, 0, 0);
    queryLayout->setSpacing(8);
    queryLayout->addWidget(save, 0, Qt::AlignLeft);
    queryLayout->addWidget(queryTable_, 1);

    historyList_ = new HistoryListModel(this);
    historyTable_ = new QListView(sidebar);
    historyTable_->setObjectName(QStringLiteral("historyTable"));
    historyTable_->setModel(historyList_);
    // A view does not take ownership of its delegate, so the table is made its parent.
    historyTable_->setItemDelegate(new HistoryItemDelegate(historyTable_));
    historyTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are laid out again when the view is resized, and they may differ in height, so uniform
    // sizes are off.
    historyTable_->setResizeMode(QListView::Adjust);
    historyTable_->setUniformItemSizes(false);
    historyTable_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    historyTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(historyTable_, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { openHistoryQuery(index.isValid() ? index.row() : -1); });
    // The history needs no container; the second name lets showLibrary() treat it like the query
    // browser.
    historyBrowser_ = historyTable_;
    // Both start hidden, so the column opens on the schema outline.
    queryBrowser_->hide();
    historyBrowser_->hide();
}

QWidget* WorkspaceWindow::buildCenter() {
    auto* center = new QWidget(this);
    center->setObjectName(QStringLiteral("center"));
    auto* newQuery = new QPushButton(QStringLiteral("New Query"), center);
    newQuery->setObjectName(QStringLiteral("newQuery"));
    auto* closeTab = new QPushButton(QStringLiteral("Close Tab"), center);
    closeTab->setObjectName(QStringLiteral("closeTab"));
    auto* safeMode = new QComboBox(center);
    safeMode->setObjectName(QStringLiteral("safeModePopup"));
    // The popup is matched to the modes by position: the index picks from allCases() below, while
    // the current entry and the disabled ones use the mode's numeric value. The enum must
    // therefore count from zero in the order of allCases().
    for (SafeMode mode : allCases<SafeMode>())
        safeMode->addItem(QString::fromStdString(shortTitle(mode)));
    safeMode->setCurrentIndex(static_cast<int>(safeMode_));
    // Without a stored secret the password modes could only ever refuse (SQLite files have no
    // passphrase here): they are offered disabled, with the reason.
    if (!gate_.hasSecret(connection_)) {
        // A combo box has a QStandardItemModel unless it is given another; the null tests below
        // then simply leave the entries enabled.
        auto* items = qobject_cast<QStandardItemModel*>(safeMode->model());
        for (SafeMode mode : {SafeMode::safeAll, SafeMode::safeWrites}) {
            QStandardItem* item = items ? items->item(static_cast<int>(mode)) : nullptr;
            if (!item)
                continue;
            item->setEnabled(false);
            item->setToolTip(QString::fromUtf8(SafeModeGate::noSecretMessage));
        }
    }
    detailsToggle_ = new QPushButton(QStringLiteral("Details"), center);
    detailsToggle_->setObjectName(QStringLiteral("detailsToggle"));
    consoleToggle_ = new QPushButton(QStringLiteral("Console"), center);
    consoleToggle_->setObjectName(QStringLiteral("consoleToggle"));
    for (QPushButton* toggle : {detailsToggle_, consoleToggle_}) {
        toggle->setCheckable(true);
        toggle->setChecked(true);
    }
    connect(newQuery, &QPushButton::clicked, this, [this] { addQueryTab(); });
    connect(closeTab, &QPushButton::clicked, this, &WorkspaceWindow::closeTab);
    // Changes only the window's own copy, not connection_. Tabs that are already open follow at
    // once, since allows() reads safeMode_ on each call.
    connect(safeMode, &QComboBox::activated, this, [this](int index) {
        const auto modes = allCases<SafeMode>();
        if (index >= 0 && static_cast<std::size_t>(index) < modes.size())
            safeMode_ = modes[static_cast<std::size_t>(index)];
    });
    connect(detailsToggle_, &QPushButton::clicked, this, &WorkspaceWindow::toggleDetails);
    connect(consoleToggle_, &QPushButton::clicked, this, &WorkspaceWindow::toggleConsole);
    tabs_ = new QTabWidget(center);
    tabs_->setObjectName(QStringLiteral("tabs"));
    tabs_->setDocumentMode(true);
    // The first signal comes when the constructor adds its first tab. By then buildSidePanel() has
    // created details_, which followCurrentTab() may use.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        followCurrentTab();
        if (actions_)
            actions_->refreshQueryMenus();
    });

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    for (QWidget* widget : std::initializer_list<QWidget*>{newQuery, closeTab, safeMode, detailsToggle_, consoleToggle_})
        toolbar->addWidget(widget);
    toolbar->addStretch();
    auto* layout = new QVBoxLayout(center);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addLayout(toolbar);
    layout->addWidget(tabs_, 1);
    // The split gives the centre what is left between the sidebar and the side panel, down to 360;
    // its tabs make do with that rather than pushing the side panel out of the window.
    center->setMinimumWidth(360);
    return center;
}

QWidget* WorkspaceWindow::buildSidePanel() {
    sidePanel_ = new QWidget(this);
    sidePanel_->setObjectName(QStringLiteral("sidePanel"));
    sidePanel_->setMinimumWidth(static_cast<int>(WorkspaceSplit::detailsMinimum));
    sideSwitch_ = new SegmentedControl({QStringLiteral("Details"), QStringLiteral("Assistant")}, sidePanel_);
    sideSwitch_->setObjectName(QStringLiteral("sideSwitch"));
    connect(sideSwitch_, &SegmentedControl::segmentChosen, this, &WorkspaceWindow::showSide);
    details_ = new DetailsPane(sidePanel_);
    // The assistant works on the same session as the tabs. It must exist before the first
    // addQueryTab(), which captures it for the tab's AI buttons.
    assistant_ = new WorkspaceAssistant(*this, database_);
    AssistantPane* assistantPane = assistant_->buildPane(sidePanel_);
    assistantPane->hide();
    auto* layout = new QVBoxLayout(sidePanel_);
    layout->setContentsMargins(8, 8, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(sideSwitch_, 0, Qt::AlignLeft);
    layout->addWidget(details_, 1);
    layout->addWidget(assistantPane, 1);
    return sidePanel_;
}

// paneShown() runs after the pane is made visible, as it fits the input and moves the focus into
// it.
void WorkspaceWindow::showSide() {
    const bool assistant = sideSwitch_->selectedSegment() == 1;
    details_->setVisible(!assistant);
    assistant_->pane()->setVisible(assistant);
    if (assistant)
        assistant_->paneShown();
}

void WorkspaceWindow::showLibrary() {
    const int segment = librarySwitch_->selectedSegment();
    schemaSearch_->setVisible(segment == 0);
    schemaPopup_->setVisible(segment == 0);
    outline_->setVisible(segment == 0);
    queryBrowser_->setVisible(segment == 1);
    historyBrowser_->setVisible(segment == 2);
    // Saved queries and history are read again whenever one of them is opened.
    if (segment != 0)
        reloadLibrary();
}

// Fills both lists, whichever is visible. Their rows keep the order of library_, because opening
// an entry passes only its row number back.
void WorkspaceWindow::reloadLibrary() {
    library_.reload();
    QStringList titles;
    for (const std::string& title : library_.queryTitles())
        titles << QString::fromStdString(title);
    queryList_->setStringList(titles);
    historyList_->setRecords(library_.historyRecords());
}

void WorkspaceWindow::saveCurrentQuery() {
    // Stays empty when no query tab is in front, and the library decides what to do with that. A
    // false result leaves the tab and the sidebar as they were.
    std::optional<std::string> text;
    if (QueryPane* pane = currentQueryPane())
        text = pane->editor()->toPlainText().toStdString();
    if (!library_.saveQuery(text))
        return;
    // The saved text is kept: quitting no longer loses it.
    if (QueryPane* pane = currentQueryPane())
        pane->editor()->document()->setModified(false);
    // Turns the sidebar to the saved queries; showLibrary() also reloads them, which brings in the
    // new title.
    librarySwitch_->selectSegment(1);
    showLibrary();
}

void WorkspaceWindow::openSavedQuery(int row) {
    // A row for which the library has no text gives an empty optional, and no tab is opened.
    if (std::optional<std::string> sql = library_.savedSQL(row))
        addQueryTab(*sql);
}

void WorkspaceWindow::openHistoryQuery(int row) {
    if (std::optional<std::string> sql = library_.historySQL(row))
        addQueryTab(*sql);
}

// Replaces the text of the query tab in front without running it. A connection with no bootstrap
// SQL leaves the editor untouched.
void WorkspaceWindow::applyBootstrapSQL() {
    if (QueryPane* pane = currentQueryPane(); pane && !connection_.bootstrapSQL.empty())
        pane->editor()->setPlainText(QString::fromStdString(connection_.bootstrapSQL));
}

// Null when a table tab is in front or no tab is open, so callers must test the result.
QueryPane* WorkspaceWindow::currentQueryPane() const {
    return qobject_cast<QueryPane*>(tabs_->currentWidget());
}

TablePane* WorkspaceWindow::currentTablePane() const {
    return qobject_cast<TablePane*>(tabs_->currentWidget());
}

// Only a missing `sql` brings in the driver's starting text; an empty string that is passed in
// stays empty.
QueryPane* WorkspaceWindow::addQueryTab(const std::optional<std::string>& sql) {
    QPointer<WorkspaceWindow> self(this);
    // Once the window is gone the gate answers false, so the runner gets no permission from it.
    auto gate = [self](const std::vector<StatementEffect>& effects) { return self && self->allows(effects); };
    auto runner = std::make_unique<QueryRunner>(database_, connection_.id, gate, dialogs_,
                                                QueryHistoryStore());
    // Evaluated when called, so a mode chosen after the tab was opened counts as well.
    runner->holdsReads = [self] { return self && self->safeMode() != SafeMode::silent; };
    auto* pane = new QueryPane(std::move(runner), tabs_);
    // The pane travels along as the source so that showRowDetails() can compare it with the tab in
    // front. A deleted pane arrives as null and is rejected there.
    pane->onInspect = [self, source = QPointer<QWidget>(pane)](const DetailPanel& panel) {
        if (self)
            self->showRowDetails(source, panel);
    };
    pane->onRan = [self] {
        if (self)
            self->reloadLibrary();
    };
    // CREATE TABLE and its kin show in the sidebar once they ran.
    pane->onWrote = [self] {
        if (self)
            self->reloadSchemaObjects();
    };
    QPointer<WorkspaceAssistant> assistant(assistant_);
    pane->onEditWithAI = [assistant](QueryPane& target) {
        if (assistant)
            assistant->editWithAI(target);
    };
    pane->onShowAISettings = [assistant](QueryPane&) {
        if (assistant)
            assistant->showAISettings();
    };
    pane->setEditorText(QString::fromStdString(sql ? *sql : newQueryText(connection_.driver)));
    // Counts the query tabs already open, leaving out table tabs: two query tabs and one table tab
    // give "Query 3".
    int number = 1;
    for (int i = 0; i < tabs_->count(); ++i)
        if (qobject_cast<QueryPane*>(tabs_->widget(i)))
            ++number;
    tabs_->setCurrentIndex(tabs_->addTab(pane, QStringLiteral("Query %1").arg(number)));
    return pane;
}

// Each call opens a new tab, even for an object that is already open. The pane fetches its first
// page in its constructor, before the tab is added.
TablePane* WorkspaceWindow::openTable(const SchemaObject& object) {
    QPointer<WorkspaceWindow> self(this);
    auto gate = [self](const std::vector<StatementEffect>& effects) { return self && self->allows(effects); };
    auto pager = std::make_unique<TablePager>(database_, object, dialogs_, gate);
    // Set while the pager is still held here; the pane takes it over next. Added and deleted rows
    // refresh the sidebar this way, cell edits do not.
    pager->onChange = [self] {
        if (self)
            self->reloadSchemaObjects();
    };
    auto* pane = new TablePane(std::move(pager), tabs_);
    pane->onInspect = [self, source = QPointer<QWidget>(pane)](const DetailPanel& panel) {
        if (self)
            self->showRowDetails(source, panel);
    };
    tabs_->setCurrentIndex(tabs_->addTab(pane, QString::fromStdString(object.name)));
    return pane;
}

// Overwrites only a query tab that is in front. With a table tab in front the SQL gets a tab of
// its own.
void WorkspaceWindow::putSQLInEditor(const std::string& sql) {
    if (QueryPane* pane = currentQueryPane())
        pane->setEditorText(QString::fromStdString(sql));
    else
        addQueryTab(sql);
}

void WorkspaceWindow::showDetails(const DetailPanel& panel) {
    // Resetting both fields marks the panel as not showing a row, so switching tabs leaves it
    // alone.
    detailsSource_ = nullptr;
    detailsShowRows_ = false;
    details_->show(panel);
}

void WorkspaceWindow::showRowDetails(QWidget* source, const DetailPanel& panel) {
    // Only the tab in front speaks to the details; a row clears only what its own tab put there.
    if (!source || source != tabs_->currentWidget())
        return;
    // When a tab loses its selection it reports an empty panel. After an outline selection
    // detailsSource_ is null, so that report is dropped and the object's details remain.
    if (panel.isEmpty() && detailsSource_ != source)
        return;
    details_->show(panel);
    detailsSource_ = panel.isEmpty() ? nullptr : source;
    // Set even for an empty panel, so the next tab switch still looks for a selected row.
    detailsShowRows_ = true;
}

void WorkspaceWindow::followCurrentTab() {
    // What the outline showed stays; a row follows the tab in front: its selected row, or nothing.
    if (!detailsShowRows_)
        return;
    // Cleared first, so the previous tab's row does not linger when the new tab has no selection.
    details_->show(DetailPanel());
    detailsSource_ = nullptr;
    ResultGridView* grid = nullptr;
    if (QueryPane* pane = currentQueryPane())
        grid = pane->grid();
    else if (TablePane* pane = currentTablePane())
        grid = pane->grid();
    // Replays the selection through the grid's own callback, so the row takes the same path to
    // showRowDetails() as a click and records the new source.
    if (grid && grid->onSelect)
        if (std::optional<int> row = grid->selectedRow())
            grid->onSelect(*row);
}

bool WorkspaceWindow::allows(const std::vector<StatementEffect>& effects) {
    return gate_.allows(safeMode_, connection_, effects);
}

void WorkspaceWindow::reloadSchemaObjects() {
    const std::vector<std::string> names = sidebar_.reloadSchemaObjects();
    // Clearing and refilling changes the current index; the blocker keeps the popup's signals
    // quiet until it is complete.
    const QSignalBlocker blocker(schemaPopup_);
    schemaPopup_->clear();
    schemaPopup_->addItem(QStringLiteral("All schemas"));
    for (const std::string& name : names)
        schemaPopup_->addItem(QString::fromStdString(name));
    const std::optional<std::string>& chosen = sidebar_.selectedSchema();
    // findText() gives -1 for a schema that is not in the new list, which leaves the popup without
    // a current entry.
    schemaPopup_->setCurrentIndex(chosen ? schemaPopup_->findText(QString::fromStdString(*chosen)) : 0);
    // With fewer than two schemas there is nothing to choose between, so the popup is hidden.
    schemaPopup_->setVisible(names.size() >= 2);
    filterSchema();
}

void WorkspaceWindow::filterSchema() {
    sidebar_.setFilter(schemaSearch_->text().toStdString());
    // Expanding during the rebuild records ids again; keep the user's set as it was.
    const std::set<std::string> expanded = sidebar_.expandedIDs;
    schemaModel_->rebuild();
    restoreExpansion({});
    sidebar_.expandedIDs = expanded;
}

// Walks the tree from the top, opening a row before going into its children. Call it right after a
// rebuild, when the view has lost its expansion.
void WorkspaceWindow::restoreExpansion(const QModelIndex& parent) {
    for (int row = 0; row < schemaModel_->rowCount(parent); ++row) {
        const QModelIndex index = schemaModel_->index(row, 0, parent);
        const SchemaOutline::Item* item = schemaModel_->item(index);
        // Rows that carry no object are expanded on every rebuild, while objects open only if
        // their id was recorded.
        if (!item->object || sidebar_.expandedIDs.count(item->id))
            outline_->expand(index);
        restoreExpansion(index);
    }
}

void WorkspaceWindow::selectOutlineRow(const QModelIndex& index) {
    // The outline takes over the panel: with both fields reset, followCurrentTab() returns early
    // and these details survive a change of tab.
    detailsSource_ = nullptr;
    detailsShowRows_ = false;
    const SchemaOutline::Item* item = schemaModel_->item(index);
    if (!item) {
        details_->show(DetailPanel());
        return;
    }
    if (item->object) {
        details_->show(DetailPanel(sidebar_.objectDetails(*item->object)));
        return;
    }
    // For rows without an object, a '#' in the id marks a column, shown with its type; the others
    // are headings, shown with their count.
    if (item->id.find('#') != std::string::npos)
        details_->show(DetailPanel({{"column", item->title}, {"type", item->subtitle}}));
    else
        details_->show(DetailPanel({{"kind", item->title}, {"count", item->subtitle}}));
}

void WorkspaceWindow::openSchemaObject(const QModelIndex& index) {
    // The click may land on the second column, but items and expansion belong to the first.
    const QModelIndex first = index.siblingAtColumn(0);
    const SchemaOutline::Item* item = schemaModel_->item(first);
    if (!item)
        return;
    // A key of a key-value store opens as a grid of its contents.
    if (item->object && (item->object->opensAsTable() || item->object->kind == SchemaObject::Kind::key)) {
        openTable(*item->object);
        return;
    }
    // Does by hand what the tree's own double click would do, since that was switched off in
    // buildSidebar().
    outline_->setExpanded(first, !outline_->isExpanded(first));
}

void WorkspaceWindow::closeTab() {
    if (QWidget* pane = tabs_->currentWidget()) {
        // removeTab() only takes the page out and does not delete it. deleteLater() waits for the
        // event loop, so code of the pane that is still running can finish.
        tabs_->removeTab(tabs_->currentIndex());
        pane->deleteLater();
    }
}

void WorkspaceWindow::toggleDetails() {
    detailsVisible_ = !detailsVisible_;
    // Clicking has already flipped the checkable button; setting it from detailsVisible_ keeps the
    // two in step whoever calls this.
    detailsToggle_->setChecked(detailsVisible_);
    sidePanel_->setVisible(detailsVisible_);
    applySplitLayout();
}

void WorkspaceWindow::toggleConsole() {
    consoleVisible_ = !consoleVisible_;
    consoleToggle_->setChecked(consoleVisible_);
    QueryConsole* console = nullptr;
    if (QueryPane* pane = currentQueryPane())
        console = pane->console();
    else if (TablePane* pane = currentTablePane())
        console = pane->console();
    if (console)
        console->setVisible(consoleVisible_);
}

void WorkspaceWindow::applySplitLayout() {
    // Refuses to run inside itself, and before all three panels are in the split, since the sizes
    // below are given for exactly three.
    if (applyingSplit_ || split_->count() != 3)
        return;
    applyingSplit_ = true;
    const double divider = split_->handleWidth();
    const WorkspaceSplit::Widths widths =
        WorkspaceSplit::widths(split_->width(), sidebarWidth_, detailsWidth_, divider, detailsVisible_);
    // Before the window is laid out the split has no width of its own yet: the sidebar's chosen
    // width must survive that first squeeze.
    if (isVisible())
        sidebarWidth_ = widths.sidebar;
    // The fractions are cut off by the casts, so the three may add up to slightly less than the
    // split's width; QSplitter spreads the difference.
    split_->setSizes({static_cast<int>(widths.sidebar), static_cast<int>(widths.center),
                      static_cast<int>(widths.details)});
    applyingSplit_ = false;
}

// Each resize works the widths out again from the stored sidebar and details widths.
void WorkspaceWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    applySplitLayout();
}

void WorkspaceWindow::runQueryAction() {
    // Nothing runs when a table tab is in front, as the pane is then null.
    if (QueryPane* pane = currentQueryPane())
        pane->run(false);
}

void WorkspaceWindow::runSelectionAction() {
    if (QueryPane* pane = currentQueryPane())
        pane->run(true);
}

void WorkspaceWindow::reloadDatabasePopup() {
    // chooseDatabase() returns at once while this is set, so refilling the popup cannot move the
    // focus to another window.
    refreshingDatabases_ = true;
    databasePopup_->clear();
    int own = -1;
    for (const OpenDatabaseRegistry::Entry& entry : registry_.entries()) {
        // count() is read before the item is added, so it is the index that item is about to get.
        // If this session is not listed, -1 leaves the popup without a choice.
        if (own < 0 && entry.id == sessionID_)
            own = databasePopup_->count();
        // Titles may be alike, so the id goes along as the item's data, and chooseDatabase()
        // parses it back.
        databasePopup_->addItem(QString::fromStdString(entry.title), QString::fromStdString(entry.id.uuidString()));
    }
    databasePopup_->setCurrentIndex(own);
    refreshingDatabases_ = false;
}

void WorkspaceWindow::chooseDatabase(int index) {
    if (refreshingDatabases_)
        return;
    const std::optional<UUID> id = UUID::parse(databasePopup_->itemData(index).toString().toStdString());
    if (!id || *id == sessionID_)
        return;
    registry_.focus(*id);
    // The popup still shows the database just chosen; refilling it puts it back on this window's
    // own session.
    reloadDatabasePopup();
}

// Table tabs hold no typed query and are not counted.
int WorkspaceWindow::unkeptQueryTabs() const {
    int count = 0;
    for (int i = 0; i < tabs_->count(); ++i)
        if (auto* pane = qobject_cast<QueryPane*>(tabs_->widget(i)); pane && pane->holdsUnkeptText())
            ++count;
    return count;
}

bool WorkspaceWindow::confirmLosingText(DialogService& dialogs, int tabs, const std::string& window) {
    // An empty window name means the whole application is quitting and selects that wording;
    // otherwise the name appears in the question.
    const bool quitting = window.empty();
    const std::string message = quitting ? "Quit Velm without keeping the typed text?"
                                         : "Close \u201C" + window + "\u201D without keeping the typed text?";
    const std::string informative =
        tabs == 1 ? "A query tab holds text typed since it was opened, last run or saved. It is lost when you "
                  : std::to_string(tabs) + " query tabs hold text typed since they were opened, last run or saved. "
                                           "It is lost when you ";
    // The first button has index 0, so only an explicit Quit or Close returns true; Cancel does
    // not.
    return dialogs.alert(message, informative + (quitting ? "quit." : "close the window."),
                         {quitting ? "Quit" : "Close", "Cancel"}) == 0;
}

// close() delivers the close event before it returns, so the flag covers just this attempt. It has
// to be reset because the close can still be refused while a database call is waiting.
void WorkspaceWindow::closeWithoutAsking() {
    closingAsked_ = true;
    close();
    closingAsked_ = false;
}

void WorkspaceWindow::closeEvent(QCloseEvent* event) {
    // While a database call is waiting the session must stay open, so the close is refused, even
    // one that was already agreed to.
    if (DatabaseCall::isWaiting()) {
        event->ignore();
        return;
    }
    if (!closed_ && !closingAsked_) {
        // The question comes up only if some tab holds unkept text; refusing it leaves the window
        // and its session as they were.
        if (const int tabs = unkeptQueryTabs(); tabs > 0 && !confirmLosingText(dialogs_, tabs, connection_.name)) {
            event->ignore();
            return;
        }
    }
    // The session is closed before onClose runs, but the window object still exists then, so the
    // receiver may use the pointer it gets.
    shutDown();
    event->accept();
    if (onClose)
        onClose(this);
}

// Reached from the close event and again from the destructor. closed_ is set first, so a repeated
// call, even one from inside the steps below, does nothing.
void WorkspaceWindow::shutDown() {
    if (closed_)
        return;
    closed_ = true;
    // The session leaves the registry before its connection closes, so a closing database is not
    // offered to other windows.
    registry_.unregister(sessionID_);
    if (database_)
        database_->close();
}

} // namespace velm::ui
