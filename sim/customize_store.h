// The customize settings of the simulated printer: top and bottom logo,
// extension bytes, watermark and the numbered customize values, each asked
// by its own request and answered with a block ended by 00.
//
// Profile keys (in PrinterProfile::extra; sim/README.md lists them):
//   logo_top       none | HHHHHH:N   three logo bytes (hex) and a number (default 202130:1)
//   logo_bottom    none | HHHHHH     three logo bytes (default none)
//   extension      HHHHHHHHHH        five extension bytes (default 3132333435)
//   watermark      none | HHHHHHHHHH:P:Q  five bytes and two numbers (default 3031323334:300:20)
//   cv.XX          V | none          value of customize code XX (hex); default code x 10
// Fault rule: customize-raw ITEM TEXT, the item answered by the block TEXT
// ('|' = 1F) and 00, as given.
// Code 07 has a value only when the printer's language is "THAI 1 PASS    ".
#pragma once
#include <cstdint>

#include "printer_model.h"

namespace qvsim {

// The value the printer holds for a customize code, or -1 for none.
int32_t CustomizeValueOf(PrinterModel& model, uint8_t code);

void InstallCustomizeCommands(PrinterModel& model);

}  // namespace qvsim
