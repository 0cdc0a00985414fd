// The console texts of the memory readers: printed on stdout (the caller's
// console) and also written to the manager's debug log at detail level.
#pragma once
#include <cstdint>

class TQVComm;

constexpr int32_t kReaderLogLevel = 20;

// Prints szText exactly as given; pComm may be null (then only the console).
void ReaderConsole(TQVComm* pComm, const char* szText);
