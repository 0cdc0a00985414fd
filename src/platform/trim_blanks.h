// TrimBlanks: a line of a settings or map file without the blanks around it.
#pragma once
#include <string>
#include <vector>

namespace qvplatform {

// s without leading and trailing spaces, tabs and line ends.
std::string TrimBlanks(const std::string& s);
// The lines of text (ended by '\n' or by the text), each trimmed.
std::vector<std::string> TrimmedLines(const std::string& text);

}  // namespace qvplatform
