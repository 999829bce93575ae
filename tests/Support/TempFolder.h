#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velm::test {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and HOME at a private temp folder for the
// life of the object, so a test never touches the user's files; the old values come back afterwards.
class ScopedXDGHome {
public:
    ScopedXDGHome();
    ~ScopedXDGHome();
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    TempFolder folder_;
    struct Saved;
    Saved* saved_;
};

// Makes `folder` the current folder for the life of the object; the old one comes back afterwards.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::filesystem::path& folder);
    ~ScopedCurrentFolder();
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// Reads a whole file as bytes in a string.
std::string readFile(const std::filesystem::path& path);

// A password the test servers were set up with, by name ("VELM_SSHD_PASSWORD"). The start scripts keep
// them in the file that VELM_TEST_SECRETS names, one NAME=value line each, not in the environment that
// every test and every process a test starts inherits. Empty when there is none.
std::string serverSecret(const std::string& name);

inline std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The value of an environment variable the test scripts set (a server's port, say), or of a server
// secret. When it is missing the test is skipped with `reason`, or fails when CI=true.
#define VELM_REQUIRE_VALUE(var, name, lookup, reason)                                                                  \
    std::string var;                                                                                                   \
    do {                                                                                                               \
        var = lookup(name);                                                                                            \
        if (var.empty()) {                                                                                             \
            const char* ci_ = std::getenv("CI");                                                                       \
            if (ci_ && std::string(ci_) == "true")                                                                     \
                FAIL() << name << " is not set: " << reason;                                                           \
            GTEST_SKIP() << name << " is not set: " << reason;                                                         \
        }                                                                                                              \
    } while (0)
#define VELM_REQUIRE_ENV(var, name, reason) VELM_REQUIRE_VALUE(var, name, ::velm::test::environmentValue, reason)
#define VELM_REQUIRE_SECRET(var, name, reason) VELM_REQUIRE_VALUE(var, name, ::velm::test::serverSecret, reason)

} // namespace velm::test
