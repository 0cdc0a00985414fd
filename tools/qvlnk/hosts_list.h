// HostsList: the printers of a fleet update, read from a file or standard
// input: one target a line; blank lines and lines starting with # are
// skipped; a line may carry more words after the target (the lines of
// `qvlnk discover` do), and a line that is a JSON object takes its
// "target" (the lines of `qvlnk discover --json`). Every target is checked
// strictly, and one listed twice is refused.
#pragma once
#include <string>
#include <vector>

namespace qvcli {

class HostsList {
public:
    // Reads `path` ("-" for standard input). False with Error() naming the
    // file, the line and the bad word.
    bool Read(const std::string& path);
    const std::vector<std::string>& Targets() const { return m_targets; }
    const std::string& Error() const { return m_error; }

private:
    bool AddLine(const std::string& source, int number, const std::string& line);

    std::vector<std::string> m_targets;
    std::vector<int> m_lines;
    std::string m_error;
};

}  // namespace qvcli
