#pragma once

#include "VelmUI/AppActions.h"
#include "VelmUI/ConnectionWindow/ConnectionFormWindow.h"
#include "VelmUI/AppDelegate/AppController.h"
#include "VelmUI/WelcomeWindow/WelcomeController.h"
#include "VelmUI/WelcomeWindow/WelcomeWindow.h"
#include "VelmUI/WorkspaceWindow/WorkspaceWindow.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

namespace velm::ui {


// The application's windows around the AppController: the welcome window (made on first showing and
// kept), the connection forms and the windows of opened databases, each with the shared menus.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(ConnectionStore store, DialogService& dialogs, DatabaseOpener opener, Clock clock,
                std::string userName);
    ~AppDelegate() override;

    // Shows the welcome window, then opens the files among `arguments`.
    void launch(const std::vector<std::string>& arguments);
    void showWelcome();
    // Closes every window, after asking once when query tabs hold typed text (Cancel keeps them all).
    void quit();

    AppController& app() { return app_; }
    AppActions& actions() { return *actions_; }
    WelcomeWindow* welcomeWindow() const { return welcome_; }
    ConnectionFormWindow* form() const { return form_; }
    const std::vector<QPointer<WorkspaceWindow>>& workspaces() const { return workspaces_; }

private:
    void showForm(const SavedConnection& connection, const std::vector<std::string>& tags);

    AppController app_;
    std::string userName_;
    AppActions* actions_;
    std::unique_ptr<WelcomeController> welcomeController_;
    QPointer<WelcomeWindow> welcome_;
    QPointer<ConnectionFormWindow> form_;
    std::vector<QPointer<WorkspaceWindow>> workspaces_;
};

} // namespace velm::ui
