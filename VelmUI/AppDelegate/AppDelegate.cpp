/*
 * Connects an AppController to the windows of the application. The constructor installs callbacks
 * that turn an opened session into a WorkspaceWindow, a stored profile into a refreshed welcome
 * list, and a menu choice into a window. Connections picked in the welcome window or a form go
 * back through AppController::open, which reports success through onOpened. Windows are held by
 * QPointer, which turns null when a window is deleted, so entries of the workspace list are tested
 * before use.
 */
#include "VelmUI/AppDelegate/AppDelegate.h"

#include "VelmUI/ConnectionWindow/ConnectionFormWindow.h"

#include <QApplication>
#include <QScreen>

namespace velm::ui {

AppDelegate::AppDelegate(ConnectionStore store, DialogService& dialogs, DatabaseOpener opener, Clock clock,
                         std::string userName)
    : app_(std::move(store), dialogs, opener, std::move(clock)), userName_(std::move(userName)) {
    actions_ = new AppActions(app_.registry(), [this] { showWelcome(); }, this);
    QPointer<AppDelegate> self(this);
    actions_->onNewConnection = [self] {
        if (!self)
            return;
        // showWelcome() has to come first: it creates welcomeController_, which the next line
        // dereferences.
        self->showWelcome();
        self->welcomeController_->createConnection();
    };
    actions_->onQuit = [self] {
        if (self)
            self->quit();
    };
    app_.registry().observers.push_back([self] {
        if (self)
            self->actions_->rebuildWindowMenus();
    });
    // welcomeController_ is null until the welcome window was first shown; until then there is no
    // list to refresh.
    app_.onStored = [self] {
        if (self && self->welcomeController_)
            self->welcomeController_->takeInStoredProfiles();
    };
    // This callback is stored inside app_, a member, so it can hold a plain `this`. The window's
    // onClose is stored in a separate object and therefore checks a QPointer.
    app_.onOpened = [this](const SavedConnection& connection, std::shared_ptr<OpenedDatabase> session) {
        auto* window = new WorkspaceWindow(connection, std::move(session), app_.registry(), app_.dialogs(), actions_);
        QPointer<AppDelegate> owner(this);
        window->onClose = [owner](WorkspaceWindow* closing) {
            if (!owner)
                return;
            // Drops the closing window together with entries whose window was already deleted.
            std::erase_if(owner->workspaces_, [closing](const auto& w) { return w.isNull() || w == closing; });
        };
        workspaces_.emplace_back(window);
        window->show();
        // In front of the Connections window, which the launch showed first.
        window->raise();
        window->activateWindow();
        window->applyBootstrapSQL();
    };
}

AppDelegate::~AppDelegate() {
    // Deleting here, in the destructor body, lets the windows go while the registry in app_, the
    // welcome controller and the shared actions still exist. These windows were given references
    // or pointers to them.
    for (const auto& window : workspaces_)
        delete window.data();
    delete welcome_.data();
    delete form_.data();
}

void AppDelegate::launch(const std::vector<std::string>& arguments) {
    showWelcome();
    app_.openFiles(arguments);
}

void AppDelegate::quit() {
    int tabs = 0;
    for (const auto& window : workspaces_)
        if (window)
            tabs += window->unkeptQueryTabs();
    // With no unkept tabs the question is skipped; a refusal returns before a single window has
    // been closed.
    if (tabs > 0 && !WorkspaceWindow::confirmLosingText(app_.dialogs(), tabs))
        return;
    // Closing a window takes it out of the list.
    const std::vector<QPointer<WorkspaceWindow>> windows = workspaces_;
    for (const auto& window : windows)
        if (window)
            window->closeWithoutAsking();
    QApplication::closeAllWindows();
}

void AppDelegate::showWelcome() {
    // Controller and window are made together on the first call; later calls only bring the same
    // window forward.
    if (!welcomeController_) {
        welcomeController_ = std::make_unique<WelcomeController>(app_.store(), app_.dialogs(), app_.clock(), userName_);
        QPointer<AppDelegate> self(this);
        welcomeController_->onOpen = [self](const SavedConnection& connection) {
            if (self)
                self->app_.open(connection, false);
        };
        welcomeController_->showForm = [self](const SavedConnection& connection, const std::vector<std::string>& tags) {
            if (self)
                self->showForm(connection, tags);
        };
        welcome_ = new WelcomeWindow(*welcomeController_, actions_);
        // Closing must only hide this window. If it were deleted, welcome_ would turn null while
        // welcomeController_ stayed set, and the next call would skip creation and call show() on
        // null.
        welcome_->setAttribute(Qt::WA_DeleteOnClose, false);
        // Puts the middle of the window on the middle of the usable screen: for an area of 1920 ×
        // 1040 at the origin and a window of 800 × 600, (959, 519) minus (399, 299) gives (560,
        // 220).
        if (QScreen* screen = QGuiApplication::primaryScreen())
            welcome_->move(screen->availableGeometry().center() - welcome_->rect().center());
    }
    welcome_->show();
    welcome_->raise();
    welcome_->activateWindow();
}

void AppDelegate::showForm(const SavedConnection& connection, const std::vector<std::string>& tags) {
    auto controller = std::make_unique<ConnectionFormController>(connection, tags, app_.dialogs(), app_.opener());
    QPointer<AppDelegate> self(this);
    controller->onSave = [self](const SavedConnection& saved) {
        if (self && self->welcomeController_)
            self->welcomeController_->formSaved(saved);
    };
    // The form learns whether the profile opened; a delegate that is gone counts as not opened.
    controller->onConnect = [self](const SavedConnection& saved) { return self && self->app_.open(saved, false); };
    form_ = new ConnectionFormWindow(std::move(controller), actions_);
    form_->show();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        form_->move(screen->availableGeometry().center() - form_->rect().center());
}

} // namespace velm::ui
