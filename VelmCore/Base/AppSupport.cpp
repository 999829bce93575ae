#include "Base/AppSupport.h"

#include "Base/VelmError.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velm {
namespace {

// A folder of this user's, closed to others, or nothing: a folder another user owns (or may write to)
// could be read or swapped under Velm. The check is made on the opened folder, never on a name that
// could change meanwhile; `followLink` allows a link in place of the folder (not in a shared folder,
// where anyone may plant one).
bool isPrivateFolder(const std::filesystem::path& folder, bool followLink) {
    ::mkdir(folder.c_str(), 0700); // it may be there already
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return false;
    struct stat info {};
    const bool own = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
                     ((info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return own;
}

} // namespace

std::filesystem::path applicationSupportFolder() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    if (!base.empty()) {
        std::error_code error;
        std::filesystem::create_directories(base, error);
        if (!error && isPrivateFolder(base / "Velm", true))
            return base / "Velm";
    }
    const auto temporary = std::filesystem::temp_directory_path();
    if (isPrivateFolder(temporary / "Velm", false))
        return temporary / "Velm";
    // Someone else holds that name: a fresh folder of this user's alone instead.
    std::string pattern = (temporary / "Velm-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
        return pattern;
    throw VelmError::message("Could not create a private folder for Velm's files.");
}

} // namespace velm
