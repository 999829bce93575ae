#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zezuzu::test {

inline std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// In a test that needs the shared test CA: fails on CI, skips elsewhere, when it is missing.
#define REQUIRE_TEST_CA()                                                                                              \
    do {                                                                                                               \
        if (environmentValue("VELM_TEST_CA").empty() || environmentValue("VELM_TEST_SERVER_CERT").empty()) {           \
            if (environmentValue("CI") == "true")                                                                      \
                FAIL() << "VELM_TEST_CA and VELM_TEST_SERVER_CERT/KEY are missing";                                    \
            GTEST_SKIP() << "VELM_TEST_CA is not set: the shared test CA is made by scripts/test";                     \
        }                                                                                                              \
    } while (false)

// What a finished program wrote to stdout and stderr, and how it ended (its exit status, or 128 plus
// the signal that ended it; -1 when it could not be started).
struct ProgramResult {
    int status = -1;
    std::string output;
};

// Runs a program found on PATH with extra "NAME=value" environment entries and `input` on its stdin,
// and waits for it. Callers bound its time themselves (run it under timeout(1)).
ProgramResult runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                         const std::string& input = {});

// The full path of a program on PATH, or empty when there is none.
std::filesystem::path findProgram(const std::string& name);

// The scripted TDS server tests/Support/tds_peer.py, started in a temp folder of its own and stopped
// (by its pid) when this goes away. `script` is the peer's JSON script; `encryption` its PRELOGIN
// ENCRYPTION answer ("off", "on", "not-sup", "req"). TLS uses VELM_TEST_SERVER_CERT/KEY. Each instance is
// a server of its own, so a test may run two (one routing its clients to the other).
class TDSPeerProcess {
public:
    TDSPeerProcess(const std::string& script, const std::string& encryption);
    ~TDSPeerProcess();
    TDSPeerProcess(const TDSPeerProcess&) = delete;
    TDSPeerProcess& operator=(const TDSPeerProcess&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }
    // Stops the peer where it is (SIGSTOP), as a server that stops answering; resume() lets it go on.
    void pause() const;
    void resume() const;
    // The events the peer recorded so far, one JSON text per line (prelogin, tls, login, batch ...).
    std::vector<std::string> records() const;
    // Whether a record holding `fragment` is there, looking again until `timeout` has passed: the
    // peer writes its records from its own threads, a little after the bytes a test reads.
    bool waitForRecord(const std::string& fragment, std::chrono::milliseconds timeout) const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A TCP relay (tests/Support/tcp_relay.py) on 127.0.0.1 in front of `host`:`port`, stopped by its pid
// when this goes away. Pausing it (SIGSTOP) makes the server behind it look stopped mid-statement to
// every client connected through it, without touching the server others use.
class RelayProcess {
public:
    RelayProcess(const std::string& host, int port);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    int port() const { return port_; }
    void pause() const;
    void resume() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace zezuzu::test
