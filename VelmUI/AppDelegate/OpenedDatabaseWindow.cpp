/*
 * Shows the connection's name in a window and ties the session's life to that window. The
 * constructor lists the window in the registry with a callback that brings it to the front. A
 * close event and the destructor both lead to shutDown(), which takes the window off the registry
 * and closes the session once.
 */
#include "VelmUI/AppDelegate/OpenedDatabaseWindow.h"

#include "VelmUI/AppActions.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>

namespace velm::ui {

OpenedDatabaseWindow::OpenedDatabaseWindow(const SavedConnection& connection, std::shared_ptr<OpenedDatabase> session,
                                           OpenDatabaseRegistry& registry, AppActions* actions)
    : id_(UUID::random()), session_(std::move(session)), registry_(registry) {
    setObjectName(QStringLiteral("databaseWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    const QString name = QString::fromStdString(connection.name);
    setWindowTitle(name);
    resize(900, 600);
    if (actions)
        setMenuBar(actions->menuBarFor(this));
    auto* label = new QLabel(name, this);
    label->setObjectName(QStringLiteral("connectionName"));
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(font.pointSize() * 2);
    label->setFont(font);
    setCentralWidget(label);
    QPointer<OpenedDatabaseWindow> self(this);
    registry_.registerDatabase(id_, connection.name, [self] {
        if (!self)
            return;
        self->show();
        self->raise();
        self->activateWindow();
    });
}

OpenedDatabaseWindow::~OpenedDatabaseWindow() {
    shutDown();
}

void OpenedDatabaseWindow::closeEvent(QCloseEvent* event) {
    shutDown();
    event->accept();
    // Runs after the session is closed. The window itself still exists here, since
    // WA_DeleteOnClose deletes it only after the event has been handled.
    if (onClose)
        onClose(this);
}

// A normal close gets here twice, from closeEvent() and then from the destructor; closed_ makes
// the second call do nothing. The destructor's call covers a window deleted without a close event.
void OpenedDatabaseWindow::shutDown() {
    if (closed_)
        return;
    closed_ = true;
    registry_.unregister(id_);
    if (session_)
        session_->close();
}

} // namespace velm::ui
