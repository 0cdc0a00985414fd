// Serial speed negotiation of the simulated printer in memory-writing mode:
// the baud-rate request (accepted 31 81 00, refused 31 01 00), then the echo
// test in which every byte is sent back until a 00 ends it.
//
// Profile key (in PrinterProfile::extra):
//   baud_refuse    rates refused, comma separated (e.g. 115200,57600)
// Fault rule (PrinterModel::AddFaults): echo-corrupt XX, the echo of byte XX
// (hex) comes back inverted.
#pragma once
#include <cstdint>
#include <functional>

#include "printer_model.h"

namespace qvsim {

// While the echo test runs, nothing but echoing happens.
constexpr uint32_t kModeEcho = 0x10;

struct LineSpeedState {
    uint32_t baud = 19200;        // the line speed the printer listens at
    uint32_t normalBaud = 19200;  // the speed it comes back at after a restart
    uint32_t requests = 0;        // baud-rate requests seen
    uint32_t lastRequested = 0;   // rate of the last request
    // Called (under the model's lock) when the printer switches its line
    // speed: a pty front end that paces may follow it.
    std::function<void(uint32_t)> onBaudChange;
};

}  // namespace qvsim
