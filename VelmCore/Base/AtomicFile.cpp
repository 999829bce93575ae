#include "Base/AtomicFile.h"

#include "Base/VelmError.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm {
namespace {

// mkostemp replaces these six characters of a temporary's name.
constexpr std::size_t uniqueSuffixLength = 6;

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw VelmError::message("Could not save " + path.filename().string() + ": " + std::strerror(error) + ".");
}

std::string temporaryPrefix(const std::filesystem::path& path) {
    return "." + path.filename().string() + ".";
}

// Removes the temporaries that saves of `path` left behind when their process was killed. A writer
// holds a lock on its temporary until the rename, so a temporary that can be locked is abandoned.
void removeAbandonedTemporaries(const std::filesystem::path& folder, const std::filesystem::path& path) {
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return;
    const int folderFD = ::dirfd(directory);
    const std::string prefix = temporaryPrefix(path);
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + uniqueSuffixLength || !name.starts_with(prefix))
            continue;
        const int fd = ::openat(folderFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat named {};
        // The name must still lead to the locked file: it is that file, and nothing newer, that goes.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folderFD, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            ::unlinkat(folderFD, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(directory);
}

// A new temporary beside `path`, locked by this writer until it is closed.
int createLockedTemporary(const std::filesystem::path& folder, const std::filesystem::path& path,
                          std::string& name) {
    for (;;) {
        name = (folder / (temporaryPrefix(path) + std::string(uniqueSuffixLength, 'X'))).string();
        // Close-on-exec: a child started meanwhile on another thread must not inherit the user's data.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            fail(path, errno);
        struct stat info {};
        // Another save may have taken it for abandoned in the moment before the lock: then make another.
        // Without locks (a file system that has none) nobody removes it either.
        if (::flock(fd, LOCK_EX) != 0 || (::fstat(fd, &info) == 0 && info.st_nlink > 0))
            return fd;
        ::close(fd);
    }
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    removeAbandonedTemporaries(folder, path);
    std::string pattern;
    const int fd = createLockedTemporary(folder, path, pattern);
    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(pattern.c_str());
        fail(path, error);
    };
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        abandon(errno);
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon(errno);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        abandon(errno);
    if (::rename(pattern.c_str(), path.c_str()) != 0)
        abandon(errno);
    // The lock is held up to here, so no other save takes the temporary for abandoned. The contents
    // were flushed by fsync; closing has nothing left to report.
    ::close(fd);
    // Make the rename itself durable.
    int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
}

} // namespace velm
