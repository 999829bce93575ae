#pragma once

#include "Model/SavedConnection.h"
#include "VelmUI/DatabaseOpener.h"
#include "VelmUI/DialogService.h"

#include <QObject>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace velm::ui {

// Everything the connection form's controls hold, as plain values. The window copies its controls
// into these before each action and shows them again after.
struct FormValues {
    std::string name, tag;
    int safeMode = 0;
    std::string filePath, passphrase;
    std::string host, port, user, password;
    int passwordMode = 0;
    std::string database;
    int sslMode = 0, negotiation = 0;
    bool loadSystemSchemas = false, disableChannelBinding = false, poolerMode = false;
    std::string bootstrap;
    bool sshOn = false;
    std::string sshHost, sshPort, sshUser, sshIdentity, sshPassword;
    std::string httpURL, accountID, d1DatabaseID, apiToken;
    std::string warehouse, role, region, gcpProject, schema, privateKey, tlsServerName;
    std::string sslKeyPath, sslCertPath, sslCAPath, serverPublicKeyPath;

    friend bool operator==(const FormValues&, const FormValues&) = default;
};

// The profile read back from the form and its five secrets: password, passphrase, SSH password,
// API token, private key PEM.
struct CollectedProfile {
    SavedConnection connection;
    std::array<std::string, 5> secrets;
};

// The logic of one connection form: filling it from a profile and its keychain items, reading it
// back with validation, Test, Save and Connect. No widgets.
class ConnectionFormController : public QObject {
    Q_OBJECT
public:
    ConnectionFormController(SavedConnection connection, std::vector<std::string> tags, DialogService& dialogs,
                             DatabaseOpener opener);

    const SavedConnection& connection() const { return connection_; }
    const std::vector<std::string>& tags() const { return tags_; }
    FormValues& values() { return values_; }
    std::string windowTitle() const;

    // The driver can reach its server through SSH ("Over SSH" is shown).
    bool sshAvailable() const;
    // The SSH box is shown.
    bool sshBoxVisible() const { return sshAvailable() && connection_.ssh.enabled; }

    void pickColor(StatusColor color) { connection_.statusColor = color; }
    void toggleSSH();
    // The database file panels; the name follows the file when it is empty.
    void chooseFile(bool create);
    void chooseIdentity();
    // Slot 1 key, 2 certificate, anything else CA.
    void chooseSSL(int slot);
    void clearSSL();
    // The title of an SSL button: its file's name, or its own title when none is chosen.
    std::string sslButtonTitle(int slot) const;
    // The MySQL server's public key file, chosen and cleared apart from the SSL files.
    void chooseServerPublicKey();
    void clearServerPublicKey();
    std::string serverPublicKeyButtonTitle() const;

    // Reads the form back; throws VelmError with the first validation message. On success the
    // working profile becomes the result.
    CollectedProfile collect();
    // Opens the profile once and closes it again; reports the outcome through the dialogs.
    void testConnection();
    // Stores the secrets and hands the profile on; with `connect` it is opened first and handed to
    // onSave only when that succeeded. True when the window should close.
    bool save(bool connect);

    std::function<void(const SavedConnection&)> onSave;
    // Opens the profile; false when it did not open (the error has been shown).
    std::function<bool(const SavedConnection&)> onConnect;

signals:
    // The values changed from inside (a panel, the SSH switch); the window shows them again.
    void valuesChanged();

private:
    void fill();

    SavedConnection connection_;
    std::vector<std::string> tags_;
    DialogService& dialogs_;
    DatabaseOpener opener_;
    FormValues values_;
};

} // namespace velm::ui
