#include "Net/SSHTunnel.h"

#include "Base/TildePath.h"
#include "Base/UUID.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Net/ChildProcess.h"
#include "Net/PortListeners.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include <unicode/utf8.h>

extern char** environ;

namespace velm {
namespace {

constexpr auto probeInterval = std::chrono::milliseconds(100);
// How long a child asked to terminate gets before it is killed.
constexpr int terminateGraceMilliseconds = 3000;
// How much of ssh's standard error is kept for messages: its last lines, not a log.
constexpr std::size_t recentStandardErrorLimit = 8192;
// Reads of 4 KiB from one of ssh's pipes before the reader looks at the clock or the wake signal again.
constexpr int readsPerWakeUp = 16;

[[noreturn]] void throwSystemError(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

// A name that ssh could read as an option, or that white space or control characters would split or
// disguise, is refused before ssh sees it.
bool isSafeName(const std::string& name) {
    if (name.empty() || name.front() == '-')
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == ' ')
            return false;
    }
    return true;
}

bool containsUnicodeWhiteSpace(const std::string& text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 c;
        U8_NEXT(data, offset, length, c);
        if (c < 0)
            continue;
        if (unicode::trimmed(text.substr(start, offset - start)).empty())
            return true;
    }
    return false;
}

void writeAskpassScript(const std::filesystem::path& path) {
    // O_EXCL and O_NOFOLLOW: the temporary folder is shared, so never follow or reuse what is there.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0)
        throwSystemError(errno, "Unable to write the SSH askpass script");
    const std::string script = SSHTunnel::askpassScript();
    std::size_t written = 0;
    while (written < script.size()) {
        const ssize_t n = ::write(file.fd, script.data() + written, script.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = errno;
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            throwSystemError(code, "Unable to write the SSH askpass script");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(file.fd, 0700) != 0) {
        const int code = errno;
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throwSystemError(code, "Unable to set the permissions of the SSH askpass script");
    }
}

// The read end of a pipe that holds the password and a newline and nothing more: ssh's standard
// input, which the askpass script (run by ssh, so it inherits it) reads once. The write end is closed
// here, so a second read finds the end of the input.
int passwordPipe(const std::string& password) {
    // Passwords are short; the whole line fits the pipe's buffer, so the write never blocks.
    if (password.size() >= 4096 || password.find('\n') != std::string::npos)
        throw VelmError::message("The SSH password is too long or holds a line break; ssh cannot take it.");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throwSystemError(errno, "Unable to start ssh");
    FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    const std::string line = password + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(writeEnd.fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throwSystemError(errno, "Unable to start ssh");
        written += static_cast<std::size_t>(n);
    }
    return readEnd.release();
}

// ssh's whole environment: the few entries it needs, never the application's others. With a password,
// the askpass entries as well; the password itself is not among them (it arrives on standard input).
std::vector<std::string> sshEnvironment(const std::optional<std::filesystem::path>& askpassScript) {
    std::vector<std::string> out{"PATH=/usr/bin:/bin"};
    // Where ssh finds its configuration and the agent that holds the user's keys.
    for (const char* name : {"HOME", "USER", "LOGNAME", "SSH_AUTH_SOCK"})
        if (const char* value = std::getenv(name))
            out.push_back(std::string(name) + "=" + value);
    if (askpassScript) {
        out.push_back("SSH_ASKPASS=" + askpassScript->string());
        out.push_back("SSH_ASKPASS_REQUIRE=force");
        out.push_back("DISPLAY=velm");
    }
    return out;
}

// Keeps the last `limit` bytes of `text`, starting at a line when one begins in them, and never in the
// middle of a UTF-8 sequence.
void keepTail(std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return;
    text.erase(0, text.size() - limit);
    if (const auto newline = text.find('\n'); newline != std::string::npos && newline + 1 < text.size()) {
        text.erase(0, newline + 1);
        return;
    }
    std::size_t continuation = 0;
    while (continuation < text.size() && (static_cast<unsigned char>(text[continuation]) & 0xC0) == 0x80)
        ++continuation;
    text.erase(0, continuation);
}

} // namespace

