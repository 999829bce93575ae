// Velm's entry point: the application object, the delegate that owns the windows, and the files
// given on the command line.
#include "VelmUI/AppDelegate/AppDelegate.h"
#include "VelmUI/QtDialogService.h"
#include "VelmUI/UIHelpers.h"

#include <QApplication>

#include <chrono>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velm"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velm"));
    QApplication::setDesktopFileName(QStringLiteral("velm"));
    QApplication::setQuitOnLastWindowClosed(true);

    velm::ui::QtDialogService dialogs;
    velm::ui::AppDelegate delegate(velm::ui::AppController::makeStore(), dialogs, velm::ui::defaultOpener(),
                                   [] { return std::chrono::system_clock::now(); }, velm::ui::currentUserName());
    std::vector<std::string> arguments;
    for (const QString& argument : QApplication::arguments().mid(1))
        arguments.push_back(argument.toStdString());
    delegate.launch(arguments);
    return QApplication::exec();
}
