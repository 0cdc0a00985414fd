// The settings a SerialPort keeps: the same on every system.
#include "platform/serial_port.h"

#include "platform/last_error.h"
#include "platform/serial_state.h"

namespace qvplatform {
namespace {

// Returns 0 so that a caller can record the error and fail in one statement.
int NotOpen(const char* call) {
    SetPlatformErrorText(call, "", "the port is not open");
    return 0;
}

}  // namespace

int SerialPort::SetLine(const SerialLine& line) {
    if (!IsOpen()) return NotOpen("SetLine");
    SerialState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    SerialLine old = s.line;
    // Stored first because ApplyLine takes no argument. If it fails, the old settings come back,
    // so GetLine still gives those last applied. The lock spans both steps, which hides the trial
    // values from GetLine.
    s.line = line;
    if (!ApplyLine()) {
        s.line = old;
        return 0;
    }
    return 1;
}

bool SerialPort::FormatHeld() const {
    SerialState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.formatHeld;
}

int SerialPort::GetLine(SerialLine* line) const {
    if (!IsOpen() || !line) return NotOpen("GetLine");
    SerialState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    *line = s.line;
    return 1;
}

}  // namespace qvplatform
