#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velm::test {

// A hostile server: one of the small Python scripts beside this file (hostile_*.py), started on
// 127.0.0.1 at a port the kernel picks and stopped by its pid when this goes away. The script prints
// "listening PORT" once it accepts connections and appends what it received and did to a log file.
class HostileServer {
public:
    HostileServer(const std::string& script, const std::vector<std::string>& arguments);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }
    // The log so far.
    std::string log() const;
    // The log once it holds `fragment` `times` times, looking again until `timeout` has passed: the
    // peer writes from its own process, a little after the client saw its bytes.
    std::string waitForLog(const std::string& fragment, int times = 1,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace velm::test
