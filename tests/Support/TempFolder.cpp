/*
 * Gives tests private places on disk and undoes their changes to process-wide state when a scope
 * ends. The home variables and the current folder are saved, changed and put back by constructor
 * and destructor pairs. Since the whole process shares them, such guards have to nest, the last
 * one made being the first to go.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velm::test {

TempFolder::TempFolder() {
    // mkdtemp replaces the X characters in place, so the pattern must be writable and holds the
    // real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "velm-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

struct ScopedXDGHome::Saved {
    std::map<std::string, std::optional<std::string>> values;
};

ScopedXDGHome::ScopedXDGHome() : saved_(new Saved) {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
        const char* old = std::getenv(name);
        // An unset variable is kept as nullopt, distinct from one set to an empty text, so that it
        // is unset again later.
        saved_->values[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    auto set = [this](const char* name, const std::string& sub) {
        auto dir = folder_.path() / sub;
        std::filesystem::create_directories(dir);
        ::setenv(name, dir.c_str(), 1);
    };
    set("HOME", "home");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_CACHE_HOME", "home/.cache");
}

ScopedXDGHome::~ScopedXDGHome() {
    // The old values return before folder_ deletes its files, because members are destroyed after
    // this body.
    for (const auto& [name, value] : saved_->values) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    delete saved_;
}

std::string serverSecret(const std::string& name) {
    const char* file = std::getenv("VELM_TEST_SECRETS");
    if (!file || !*file)
        return "";
    std::ifstream in(file);
    // The first match wins, and '=' must follow the name directly: looking up PORT skips PORT_A=1,
    // and PORT=a=b gives a=b.
    for (std::string line; std::getline(in, line);)
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '=')
            return line.substr(name.size() + 1);
    return "";
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, just like an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace velm::test
