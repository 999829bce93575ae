// Tunnels through a real sshd on 127.0.0.1 (scripts/servers/sshd.start) to an echo server.
#include "Net/SSHTunnel.h"

#include "Base/VelmError.h"
#include "EchoServer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velm {
namespace {

using test::TempFolder;

class SSHTunnelServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELM_REQUIRE_ENV(port, "VELM_SSHD_PORT", "needs sshd from scripts/servers/sshd.start");
        VELM_REQUIRE_ENV(user, "VELM_SSHD_USER", "needs sshd from scripts/servers/sshd.start");
        VELM_REQUIRE_SECRET(password, "VELM_SSHD_PASSWORD", "needs sshd from scripts/servers/sshd.start");
        VELM_REQUIRE_ENV(key, "VELM_SSHD_KEY", "needs sshd from scripts/servers/sshd.start");
        sshPort = std::stoll(port);
        sshUser = user;
        sshPassword = password;
        clientKey = key;
        if (const char* old = std::getenv("TMPDIR"))
            oldTMPDIR = old;
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    void TearDown() override {
        if (oldTMPDIR)
            ::setenv("TMPDIR", oldTMPDIR->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // ssh reads no user configuration and keeps the test server's host key in a throw-away file.
    SSHTunnel::Options options() const {
        return {"/usr/bin/ssh",
                std::chrono::seconds(12),
                {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + (state / "known_hosts").string()}};
    }
    SSHSettings settings(std::string identityFile = "") const {
        return {true, "127.0.0.1", sshPort, sshUser, std::move(identityFile)};
    }

    static void expectGone(pid_t pid) {
        EXPECT_EQ(::kill(pid, 0), -1) << "the ssh child is still there (running or a zombie)";
    }

    std::int64_t sshPort = 0;
    std::string sshUser, sshPassword;
    std::filesystem::path clientKey;
    TempFolder tmp;
    TempFolder state;
    std::optional<std::string> oldTMPDIR;
};

TEST_F(SSHTunnelServerTest, AKeyTunnelReachesTheServerBehindIt) {
    test::EchoServer echo;
    auto tunnel = SSHTunnel::open(settings(clientKey.string()), "", "127.0.0.1", echo.port(), options());
    EXPECT_NE(tunnel->localPort(), echo.port());
    EXPECT_EQ(test::echoThrough(tunnel->localPort(), "through the key tunnel"), "through the key tunnel");
    EXPECT_FALSE(tunnel->askpassPath());
    tunnel->stop();
    expectGone(tunnel->processID());
    EXPECT_EQ(test::echoThrough(tunnel->localPort(), "x"), "<no connection>");
    tunnel->stop(); // a second stop finds nothing to do
}

TEST_F(SSHTunnelServerTest, AKeyFileUnderTheHomeFolderIsFoundThroughTilde) {
    test::ScopedXDGHome home;
    std::filesystem::create_directories(home.path() / "home/.ssh");
    const auto copy = home.path() / "home/.ssh/velm_key";
    std::filesystem::copy_file(clientKey, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    test::EchoServer echo;
    auto tunnel = SSHTunnel::open(settings("~/.ssh/velm_key"), "", "127.0.0.1", echo.port(), options());
    EXPECT_EQ(test::echoThrough(tunnel->localPort(), "tilde"), "tilde");
    tunnel->stop();
}

TEST_F(SSHTunnelServerTest, APasswordTunnelKeepsItsScriptUntilStopped) {
    test::EchoServer echo;
    auto tunnel = SSHTunnel::open(settings(), sshPassword, "127.0.0.1", echo.port(), options());
    EXPECT_EQ(test::echoThrough(tunnel->localPort(), "through the password tunnel"), "through the password tunnel");
    ASSERT_TRUE(tunnel->askpassPath());
    const auto script = *tunnel->askpassPath();
    EXPECT_EQ(test::readFile(script), SSHTunnel::askpassScript());
    EXPECT_EQ(test::readFile(script).find(sshPassword), std::string::npos);
    // Handed over once: the running ssh holds it in neither its environment nor its arguments, and
    // its standard input, where the password waited, is used up.
    const auto proc = std::filesystem::path("/proc") / std::to_string(tunnel->processID());
    const auto environment = test::readFile(proc / "environ");
    EXPECT_FALSE(environment.empty());
    EXPECT_EQ(environment.find(sshPassword), std::string::npos);
    EXPECT_EQ(environment.find("VELM_SSH_PASSWORD"), std::string::npos);
    EXPECT_EQ(test::readFile(proc / "cmdline").find(sshPassword), std::string::npos);
    tunnel->stop();
    expectGone(tunnel->processID());
    EXPECT_FALSE(std::filesystem::exists(script));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(SSHTunnelServerTest, AChattyClientKeepsForwardingLongAfterItsOutputWouldFillAPipe) {
    // At -vvv ssh writes about 2 KB of debug lines per forwarded connection: far more than a pipe holds
    // over these connections, so ssh blocks for good unless its standard error is read all along.
    test::EchoServer echo;
    auto verbose = options();
    verbose.extraOptions.push_back("-vvv");
    auto tunnel = SSHTunnel::open(settings(clientKey.string()), "", "127.0.0.1", echo.port(), verbose);
    // A failed round returns early; the child must not outlive the test.
    std::unique_ptr<SSHTunnel, void (*)(SSHTunnel*)> stopper(tunnel.get(), [](SSHTunnel* t) { t->stop(); });
    for (int round = 0; round < 150; ++round)
        ASSERT_EQ(test::echoThrough(tunnel->localPort(), "round " + std::to_string(round)),
                  "round " + std::to_string(round));
    const std::string recent = tunnel->recentStandardError();
    EXPECT_LE(recent.size(), 8192u);
    // The kept text is the end of ssh's own output (some of its lines are indented continuations,
    // so the first kept line need not start with "debug").
    EXPECT_NE(recent.find("debug"), std::string::npos) << recent.substr(0, 80);
    tunnel->stop();
    expectGone(tunnel->processID());
}

TEST_F(SSHTunnelServerTest, ALocalPortThatAnotherProcessHoldsFailsTheOpenAndNothingReachesIt) {
    // A local user who reads the port from ssh's command line and listens on it first must not be taken
    // for the forward: the database client would hand it the password. Each address below receives
    // connections made to 127.0.0.1.
    struct Case {
        const char* address;
        int family;
    };
    for (const Case& c : {Case{"127.0.0.1", AF_INET}, Case{"0.0.0.0", AF_INET}, Case{"::", AF_INET6}}) {
        SCOPED_TRACE(c.address);
        const int squatter = ::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(squatter, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (c.family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            ::inet_pton(AF_INET, c.address, &v4->sin_addr);
            length = sizeof *v4;
        } else {
            const int dualStack = 0;
            ::setsockopt(squatter, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, c.address, &v6->sin6_addr);
            length = sizeof *v6;
        }
        ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
        ASSERT_EQ(::listen(squatter, 8), 0);
        ASSERT_EQ(::getsockname(squatter, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const std::int64_t port = ntohs(c.family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);

        test::EchoServer echo;
        auto squatted = options();
        squatted.localPort = port;
        try {
            auto tunnel = SSHTunnel::open(settings(clientKey.string()), "", "127.0.0.1", echo.port(), squatted);
            tunnel->stop();
            ADD_FAILURE() << "opened";
        } catch (const VelmError& error) {
            EXPECT_EQ(error.text(), "Another program is listening on the SSH tunnel's local port " +
                                        std::to_string(port) + ", so the connection was not made.");
        }
        EXPECT_EQ(::accept(squatter, nullptr, nullptr), -1) << "something connected to the squatter";
        ::close(squatter);
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    }
}

TEST_F(SSHTunnelServerTest, FailuresCarrySSHsOwnTextAndLeaveNothingBehind) {
    struct Case {
        std::string name;
        SSHSettings settings;
        std::string password;
        std::string expected;
    };
    const Case cases[] = {
        {"wrong password", settings(), "not-the-password", "Permission denied"},
        {"no password and no key", settings(), "", "Permission denied"},
        {"nothing listens on the SSH port",
         {true, "127.0.0.1", SSHTunnel::reserveLocalPort(), sshUser, ""},
         "",
         "Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            SSHTunnel::open(c.settings, c.password, "127.0.0.1", 9, options());
            FAIL() << "opened";
        } catch (const VelmError& error) {
            EXPECT_NE(error.text().find(c.expected), std::string::npos) << error.text();
            if (!c.password.empty()) {
                EXPECT_EQ(error.text().find(c.password), std::string::npos);
            }
        }
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    }
}

} // namespace
} // namespace velm
