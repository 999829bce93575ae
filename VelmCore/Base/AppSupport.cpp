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

bool ensureFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        return false;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    return true;
}

// The temporary folder is shared with every user: a "Velm" there may be another user's folder or a
// link that leads elsewhere. It is used only when it is a real folder of this user's, and it is closed
// to others through the opened folder itself, never by following a name that could be swapped.
bool isPrivateFolder(const std::filesystem::path& folder) {
    ::mkdir(folder.c_str(), 0700); // it may be there already
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    if (!base.empty() && ensureFolder(base / "Velm"))
        return base / "Velm";
    const auto temporary = std::filesystem::temp_directory_path();
    if (isPrivateFolder(temporary / "Velm"))
        return temporary / "Velm";
    // Someone else holds that name: a fresh folder of this user's alone instead.
    std::string pattern = (temporary / "Velm-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
        return pattern;
    throw VelmError::message("Could not create a private folder for Velm's files.");
}

} // namespace velm
