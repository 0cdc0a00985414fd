// No system calls: the same on every system.
#include "platform/parallel_port.h"

namespace qvplatform {
namespace {

// Status register bits as the Linux lp driver reports them (LP_P*).
constexpr int kLpBusy = 0x80;
constexpr int kLpPaperOut = 0x20;
constexpr int kLpSelected = 0x10;
constexpr int kLpNoError = 0x08;

}  // namespace

uint8_t ParallelStatusFromLp(int lp) {
    bool selected = lp & kLpSelected;
    bool fault = !(lp & kLpNoError);   // nFault is active low
    uint8_t s = 0;
    if (lp & kLpPaperOut) s |= kParallelPaperEmpty;
    if (!selected) s |= kParallelOffLine;
    if (!selected && fault) s |= kParallelPowerOff;
    if (!(lp & kLpBusy)) s |= kParallelBusy;   // the BUSY line is inverted
    if (selected) s |= kParallelSelected;
    return s;
}

}  // namespace qvplatform
