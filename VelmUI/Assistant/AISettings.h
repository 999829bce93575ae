#pragma once

#include "QueryTools/Assistant/LLMProvider.h"

#include <QWidget>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;

namespace velm::ui {

// The provider the assistant asks: Grok only when the user chose it, else Claude.
LLMProvider storedLLMProvider();
// The model typed for `provider`, unchanged, or the provider's default when none or only blanks.
std::string storedLLMModel(LLMProvider provider);

// What the settings window shows for one provider and how it saves. The key goes only to the
// keychain; the provider and model go to the user's settings.
struct AISettingsStore {
    struct Fields {
        std::string model;
        std::string key;
    };
    static Fields load(LLMProvider provider);
    // Saves the key (an empty one removes it), then the provider and the model as typed; answers the
    // status line. A keychain failure saves nothing else.
    static std::string save(LLMProvider provider, const std::string& model, const std::string& key);
    // The provider at a menu index, the index clamped to the list.
    static LLMProvider providerAt(int index);
};

// The "AI Settings" window: provider, model and API key. One per process.
class AISettingsController : public QWidget {
    Q_OBJECT
public:
    AISettingsController();

    void loadProvider();
    void saveKey();
    void closeSettings();

    QComboBox* providerPopup() const { return providerPopup_; }
    QLineEdit* modelField() const { return modelField_; }
    QLineEdit* keyField() const { return keyField_; }
    QLabel* status() const { return status_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QComboBox* providerPopup_;
    QLineEdit* modelField_;
    QLineEdit* keyField_;
    QLabel* status_;
};

// Shows the one settings window, created at first use, and brings it to the front, centred on the
// window of `near` when one is given (and kept on its screen).
AISettingsController* showAISettingsWindow(QWidget* near = nullptr);

} // namespace velm::ui
