// burnix with its standard output and standard error on one terminal, as a
// technician runs it: the messages' time counter and the progress bar
// share the screen, and neither erases the other.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/update_fixture.h"
#include "platform/clock.h"
#include "program_run.h"

namespace {

using namespace qvupdate;

// What a terminal shows after `bytes`: carriage return, line feed, erase
// to the end of the line and plain characters (one column per byte).
std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::string> lines(1);
    size_t row = 0, col = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (bytes.compare(i, 3, "\033[K") == 0) {
            lines[row].resize(std::min(lines[row].size(), col));
            i += 2;
        } else if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            ++row;
            col = 0;
            if (row == lines.size()) lines.emplace_back();
        } else {
            std::string& line = lines[row];
            if (line.size() < col) line.resize(col, ' ');
            if (col < line.size()) line[col] = c;
            else line.push_back(c);
            ++col;
        }
    }
    return lines;
}

// Runs burnix with stdout and stderr on one pseudo-terminal; what it wrote
// there, and its exit status in *status (-1 when it did not end in time).
std::string RunOnTerminal(const std::vector<std::string>& args, const std::string& mapFile, int* status) {
    int master = -1, slave = -1;
    struct winsize ws {};
    ws.ws_col = 200;
    ws.ws_row = 50;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return "openpty failed";
    const std::string prog = qvtest::BurnixPath().string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close(master);
        ::close(slave);
        ::setenv("QVLNK_DEVICE_MAP", mapFile.c_str(), 1);
        ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
        ::setenv("QVLNK_WAIT_SCALE", "0.1", 1);
        std::vector<char*> argv{const_cast<char*>(prog.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(prog.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(slave);
    std::string out;
    const uint64_t until = qvplatform::SteadyMillis() + 60000;
    *status = -1;
    for (;;) {
        struct pollfd p {master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
        }
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            // What is still buffered in the terminal.
            char buf[4096];
            ssize_t n;
            struct pollfd rest {master, POLLIN, 0};
            while (::poll(&rest, 1, 0) > 0 && (n = ::read(master, buf, sizeof buf)) > 0)
                out.append(buf, static_cast<size_t>(n));
            *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
        if (qvplatform::SteadyMillis() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
    }
    ::close(master);
    return out;
}

TEST(BurnixTerminal, TheTimeCounterAndTheProgressBarBothStayVisible) {
    if (!std::filesystem::exists(qvtest::BurnixPath())) GTEST_SKIP() << "burnix not built";
    UpdateSet set;
    TempFolder dir;
    const std::string main = dir.Write("main.mot", set.main.text);
    qvtest::SimPrinter sim(OldPrinter());
    const std::string mapFile = dir.Write("devices.map", "COM1=" + sim.pty.Path() + "\n");

    int status = 0;
    const std::string out = RunOnTerminal({"-c1", "-n0", main}, mapFile, &status);
    EXPECT_EQ(status, 4) << out;   // written, nothing to compare the boot with
    ASSERT_NE(out.find("\r["), std::string::npos) << "no progress bar was drawn";
    // Every step of the write told its time, and each one is still on the
    // screen: the bar was drawn below it, not over it.
    size_t told = 0, shown = 0;
    for (size_t at = 0; (at = out.find("TotalTime...", at)) != std::string::npos; ++at) ++told;
    for (const std::string& line : Screen(out))
        if (line.find("TotalTime...") != std::string::npos) ++shown;
    EXPECT_GT(told, 1u) << out;
    EXPECT_EQ(shown, told) << out;
}

}  // namespace
