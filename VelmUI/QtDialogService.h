#pragma once

#include "VelmUI/DialogService.h"

#include <memory>

class QMessageBox;
class QWidget;

namespace velm::ui {

// The dialogs of the running application: application-modal message boxes and file panels.
class QtDialogService : public DialogService {
public:
    int alert(const std::string& message, const std::string& informative,
              const std::vector<std::string>& buttons) override;
    std::optional<std::string> promptSecret(const std::string& message) override;
    std::optional<std::string> promptText(const std::string& message, const std::string& informative,
                                          const std::string& placeholder, const std::string& accept) override;
    std::optional<DatabaseDriver> chooseDriver() override;
    std::optional<std::string> openFile(FileKind kind) override;
    std::optional<std::string> saveFile(const std::string& suggestedName) override;

    // The message box alert() shows: as wide as its informative text needs, up to a readable
    // measure, instead of as narrow as its title line; the first button is the default.
    static std::unique_ptr<QMessageBox> makeAlert(QWidget* parent, const std::string& message,
                                                  const std::string& informative,
                                                  const std::vector<std::string>& buttons);
};

} // namespace velm::ui
