#include "Store/ConnectionStore.h"

#include "Base/AppSupport.h"
#include "Base/AtomicFile.h"
#include "Base/Unicode.h"
#include "Model/SavedConnectionJSON.h"
#include "Mongo/MongoConnectionText.h"
#include "Store/KeychainStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velm {
namespace {

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("Could not open the file", path,
                                                std::error_code(errno ? errno : EIO, std::generic_category()));
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad())
        throw std::filesystem::filesystem_error("Could not read the file", path,
                                                std::error_code(EIO, std::generic_category()));
    return contents.str();
}

} // namespace

ConnectionStore::ConnectionStore(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    fileURL_ = directory / "connections.json";
}

ConnectionStore ConnectionStore::applicationSupport() {
    return ConnectionStore(applicationSupportFolder());
}

std::vector<SavedConnection> ConnectionStore::load() const {
    if (!std::filesystem::exists(fileURL_))
        return {};
    std::vector<SavedConnection> connections = profilesFromJSON(nlohmann::json::parse(readWholeFile(fileURL_)));
    std::stable_sort(connections.begin(), connections.end(), [](const SavedConnection& a, const SavedConnection& b) {
        return unicode::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return connections;
}

std::string ConnectionStore::encodedFile(const std::vector<SavedConnection>& connections) {
    // nlohmann keeps object keys sorted. A "/" can only occur inside strings in the output, so
    // escaping every one keeps the document valid and matches the file's established form.
    // A password typed into a MongoDB connection text never reaches the file; save() has moved it
    // to the keychain.
    std::vector<SavedConnection> withoutPasswords = connections;
    for (SavedConnection& connection : withoutPasswords)
        MongoConnectionText::takePassword(connection);
    // Bytes that are not UTF-8 become U+FFFD: one damaged text must not stop every profile being saved.
    std::string text =
        profilesJSON(withoutPasswords).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '/')
            escaped += "\\/";
        else
            escaped.push_back(c);
    }
    return escaped;
}

void ConnectionStore::save(const std::vector<SavedConnection>& connections) const {
    for (const SavedConnection& connection : connections) {
        SavedConnection moved = connection;
        if (std::optional<std::string> password = MongoConnectionText::takePassword(moved))
            KeychainStore::save(KeychainStore::databaseAccount(connection.id), *password);
    }
    writeFileAtomically(fileURL_, encodedFile(connections), 0600);
}

} // namespace velm
