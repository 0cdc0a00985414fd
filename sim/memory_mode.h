// Memory-writing mode of the simulated printer: mode-in / pre-mode-in in
// normal mode, the memory-mode identification and information items, the
// high-speed writing information, mode-out with a restart, and a printer
// stuck in a record that answers only after enough zero bytes.
//
// Profile keys (in PrinterProfile::extra; sim/README.md lists them):
//   start_mode      normal | memory              mode at power-on
//   stuck_zeros     N: silent until N zero bytes arrived (0: not stuck)
//   mode_in_status  status byte answered to mode-in (hex, default 81)
//   restart_ms      time the printer takes to restart after mode-out (2000)
//   hs_version      1.x | none | silent | hex:BYTES   (default 1.0)
//   hs_block_size   n | silent | hex:BYTES            (default 4)
//   hs_boot_check   c | none | silent | hex:BYTES     (default N)
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "printer_model.h"

namespace qvsim {

// Modes of this module beside kModeNormal and kModeMemory.
constexpr uint32_t kModeRestarting = 0x4;
constexpr uint32_t kModeStuck = 0x8;

struct MemoryModeState {
    // When a restart after mode-out ends.
    std::chrono::steady_clock::time_point restartEnd{};
    uint32_t restarts = 0;
    uint32_t zerosSeen = 0;     // while stuck
    uint32_t afterStuck = kModeNormal;   // the mode a stuck printer comes back in
    bool preModeInSeen = false;
    // Called (under the model's lock) when a restart begins, with its length
    // in ms: a front end may drop its connection here.
    std::function<void(uint32_t)> onRestart;
};

}  // namespace qvsim
