// CliProcess: qvlnk run as a child process, the way a user or a script
// runs it: its stdout and stderr captured through pipes, or either one on
// a pseudo-terminal (so it sees a terminal), standard input from a string,
// and signals sent to it. Every wait is bounded.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace qvcli_test {

// The program under test (set by CMake).
inline std::string QvlnkPath() { return QVLNK_CLI_PATH; }

struct CliResult {
    int exitCode = -1;     // -1: killed after its time limit
    std::string out;       // stdout
    std::string err;       // stderr
};

struct CliOptions {
    std::string input;                          // standard input (closed after it)
    std::map<std::string, std::string> env;     // added to or replacing the environment
    bool stderrOnTerminal = false;
    bool stdoutOnTerminal = false;
    std::string workDir;                        // "" = the test's
    std::string program;                        // "" = qvlnk; else the program to run
    int limitMs = 60000;
};

class CliProcess {
public:
    CliProcess(const std::vector<std::string>& args, const CliOptions& options = CliOptions()) : m_options(options) {
        Start(args);
    }
    ~CliProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        for (int fd : {m_outFd, m_errFd, m_inFd})
            if (fd >= 0) ::close(fd);
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // Reads what it prints for `ms`.
    void ReadFor(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !Pump(left)) return;
        }
    }
    // What it printed so far (read by WaitFor and Finish).
    const std::string& Output() const { return m_out; }
    const std::string& Errors() const { return m_err; }
    // Stops reading its output, as a reader that went away (`| head`).
    void CloseOutputs() {
        for (int* fd : {&m_outFd, &m_errFd})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }
    void Signal(int sig) {
        if (m_pid > 0) ::kill(m_pid, sig);
    }
    // Reads until `text` shows in stderr (or stdout when fromStdout), at most ms.
    bool WaitFor(const std::string& text, int ms, bool fromStdout = false) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const std::string& s = fromStdout ? m_out : m_err;
            if (s.find(text) != std::string::npos) return true;
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !Pump(left)) return s.find(text) != std::string::npos;
        }
    }
    // Reads everything to the end and waits for the exit.
    CliResult Finish() {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.limitMs);
        while (m_outFd >= 0 || m_errFd >= 0) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) break;
            if (!Pump(left)) break;
        }
        CliResult r;
        if (m_pid > 0) {
            int status = 0;
            pid_t got = 0;
            while (std::chrono::steady_clock::now() < end && (got = ::waitpid(m_pid, &status, WNOHANG)) == 0)
                ::usleep(5000);
            if (got != m_pid) {
                ADD_FAILURE() << (m_options.program.empty() ? std::string("qvlnk") : m_options.program) << " did not end within " << m_options.limitMs << " ms";
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                r.exitCode = -1;
            } else if (WIFEXITED(status)) {
                r.exitCode = WEXITSTATUS(status);
            } else {
                r.exitCode = 128 + WTERMSIG(status);
            }
            m_pid = -1;
        }
        r.out = m_out;
        r.err = m_err;
        return r;
    }

private:
    void Start(const std::vector<std::string>& args) {
        int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
        int outChild = -1, errChild = -1;
        ASSERT_EQ(::pipe(in), 0);
        auto makeEnd = [&](bool terminal, int pair[2], int* parent, int* child) {
            if (terminal) {
                struct winsize ws {};
                ws.ws_col = 100;
                ws.ws_row = 40;
                ASSERT_EQ(::openpty(&pair[0], &pair[1], nullptr, nullptr, &ws), 0);
                struct termios t;
                ::tcgetattr(pair[1], &t);
                ::cfmakeraw(&t);
                ::tcsetattr(pair[1], TCSANOW, &t);
            } else {
                ASSERT_EQ(::pipe(pair), 0);
            }
            *parent = pair[0];
            *child = pair[1];
        };
        makeEnd(m_options.stdoutOnTerminal, out, &m_outFd, &outChild);
        makeEnd(m_options.stderrOnTerminal, err, &m_errFd, &errChild);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, outChild, 1);
        posix_spawn_file_actions_adddup2(&fa, errChild, 2);
        for (int fd : {in[0], in[1], outChild, errChild, m_outFd, m_errFd}) posix_spawn_file_actions_addclose(&fa, fd);
        if (!m_options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, m_options.workDir.c_str());

        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            size_t eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : m_options.env) env[k] = v;
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& s : envText) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argText{m_options.program.empty() ? QvlnkPath() : m_options.program};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : argText) argv.push_back(s.data());
        argv.push_back(nullptr);
        // The child starts with SIGINT, SIGTERM, SIGHUP and SIGPIPE at their defaults,
        // whatever the test runner set, as a shell starts it.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        int rc = posix_spawn(&m_pid, argv[0], &fa, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(outChild);
        ::close(errChild);
        ASSERT_EQ(rc, 0) << "cannot start " << argv[0];
        // Standard input: written at once (tests give little), then closed.
        size_t off = 0;
        while (off < m_options.input.size()) {
            ssize_t n = ::write(in[1], m_options.input.data() + off, m_options.input.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::close(in[1]);
    }

    // One poll of the open outputs; false when nothing is open any more.
    bool Pump(int ms) {
        struct pollfd fds[2];
        int n = 0;
        int* owners[2];
        std::string* sinks[2];
        if (m_outFd >= 0) {
            fds[n] = {m_outFd, POLLIN, 0};
            owners[n] = &m_outFd;
            sinks[n++] = &m_out;
        }
        if (m_errFd >= 0) {
            fds[n] = {m_errFd, POLLIN, 0};
            owners[n] = &m_errFd;
            sinks[n++] = &m_err;
        }
        if (n == 0) return false;
        if (::poll(fds, static_cast<nfds_t>(n), ms) <= 0) return true;
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = ::read(*owners[i], buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else {
                // End of a pipe, or EIO from a pty whose last writer is gone.
                ::close(*owners[i]);
                *owners[i] = -1;
            }
        }
        return true;
    }

    CliOptions m_options;
    pid_t m_pid = -1;
    int m_outFd = -1, m_errFd = -1, m_inFd = -1;
    std::string m_out, m_err;
};

// Runs qvlnk to its end.
inline CliResult RunQvlnk(const std::vector<std::string>& args, const CliOptions& options = CliOptions()) {
    CliProcess p(args, options);
    return p.Finish();
}

}  // namespace qvcli_test
