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

// The application-wide commands. Every top-level window gets its own menu bar built from the same
// actions (Velm, Edit, Query and Window); the Window menus are refilled from the registry.
class AppActions : public QObject {
    Q_OBJECT
public:
    AppActions(OpenDatabaseRegistry& registry, std::function<void()> showWelcome, QObject* parent = nullptr);

    // Builds a menu bar for `window` and keeps its Window menu in step.
    QMenuBar* menuBarFor(QWidget* window);
    // Refills every window's Window menu from the registry.
    void rebuildWindowMenus();

    QAction* connectionsAction() const { return connections_; }

private:
    void fillWindowMenu(QMenu* menu);
    QAction* forwarding(const QString& title, const QKeySequence& keys, const char* slot);

    OpenDatabaseRegistry& registry_;
    QAction* connections_;
    QAction* quit_;
    std::vector<QAction*> edit_;
    std::vector<QAction*> query_;
    std::vector<QPointer<QMenu>> windowMenus_;
};

} // namespace velm::ui
