/*
 * Creates one set of shared actions and builds a menu bar from them for each window that asks.
 * Edit and Query actions hold no target: when triggered they look for a matching slot from the
 * focused widget upwards. The Query menus are enabled or disabled at each focus change, while the
 * Window menus are refilled only when rebuildWindowMenus() is called, so that call has to follow a
 * change in the registry. Both lists of menus hold guarded pointers and drop those of deleted
 * windows.
 */
#include "VelmUI/AppActions.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace velm::ui {

namespace {
// Tells query commands from edit commands by the slot's prefix. A new query slot must begin with
// "run", or its shortcut is limited to the widgets that hold the action.
bool isEditCommand(const char* slot) {
    return !QByteArray(slot).startsWith("run");
}
} // namespace

// The registry is held by reference and read at each refill, so it must outlive this object.
AppActions::AppActions(OpenDatabaseRegistry& registry, std::function<void()> showWelcome, QObject* parent)
    : QObject(parent), registry_(registry) {
    connections_ = new QAction(QStringLiteral("Connections"), this);
    connections_->setObjectName(QStringLiteral("connectionsAction"));
    connections_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(connections_, &QAction::triggered, this, [showWelcome] { showWelcome(); });
    newConnection_ = new QAction(QStringLiteral("New Connection\u2026"), this);
    newConnection_->setObjectName(QStringLiteral("newConnectionAction"));
    newConnection_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(newConnection_, &QAction::triggered, this, [this] {
        if (onNewConnection)
            onNewConnection();
    });
    quit_ = new QAction(QStringLiteral("Quit"), this);
    quit_->setObjectName(QStringLiteral("quitAction"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, [this] {
        if (onQuit)
            onQuit();
        else
            QApplication::closeAllWindows();
    });
    // The Query menu follows the window and tab in front.
    connect(qApp, &QApplication::focusChanged, this, &AppActions::refreshQueryMenus);

    // A null entry becomes a separator when menuBarFor fills the Edit menu.
    edit_ = {forwarding("Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), "undo"),
             forwarding("Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo"),
             nullptr,
             forwarding("Cut", QKeySequence(Qt::CTRL | Qt::Key_X), "cut"),
             forwarding("Copy", QKeySequence(Qt::CTRL | Qt::Key_C), "copy"),
             forwarding("Paste", QKeySequence(Qt::CTRL | Qt::Key_V), "paste"),
             forwarding("Select All", QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll")};
    query_ = {forwarding("Run", QKeySequence(Qt::CTRL | Qt::Key_Return), "runQueryAction"),
              forwarding("Run Selection", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return), "runSelectionAction")};
}

// An action that sends `slot` to the focused widget, or the nearest of its parents that has it.
QAction* AppActions::forwarding(const QString& title, const QKeySequence& keys, const char* slot) {
    auto* action = new QAction(title, this);
    action->setShortcut(keys);
    // Text fields keep their own editing keys; the menu item reaches the focused widget.
    if (isEditCommand(slot))
        action->setShortcutContext(Qt::WidgetShortcut);
    const QByteArray name(slot);
    connect(action, &QAction::triggered, this, [name] {
        // Without a focused widget nothing happens. Otherwise the first object with the slot gets
        // the call: Run, triggered from a QLineEdit, passes over that field, which has no
        // runQueryAction(), and tries its ancestors in turn.
        for (QObject* target = QApplication::focusWidget(); target; target = target->parent()) {
            const QByteArray signature = name + "()";
            // The lookup needs the full signature, such as "copy()", while invokeMethod takes the
            // bare name.
            if (target->metaObject()->indexOfMethod(signature.constData()) >= 0) {
                QMetaObject::invokeMethod(target, name.constData());
                return;
            }
        }
    });
    return action;
}

QMenuBar* AppActions::menuBarFor(QWidget* window, const std::vector<QAction*>& fileActions,
                                 std::function<bool()> queryTabInFront) {
    auto* bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("menuBar"));
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    for (QAction* action : fileActions)
        file->addAction(action);
    if (!fileActions.empty())
        file->addSeparator();
    file->addAction(newConnection_);
    file->addAction(connections_);
    file->addSeparator();
    file->addAction(quit_);
    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    for (QAction* action : edit_) {
        if (action)
            edit->addAction(action);
        else
            edit->addSeparator();
    }
    QMenu* query = bar->addMenu(QStringLiteral("Query"));
    query->setObjectName(QStringLiteral("queryMenu"));
    for (QAction* action : query_)
        query->addAction(action);
    // The refresh follows at once, so a new window's Query menu starts in the right state instead
    // of waiting for the next focus change.
    queryMenus_.push_back({query, std::move(queryTabInFront)});
    refreshQueryMenus();
    QMenu* windowMenu = bar->addMenu(QStringLiteral("Window"));
    windowMenu->setObjectName(QStringLiteral("windowMenu"));
    windowMenus_.emplace_back(windowMenu);
    fillWindowMenu(windowMenu);
    // The window itself answers Ctrl+0 and Ctrl+Q even while a menu is closed.
    window->addAction(connections_);
    window->addAction(newConnection_);
    window->addAction(quit_);
    // The edit actions are not added here, because their keys are left to the focused text field.
    for (QAction* action : query_)
        window->addAction(action);
    return bar;
}

void AppActions::refreshQueryMenus() {
    // Dropping the null pointers first keeps applies from being called for a window whose menu is
    // gone.
    std::erase_if(queryMenus_, [](const QueryMenu& entry) { return entry.menu.isNull(); });
    for (const QueryMenu& entry : queryMenus_)
        entry.menu->menuAction()->setEnabled(entry.applies && entry.applies());
}

void AppActions::rebuildWindowMenus() {
    std::erase_if(windowMenus_, [](const QPointer<QMenu>& menu) { return menu.isNull(); });
    for (const auto& menu : windowMenus_)
        fillWindowMenu(menu);
}

void AppActions::fillWindowMenu(QMenu* menu) {
    // clear() deletes the rows the menu itself owns; connections_ belongs to this object, so it
    // survives and can be added again.
    menu->clear();
    menu->addAction(connections_);
    menu->addSeparator();
    for (const auto& entry : registry_.entries()) {
        QAction* item = menu->addAction(QString::fromStdString(entry.title));
        // The row carries the id as text and goes through the registry on click, so it holds no
        // pointer to a window that may have closed since.
        item->setData(QString::fromStdString(entry.id.uuidString()));
        connect(item, &QAction::triggered, this, [this, item] {
            if (auto id = UUID::parse(item->data().toString().toStdString()))
                registry_.focus(*id);
        });
    }
}

} // namespace velm::ui
