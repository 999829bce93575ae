#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace velm::test {

// What a command prints, standard error included: an engine's own client (psql, sqlite3, mariadb)
// telling what a server or file really holds. Never given a secret on its command line.
inline std::string toolOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    if (!pipe)
        return "(could not start: " + command + ")";
    std::string output;
    char buffer[512];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, count);
    return output;
}

} // namespace velm::test
