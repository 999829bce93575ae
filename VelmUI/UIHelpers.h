#pragma once

#include "Model/SavedConnection.h"
#include "VelmUI/DialogService.h"

#include <exception>
#include <filesystem>
#include <functional>

class QWidget;

namespace velm::ui {

// Shows a failure to the user: an alert with the text "Velm" and the error's own sentence; nothing
// for a prompt the user cancelled.
void showError(DialogService& dialogs, const std::exception& error);
// Runs `work`; a failure it throws is shown with showError() and false is returned.
bool reportingErrors(DialogService& dialogs, const std::function<void()>& work);

// The sRGB colour of a status swatch.
struct RGB {
    double red, green, blue;
    friend bool operator==(const RGB&, const RGB&) = default;
};
RGB statusColor(StatusColor color);

// Closes a window (or ends it as a sheet when it is one); a second call for the same window while
// the first is still running does nothing.
void dismissSheetOrClose(QWidget* window);

// The login name of the user running the application.
std::string currentUserName();

} // namespace velm::ui
