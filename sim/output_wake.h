// OutputWake: how a front end's pump learns that the model queued output
// (or that the front end wants it to look again): a pipe it polls beside
// its device, written by the model's output listener and by Wake.
#pragma once
#include <string>

#include "printer_model.h"

namespace qvsim {

class OutputWake {
public:
    explicit OutputWake(PrinterModel& model) : m_model(model) {}
    ~OutputWake() { Stop(); }
    OutputWake(const OutputWake&) = delete;
    OutputWake& operator=(const OutputWake&) = delete;

    // Makes the pipe and listens to the model. False (and *error set) when
    // the pipe cannot be made.
    bool Start(std::string* error);
    // Stops listening and closes the pipe; safe twice.
    void Stop();
    // Wakes the pump's poll.
    void Wake();
    // The end to poll for POLLIN (-1 when not started).
    int Fd() const { return m_pipe[0]; }
    // Empties the pipe after a wake-up.
    void Drain();

private:
    PrinterModel& m_model;
    int m_pipe[2] = {-1, -1};
    int m_listener = 0;
};

}  // namespace qvsim
