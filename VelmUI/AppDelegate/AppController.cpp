/*
 * Opens databases, from saved connections or from files named on the command line, and hands each
 * open one to a callback. Arguments are first reduced to file paths; a path that belongs to a
 * saved profile opens as that profile, and another regular file gets a new one. Both go through
 * open(), which gathers the secrets, connects and, for a new profile, reads the schema as a test
 * before storing it. Errors on that path are reported through the dialog service.
 */
#include "VelmUI/AppDelegate/AppController.h"

#include "Base/AppSupport.h"
#include "Base/VelmError.h"
#include "Store/KeychainStore.h"
#include "VelmUI/DatabaseCall.h"
#include "VelmUI/UIHelpers.h"

#include <QRegularExpression>
#include <fstream>
#include <mutex>
#include <string_view>
#include <QUrl>

namespace velm::ui {

AppController::AppController(ConnectionStore store, DialogService& dialogs, DatabaseOpener opener, Clock clock)
    : store_(std::move(store)), dialogs_(dialogs), opener_(std::move(opener)), clock_(std::move(clock)) {}

ConnectionStore AppController::makeStore() {
    return ConnectionStore::applicationSupport();
}

void AppController::remember(const SavedConnection& connection) {
    auto saved = store_.load();
    // The endpoint is the identity here: a connection whose endpoint is already saved is not added
    // again, and onStored is not called for it.
    for (const auto& other : saved)
        if (other.endpoint() == connection.endpoint())
            return;
    saved.push_back(connection);
    store_.save(saved);
    if (onStored)
        onStored();
}

bool AppController::open(const SavedConnection& connection, bool remember) {
    return reportingErrors(dialogs_, [&] {
        const ProfileSecrets secrets = gatherSecrets(connection, dialogs_);
        auto opened = openWaiting(connection, secrets, "", opener_, "Connecting to " + connection.endpoint());
        if (remember) {
            // A file becomes a profile only once it has shown to be a database: SQLite opens any
            // file and finds out at the first read.
            const std::shared_ptr<SQLDatabase> database = opened->database();
            DatabaseCall::Ending ending = DatabaseCall::Ending::finished;
            try {
                // The lambda holds its own shared_ptr, so the adapter stays alive for as long as
                // the read does, even if the wait for it ends first.
                DatabaseCall::value<bool>(
                    connection.name, "Reading the schema",
                    [database] {
                        database->schemaObjects();
                        return true;
                    },
                    DatabaseCall::stopping(database), &ending);
            } catch (const std::exception& error) {
                // A read left running still holds the adapter, which ends when that read lets go of it.
                if (ending != DatabaseCall::Ending::abandoned)
                    opened->close();
                // A cancelled read says nothing about the file, so its error goes on unchanged
                // instead of being reworded as a failure to open.
                if (auto* velmError = dynamic_cast<const VelmError*>(&error); velmError && velmError->isCancelled())
                    throw;
                std::string reason = error.what();
                // The reason is put in brackets before a full stop, so "file is not a database."
                // has to become "(file is not a database)." without a second stop inside.
                if (reason.ends_with('.'))
                    reason.pop_back();
                throw VelmError::message("Velm could not open " + connection.filePath + " as a database (" + reason +
                                         ").");
            }
            // The bool parameter hides the method of the same name, hence this->. A failed schema
            // read has thrown by now, so nothing is stored for it.
            this->remember(connection);
        }
        // Ownership passes to the callback; without one the connection is closed here.
        if (onOpened)
            onOpened(connection, std::move(opened));
        else
            opened->close();
    });
}

std::vector<std::filesystem::path> AppController::filesFromArguments(const std::vector<std::string>& arguments) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    std::vector<std::filesystem::path> files;
    for (const auto& argument : arguments) {
        if (argument.empty())
            continue;
        const QString text = QString::fromStdString(argument);
        // A name like "notes:2024.sqlite" that exists on disk is a file, not a URL.
        if (scheme.match(text).hasMatch() && !std::filesystem::exists(argument)) {
            // A file URL is turned into its local path; an argument with another scheme is skipped
            // without a message.
            const QUrl url(text);
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                files.emplace_back(url.toLocalFile().toStdString());
            continue;
        }
        // Relative names are taken from the current directory: started in /work,
        // "./data/../a.sqlite" becomes "/work/a.sqlite". The tidying works on the text alone and
        // does not resolve symbolic links.
        files.emplace_back(std::filesystem::absolute(argument).lexically_normal());
    }
    return files;
}

namespace {
// DuckDB's database files carry "DUCK" after their first eight bytes; SQLite opening one would
// only report that it is not a database.
bool isDuckDBFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char header[12] = {};
    // A file that cannot be opened or has fewer than twelve bytes fails the read and counts as not
    // DuckDB. The view gets its length explicitly because header has no terminator.
    return in.read(header, sizeof header) && std::string_view(header + 8, 4) == "DUCK";
}
} // namespace

std::optional<SavedConnection> AppController::savedProfileOf(const std::filesystem::path& file) const {
    std::vector<SavedConnection> saved;
    try {
        saved = store_.load();
    } catch (const std::exception&) {
        return std::nullopt; // storing the new profile reports it
    }
    for (const SavedConnection& profile : saved) {
        if (profile.driver != DatabaseDriver::sqlite && profile.driver != DatabaseDriver::duckdb)
            continue;
        std::error_code error;
        // Equal paths match even when the file has gone missing. equivalent() adds other paths to
        // the same file, such as a symbolic link, and with an error code it returns false instead
        // of throwing.
        if (profile.filePath == file.string() || std::filesystem::equivalent(profile.filePath, file, error))
            return profile;
    }
    return std::nullopt;
}

void AppController::openFiles(const std::vector<std::string>& arguments) {
    for (const auto& file : filesFromArguments(arguments)) {
        // A file opened before opens as its profile again, with that profile's history and queries.
        if (std::optional<SavedConnection> saved = savedProfileOf(file)) {
            // The profile is already stored, so there is no trial read and no saving.
            open(*saved, false);
            continue;
        }
        std::error_code error;
        // A directory and a missing file both end here; exists() then picks the message.
        if (!std::filesystem::is_regular_file(file, error)) {
            showError(dialogs_, VelmError::message(
                                    std::filesystem::exists(file, error)
                                        ? file.string() + " is not a database file. Open a SQLite or DuckDB file."
                                        : "There is no file at " + file.string() +
                                              ". Check the name; a new database is made from the Connections "
                                              "window."));
            continue;
        }
        auto profile = SavedConnection::legacy(UUID::random(), file.stem().string(), file.string(), "", clock_());
        // The content decides, not the extension: a DuckDB file named data.sqlite still gets the
        // DuckDB driver.
        if (isDuckDBFile(file))
            profile.driver = DatabaseDriver::duckdb;
        open(profile, true);
    }
}

} // namespace velm::ui
