#pragma once

#include "Opening/OpenedDatabase.h"
#include "VelmUI/OpenDatabaseRegistry.h"

#include <QMainWindow>

#include <functional>
#include <memory>

namespace velm::ui {

class AppActions;

// The window of one opened database, for now showing the connection's name. It is listed in the
// registry while it is open; closing it closes the database and its tunnel.
class OpenedDatabaseWindow : public QMainWindow {
    Q_OBJECT
public:
    OpenedDatabaseWindow(const SavedConnection& connection, std::shared_ptr<OpenedDatabase> session,
                         OpenDatabaseRegistry& registry, AppActions* actions);
    ~OpenedDatabaseWindow() override;

    const UUID& windowID() const { return id_; }
    std::function<void(OpenedDatabaseWindow*)> onClose;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void shutDown();

    UUID id_;
    std::shared_ptr<OpenedDatabase> session_;
    OpenDatabaseRegistry& registry_;
    bool closed_ = false;
};

} // namespace velm::ui
