// The key-code list of the simulated printer: the request 1D 28 4C 04 00 30
// 40 4B 43 is answered with blocks "7r", class ('A' more follow, '@' last),
// text, 00; after an 'A' block the next one follows the host's 06.
//
// Profile keys (in PrinterProfile::extra; sim/README.md lists them):
//   keycode_list          the list text (default: the NV graphics' key codes, in order)
//   keycode_extra         N more two-character codes appended to the list
//   keycode_block_chars   characters per block (1..124, default 64)
// Fault rules (PrinterModel::AddFaults): keycode-class N C (block N gets
// class C), keycode-silent N (block N is not sent).
#pragma once
#include <string>

#include "printer_model.h"

namespace qvsim {

// The list text the printer answers with.
std::string KeycodeList(PrinterModel& model);

void InstallKeycodeCommands(PrinterModel& model);

}  // namespace qvsim
