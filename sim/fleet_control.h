// FleetControl: the control socket of a simulated fleet, a Unix-domain
// stream socket that takes one command a line (Fleet::Command) and answers
// its lines, then "ok" or "error: REASON". A test in any language (or a
// shell through `qvprinter-sim --control PATH --command TEXT`) observes and
// changes printers with it while the fleet runs.
#pragma once
#include <atomic>
#include <string>
#include <thread>

#include "fleet.h"

namespace qvsim {

class FleetControl {
public:
    // Longest command line taken; a longer one is refused and the client dropped.
    static constexpr size_t kMaxLine = 65536;
    // Clients served at once; more wait in the listen queue.
    static constexpr size_t kMaxClients = 64;

    explicit FleetControl(Fleet& fleet) : m_fleet(fleet) {}
    ~FleetControl();   // Stop()
    FleetControl(const FleetControl&) = delete;
    FleetControl& operator=(const FleetControl&) = delete;

    // Listens at path (a stale socket there is replaced, any other file is
    // not). False (and *error with the path and the OS's reason).
    bool Start(const std::string& path, std::string* error);
    // Stops serving and removes the socket.
    void Stop();

private:
    void Serve();

    Fleet& m_fleet;
    std::string m_path;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The client side: sends one command to the control socket at path and
// waits (at most timeoutMs) for its answer. True when it ended "ok";
// *answer gets the lines before it, *error the reason otherwise.
bool SendFleetCommand(const std::string& path, const std::string& command, int timeoutMs, std::string* answer,
                      std::string* error);

}  // namespace qvsim
