/*
 * Finds the sockets that listen on a loopback port and the sockets a process holds, both as sets
 * of inodes that a caller can compare. reachingLoopback gathers the IPv4 and IPv6 tables into one
 * set, keeping the rows that pass the state, port and address checks. heldBy reads the links in
 * the process's fd folder instead. The two results are separate snapshots, so a socket may open or
 * close between the calls.
 */
#include "Net/PortListeners.h"

#include "Base/VelmError.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace velm {
namespace {

// The state column's value for a listening socket.
constexpr std::string_view listenState = "0A";

// Succeeds only if the whole text is one hexadecimal number that fits 32 bits; empty text or a
// trailing character fails.
bool parseHex(std::string_view text, std::uint32_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// The kernel prints an address as 32-bit words in hexadecimal, each word the memory of the address in
// host byte order: reading each word back and storing it as is gives the address's bytes.
bool parseAddress(std::string_view hex, std::vector<std::uint8_t>& bytes) {
    // Eight digits are an IPv4 address (4 bytes), 32 an IPv6 one (16 bytes); reachesLoopback
    // relies on these two sizes.
    if (hex.size() != 8 && hex.size() != 32)
        return false;
    bytes.resize(hex.size() / 2);
    for (std::size_t word = 0; word < hex.size() / 8; ++word) {
        std::uint32_t value = 0;
        if (!parseHex(hex.substr(word * 8, 8), value))
            return false;
        std::memcpy(bytes.data() + word * 4, &value, 4);
    }
    return true;
}

bool reachesLoopback(const std::vector<std::uint8_t>& address) {
    static const std::array<std::uint8_t, 4> loopback{127, 0, 0, 1};
    static const std::array<std::uint8_t, 16> mappedLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    const bool isWildcard = std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; });
    if (address.size() == 4)
        return isWildcard || std::equal(address.begin(), address.end(), loopback.begin());
    return isWildcard || std::equal(address.begin(), address.end(), mappedLoopback.begin());
}

// Adds the inodes of the listening sockets of one table (/proc/net/tcp or tcp6) that reach 127.0.0.1:port.
// Lines read "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...".
void collectListeners(const char* table, std::int64_t port, bool required, std::set<ino_t>& found) {
    std::ifstream in(table);
    if (!in) {
        if (!required)
            return; // a system without IPv6 has no tcp6 table
        throw VelmError::message("Velm could not read " + std::string(table) +
                                 " to check who listens on the SSH tunnel's local port.");
    }
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        ino_t inode = 0;
        // The inode is the tenth field, so the ones before it are read just to get to it; a row
        // that breaks off earlier is skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (state != listenState)
            continue;
        const auto colon = local.find(':');
        std::uint32_t localPort = 0;
        std::vector<std::uint8_t> address;
        if (colon == std::string::npos || !parseHex(std::string_view(local).substr(colon + 1), localPort) ||
            !parseAddress(std::string_view(local).substr(0, colon), address))
            continue;
        // Compared in 64 bits, so a `port` outside the valid range matches nothing instead of
        // being cut down to some other port.
        if (static_cast<std::int64_t>(localPort) == port && reachesLoopback(address))
            found.insert(inode);
    }
}

} // namespace

std::set<ino_t> PortListeners::reachingLoopback(std::int64_t port) {
    std::set<ino_t> found;
    collectListeners("/proc/net/tcp", port, true, found);
    // An IPv6 wildcard socket can take IPv4 connections yet is listed only in this table.
    collectListeners("/proc/net/tcp6", port, false, found);
    return found;
}

std::set<ino_t> PortListeners::heldBy(pid_t pid) {
    std::set<ino_t> sockets;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = ::opendir(folder.c_str());
    // A folder that can't be opened gives an empty set rather than an error, so
    // SSHTunnel::forwardState then counts every listener as someone else's.
    if (!directory)
        return sockets;
    constexpr std::string_view prefix = "socket:[";
    while (const dirent* entry = ::readdir(directory)) {
        char target[64];
        const std::string link = folder + "/" + entry->d_name;
        // readlink adds no terminator, so the returned length bounds the text. It fails for "."
        // and "..", which are no links, and for a descriptor closed since readdir; those entries
        // are skipped.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        const std::string_view text(target, static_cast<std::size_t>(length));
        if (!text.starts_with(prefix) || !text.ends_with("]"))
            continue;
        ino_t inode = 0;
        // Drops the prefix and the closing bracket: "socket:[4711]" has 13 characters, and 13 - 8
        // - 1 leaves the 4 of "4711".
        const auto digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
        if (error == std::errc() && end == digits.data() + digits.size())
            sockets.insert(inode);
    }
    ::closedir(directory);
    return sockets;
}

} // namespace velm
