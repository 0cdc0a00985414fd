// TrimBlanks: a line of a settings or map file without the blanks around it.
#pragma once
#include <string>

namespace qvplatform {

// s without leading and trailing spaces, tabs and line ends.
std::string TrimBlanks(const std::string& s);

}  // namespace qvplatform
