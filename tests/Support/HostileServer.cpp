/*
 * Runs a Python script as a child process and learns its port from the first line it prints. The
 * child's stdout is a pipe that the constructor reads up to the newline, so construction blocks
 * until that line or the end of the output. From then on the script reports through the log file
 * in the temp folder, which log() reads whole and waitForLog() polls. The destructor terminates
 * and reaps the child, then removes the folder.
 */
#include "HostileServer.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velm::test {

HostileServer::HostileServer(const std::string& script, const std::vector<std::string>& arguments) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velm-hostile-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temp folder for the hostile peer");
    folder_ = pattern;

    // Debian's interpreter when present: a version manager's python3 shim costs a second per start.
    const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv{python, std::string(VELM_TEST_SUPPORT_DIR) + "/" + script, "--log",
                                  (folder_ / "log").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC closes both ends in the child at exec; the copy that adddup2 makes as its stdout
    // stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const int error = ::posix_spawnp(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start python3 for the hostile peer");
    }
    // The parent's write end is closed by now, so a script that ends early brings end of file here
    // instead of an endless wait, and line holds what it had printed.
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(fds[0]);
    if (line.rfind("listening ", 0) != 0)
        throw std::runtime_error("the hostile peer " + script + " did not start: " + line);
    // The prefix is 10 characters long, so "listening 4711" leaves "4711".
    port_ = std::stoi(line.substr(10));
}

HostileServer::~HostileServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string HostileServer::log() const {
    std::ifstream file(folder_ / "log", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Counts in a fresh copy of the log every 10 ms. Running out of time is not reported: the text is
// returned either way, and the caller has to check it.
std::string HostileServer::waitForLog(const std::string& fragment, int times, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto text = log();
        int found = 0;
        // Matches do not overlap: "aa" is found twice in "aaaa". The fragment must not be empty,
        // since the search moves on by its length.
        for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size()))
            ++found;
        if (found >= times || std::chrono::steady_clock::now() >= deadline)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace velm::test
