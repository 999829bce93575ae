#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velm::test {

// A small Python server from tests/Support/peers/ that misbehaves on purpose, started on 127.0.0.1 at a
// free port and stopped (by its pid) when this goes away. The script gets "--port-file FILE" and the
// given arguments, and writes the port it listens on to FILE once it accepts connections.
class HostilePeer {
public:
    HostilePeer(const std::string& scriptName, const std::vector<std::string>& arguments = {});
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    int port() const { return port_; }
    // What the peer wrote to its log file (the script is given "--log FILE"), for tests that check
    // what reached the server.
    std::string log() const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace velm::test
