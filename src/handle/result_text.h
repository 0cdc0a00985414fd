// The fixed texts of the handle interface's result codes.
#pragma once
#include <cstdint>

// "timeout", "permission denied", ...; "unknown result" for any other code.
const char* ResultText(int32_t code);
