// The argument vector the firmware exports hand to the firmware writer for a
// mode option, a port designation and a file name.
#pragma once
#include <string>
#include <vector>

#include "qvlnkapi.h"

// False (and *pArgs untouched) for an unusable designation. A null pPort
// gives no port options; a null szFile no file name.
bool BuildFirmwareArguments(const std::string& mode, const PORT_DESIGNATION* pPort, const char* szFile,
                            std::vector<std::string>* pArgs);