// ssh's standard error and output pipes (non-blocking), and an event that wakes the reader thread.
// Standard error keeps its recent text; standard output (ssh -N writes nothing there) is dropped.
struct SSHTunnel::ChildOutput {
    FileDescriptor standardError;
    FileDescriptor standardOutput;
    FileDescriptor wake;
    mutable std::mutex lock;
    std::string recent; // guarded by `lock`

    // Reads what `fd` holds now without waiting, at most `chunks` reads, so that a pipe that never runs
    // dry cannot hold up the caller. True when the pipe has ended (end of file or an error).
    bool readAvailable(int fd, bool keep, int chunks) {
        char buffer[4096];
        while (chunks-- > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                if (keep) {
                    std::lock_guard guard(lock);
                    recent.append(buffer, static_cast<std::size_t>(n));
                    keepTail(recent, recentStandardErrorLimit);
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        }
        return false;
    }

    std::string recentText() const {
        std::lock_guard guard(lock);
        return recent;
    }

    // Reads both pipes until ssh closes them or `wake` is signalled. Runs on a thread of its own.
    static void readUntilEnd(const std::shared_ptr<ChildOutput>& output) {
        pollfd watch[3] = {{output->standardError.fd, POLLIN, 0},
                           {output->standardOutput.fd, POLLIN, 0},
                           {output->wake.fd, POLLIN, 0}};
        // A negative descriptor is skipped by poll: that pipe has ended.
        while (watch[0].fd >= 0 || watch[1].fd >= 0) {
            if (::poll(watch, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watch[2].revents != 0)
                return;
            for (int i = 0; i < 2; ++i)
                if (watch[i].revents != 0 && output->readAvailable(watch[i].fd, i == 0, readsPerWakeUp))
                    watch[i].fd = -1;
        }
    }
};

std::string SSHTunnel::askpassScript() {
    return "#!/bin/sh\nexec head -n 1\n";
}

std::int64_t SSHTunnel::reserveLocalPort() {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0)
        throw VelmError::message("Unable to reserve a local port.");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw VelmError::message("Unable to reserve a local port.");
    socklen_t length = sizeof address;
    if (::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw VelmError::message("Unable to reserve a local port.");
    return ntohs(address.sin_port);
}

std::vector<std::string> SSHTunnel::arguments(const SSHSettings& settings, bool hasPassword,
                                              const std::string& remoteHost, std::int64_t remotePort,
                                              std::int64_t localPort, const std::vector<std::string>& extraOptions) {
    if (!isSafeName(settings.host) || containsUnicodeWhiteSpace(settings.host) ||
        settings.host.find('@') != std::string::npos)
        throw VelmError::message("The SSH host name must not begin with a hyphen or contain spaces, control "
                                 "characters or an at sign.");
    if (!isSafeName(settings.user) || containsUnicodeWhiteSpace(settings.user))
        throw VelmError::message("The SSH user name must not begin with a hyphen or contain spaces or control "
                                 "characters.");
    // ssh splits the forward at colons: an IPv6 address goes in brackets.
    const bool isBareIPv6 = remoteHost.find(':') != std::string::npos && !remoteHost.starts_with('[');
    const std::string forwardHost = isBareIPv6 ? "[" + remoteHost + "]" : remoteHost;
    std::vector<std::string> args = {
        "-N",
        "-o",
        "ExitOnForwardFailure=yes",
        "-o",
        "StrictHostKeyChecking=accept-new",
        "-p",
        std::to_string(settings.port),
        "-L",
        "127.0.0.1:" + std::to_string(localPort) + ":" + forwardHost + ":" + std::to_string(remotePort),
    };
    if (!settings.identityFile.empty()) {
        args.insert(args.end(), {"-i", expandingTilde(settings.identityFile), "-o", "IdentitiesOnly=yes"});
    }
    if (!hasPassword)
        args.insert(args.end(), {"-o", "BatchMode=yes"});
    args.insert(args.end(), extraOptions.begin(), extraOptions.end());
    // Ends ssh's options: the destination is never read as one.
    args.push_back("--");
    args.push_back(settings.user + "@" + settings.host);
    return args;
}

std::shared_ptr<SSHTunnel> SSHTunnel::open(const SSHSettings& settings, const std::string& password,
                                           const std::string& remoteHost, std::int64_t remotePort) {
    return open(settings, password, remoteHost, remotePort, Options{});
}

std::shared_ptr<SSHTunnel> SSHTunnel::open(const SSHSettings& settings, const std::string& password,
                                           const std::string& remoteHost, std::int64_t remotePort,
                                           const Options& options) {
    if (!settings.enabled)
        throw VelmError::message("SSH is not enabled.");
    if (settings.host.empty() || settings.user.empty())
        throw VelmError::message("Enter the SSH host and user.");
    const bool hasPassword = !password.empty();
    // Checked before a port is taken or a file written.
    std::vector<std::string> args = arguments(settings, hasPassword, remoteHost, 0, 0, options.extraOptions);
    const std::int64_t localPort = options.localPort > 0 ? options.localPort : reserveLocalPort();
    args = arguments(settings, hasPassword, remoteHost, remotePort, localPort, options.extraOptions);
    args.insert(args.begin(), options.executable.string());

    int errPipe[2];
    int outPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        throwSystemError(errno, "Unable to start ssh");
    FileDescriptor errRead(errPipe[0]), errWrite(errPipe[1]);
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throwSystemError(errno, "Unable to start ssh");
    FileDescriptor outRead(outPipe[0]), outWrite(outPipe[1]);

    std::optional<std::filesystem::path> askpass;
    auto removeAskpass = [&askpass] {
        if (askpass) {
            std::error_code ignored;
            std::filesystem::remove(*askpass, ignored);
        }
    };
    FileDescriptor input;
    if (hasPassword) {
        askpass = std::filesystem::temp_directory_path() / ("velm-askpass-" + UUID::random().uuidString());
        writeAskpassScript(*askpass);
        try {
            input.fd = passwordPipe(password);
        } catch (...) {
            removeAskpass();
            throw;
        }
    }
    std::vector<std::string> environment = sshEnvironment(askpass);

    pid_t pid = -1;
    try {
        pid = startChild(options.executable, args, environment, input, outWrite, errWrite);
    } catch (...) {
        removeAskpass();
        throw;
    }

    std::shared_ptr<SSHTunnel> tunnel(
        new SSHTunnel(localPort, pid, errRead.release(), outRead.release(), std::move(askpass)));
    tunnel->waitForForward(options.forwardTimeout);
    return tunnel;
}

SSHTunnel::SSHTunnel(std::int64_t localPort, pid_t pid, int stderrFD, int stdoutFD,
                     std::optional<std::filesystem::path> askpassPath)
    : localPort_(localPort), pid_(pid), output_(std::make_shared<ChildOutput>()), askpassPath_(std::move(askpassPath)) {
    output_->standardError.fd = stderrFD;
    output_->standardOutput.fd = stdoutFD;
    for (int fd : {stderrFD, stdoutFD})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

SSHTunnel::~SSHTunnel() {
    // A running child keeps its pipes and their reader, which ends when ssh does; closing the pipes
    // now would end ssh on its next write.
    if (outputReader_.joinable())
        outputReader_.detach();
}

std::string SSHTunnel::recentStandardError() const {
    return output_->recentText();
}

bool SSHTunnel::childHasExited() {
    if (exited_)
        return true;
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD: someone else reaped it (or children are auto-reaped); either way it is gone.
    if (result == pid_ || (result < 0 && errno == ECHILD))
        exited_ = true;
    return exited_;
}

void SSHTunnel::waitForForward(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int standardError = output_->standardError.fd;
    while (std::chrono::steady_clock::now() < deadline) {
        output_->readAvailable(standardError, true, readsPerWakeUp);
        // Looked at before the child: a port that another process holds is why ssh would fail.
        ForwardState state;
        try {
            state = forwardState();
        } catch (...) {
            stop();
            throw;
        }
        if (state == ForwardState::open) {
            startReadingOutput();
            return;
        }
        if (state == ForwardState::taken) {
            stop();
            throw VelmError::message("Another program is listening on the SSH tunnel's local port " +
                                     std::to_string(localPort_) + ", so the connection was not made.");
        }
        if (childHasExited()) {
            // What the ended child left in the pipe (at most a pipe's capacity).
            output_->readAvailable(standardError, true, 2 * readsPerWakeUp);
            const std::string recent = output_->recentText();
            std::string text = unicode::isValidUTF8(recent) ? unicode::trimmed(recent) : "SSH exited.";
            if (text.empty())
                text = "SSH exited.";
            stop();
            throw VelmError::message(text);
        }
        // Waits for the interval, or less when ssh writes or closes its standard error.
        pollfd watch{standardError, POLLIN, 0};
        ::poll(&watch, 1, static_cast<int>(probeInterval.count()));
        if (watch.revents & POLLHUP) {
            // Standard error is closed; ssh is ending. Give waitpid a moment without spinning.
            ::poll(nullptr, 0, 10);
        }
    }
    stop();
    throw VelmError::message("SSH forwarding did not open.");
}

// The forward is open when ssh listens on the local port, and taken when anyone else does: a client
// that merely connected could be talking to another local user's listener, bound before ssh's.
SSHTunnel::ForwardState SSHTunnel::forwardState() const {
    const std::set<ino_t> listeners = PortListeners::reachingLoopback(localPort_);
    if (listeners.empty())
        return ForwardState::notYet;
    const std::set<ino_t> own = PortListeners::heldBy(pid_);
    for (ino_t listener : listeners)
        if (!own.contains(listener))
            return ForwardState::taken;
    return ForwardState::open;
}

void SSHTunnel::startReadingOutput() {
    // From here on nobody waits on ssh, so a thread reads its pipes for as long as it runs.
    try {
        output_->wake.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (output_->wake.fd < 0)
            throwSystemError(errno, "Unable to watch the output of ssh");
        outputReader_ = std::thread([output = output_] { ChildOutput::readUntilEnd(output); });
    } catch (...) {
        stop();
        throw;
    }
}

void SSHTunnel::stop() noexcept {
    std::lock_guard guard(lock_);
    if (stopped_)
        return;
    stopped_ = true;
    if (!childHasExited()) {
        ::kill(pid_, SIGTERM);
        // Waits for the end through a process descriptor, so the wait is bounded; a child that
        // ignores the request is killed. Either way it is reaped and leaves no zombie.
        const int pidFD = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        bool ended = false;
        if (pidFD >= 0) {
            pollfd watch{pidFD, POLLIN, 0};
            int ready;
            do
                ready = ::poll(&watch, 1, terminateGraceMilliseconds);
            while (ready < 0 && errno == EINTR);
            ended = ready > 0;
            ::close(pidFD);
        }
        if (!ended)
            ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exited_ = true;
    }
    if (outputReader_.joinable()) {
        const std::uint64_t one = 1;
        // The reader may still wait on a pipe that another process inherited from ssh; wake it.
        [[maybe_unused]] const auto ignored = ::write(output_->wake.fd, &one, sizeof one);
        outputReader_.join();
    }
    if (askpassPath_) {
        std::error_code ignored;
        std::filesystem::remove(*askpassPath_, ignored);
    }
}

} // namespace velm
