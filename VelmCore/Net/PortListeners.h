#pragma once

#include <cstdint>
#include <set>
#include <sys/types.h>

namespace velm {

// Who listens on a local TCP port, read from the kernel's socket tables under /proc. Sockets are
// named by inode, the number that also names them among a process's open files.
struct PortListeners {
    PortListeners() = delete;

    // The sockets listening on `port` at an address that takes connections made to 127.0.0.1:port:
    // 127.0.0.1 itself, the IPv4 wildcard, and the IPv6 wildcard or ::ffff:127.0.0.1. Throws VelmError
    // when the tables cannot be read, so an unknown owner never passes for a known one.
    static std::set<ino_t> reachingLoopback(std::int64_t port);

    // The sockets process `pid` holds open; empty when it has ended.
    static std::set<ino_t> heldBy(pid_t pid);
};

} // namespace velm
