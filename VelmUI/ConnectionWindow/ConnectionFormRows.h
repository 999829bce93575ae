#pragma once

#include "Model/SavedConnection.h"

#include <string>
#include <vector>

namespace velm::ui {

// The controls of the connection form. Every one exists for every driver; a driver's rows place
// some of them in the window.
enum class FormControl {
    name,
    statusColor,
    safeMode,
    filePath,
    passphrase,
    emptyLabel,
    host,
    user,
    password,
    database,
    tlsServerName,
    sslMode,
    sslKeys,
    serverPublicKey,
    httpURL,
    accountID,
    d1DatabaseID,
    apiToken,
    privateKey,
    warehouse,
    region,
    gcpProject,
    sshHost,
    sshUser,
    sshIdentity,
    sshPassword,
};

// What follows a row's control.
enum class FormTrailing {
    fileButtons,   // "Select file..." and "New File..."
    bootstrap,     // "Bootstrap commands"
    port,          // "Port" and the port field
    otherOptions,  // the "Other options" menu
    passwordMode,  // the password-storage pop-up
    negotiation,   // "Negotiation" and its pop-up
    tag,           // "Tag" and the tag box
    role,          // "Role" and the role field
    schema,        // "Schema" and the schema field
    chooseIdentity,// "Choose..."
    sshPort,       // "Port" and the SSH port field
};

struct FormRow {
    std::string label;
    FormControl control;
    std::string placeholder;
    std::vector<FormTrailing> trailing;
    std::string trailingPlaceholder; // of the port, tag, role or schema field when there is one
};

// The rows of the common section, of the driver's own section and of the SSH box.
std::vector<FormRow> commonRows();
std::vector<FormRow> driverRows(DatabaseDriver driver);
std::vector<FormRow> sshRows();

// The entries of the "Other options" menu a driver shows (empty when it shows none).
enum class FormOption { loadSystemSchemas, disableChannelBinding, poolerMode };
std::vector<FormOption> otherOptions(DatabaseDriver driver);
std::string title(FormOption option);

// The PostgreSQL family: the drivers with SSL negotiation and all three options.
bool isPostgresFamily(DatabaseDriver driver);

// A new profile for `driver` with the defaults of the welcome window's New.
SavedConnection newProfile(DatabaseDriver driver, const UUID& id, Date now, const std::string& userName);

} // namespace velm::ui
