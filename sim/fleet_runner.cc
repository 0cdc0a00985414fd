/*
 * Runs a fleet from start to exit on the calling thread. RunFleet checks the shared fault rules,
 * raises the file limit, blocks the signals it handles, and only then starts the fleet and its
 * control socket. After that it sits in sigwait, so reloads and dumps run as ordinary code and not
 * in a signal handler.
 */
#include "fleet_runner.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fleet_control.h"

namespace qvsim {
namespace {

// Descriptors a fleet printer may hold: TCP listener, UDP socket, the pump's
// wake pipe, a connection and a discovery listener.
constexpr uint64_t kFilesPerPrinter = 6;
// Added once for the whole process: 1000 printers ask for 1000 * 6 + 64 = 6064 descriptors.
constexpr uint64_t kFilesBeside = 64;

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
    // The temporary file lies in the same folder, so the rename stays within one file system. Its
    // name is fixed, so two calls for the same path must not overlap.
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may reach the disk only in fclose, so its failure counts as a failed write.
    if (f && std::fclose(f) != 0) ok = false;
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        if (error) *error = "write " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
    }
    return ok;
}

int RunFleet(const FleetRunOptions& o) {
    std::string error;
    auto say = [](const std::string& text) { std::fprintf(stderr, "qvprinter-sim: %s\n", text.c_str()); };
    // Rules for every printer, checked once before a thousand printers take them.
    if (!o.fleet.faults.empty()) {
        FleetPrinter scratch(AddressRange::kLowest, 1, o.fleet.profile);
        if (!scratch.AddFaults(o.fleet.faults, &error)) {
            say(error);
            return 2;
        }
    }
    if (!RaiseOpenFileLimit(o.fleet.addresses.Size() * kFilesPerPrinter + kFilesBeside, &error)) {
        say(error);
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
    // Must come before threads are started: they inherit the mask, and an unblocked thread could
    // take a signal meant for sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Fleet fleet;
    if (!fleet.Start(o.fleet, &error)) {
        say(error);
        return 1;
    }
    // Declared after fleet, so on an early return it is destroyed first, while the fleet it refers
    // to still exists.
    FleetControl control(fleet);
    if (!o.controlPath.empty() && !control.Start(o.controlPath, &error)) {
        say(error);
        return 1;
    }
    auto writeDump = [&] {
        std::string why;
        if (!o.dumpPath.empty() && !ReplaceFile(o.dumpPath, fleet.Dump(AddressRange()), &why)) say(why);
    };
    // The ready line: every printer listens.
    std::printf("%s:%u\n", o.fleet.addresses.ToString().c_str(), 9100u);
    // Stdout to a pipe is buffered, so without the flush a waiting parent would not see the ready
    // line.
    std::fflush(stdout);

    for (int sig = 0;;) {
        sigwait(&signals, &sig);
        if (sig == SIGHUP) {
            if (o.statusFile.empty()) continue;
            FleetProfile lines;
            // A file that fails to load is not applied; the error is printed and the fleet runs
            // on.
            if (!lines.Load(o.statusFile, &error) || !fleet.Apply(lines, &error)) say(error);
        } else if (sig == SIGUSR1) {
            writeDump();
        } else {
            break;
        }
    }
    // Ends client commands before the last dump, and the totals are read before fleet.Stop.
    control.Stop();
    writeDump();
    const uint64_t received = fleet.BytesReceived();
    const size_t size = fleet.Size();
    fleet.Stop();
    std::fprintf(stderr, "qvprinter-sim: stopped (%zu printers, %llu bytes received)\n", size,
                 static_cast<unsigned long long>(received));
    return 0;
}

}  // namespace qvsim
