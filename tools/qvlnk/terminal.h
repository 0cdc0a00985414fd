// The little qvlnk needs of the console: is a stream a terminal, how wide
// and high is it, and binary standard input. Everything else is portable.
#pragma once
#include <cstdio>

namespace qvcli {

// True when `stream` is a terminal that takes the cursor controls qvlnk
// draws with (on Windows the console's virtual terminal mode is switched on).
bool IsTerminal(std::FILE* stream);
// Columns and rows of the terminal behind `stream`; 80 x 24 when unknown.
int TerminalColumns(std::FILE* stream);
int TerminalRows(std::FILE* stream);
// Reads `stream` as bytes (no line-end translation).
void SetBinary(std::FILE* stream);

}  // namespace qvcli
