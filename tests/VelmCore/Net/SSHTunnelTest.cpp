// The tunnel's checks, arguments, askpass handling and failure paths, with a stand-in for ssh that
// records what it was given. The tunnel through a real sshd is in SSHTunnelServerTest.cpp.
#include "Net/SSHTunnel.h"

#include "Base/VelmError.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace velm {
namespace {

using test::readFile;
using test::TempFolder;

// The end of a stand-in for ssh that listens on the forward's local port itself, as ssh does.
const std::string listenOnForwardPort =
    R"(for a in "$@"; do case "$a" in 127.0.0.1:*) port=${a#127.0.0.1:}; port=${port%%:*};; esac; done
exec python3 -c 'import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
while True:
    s.accept()[0].close()' "$port")";

// Points the temporary folder (where askpass scripts go) at a fresh folder for one test.
class SSHTunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR"))
            oldTMPDIR = old;
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        for (const char* name : {"SSH_ASKPASS", "SSH_ASKPASS_REQUIRE", "DISPLAY", "VELM_SSH_PASSWORD"})
            ::unsetenv(name);
    }
    // An empty optional means TMPDIR was not set at all, which differs from being set to an empty
    // text, so the variable is removed in that case.
    void TearDown() override {
        if (oldTMPDIR)
            ::setenv("TMPDIR", oldTMPDIR->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // A stand-in for ssh: runs `body` (sh) after recording its arguments, askpass environment and
    // the askpass script's answer into `record`.
    std::filesystem::path fakeSSH(const std::string& body) {
        const auto path = bin / "ssh";
        // Each recorded line gets a prefix that recorded() selects on. $$ is the shell's own pid,
        // and a body that uses exec keeps it, so the pid stays that of the started process.
        // /proc/$$/environ shows the environment exactly as it was handed over, whereas env may
        // also list variables the shell added. The recording finishes before the body runs, so it
        // exists even when the body exits at once.
        std::ofstream(path) << "#!/bin/sh\n"
                            << "{ echo \"pid:$$\"; for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
                            << "  env | grep -E '^(SSH_ASKPASS|SSH_ASKPASS_REQUIRE|DISPLAY|VELM_SSH_PASSWORD)=' | "
                               "sed 's/^/env:/'\n"
                            << "  tr '\\0' '\\n' < /proc/$$/environ | sed 's/^/environ:/'\n"
                            << "  if [ -n \"$SSH_ASKPASS\" ]; then\n"
                            << "    echo \"mode:$(stat -c %a \"$SSH_ASKPASS\")\"\n"
                            << "    printf 'askpass:%s\\n' \"$(\"$SSH_ASKPASS\")\"\n"
                            << "  fi; } > '" << record.string() << "'\n"
                            << body << "\n";
        // The script is started like a program, so it needs the execute permission.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    // Returns the lines that start with the prefix, without it and in file order. "env:" does not
    // pick up "environ:" lines because the colon is part of the prefix.
    std::vector<std::string> recorded(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream lines(readFile(record));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line.substr(prefix.size()));
        return out;
    }

    bool tmpIsEmpty() const { return std::filesystem::is_empty(tmp.path()); }

    static SSHSettings settings() { return {true, "ssh.example.com", 2222, "deploy", ""}; }

    TempFolder tmp;
    TempFolder binFolder;
    // bin and record are initialised from binFolder, so they must stay declared after it.
    std::filesystem::path bin = binFolder.path();
    std::filesystem::path record = binFolder / "record";
    std::optional<std::string> oldTMPDIR;
};

TEST_F(SSHTunnelTest, SettingsAreRefusedBeforeAnyPortFileOrProcess) {
    struct Case {
        SSHSettings settings;
        std::string message;
    };
    const std::string badHost =
        "The SSH host name must not begin with a hyphen or contain spaces, control characters or an at sign.";
    const std::string badUser =
        "The SSH user name must not begin with a hyphen or contain spaces or control characters.";
    // Each entry breaks one rule, so its message shows which check fired. A host of blanks is not
    // empty and gets the character message instead of the "Enter" one. The bytes c2 a0 are a
    // no-break space in UTF-8, which must count as a space too.
    const Case cases[] = {
        {{false, "ssh.example.com", 22, "deploy", ""}, "SSH is not enabled."},
        {{true, "", 22, "deploy", ""}, "Enter the SSH host and user."},
        {{true, "ssh.example.com", 22, "", ""}, "Enter the SSH host and user."},
        {{true, "-oProxyCommand=touch /tmp/pwned", 22, "deploy", ""}, badHost},
        {{true, "   ", 22, "deploy", ""}, badHost},
        {{true, "host\nProxyCommand x", 22, "deploy", ""}, badHost},
        {{true, "bastion\xc2\xa0host", 22, "deploy", ""}, badHost},
        {{true, "evil@ssh.example.com", 22, "deploy", ""}, badHost},
        {{true, "ssh.example.com", 22, "-lroot", ""}, badUser},
        {{true, "ssh.example.com", 22, "de ploy", ""}, badUser},
        {{true, "ssh.example.com", 22, "de\tploy", ""}, badUser},
    };
    // If this script ran, it would write the record before exiting, so a missing record proves
    // that ssh was not started.
    const auto ssh = fakeSSH("exit 1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.host + " / " + c.settings.user);
        try {
            SSHTunnel::open(c.settings, "secret", "db.internal", 5432, {ssh, std::chrono::seconds(5), {}});
            FAIL() << "opened";
        } catch (const VelmError& error) {
            EXPECT_EQ(error.text(), c.message);
        }
        EXPECT_TRUE(tmpIsEmpty()) << "no askpass script may be written";
        EXPECT_FALSE(std::filesystem::exists(record)) << "ssh must not be started";
    }
}

TEST_F(SSHTunnelTest, ArgumentsEndOptionsBeforeTheDestinationAndExpandTheHomeFolder) {
    test::ScopedXDGHome home;
    auto withKey = settings();
    withKey.identityFile = "~/.ssh/id_ed25519";
    const auto args = SSHTunnel::arguments(withKey, false, "db.internal", 5432, 40001);
    // The whole list is compared because order matters: "--" must come after the last option, so
    // that ssh cannot read the destination as one. Having a key adds -i and IdentitiesOnly, and
    // having no password adds BatchMode.
    const std::vector<std::string> expected = {"-N",
                                               "-o",
                                               "ExitOnForwardFailure=yes",
                                               "-o",
                                               "StrictHostKeyChecking=accept-new",
                                               "-p",
                                               "2222",
                                               "-L",
                                               "127.0.0.1:40001:db.internal:5432",
                                               "-i",
                                               (home.path() / "home/.ssh/id_ed25519").string(),
                                               "-o",
                                               "IdentitiesOnly=yes",
                                               "-o",
                                               "BatchMode=yes",
                                               "--",
                                               "deploy@ssh.example.com"};
    EXPECT_EQ(args, expected);

    const auto withPassword = SSHTunnel::arguments(settings(), true, "10.0.0.5", 3306, 40002);
    // Batch mode turns off password prompts, and with them the askpass script, so it must be
    // absent when a password is given.
    EXPECT_EQ(std::count(withPassword.begin(), withPassword.end(), "BatchMode=yes"), 0);
    EXPECT_EQ(std::count(withPassword.begin(), withPassword.end(), "-i"), 0);
    EXPECT_EQ(withPassword.back(), "deploy@ssh.example.com");

    // ssh splits the forward at colons, so an IPv6 address must reach it in brackets.
    const std::pair<std::string, std::string> forwards[] = {
        {"db.internal", "127.0.0.1:40003:db.internal:5432"},
        {"10.1.2.3", "127.0.0.1:40003:10.1.2.3:5432"},
        {"::1", "127.0.0.1:40003:[::1]:5432"},
        {"fd00::5", "127.0.0.1:40003:[fd00::5]:5432"},
        {"[fd00::5]", "127.0.0.1:40003:[fd00::5]:5432"},
    };
    // The last entry already has its brackets and must not get a second pair.
    for (const auto& [host, forward] : forwards) {
        SCOPED_TRACE(host);
        const auto args = SSHTunnel::arguments(settings(), false, host, 5432, 40003);
        const auto dashL = std::find(args.begin(), args.end(), "-L");
        // Stops before std::next would step past the end of the list when -L is missing.
        ASSERT_NE(dashL, args.end());
        EXPECT_EQ(*std::next(dashL), forward);
    }
}

TEST_F(SSHTunnelTest, WithoutAPasswordSSHRunsInBatchModeWithNoScriptAndNoAskpassEnvironment) {
    // The blanks around the message are there to be trimmed: the error text below is expected
    // without them. ssh itself uses status 255 for its own failures.
    const auto ssh = fakeSSH("echo '  deploy@ssh.example.com: Permission denied (publickey).  ' >&2; exit 255");
    try {
        SSHTunnel::open(settings(), "", "db.internal", 5432, {ssh, std::chrono::seconds(10), {}});
        FAIL() << "opened";
    } catch (const VelmError& error) {
        EXPECT_EQ(error.text(), "deploy@ssh.example.com: Permission denied (publickey).");
    }
    const auto args = recorded("arg:");
    EXPECT_NE(std::find(args.begin(), args.end(), "BatchMode=yes"), args.end());
    EXPECT_TRUE(recorded("env:").empty());
    EXPECT_TRUE(tmpIsEmpty());
}

// The password waits on ssh's standard input for the askpass script; ssh's environment holds the few
// entries it needs and nothing of the application's.
TEST_F(SSHTunnelTest, APasswordReachesSSHOnlyThroughTheAskpassScriptsInput) {
    // The space, both kinds of quote, $HOME and the backtick would be split, expanded or rejected
    // if a shell ever evaluated the password, so getting it back unchanged shows that it was
    // passed as plain data.
    const std::string password = "p@ss w'rd\"$HOME`";
    ::setenv("VELM_APPLICATION_ONLY", "kept out", 1);
    const auto ssh = fakeSSH("echo 'Permission denied, please try again.' >&2; exit 255");
    EXPECT_THROW(SSHTunnel::open(settings(), password, "db.internal", 5432, {ssh, std::chrono::seconds(10), {}}),
                 VelmError);

    EXPECT_EQ(recorded("askpass:"), std::vector<std::string>{password});
    // Mode 700 lets the owner read and run the script and gives other users nothing.
    EXPECT_EQ(recorded("mode:"), std::vector<std::string>{"700"});
    const auto env = recorded("env:");
    // "force" makes ssh use the askpass program even when a terminal is available; otherwise it
    // could prompt there.
    EXPECT_NE(std::find(env.begin(), env.end(), "SSH_ASKPASS_REQUIRE=force"), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "DISPLAY=velm"), env.end());
    // The loop below would pass without checking anything if the list were empty.
    EXPECT_FALSE(recorded("environ:").empty());
    for (const auto& entry : recorded("environ:")) {
        EXPECT_EQ(entry.find(password), std::string::npos) << entry;
        const auto name = entry.substr(0, entry.find('='));
        // This is a list of permitted names, so a new variable passed to ssh has to be added here.
        // VELM_APPLICATION_ONLY, set above, would fail the check if it leaked through.
        EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "USER" || name == "LOGNAME" ||
                    name == "SSH_AUTH_SOCK" || name.starts_with("SSH_ASKPASS") || name == "DISPLAY")
            << entry;
    }
    ::unsetenv("VELM_APPLICATION_ONLY");
    // The equals sign in the prefix keeps SSH_ASKPASS_REQUIRE from matching.
    const auto askpass = std::find_if(env.begin(), env.end(), [](auto& e) { return e.rfind("SSH_ASKPASS=", 0) == 0; });
    ASSERT_NE(askpass, env.end());
    // "SSH_ASKPASS=" is 12 characters long, so substr(12) is the script's path.
    EXPECT_EQ(std::filesystem::path(askpass->substr(12)).parent_path(), tmp.path());
    EXPECT_EQ(std::filesystem::path(askpass->substr(12)).filename().string().rfind("velm-askpass-", 0), 0u);

    // Command lines can be read by other local users through /proc or ps, so the password must not
    // appear in an argument.
    for (const auto& arg : recorded("arg:")) {
        EXPECT_EQ(arg.find(password), std::string::npos) << arg;
        EXPECT_NE(arg, "BatchMode=yes");
    }
    EXPECT_TRUE(tmpIsEmpty()) << "the script goes when the open fails";
}

