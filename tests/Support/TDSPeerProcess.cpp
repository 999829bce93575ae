/*
 * Runs helper programs as child processes, with pipes for their input and output. runProgram()
 * collects a program's output to its end and then its exit status. The peer and relay classes
 * start a Python script, wait for its "listening PORT" line, and keep the pid to pause, resume and
 * stop it. The peer also has a temp folder, through which it gets its script and hands back its
 * records.
 */
#include "TDSPeerProcess.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace zezuzu::test {
namespace {

// Owns both ends of a pipe. A closed end is set to -1, so closing it again does nothing; otherwise
// a second close could hit a new descriptor that got the same number.
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps these descriptors out of started programs, which get only the copies
        // made by dup2. A stray copy of a write end would keep its reader from seeing EOF.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ~Pipe() { closeBoth(); }
    void closeRead() { closeOne(readEnd); }
    void closeWrite() { closeOne(writeEnd); }
    void closeBoth() { closeRead(), closeWrite(); }

private:
    static void closeOne(int& fd) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Builds the null-terminated array that argv and envp need. The pointers lead into `texts`, which
// must stay alive and unchanged while they are used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Starts `arguments` with stdin and stdout (and stderr too when `mergeErrors`) on the given pipes.
pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment, Pipe& input, Pipe& output,
            bool mergeErrors) {
    // The given entries replace inherited ones of the same name.
    const std::size_t givenCount = environment.size();
    for (char** entry = environ; *entry; ++entry) {
        const std::string inherited = *entry;
        // The name keeps its "=", so a given "PATH=/x" replaces PATH but not PATHEXT.
        const std::string name = inherited.substr(0, inherited.find('=') + 1);
        bool replaced = false;
        for (std::size_t i = 0; i < givenCount; ++i)
            replaced = replaced || environment[i].rfind(name, 0) == 0;
        if (!replaced)
            environment.push_back(inherited);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so the child keeps its standard streams while the
    // pipe's own descriptors close.
    posix_spawn_file_actions_adddup2(&actions, input.readEnd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.writeEnd, STDOUT_FILENO);
    if (mergeErrors)
        posix_spawn_file_actions_adddup2(&actions, output.writeEnd, STDERR_FILENO);
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    pid_t pid = -1;
    // Returns the error number instead of setting errno, and looks for a name without a slash on
    // PATH.
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Reaps the child and gives its exit status, or 128 plus the signal: a child ended by SIGTERM (15)
// gives 143.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace

ProgramResult runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                         const std::string& input) {
    Pipe in, out;
    ProgramResult result;
    const pid_t pid = spawn(arguments, environment, in, out, true);
    // The child has its own copies. If the parent kept the write end of `out`, the read loop below
    // would never meet EOF.
    in.closeRead();
    out.closeWrite();
    if (pid < 0)
        return result;
    // Input is small (a few statements), so it fits the pipe before the program reads it.
    if (!input.empty() && ::write(in.writeEnd, input.data(), input.size()) < 0)
        result.output = "(writing the program's input failed)\n";
    // Gives the program EOF on its stdin, without which one that reads to the end would wait
    // forever.
    in.closeWrite();
    std::array<char, 4096> buffer;
    // Reads to EOF before waiting for the exit: a program that fills the pipe blocks until someone
    // reads, so waiting first could hang both.
    for (;;) {
        const ssize_t count = ::read(out.readEnd, buffer.data(), buffer.size());
        if (count > 0)
            result.output.append(buffer.data(), static_cast<std::size_t>(count));
        else if (count == 0 || errno != EINTR)
            break;
    }
    result.status = waitFor(pid);
    return result;
}

std::filesystem::path findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // With "/a:/b" the entries start at 0 and 3, and then start is 6, past the length 5. An empty
    // entry leaves the bare name, looked up in the current folder.
    while (start <= directories.size()) {
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        const std::filesystem::path candidate = std::filesystem::path(directories.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

TDSPeerProcess::TDSPeerProcess(const std::string& script, const std::string& encryption) {
    // mkdtemp writes the real name over the six X's, so `pattern` then holds the folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "velm-tds-peer-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temp folder for the TDS peer");
    folder_ = pattern;
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // the peer starts.
    std::ofstream(folder_ / "script.json") << script;

    // Debian's interpreter when present: a version manager's python3 shim costs a second per start.
    const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    Pipe in, out;
    pid_ = spawn({python, VELM_TDS_PEER_SCRIPT, "--port-file", (folder_ / "port").string(), "--script",
                  (folder_ / "script.json").string(), "--record", (folder_ / "records.jsonl").string(),
                  "--encryption", encryption},
                 {}, in, out, false);
    in.closeBoth();
    out.closeWrite();
    if (pid_ < 0)
        throw std::runtime_error("cannot start python3 for the TDS peer");
    // The peer prints "listening PORT" once it accepts connections; EOF means it failed to start.
    std::string line;
    char c = 0;
    while (::read(out.readEnd, &c, 1) == 1 && c != '\n')
        line += c;
    if (line.rfind("listening ", 0) != 0)
        throw std::runtime_error("the TDS peer did not start: " + line);
    // Skips the 10 characters of "listening ", so "listening 51433" gives 51433.
    port_ = std::stoi(line.substr(10));
}

namespace {

// The line "listening PORT" a helper prints once it accepts connections; 0 when it failed to start.
int listeningPort(int fd, std::string& line) {
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line.rfind("listening ", 0) == 0 ? std::stoi(line.substr(10)) : 0;
}

// Returns once the child is reaped, so no zombie stays. The guard matters because kill() takes 0
// and negative pids as whole groups of processes, or as every process it may signal.
void stopProcess(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT); // a paused process takes its SIGTERM only when it runs again
    waitFor(pid);
}

std::string python() {
    // Debian's interpreter when present: a version manager's python3 shim costs a second per start.
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

} // namespace

namespace {

// Stops a child and returns once every thread of it has stopped: the signal alone only asks.
void stopChild(pid_t pid) {
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
        return;
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child too; without it the call would wait for
    // the child to end.
    while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
}

} // namespace

void TDSPeerProcess::pause() const { stopChild(pid_); }

void TDSPeerProcess::resume() const { ::kill(pid_, SIGCONT); }

RelayProcess::RelayProcess(const std::string& host, int port) {
    Pipe in, out;
    pid_ = spawn({python(), VELM_TCP_RELAY_SCRIPT, host, std::to_string(port)}, {}, in, out, false);
    in.closeBoth();
    out.closeWrite();
    if (pid_ < 0)
        throw std::runtime_error("cannot start python3 for the TCP relay");
    std::string line;
    port_ = listeningPort(out.readEnd, line);
    if (port_ == 0) {
        // Stopped here because the destructor does not run for an object whose constructor throws.
        stopProcess(pid_);
        throw std::runtime_error("the TCP relay did not start: " + line);
    }
}

RelayProcess::~RelayProcess() { stopProcess(pid_); }

void RelayProcess::pause() const { stopChild(pid_); }

void RelayProcess::resume() const { ::kill(pid_, SIGCONT); }

TDSPeerProcess::~TDSPeerProcess() {
    // The peer is stopped first, so it no longer writes to the folder while that is removed. The
    // error code keeps a failed removal from throwing out of the destructor.
    stopProcess(pid_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Reads the file afresh on each call; before the peer has made it, the list is empty.
std::vector<std::string> TDSPeerProcess::records() const {
    std::vector<std::string> lines;
    std::ifstream file(folder_ / "records.jsonl");
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

bool TDSPeerProcess::waitForRecord(const std::string& fragment, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& line : records())
            if (line.find(fragment) != std::string::npos)
                return true;
        // Tested after the search, so even a timeout of 0 looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace zezuzu::test
