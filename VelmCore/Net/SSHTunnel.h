#pragma once

#include "Model/SavedConnection.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace velm {

// A local port forward through an SSH server, run by the system's ssh client as a child process:
// 127.0.0.1:localPort() leads to the remote host and port as the SSH server sees them.
// Dropping the object does not end the child: its owner calls stop().
class SSHTunnel {
public:
    struct Options {
        std::filesystem::path executable = "/usr/bin/ssh";
        // How long the forward may take to accept connections.
        std::chrono::milliseconds forwardTimeout{12000};
        // Further ssh options placed before the destination (tests point ssh at their own
        // known-hosts file with them).
        std::vector<std::string> extraOptions;
        // The local port of the forward; 0 takes a free one.
        std::int64_t localPort = 0;
    };

    // Starts ssh and returns once the forward accepts connections: once ssh itself listens on the
    // local port. A port on which another process listens fails the open, so no client hands its
    // password to a squatter. ssh ends with the application (it gets SIGKILL when Velm ends), so a
    // crash leaves no forward open. ssh gets a minimal environment of its own, never the application's.
    // A password, when given, is handed over once: it waits in a pipe on ssh's standard input, which
    // the askpass script reads when ssh asks; it is in no environment, argument or file. Without one
    // ssh runs in batch mode. Fails with
    // VelmError for bad settings and with ssh's own text when it ends early.
    static std::shared_ptr<SSHTunnel> open(const SSHSettings& settings, const std::string& password,
                                           const std::string& remoteHost, std::int64_t remotePort);
    static std::shared_ptr<SSHTunnel> open(const SSHSettings& settings, const std::string& password,
                                           const std::string& remoteHost, std::int64_t remotePort,
                                           const Options& options);

    // A TCP port of 127.0.0.1 that is free now (not reserved: ssh binds it moments later).
    static std::int64_t reserveLocalPort();

    // The ssh arguments after the program name, in order. Checks the host and user names first, so
    // that neither can reach ssh as an option.
    static std::vector<std::string> arguments(const SSHSettings& settings, bool hasPassword,
                                              const std::string& remoteHost, std::int64_t remotePort,
                                              std::int64_t localPort,
                                              const std::vector<std::string>& extraOptions = {});

    // The askpass script's two lines: it prints the first line of its standard input, and holds no secret.
    static std::string askpassScript();

    ~SSHTunnel();
    SSHTunnel(const SSHTunnel&) = delete;
    SSHTunnel& operator=(const SSHTunnel&) = delete;

    std::int64_t localPort() const { return localPort_; }
    pid_t processID() const { return pid_; }
    const std::optional<std::filesystem::path>& askpassPath() const { return askpassPath_; }
    // The last lines ssh wrote to its standard error (at most a few kilobytes), for error messages.
    // ssh's output is read for as long as it runs, so a chatty client never blocks on a full pipe.
    std::string recentStandardError() const;

    // Ends the child (asks it to terminate, then reaps it so no zombie is left) and removes the
    // askpass script. Never fails; a second call does nothing.
    void stop() noexcept;

private:
    struct ChildOutput;

    SSHTunnel(std::int64_t localPort, pid_t pid, int stderrFD, int stdoutFD,
              std::optional<std::filesystem::path> askpassPath);

    enum class ForwardState { notYet, open, taken };

    bool childHasExited();
    ForwardState forwardState() const;
    void waitForForward(std::chrono::milliseconds timeout);
    void startReadingOutput();

    std::int64_t localPort_;
    pid_t pid_;
    // ssh's standard error and output; shared with the thread that reads them once the forward is open,
    // which outlives this object when the child is left running.
    std::shared_ptr<ChildOutput> output_;
    std::thread outputReader_;
    std::optional<std::filesystem::path> askpassPath_;
    std::mutex lock_;
    bool exited_ = false;
    bool stopped_ = false;
};

} // namespace velm
