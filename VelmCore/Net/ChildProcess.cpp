#include "Net/ChildProcess.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velm {
namespace {

[[noreturn]] void throwSystemError(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// The kernel sends a child its parent-death signal when the thread that forked it ends, not when the
// process does. Children are therefore forked by one thread kept for the life of the process.
class ForkingThread {
public:
    // Runs `task` on that thread and waits for it; what it throws passes on.
    static void run(std::function<void()> task) {
        static std::mutex creation;
        static ForkingThread* thread = nullptr; // never destroyed: its thread runs until the process ends
        ForkingThread* current;
        {
            std::lock_guard guard(creation);
            // A process forked from this one inherits the object but not its thread.
            if (!thread || thread->owner_ != ::getpid())
                thread = new ForkingThread();
            current = thread;
        }
        current->perform(std::move(task));
    }

private:
    ForkingThread() : owner_(::getpid()) {
        std::thread([this] { serve(); }).detach();
    }

    void perform(std::function<void()> task) {
        std::packaged_task<void()> packaged(std::move(task));
        auto done = packaged.get_future();
        {
            std::lock_guard guard(lock_);
            tasks_.push_back(std::move(packaged));
        }
        ready_.notify_one();
        done.get();
    }

    [[noreturn]] void serve() {
        for (;;) {
            std::packaged_task<void()> next;
            {
                std::unique_lock guard(lock_);
                ready_.wait(guard, [this] { return !tasks_.empty(); });
                next = std::move(tasks_.front());
                tasks_.pop_front();
            }
            next();
        }
    }

    const pid_t owner_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<void()>> tasks_;
};

// Everything the forked child needs, prepared before the fork: after it, the child may only make
// async-signal-safe calls (other threads' locks were copied in whatever state they were in).
struct ChildPlan {
    const char* executable;
    char* const* argv;
    char* const* envp;
    pid_t parent;
    int standardInput; // -1: /dev/null
    int standardOutput;
    int standardError;
    int execFailure; // close-on-exec: the parent reads end of file when exec succeeds, else errno
};

// Makes `from` the child's descriptor `to`, open across exec.
bool placeDescriptor(int from, int to) {
    if (from == to)
        return ::fcntl(to, F_SETFD, 0) == 0;
    return ::dup2(from, to) == to;
}

[[noreturn]] void runChild(const ChildPlan& plan) {
    // The child ends with the application: a crash must not leave it running (an SSH forward open,
    // say). A parent that ended before the request took effect shows as a changed parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent)
        ::_exit(127);
    // Its own session: the child never reads the user's terminal, and signals of the application's
    // terminal do not reach it. Signal dispositions and the mask start from the defaults.
    ::setsid();
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT})
        ::sigaction(signal, &defaultAction, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    const int input = plan.standardInput >= 0 ? plan.standardInput : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input >= 0 && placeDescriptor(input, STDIN_FILENO) && placeDescriptor(plan.standardOutput, STDOUT_FILENO) &&
        placeDescriptor(plan.standardError, STDERR_FILENO))
        ::execve(plan.executable, plan.argv, plan.envp);
    const int code = errno;
    [[maybe_unused]] const auto ignored = ::write(plan.execFailure, &code, sizeof code);
    ::_exit(127);
}

} // namespace

FileDescriptor::~FileDescriptor() {
    if (fd >= 0)
        ::close(fd);
}

pid_t startChild(const std::filesystem::path& executable, std::vector<std::string>& args,
                 std::vector<std::string>& environment, FileDescriptor& input, FileDescriptor& outWrite,
                 FileDescriptor& errWrite) {
    int failurePipe[2];
    if (::pipe2(failurePipe, O_CLOEXEC) != 0)
        throwSystemError(errno, "Unable to start " + executable.string());
    FileDescriptor failureRead(failurePipe[0]), failureWrite(failurePipe[1]);
    auto argv = pointers(args);
    auto envp = pointers(environment);
    const ChildPlan plan{executable.c_str(), argv.data(), envp.data(), ::getpid(),
                         input.fd,           outWrite.fd, errWrite.fd, failureWrite.fd};
    pid_t pid = -1;
    int forkError = 0;
    ForkingThread::run([&] {
        pid = ::fork();
        if (pid == 0)
            runChild(plan);
        if (pid < 0)
            forkError = errno;
    });
    // Only the child holds the write ends now, so its end reaches the readers as end of file.
    ::close(failureWrite.release());
    if (input.fd >= 0)
        ::close(input.release());
    ::close(outWrite.release());
    ::close(errWrite.release());
    if (pid < 0)
        throwSystemError(forkError, "Unable to start " + executable.string());
    int execError = 0;
    ssize_t n;
    do
        n = ::read(failureRead.fd, &execError, sizeof execError);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throwSystemError(execError, "Unable to start " + executable.string());
    }
    return pid;
}

} // namespace velm
