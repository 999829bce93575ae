#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace velm {

// Owns one file descriptor and closes it on destruction.
struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    explicit FileDescriptor(int value) : fd(value) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int release() { return std::exchange(fd, -1); }
};

// Forks and runs `executable` with `args` (the program name first) and `environment`, standard input
// from `input` (/dev/null when it holds none), standard output and error going to the given pipe
// ends; all three are closed here. Returns once the program runs; a failure to start it throws
// std::system_error with the system's code.
// The child gets its own session, default signal handling, and SIGKILL when the application ends.
pid_t startChild(const std::filesystem::path& executable, std::vector<std::string>& args,
                 std::vector<std::string>& environment, FileDescriptor& input, FileDescriptor& outWrite,
                 FileDescriptor& errWrite);

} // namespace velm
