/*
 * Small helpers shared by the windows: failures become alerts, status colours become RGB values, a
 * window is closed once, and the current user gets a name.
 */
#include "VelmUI/UIHelpers.h"

#include "Base/VelmError.h"

#include <QPointer>
#include <QWidget>

#include <cstdlib>
#include <pwd.h>
#include <set>
#include <unistd.h>

namespace velm::ui {

void showError(DialogService& dialogs, const std::exception& error) {
    if (auto velmError = dynamic_cast<const VelmError*>(&error); velmError && velmError->isCancelled())
        return;
    dialogs.alert("Velm", error.what(), {});
}

bool reportingErrors(DialogService& dialogs, const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const std::exception& error) {
        // A cancelled prompt also comes through here: no alert appears, but the caller still gets
        // false.
        showError(dialogs, error);
        return false;
    }
}

RGB statusColor(StatusColor color) {
    switch (color) {
    case StatusColor::green:
        return {0.55, 0.66, 0.28};
    case StatusColor::mint:
        return {0.62, 0.84, 0.55};
    case StatusColor::gray:
        return {0.62, 0.64, 0.67};
    case StatusColor::blue:
        return {0.62, 0.72, 0.90};
    case StatusColor::yellow:
        return {0.96, 0.86, 0.42};
    case StatusColor::pink:
        return {0.95, 0.68, 0.66};
    }
    return {0.62, 0.64, 0.67};
}

void dismissSheetOrClose(QWidget* window) {
    static std::set<QWidget*> closingWindows;
    if (!window)
        return;
    // Closing can run handlers that call this again for the same window; insert() then finds it
    // present and the nested call ends.
    if (!closingWindows.insert(window).second)
        return;
    QPointer<QWidget> guard(window);
    window->close();
    closingWindows.erase(window);
}

std::string currentUserName() {
    // The account of the effective user id wins over USER; with neither, the name is empty.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return entry->pw_name;
    if (const char* user = std::getenv("USER"))
        return user;
    return "";
}

} // namespace velm::ui
