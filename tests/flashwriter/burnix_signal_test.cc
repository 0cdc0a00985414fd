// burnix stopped by a real signal in the middle of an update of the
// simulated printer: the run ends through the writer's failure path (the
// engine's code 1006 reported), the package's private folder is removed and
// the program exits with 128 + the signal; a second signal ends it at once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/update_fixture.h"
#include "platform/clock.h"
#include "program_run.h"

namespace {

using namespace qvupdate;

using qvtest::BurnixPath;

// burnix as a child, its output in a file; the environment points it at
// the device map and its own temporary folder.
struct Child {
    pid_t pid = -1;
    std::string outPath;

    Child(const std::vector<std::string>& args, const std::string& mapFile, const std::string& tmp,
          const std::string& out) : outPath(out) {
        pid = ::fork();
        if (pid == 0) {
            FILE* f = std::freopen(out.c_str(), "w", stdout);
            (void)f;
            ::setenv("QVLNK_DEVICE_MAP", mapFile.c_str(), 1);
            ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::setenv("QVLNK_WAIT_SCALE", "0.1", 1);
            std::vector<char*> argv;
            const std::string prog = BurnixPath().string();
            argv.push_back(const_cast<char*>(prog.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(prog.c_str(), argv.data());
            ::_exit(127);
        }
    }
    // The exit status within ms, or -1 (the child is then killed).
    int Wait(uint64_t ms) {
        const uint64_t until = qvplatform::SteadyMillis() + ms;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            }
            if (qvplatform::SteadyMillis() >= until) break;
            qvplatform::SleepMs(10);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
    }
    ~Child() {
        if (pid > 0) Wait(0);
    }
    std::string Output() const {
        std::ifstream in(outPath);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

size_t Leftovers(const std::string& tmp) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp))
        if (e.path().filename().string().rfind("qvlnk-fw-", 0) == 0) ++n;
    return n;
}

struct SignalCase {
    const char* name;
    int sig;
    bool twice;
};

class BurnixSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(BurnixSignal, StopsTheUpdateAndCleansUp) {
    if (!std::filesystem::exists(BurnixPath())) GTEST_SKIP() << "burnix not built";
    const SignalCase& c = GetParam();
    UpdateSet set;
    TempFolder dir;
    const std::string pkg = dir.Path("fw.zip");
    ASSERT_TRUE(fwmake::WriteZip(pkg, {{"boot.mot", fwmake::Bytes(set.boot.text.begin(), set.boot.text.end())},
                                       {"main.mot", fwmake::Bytes(set.main.text.begin(), set.main.text.end())}}));
    const std::string tmp = dir.Path("tmp");
    std::filesystem::create_directory(tmp);
    qvtest::SimPrinter sim(OldPrinter());
    // Slow enough that the run is still writing when the signal comes.
    sim.pty.SetInputPacing(19200);
    const std::string mapFile = dir.Write("devices.map", "COM1=" + sim.pty.Path() + "\n");

    Child child({"-c1", "-n0", pkg}, mapFile, tmp, dir.Path("out.txt"));
    ASSERT_GT(child.pid, 0);
    const uint64_t until = qvplatform::SteadyMillis() + 60000;
    while (qvsim::ReadFlashCounts(sim.model).blocksWritten < 1 && qvplatform::SteadyMillis() < until)
        qvplatform::SleepMs(5);
    ASSERT_GE(qvsim::ReadFlashCounts(sim.model).blocksWritten, 1u) << child.Output();
    ASSERT_EQ(Leftovers(tmp), 1u);   // the package is expanded there while it runs

    ASSERT_EQ(::kill(child.pid, c.sig), 0);
    if (c.twice) {
        ASSERT_EQ(::kill(child.pid, c.sig), 0);
        EXPECT_EQ(child.Wait(3000), 128 + c.sig);   // at once, whatever the run was doing
        return;
    }
    EXPECT_EQ(child.Wait(30000), 128 + c.sig) << child.Output();
    const std::string out = child.Output();
    EXPECT_NE(out.find("  Stopped on request\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR : Application Error.\n\tThe run was interrupted."), std::string::npos) << out;
    EXPECT_NE(out.find("  Exit Code         1006\n"), std::string::npos) << out;
    EXPECT_EQ(Leftovers(tmp), 0u);
    EXPECT_LT(qvsim::ReadFlashCounts(sim.model).transfersEnded, 2u);   // not both files written
}

INSTANTIATE_TEST_SUITE_P(Signals, BurnixSignal,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, false},
                                           SignalCase{"Terminate", SIGTERM, false},
                                           SignalCase{"HangUp", SIGHUP, false},
                                           SignalCase{"SecondSignalExitsAtOnce", SIGTERM, true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
