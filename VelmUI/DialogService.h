#pragma once

#include "Model/SavedConnection.h"

#include <optional>
#include <string>
#include <vector>

namespace velm::ui {

// Every modal alert, prompt and file panel of the application goes through one of these, so the
// controllers never open a window themselves and tests can script the answers.
class DialogService {
public:
    virtual ~DialogService() = default;

    // An application-modal alert with `message` as its text and `informative` below it; returns the
    // index of the chosen button (0 for the first). No buttons means a single "OK".
    virtual int alert(const std::string& message, const std::string& informative,
                      const std::vector<std::string>& buttons) = 0;
    // A masked one-line prompt with "Continue" and "Cancel"; none when cancelled.
    virtual std::optional<std::string> promptSecret(const std::string& message) = 0;
    // An alert holding a one-line text field showing `placeholder` while empty, with `accept` and
    // "Cancel"; the typed text, or none when cancelled.
    virtual std::optional<std::string> promptText(const std::string& message, const std::string& informative,
                                                  const std::string& placeholder, const std::string& accept) = 0;
    // The "New connection" chooser; none when cancelled.
    virtual std::optional<DatabaseDriver> chooseDriver() = 0;

    enum class FileKind { database, any };
    // An open panel for one existing file; none when cancelled.
    virtual std::optional<std::string> openFile(FileKind kind) = 0;
    // A save panel for a new database file proposing `suggestedName`; none when cancelled.
    virtual std::optional<std::string> saveFile(const std::string& suggestedName) = 0;
};

} // namespace velm::ui
