// HostsList: the printers of a fleet update, read from a file or standard
// input: one target a line; blank lines and lines starting with # are
// skipped; a UTF-8 byte-order mark at the start is skipped. After the
// target a line may carry labels, `key=value` words (`tcp://10.1.2.3
// site=berlin store=17`), kept per target; other words after the target
// are passed over (the lines of `qvlnk discover` carry some). A line that
// is a JSON object takes its "target" (the lines of `qvlnk discover
// --json`). Every target is checked strictly, and two lines naming one
// printer (compared by kind, address, port and device, not as text) are
// refused, naming both lines.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace qvcli {

struct HostEntry {
    std::string target;
    std::vector<std::pair<std::string, std::string>> labels;   // in the line's order
    int line = 0;
};

class HostsList {
public:
    // Reads `path` ("-" for standard input). False with Error() naming the
    // file, the line and the bad word.
    bool Read(const std::string& path);
    const std::vector<HostEntry>& Entries() const { return m_entries; }
    // The targets alone, in the file's order.
    const std::vector<std::string>& Targets() const { return m_targets; }
    const std::string& Error() const { return m_error; }

    // A label key as Prometheus takes it: [a-zA-Z_][a-zA-Z0-9_]*.
    static bool ValidLabelKey(const std::string& key);

private:
    bool AddLine(const std::string& source, int number, const std::string& line);

    std::vector<HostEntry> m_entries;
    std::vector<std::string> m_targets;
    std::vector<std::string> m_keys;   // TargetKey of each entry
    std::string m_error;
};

}  // namespace qvcli
