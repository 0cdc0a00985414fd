// qvprinter-sim: a simulated printer for tests, benchmarks and developers
// without hardware. `qvprinter-sim --serial` prints the pty path on its
// first line and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "net_front_end.h"
#include "net_status_responder.h"
#include "printer_model.h"
#include "profile.h"
#include "pty_front_end.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: qvprinter-sim --serial [--profile FILE] [--set KEY=VALUE]... [--fault RULE]...\n"
                 "                     [--pace BAUD]\n"
                 "       qvprinter-sim --net ADDRESS [--broadcast-port PORT] [--profile FILE] [--set KEY=VALUE]...\n");
}

}  // namespace

int main(int argc, char** argv) {
    qvsim::PrinterProfile profile;
    std::string faults;
    bool serial = false;
    unsigned long pace = 0;
    std::string netAddress;
    unsigned long broadcastPort = 0;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--serial") {
            serial = true;
        } else if (a == "--profile" && (v = next())) {
            if (!qvsim::LoadProfileFile(profile, v, &error)) {
                std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
                return 2;
            }
        } else if (a == "--set" && (v = next())) {
            if (!qvsim::ApplyProfileAssignment(profile, v, &error)) {
                std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
                return 2;
            }
        } else if (a == "--fault" && (v = next())) {
            faults += std::string(v) + "\n";
        } else if (a == "--pace" && (v = next())) {
            pace = std::strtoul(v, nullptr, 10);
        } else if (a == "--net" && (v = next())) {
            netAddress = v;
        } else if (a == "--broadcast-port" && (v = next())) {
            broadcastPort = std::strtoul(v, nullptr, 10);
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            Usage();
            return 2;
        }
    }
    if (!serial && netAddress.empty()) {
        Usage();
        return 2;
    }

    // Block the stop signals before any thread starts, then wait for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    qvsim::PrinterModel model(profile);
    if (!faults.empty() && !model.Faults().AddText(faults, &error)) {
        std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
        return 2;
    }
    qvsim::PtyFrontEnd pty(model);
    pty.SetPacing(static_cast<uint32_t>(pace));
    if (serial) {
        if (!pty.Start(&error)) {
            std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", pty.Path().c_str());
        std::fflush(stdout);
    }
    // The network front end: TCP 9100 and UDP 3289 on the given address.
    qvsim::NetStatusResponder netStatus(profile);
    qvsim::NetFrontEnd net(model, netStatus);
    if (!netAddress.empty()) {
        qvsim::NetFrontEndOptions netOptions;
        netOptions.address = netAddress;
        netOptions.broadcastPort = static_cast<uint16_t>(broadcastPort);
        if (!net.Start(netOptions, &error)) {
            std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s:%u\n", netAddress.c_str(), static_cast<unsigned>(netOptions.tcpPort));
        std::fflush(stdout);
    }

    int sig = 0;
    sigwait(&stopSignals, &sig);
    net.Stop();
    pty.Stop();
    std::fprintf(stderr, "qvprinter-sim: stopped (%zu bytes received)\n", model.ReceivedCount());
    return 0;
}
