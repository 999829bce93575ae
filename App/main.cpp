// Velm's entry point: the application object, the delegate that owns the windows, and the files
// given on the command line.
#include "VelmUI/AppDelegate/AppDelegate.h"
#include "VelmUI/QtDialogService.h"
#include "VelmUI/UIHelpers.h"

#include <QApplication>

#include <chrono>
#include <exception>
#include <optional>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velm"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velm"));
    QApplication::setDesktopFileName(QStringLiteral("velm"));
    QApplication::setQuitOnLastWindowClosed(true);

    velm::ui::QtDialogService dialogs;
    // Profiles live only in a folder of this user's alone; without one Velm does not start.
    std::optional<velm::ConnectionStore> store;
    try {
        store.emplace(velm::ui::AppController::makeStore());
    } catch (const std::exception& error) {
        dialogs.alert(error.what(),
                      "Velm keeps its files in $XDG_DATA_HOME/Velm (else ~/.local/share/Velm) or the temporary "
                      "folder's Velm; make one of them a folder of yours that others cannot open.",
                      {});
        return 1;
    }
    velm::ui::AppDelegate delegate(std::move(*store), dialogs, velm::ui::defaultOpener(),
                                   [] { return std::chrono::system_clock::now(); }, velm::ui::currentUserName());
    std::vector<std::string> arguments;
    for (const QString& argument : QApplication::arguments().mid(1))
        arguments.push_back(argument.toStdString());
    delegate.launch(arguments);
    return QApplication::exec();
}
