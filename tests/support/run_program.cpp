// posix_spawn (or, with limits, fork and exec) with a pipe for both output streams; the
// argument vector goes to the program as it is, so no text in it is ever interpreted by a
// shell.
#include "tests/support/run_program.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace lvtest {

namespace {

// Reads the child's output from fd to its end, closes fd and waits for the child.
// Returns: the child's wait status.
int collect(int fd, pid_t pid, std::string* out) {
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->append(buf, size_t(n));
    }
    ::close(fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv) {
    ProgramResult result;
    if (argv.empty()) return result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return result;
    }
    const int status = collect(fds[0], pid, &result.out);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// fork and exec rather than posix_spawn, which can set neither a limit nor an alarm. The
// argument vector is made before the fork: the child only calls what is safe after a fork in
// a process with threads.
ProgramResult run_program_limited(const std::vector<std::string>& argv,
                                  const ProgramLimits& limits) {
    ProgramResult result;
    if (argv.empty()) return result;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        ::signal(SIGXFSZ, SIG_DFL);
        if (limits.fileBytes > 0) {
            const struct rlimit limit = {rlim_t(limits.fileBytes), rlim_t(limits.fileBytes)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
        }
        if (limits.seconds > 0) ::alarm(limits.seconds);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return result;
    }
    const int status = collect(fds[0], pid, &result.out);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.out += "[ended by signal " + std::to_string(WTERMSIG(status)) + "]\n";
    return result;
}

}  // namespace lvtest
