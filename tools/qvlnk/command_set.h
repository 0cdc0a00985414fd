// CommandSet: the subcommands of qvlnk and what each runs once the command
// line is parsed. Every command file adds its own (Add*Commands below).
#pragma once
#include <functional>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "reporter.h"

namespace qvcli {

class CommandSet {
public:
    void Add(CLI::App* command, std::function<int()> run) { m_runs.emplace_back(command, std::move(run)); }
    // Runs the command that was chosen; -1 when none was.
    int RunChosen() const {
        for (const auto& [command, run] : m_runs)
            if (command->parsed()) return run();
        return -1;
    }

private:
    std::vector<std::pair<CLI::App*, std::function<int()>>> m_runs;
};

// A whole number from lo to hi: refused naming the word and what it should
// be ("abc" is not a number of milliseconds), where CLI::Range would call
// any word out of range.
CLI::Validator WholeNumber(int lo, int hi, const std::string& what);

// --json on every command; -q and --timeout where they mean something.
void AddJsonOption(CLI::App* command, CommonOptions& options);
void AddQuietOption(CLI::App* command, CommonOptions& options);
void AddTimeoutOption(CLI::App* command, CommonOptions& options);

void AddPortCommands(CLI::App& app, CommandSet& set);
void AddStatusCommands(CLI::App& app, CommandSet& set);
void AddSendCommand(CLI::App& app, CommandSet& set);
void AddUpdateCommand(CLI::App& app, CommandSet& set);
void AddMemoryCommands(CLI::App& app, CommandSet& set);
void AddExporterCommand(CLI::App& app, CommandSet& set);
void AddWatchCommand(CLI::App& app, CommandSet& set);
void AddInventoryCommand(CLI::App& app, CommandSet& set);

}  // namespace qvcli