TEST_F(SSHTunnelTest, StandardErrorThatIsNotUTF8BecomesAPlainSentence) {
    // The shell's printf turns the octal escapes into the bytes ff and fe, which cannot occur in
    // UTF-8. The expected sentence shows that the whole text is replaced, including its readable
    // part.
    const auto ssh = fakeSSH("printf '\\377\\376 broken' >&2; exit 255");
    try {
        SSHTunnel::open(settings(), "pw", "db.internal", 5432, {ssh, std::chrono::seconds(10), {}});
        FAIL() << "opened";
    } catch (const VelmError& error) {
        EXPECT_EQ(error.text(), "SSH exited.");
    }
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(SSHTunnelTest, AForwardThatNeverOpensEndsAndReapsTheChild) {
    // exec replaces the shell with sleep under the same pid, so ending that one process leaves
    // nothing running. The 300 ms limit below is what ends the wait, long before the 600 seconds
    // are over.
    const auto ssh = fakeSSH("exec sleep 600");
    try {
        SSHTunnel::open(settings(), "pw", "db.internal", 5432, {ssh, std::chrono::milliseconds(300), {}});
        FAIL() << "opened";
    } catch (const VelmError& error) {
        // The stand-in never listens, so the wait runs out; unless a listener of a test running beside
        // this one is given the same free port meanwhile, which the tunnel refuses as taken. Either way
        // the wait ends and the child must be reaped.
        if (error.text().rfind("Another program is listening on the SSH tunnel's local port ", 0) != 0) {
            EXPECT_EQ(error.text(), "SSH forwarding did not open.");
        }
    }
    const auto pids = recorded("pid:");
    // Must hold before pids[0] is read.
    ASSERT_EQ(pids.size(), 1u);
    // A zombie would still answer signal 0; a reaped child is gone.
    EXPECT_EQ(::kill(std::stoi(pids[0]), 0), -1);
    // kill also returns -1 with EPERM for a process that exists but belongs to someone else; only
    // ESRCH proves that it is gone.
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(SSHTunnelTest, StopReturnsWhileAnotherProcessKeepsWritingToSSHsStandardError) {
    // The stand-in opens the forward while a process it started (as ssh's helpers may be) writes to
    // the inherited standard error without end; neither waiting for the forward nor stop() may wait
    // for that pipe to run dry.
    const auto ssh = fakeSSH("yes chatter >&2 &\n" + listenOnForwardPort);
    auto tunnel = SSHTunnel::open(settings(), "", "db.internal", 5432, {ssh, std::chrono::seconds(10), {}});
    // The background writer still holds the write end of the pipe here, so reading until end of
    // file would never finish.
    tunnel->stop();
    // processID() still gives the old pid after stop(), which makes this check possible.
    EXPECT_EQ(::kill(tunnel->processID(), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // The endless output must not pile up in memory: at most 8192 bytes of it are kept.
    EXPECT_LE(tunnel->recentStandardError().size(), 8192u);
}

TEST_F(SSHTunnelTest, APortThatAnotherProcessListensOnIsNeverTakenForTheForward) {
    // Bound before ssh starts, as a local user who read the port from ssh's command line would.
    const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(squatter, 0);
    // The zeroed port makes bind take any free one, and getsockname below tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(squatter, 8), 0);
    ASSERT_EQ(::getsockname(squatter, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::int64_t port = ntohs(address.sin_port);

    SSHTunnel::Options options{fakeSSH("exec sleep 600"), std::chrono::seconds(10), {}, port};
    try {
        SSHTunnel::open(settings(), "pw", "db.internal", 5432, options);
        // FAIL would return from the test at once and skip closing the socket; ADD_FAILURE lets
        // the rest run.
        ADD_FAILURE() << "opened";
    } catch (const VelmError& error) {
        EXPECT_EQ(error.text(), "Another program is listening on the SSH tunnel's local port " + std::to_string(port) +
                                    ", so the connection was not made.");
    }
    // The socket is non-blocking, so accept returns -1 at once when no connection is queued. Even
    // a probe that connected and closed again would show up here.
    EXPECT_EQ(::accept(squatter, nullptr, nullptr), -1) << "something connected to the squatter";
    ::close(squatter);
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(SSHTunnelTest, SSHEndsWhenTheApplicationEnds) {
    // This process adopts the orphaned ssh, so it can wait for its end and see what ended it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The script ends by exec-ing python3, so the listener runs under the pid that the tunnel
    // reports.
    const auto ssh = fakeSSH(listenOnForwardPort);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // A separate process plays the application, because its end is what should bring ssh down.
    const pid_t application = ::fork();
    ASSERT_GE(application, 0);
    if (application == 0) {
        // Opens a tunnel, tells its pid and ends without stopping it, as a crash would.
        pid_t child = -1;
        // No exception may leave this block, or the forked copy would go on running the test
        // program. After a failure the pid stays -1 and the parent reports that the tunnel did not
        // open.
        try {
            child =
                SSHTunnel::open(settings(), "", "db.internal", 5432, {ssh, std::chrono::seconds(10), {}})->processID();
        } catch (...) {
        }
        [[maybe_unused]] auto written = ::write(report[1], &child, sizeof child);
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    // The parent's own write end is closed first, so if the child dies without writing, this read
    // returns 0 instead of blocking.
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);
    int status = 0;
    // Once the application has ended, ssh is an orphan and passes to this process, which the
    // waitpid on it further down depends on.
    ASSERT_EQ(::waitpid(application, &status, 0), application);
    ASSERT_GT(child, 0) << "the tunnel did not open";

    // A pidfd becomes readable when its process ends, so poll can wait with a time limit, which
    // waitpid does not offer. The pid cannot be reused meanwhile, because an ended child stays a
    // zombie until it is reaped below.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(handle, 0);
    pollfd watch{handle, POLLIN, 0};
    // poll returns 1 when the process has ended and 0 after ten seconds without that.
    const bool ended = ::poll(&watch, 1, 10000) == 1;
    ::close(handle);
    // Without this, the waitpid below would block for as long as the surviving listener runs.
    if (!ended)
        ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(ended) << "ssh outlived the application";
    // The signal alone is not enough evidence, since the fallback above also sends SIGKILL; only
    // together with ended does it show that ssh was brought down by the application's end.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(SSHTunnelTest, AClientThatCannotStartFailsWithThePlatformErrorAndLeavesNoScript) {
    // Nothing was ever written at this path, so starting it fails. The caller gets
    // std::system_error here, not the VelmError used when ssh runs and then fails.
    EXPECT_THROW(
        SSHTunnel::open(settings(), "pw", "db.internal", 5432, {bin / "missing-ssh", std::chrono::seconds(1), {}}),
        std::system_error);
    // A password was given, so this covers the case where a script would be needed and none may
    // stay behind.
    EXPECT_TRUE(tmpIsEmpty());
}

} // namespace
} // namespace velm
