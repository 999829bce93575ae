/*
 * Starts a Python script as a child process and waits until it can be connected to. The
 * constructor makes a temp folder, spawns the script with the paths of a port file and a log file
 * in it, and polls until a port number appears in the first. log() reads the second from disk on
 * each call, and the destructor ends the child before it removes the folder.
 */
#include "HostilePeer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velm::test {

HostilePeer::HostilePeer(const std::string& scriptName, const std::vector<std::string>& arguments) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velm-peer-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temp folder for the peer");
    folder_ = pattern;
    const std::filesystem::path portFile = folder_ / "port";
    // Debian's interpreter when present: a version manager's python3 shim costs a second per start.
    const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> texts{python, (std::filesystem::path(VELM_PEER_SCRIPTS) / scriptName).string(),
                                   "--port-file", portFile.string(), "--log", (folder_ / "log").string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    // argv holds pointers into texts, so texts must be complete by now: a later insertion could
    // move the strings.
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start python3 for the peer " + scriptName);
    // The script writes the port file by renaming a finished one into place.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Opened anew in each round, since the file may not exist yet; 1000 rounds of 10 ms give
        // the script about ten seconds.
        std::ifstream file(portFile);
        if (file >> port_ && port_ > 0)
            return;
        // WNOHANG makes this a mere question: 0 means the script still runs, its pid that it has
        // ended and further waiting is pointless.
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the peer " + scriptName + " ended before listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the peer " + scriptName + " did not start listening");
}

HostilePeer::~HostilePeer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // A signal can interrupt the wait, which is then repeated so that the child is reaped.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string HostilePeer::log() const {
    std::ifstream file(folder_ / "log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace velm::test
