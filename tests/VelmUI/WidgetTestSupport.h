#pragma once

#include "TempFolder.h"
#include "VelmUI/DatabaseCall.h"
#include "VelmUI/WorkspaceWindow/WorkspaceWindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>

namespace velm::test {

// The first row below `parent`, at any depth, whose first column shows `title`.
inline QModelIndex findRow(const QAbstractItemModel* model, const QString& title, const QModelIndex& parent = {}) {
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString() == title)
            return index;
        if (QModelIndex inner = findRow(model, title, index); inner.isValid())
            return inner;
    }
    return {};
}

// Whether a query tab's status line reads as after a run whose last page says `pageStatus`: that
// text, then the time the run took.
inline bool statusAfterRun(const QString& status, const QString& pageStatus) {
    static const QRegularExpression elapsed(QStringLiteral(" in (\\d+ ms|\\d+\\.\\d\\d s)$"));
    return status.startsWith(pageStatus) && elapsed.match(status).capturedStart() == pageStatus.size();
}

// A shown workspace window named "Shop" over `database`, as if opened from a profile of `driver` with
// the file `path`; the safe-mode gate finds no stored secret.
inline ui::WorkspaceWindow* openWorkspace(ui::OpenDatabaseRegistry& registry, ui::DialogService& dialogs,
                                          std::shared_ptr<SQLDatabase> database, const std::string& path,
                                          DatabaseDriver driver = DatabaseDriver::sqlite,
                                          SafeMode mode = SafeMode::silent) {
    SavedConnection profile;
    profile.id = UUID::random();
    profile.name = "Shop";
    profile.driver = driver;
    profile.filePath = path;
    profile.safeMode = mode;
    auto* window = new ui::WorkspaceWindow(profile, std::make_shared<OpenedDatabase>(std::move(database), nullptr),
                                           registry, dialogs, nullptr,
                                           [](const SavedConnection&) { return std::string(); });
    window->show();
    return window;
}

// SQLite statements that run for many seconds unless they are stopped, and end by themselves if not
// (the insert adds 100,000 rows to a table `t` of one column).
inline constexpr const char* longSQLiteRead =
    "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 100000000) SELECT max(i) FROM r";
inline constexpr const char* longSQLiteInsert =
    "INSERT INTO t WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 100000000) "
    "SELECT i FROM r WHERE i % 1000 = 0";

// Clicks Cancel in the first "Running…" dialog that shows, then calls `later` with each dialog shown
// after that one (a later call's, or the same dialog once it says more), until the watcher goes.
class CancelClicker {
public:
    explicit CancelClicker(std::function<void(QDialog*)> later = {}) {
        watcher_.setInterval(20);
        QObject::connect(&watcher_, &QTimer::timeout, [this, later = std::move(later)] {
            QDialog* dialog = ui::DatabaseCall::dialog();
            if (!dialog || !dialog->isVisible())
                return;
            if (!clicked) {
                clicked = true;
                dialog->findChild<QPushButton*>(QStringLiteral("cancelRunning"))->click();
            } else if (later) {
                later(dialog);
            }
        });
        watcher_.start();
    }
    bool clicked = false;

private:
    QTimer watcher_;
};

} // namespace velm::test

// The main() of a Qt Test class: offscreen, with the XDG folders in a private temp folder.
#define VELM_WIDGET_TEST_MAIN(TestClass)                                                                               \
    int main(int argc, char** argv) {                                                                                  \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                                       \
        ::velm::test::ScopedXDGHome home;                                                                              \
        QApplication application(argc, argv);                                                                          \
        TestClass tests;                                                                                               \
        return QTest::qExec(&tests, argc, argv);                                                                       \
    }
