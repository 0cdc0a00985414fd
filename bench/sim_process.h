// A qvprinter-sim process beside this benchmark (so its CPU and memory are
// not the benchmark's), ended with the object.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child_measure.h"

class SimProcess {
public:
    // Starts qvprinter-sim (next to this program) with `args` and keeps the
    // first `lines` lines it prints, which tell where its front ends are.
    SimProcess(std::vector<std::string> args, size_t lines) {
        args.insert(args.begin(),
                    (std::filesystem::path(childmeasure::Self()).parent_path() / "qvprinter-sim").string());
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool spawned = posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (!spawned) {
            close(out[0]);
            return;
        }
        FILE* f = fdopen(out[0], "r");
        char line[1024];
        while (m_lines.size() < lines && f && std::fgets(line, sizeof line, f)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            m_lines.push_back(s);
        }
        if (f) std::fclose(f);
        m_ok = m_lines.size() >= lines;
    }
    ~SimProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int st = 0;
            waitpid(m_pid, &st, 0);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool Ok() const { return m_ok; }
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    pid_t m_pid = -1;
    std::vector<std::string> m_lines;
    bool m_ok = false;
};
