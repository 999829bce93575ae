#pragma once

#include "VelmUI/ConnectionWindow/ConnectionFormController.h"
#include "VelmUI/ConnectionWindow/ConnectionFormRows.h"

#include <QDialog>

#include <map>
#include <memory>

class QAction;
class QComboBox;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velm::ui {

class AppActions;

// The connection form of one profile: a common section, the driver's own rows, the SSH box and the
// buttons. It shows the controller's values and hands every action to it.
class ConnectionFormWindow : public QDialog {
    Q_OBJECT
public:
    ConnectionFormWindow(std::unique_ptr<ConnectionFormController> controller, AppActions* actions,
                         QWidget* parent = nullptr);
    ~ConnectionFormWindow() override;

    ConnectionFormController& controller() { return *controller_; }

    // Copies the controls into the controller's values, and back.
    void pull();
    void push();

    // Escape and the window's close button cancel.
    void reject() override;

private:
    QWidget* buildSection(const std::vector<FormRow>& rows, const QString& name);
    QWidget* buildRow(const FormRow& row);
    QWidget* controlFor(FormControl control);
    QWidget* trailingFor(const FormRow& row, FormTrailing trailing);
    QWidget* labelledPair(const QString& label, QWidget* control);
    QPushButton* button(const QString& title, const QString& name);
    QLineEdit* field(const QString& name, bool secret = false);
    void showBootstrap(QWidget* anchor);
    void refreshSwatches();
    void finish(bool connect);

    std::unique_ptr<ConnectionFormController> controller_;
    std::map<FormControl, QWidget*> controls_;
    std::map<StatusColor, QToolButton*> swatches_;
    QLineEdit *nameField_, *fileField_, *passphraseField_, *hostField_, *portField_, *userField_, *passwordField_,
        *databaseField_, *tlsServerNameField_, *httpURLField_, *accountIDField_, *d1DatabaseIDField_,
        *apiTokenField_, *warehouseField_, *roleField_, *regionField_, *gcpProjectField_, *schemaField_,
        *privateKeyField_, *sshHostField_, *sshPortField_, *sshUserField_, *sshIdentityField_, *sshPasswordField_;
    QComboBox *tagField_, *safeModePopup_, *passwordMode_, *sslModePopup_, *negotiationPopup_;
    QAction *loadSchemasItem_, *channelBindingItem_, *poolerModeItem_;
    QPlainTextEdit* bootstrapView_;
    QFrame* bootstrapPopover_;
    QWidget* sshBox_;
    QPushButton *sshToggle_, *keyButton_, *certButton_, *caButton_, *serverKeyButton_;
};

} // namespace velm::ui
