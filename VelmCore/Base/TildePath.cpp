/*
 * Expands a leading tilde by looking up the home folder of the user named after it and appending
 * the rest of the path.
 */
#include "Base/TildePath.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velm {
namespace {

std::string homeFolder(const std::string& user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home && *home)
            return home;
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
            return entry->pw_dir;
        return {};
    }
    if (const passwd* entry = ::getpwnam(user.c_str()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

} // namespace

std::string expandingTilde(const std::string& path) {
    if (path.empty() || path.front() != '~')
        return path;
    const std::size_t slash = path.find('/');
    // For "~bob/x" the slash is at 4, so three characters from 1 give "bob"; "~/x" gives an empty
    // name, meaning this user.
    const std::string home = homeFolder(path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1));
    if (home.empty())
        return path;
    return slash == std::string::npos ? home : home + path.substr(slash);
}

} // namespace velm
