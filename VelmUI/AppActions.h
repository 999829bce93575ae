#pragma once

#include "VelmUI/OpenDatabaseRegistry.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace velm::ui {

// The application-wide commands. Every main window gets its own menu bar built from the same
// actions (File, Edit, Query and Window, as Linux desktops lay them out); the Window menus are
// refilled from the registry. Dialogs carry no menu bar.
class AppActions : public QObject {
    Q_OBJECT
public:
    AppActions(OpenDatabaseRegistry& registry, std::function<void()> showWelcome, QObject* parent = nullptr);

    // Builds a menu bar for `window` and keeps its Window menu in step. `fileActions` open its File
    // menu (a workspace's tab commands); `queryTabInFront` says whether its Query menu applies now
    // (without it, never).
    QMenuBar* menuBarFor(QWidget* window, const std::vector<QAction*>& fileActions = {},
                         std::function<bool()> queryTabInFront = {});
    // Refills every window's Window menu from the registry.
    void rebuildWindowMenus();
    // Enables each window's Query menu where a query tab is in front.
    void refreshQueryMenus();

    QAction* connectionsAction() const { return connections_; }
    QAction* newConnectionAction() const { return newConnection_; }
    QAction* quitAction() const { return quit_; }

    // "New Connection…": what it opens is the delegate's business.
    std::function<void()> onNewConnection;
    // "Quit": the delegate asks about typed text first; without one every window is closed.
    std::function<void()> onQuit;

private:
    void fillWindowMenu(QMenu* menu);
    QAction* forwarding(const QString& title, const QKeySequence& keys, const char* slot);

    struct QueryMenu {
        QPointer<QMenu> menu;
        std::function<bool()> applies;
    };

    OpenDatabaseRegistry& registry_;
    QAction* connections_;
    QAction* newConnection_;
    QAction* quit_;
    std::vector<QAction*> edit_;
    std::vector<QAction*> query_;
    std::vector<QPointer<QMenu>> windowMenus_;
    std::vector<QueryMenu> queryMenus_;
};

} // namespace velm::ui
