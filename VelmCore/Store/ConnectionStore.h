#pragma once

#include "Model/SavedConnection.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velm {

// Keeps the saved connection profiles in "connections.json". The store holds no copy: every
// load() reads the file anew and every save() writes the whole list. Errors of the file system
// and the JSON reader pass through unchanged. Secrets never reach this file. Main thread only.
class ConnectionStore {
public:
    // Creates `directory` with any missing parents (an existing folder is fine).
    explicit ConnectionStore(const std::filesystem::path& directory);

    // The store in the application's own folder.
    static ConnectionStore applicationSupport();

    const std::filesystem::path& fileURL() const { return fileURL_; }

    // The profiles sorted by name, the localized case-insensitive way; the sort is stable, so names
    // that compare equal keep their order in the file. No file gives the empty list and creates
    // nothing. A file that cannot be read or decoded fails and is left untouched.
    std::vector<SavedConnection> load() const;

    // Writes the profiles in the given order, pretty-printed with sorted keys, "/" escaped as "\/"
    // and ISO 8601 dates. The write is atomic and the file private (mode 0600): on any failure the
    // old file stays exactly as it was. Text that is not UTF-8 is written with U+FFFD in place of its
    // bad bytes, so no profile stops the others being saved. A password inside a MongoDB profile's
    // connection text is first stored as the profile's database password in the keychain (a keychain
    // failure ends the save) and written without it, with the keychain as the profile's password storage.
    void save(const std::vector<SavedConnection>& connections) const;

    // The exact text save() writes for `connections`.
    static std::string encodedFile(const std::vector<SavedConnection>& connections);

private:
    std::filesystem::path fileURL_;
};

} // namespace velm
