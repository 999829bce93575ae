/*
 * Keeps the assistant's provider and models in a settings file and the API keys in the keychain,
 * and shows both in a small window. The stored... functions read the choice with defaults filled
 * in, while AISettingsStore loads and saves the raw field contents. The window holds no copy of
 * its own: choosing a provider reloads the fields from the store, and saving writes them back
 * under the provider then selected.
 */
#include "VelmUI/Assistant/AISettings.h"

#include "Base/RawEnum.h"
#include "Base/Unicode.h"
#include "Store/KeychainStore.h"
#include "VelmUI/UIHelpers.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <memory>

namespace velm::ui {

namespace {

// The order is the order of the popup: index 0 is Claude and 1 is Grok. providerAt() and the
// constructor's setCurrentIndex(1) both depend on it.
constexpr std::array<LLMProvider, 2> providers{LLMProvider::claude, LLMProvider::grok};
const QString providerKey = QStringLiteral("velm.llm.provider");

// Each provider has its own entry, so saving a model for one leaves the other's alone. The raw
// value is part of the stored name; changing it would leave models saved earlier unfound.
QString modelKey(LLMProvider provider) {
    return QStringLiteral("velm.llm.model.") + QString::fromStdString(std::string(rawValue(provider)));
}

// Velm's own settings file ($XDG_CONFIG_HOME/Velm/Velm.conf), whatever names the running program has.
std::unique_ptr<QSettings> velmSettings() {
    return std::make_unique<QSettings>(QStringLiteral("Velm"), QStringLiteral("Velm"));
}

} // namespace

LLMProvider storedLLMProvider() {
    // The match is exact, so a missing value or "Grok" with a capital reads as Claude. The literal
    // has to stay equal to the raw value that save() writes.
    return velmSettings()->value(providerKey).toString() == QStringLiteral("grok") ? LLMProvider::grok
                                                                                 : LLMProvider::claude;
}

std::string storedLLMModel(LLMProvider provider) {
    const std::string model = velmSettings()->value(modelKey(provider)).toString().toStdString();
    // Trimming serves only the test: three blanks give the default, but a name with blanks around
    // it is returned with them.
    return unicode::trimmed(model).empty() ? std::string(defaultModel(provider)) : model;
}

AISettingsStore::Fields AISettingsStore::load(LLMProvider provider) {
    const auto settings = velmSettings();
    Fields fields;
    // Tests for presence, not for blanks as storedLLMModel() does: a model saved as empty shows as
    // an empty field here, while requests use the default.
    fields.model = settings->contains(modelKey(provider)) ? settings->value(modelKey(provider)).toString().toStdString()
                                                         : std::string(defaultModel(provider));
    try {
        fields.key = KeychainStore::llmKey(provider);
    } catch (const std::exception&) {
        fields.key.clear(); // an unreadable keychain shows as no key
    }
    return fields;
}

std::string AISettingsStore::save(LLMProvider provider, const std::string& model, const std::string& key) {
    try {
        // The keychain comes first because it can throw; returning from the catch leaves the
        // stored provider and model as they were.
        KeychainStore::saveLLMKey(key, provider);
    } catch (const std::exception& error) {
        return error.what();
    }
    const auto settings = velmSettings();
    // `settings` is local, and the QSettings destructor writes out pending changes when save()
    // returns.
    settings->setValue(providerKey, QString::fromStdString(std::string(rawValue(provider))));
    settings->setValue(modelKey(provider), QString::fromStdString(model));
    return "Saved the " + std::string(title(provider)) + " key.";
}

LLMProvider AISettingsStore::providerAt(int index) {
    // The clamp runs before the cast, so -1, a combo box's index for no selection, becomes 0
    // instead of a huge unsigned number; 5 becomes 1.
    return providers[std::size_t(std::clamp(index, 0, int(providers.size()) - 1))];
}

AISettingsController::AISettingsController() {
    setObjectName(QStringLiteral("aiSettings"));
    setWindowTitle(QStringLiteral("AI Settings"));
    // Naming the hints replaces the default set, which leaves a title bar with a close button and
    // no minimise or maximise.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    providerPopup_ = new QComboBox(this);
    providerPopup_->setObjectName(QStringLiteral("providerPopup"));
    for (LLMProvider provider : providers)
        providerPopup_->addItem(QString::fromStdString(std::string(title(provider))));
    modelField_ = new QLineEdit(this);
    modelField_->setObjectName(QStringLiteral("modelField"));
    modelField_->setPlaceholderText(QStringLiteral("Model"));
    modelField_->setFixedWidth(280);
    keyField_ = new QLineEdit(this);
    keyField_->setObjectName(QStringLiteral("keyField"));
    keyField_->setPlaceholderText(QStringLiteral("API key"));
    keyField_->setEchoMode(QLineEdit::Password);
    keyField_->setFixedWidth(280);
    status_ = new QLabel(QStringLiteral("The key stays in the keyring."), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setForegroundRole(QPalette::PlaceholderText);

    auto* save = new QPushButton(QStringLiteral("Save Key"), this);
    save->setObjectName(QStringLiteral("saveKey"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeSettings"));
    // `activated` fires when the user picks an entry, not on setCurrentIndex(), so the constructor
    // calls loadProvider() itself at its end.
    connect(providerPopup_, &QComboBox::activated, this, &AISettingsController::loadProvider);
    connect(save, &QPushButton::clicked, this, &AISettingsController::saveKey);
    connect(close, &QPushButton::clicked, this, &AISettingsController::closeSettings);

    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    grid->addWidget(new QLabel(QStringLiteral("Provider"), this), 0, 0);
    grid->addWidget(providerPopup_, 0, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Model"), this), 1, 0);
    grid->addWidget(modelField_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("API key"), this), 2, 0);
    grid->addWidget(keyField_, 2, 1);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(status_, 1);
    row->addWidget(save);
    row->addWidget(close);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 0);
    stack->setSpacing(12);
    stack->addLayout(grid);
    stack->addLayout(row);
    // Spare height goes below the rows, keeping them together at the top.
    stack->addStretch(1);
    // 480 × 180, or more where the fonts need it: every label and button shows whole.
    setFixedSize(QSize(480, 180).expandedTo(sizeHint()));

    // The first item added is already current, so only Grok needs selecting; other values stay on
    // index 0.
    const QString stored = velmSettings()->value(providerKey).toString();
    if (stored == QStringLiteral("grok"))
        providerPopup_->setCurrentIndex(1);
    loadProvider();
}

// Overwrites both fields, so text typed for the previous provider and not saved is replaced.
void AISettingsController::loadProvider() {
    const AISettingsStore::Fields fields = AISettingsStore::load(AISettingsStore::providerAt(providerPopup_->currentIndex()));
    modelField_->setText(QString::fromStdString(fields.model));
    keyField_->setText(QString::fromStdString(fields.key));
}

// The choice in the popup becomes the stored provider only here. The status label shows either the
// confirmation or the keychain's error text.
void AISettingsController::saveKey() {
    status_->setText(QString::fromStdString(AISettingsStore::save(
        AISettingsStore::providerAt(providerPopup_->currentIndex()), modelField_->text().toStdString(),
        keyField_->text().toStdString())));
}

void AISettingsController::closeSettings() {
    dismissSheetOrClose(this);
}

// A plain QWidget does not close on Escape the way QDialog does, so the key is handled here; other
// keys keep their default handling.
void AISettingsController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        closeSettings();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The QPointer turns null if the window is deleted, and the next call then builds a new one.
// Otherwise the same window comes back without its fields being reloaded.
AISettingsController* showAISettingsWindow(QWidget* near) {
    static QPointer<AISettingsController> shared;
    if (!shared)
        shared = new AISettingsController;
    if (QWidget* owner = near ? near->window() : nullptr) {
        QRect placed(QPoint(), shared->size());
        placed.moveCenter(owner->frameGeometry().center());
        if (QScreen* screen = owner->screen()) {
            const QRect area = screen->availableGeometry();
            // Keeps the whole window on the screen: with an area from 0 to 1919 and a width of
            // 480, a left edge of 1700 moves to 1439. The inner max is for a screen narrower than
            // the window, where the upper bound would fall below the lower one, which std::clamp
            // does not allow.
            placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() - placed.width())));
            placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() - placed.height())));
        }
        shared->move(placed.topLeft());
    }
    shared->show();
    shared->raise();
    shared->activateWindow();
    return shared;
}

} // namespace velm::ui
