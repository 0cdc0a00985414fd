// qvprinter-sim: a simulated printer for tests, benchmarks and developers
// without hardware. `qvprinter-sim --serial` prints the pty path on its
// first line and serves until SIGINT or SIGTERM.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "address_range.h"
#include "fleet_control.h"
#include "fleet_runner.h"
#include "flash_memory.h"
#include "memory_mode.h"
#include "negotiation.h"
#include "net_front_end.h"
#include "net_status_responder.h"
#include "printer_model.h"
#include "profile.h"
#include "pty_front_end.h"
#include "usb_driver_endpoint.h"
#include "usb_kind_switch.h"
#include "usb_printer_class_endpoint.h"

namespace {

// Enough for the largest fleet a test builds, small enough to catch a typo.
constexpr unsigned long kMaxFleet = 65536;
// How long `--command` waits for a running fleet's answer.
constexpr int kCommandWaitMs = 120000;

// Goes to stderr even for --help, which leaves stdout to the paths, answers and reports that
// scripts read. The caller picks the exit code: 0 after --help, 2 after a command line it cannot
// use.
void Usage() {
    std::fprintf(stderr,
                 "usage: qvprinter-sim --serial [--profile FILE] [--set KEY=VALUE]... [--fault RULE]...\n"
                 "                     [--pace BAUD [--pace-input]]\n"
                 "       any form: [--check-flash FIRMWARE.mot]... [--flash-dump FILE]  (at the end: does the\n"
                 "                     flash hold each file's data; the written flash as S3 records)\n"
                 "       qvprinter-sim --net ADDRESS [--broadcast-port PORT] [--profile FILE] [--set KEY=VALUE]...\n"
                 "       qvprinter-sim --fleet N --net FIRST_ADDRESS | --net FIRST-LAST [--fleet-profile FILE]\n"
                 "                     [--control SOCKET] [--fleet-dump FILE] [--fleet-threads N (4)]\n"
                 "                     [--broadcast-port PORT] [--profile FILE]\n"
                 "                     [--set KEY=VALUE]... [--fault RULE]... [--status-file FILE]  (N printers on\n"
                 "                     consecutive loopback addresses; SIGUSR1 writes the dump file)\n"
                 "       qvprinter-sim --control SOCKET --command TEXT  (one command to a running fleet)\n"
                 "       qvprinter-sim --usb DIR [--usbprn DIR [--usb-switch MS]] [--profile FILE] [--set KEY=VALUE]...\n"
                 "                     (SIGUSR1 unplugs the USB device, SIGUSR2 plugs it back)\n"
                 "       every form takes --fault RULE (repeatable; RULE; RULE...); --fault-list lists the rules,\n"
                 "                     --record FILE (appends every byte the printer would print),\n"
                 "                     --status-file FILE (KEY=VALUE lines applied to the profile on SIGHUP)\n");
}

}  // namespace

// Reads the options, then takes one of three ways: send one command to a running fleet, run a
// fleet, or serve a single printer through its pty, network and USB front ends until a stop
// signal. The exit code is 2 for options, profiles or fault rules that are refused, 1 when a front
// end, the record file or the fleet command fails, and 3 when a flash check or the flash dump
// fails. A fleet run returns whatever RunFleet gives.
int main(int argc, char** argv) {
    qvsim::PrinterProfile profile;
    std::string faults;
    bool serial = false;
    unsigned long pace = 0;
    std::string netAddress;
    unsigned long broadcastPort = 0;
    std::string usbDir, usbprnDir;
    // -1 stands for "not given", because 0 is a usable length: the switch is on for any value from
    // 0 up, provided both USB directories are named.
    long usbSwitchMs = -1;
    bool paceInput = false;
    std::vector<std::string> flashChecks;
    std::string flashDump;
    std::string recordPath, statusFile;
    unsigned long fleetCount = 0;
    // The default comes from FleetOptions, so a run without --fleet-threads behaves like a fleet
    // built with plain options.
    unsigned long fleetThreads = qvsim::FleetOptions().threads;
    bool fleetGiven = false;
    std::string fleetProfile, controlPath, command, fleetDump;
    bool commandGiven = false;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the option's value, or returns null at the end of the line without moving.
        // Each caller tests the result in its own condition, so an option whose value is missing,
        // such as a final "--net", matches no branch and ends in the usage text with exit code 2.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--serial") {
            serial = true;
        } else if (a == "--profile" && (v = next())) {
            // Profile files and --set assignments are applied as they are met, so their order on
            // the command line matters: a --set after --profile changes what the file has set.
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
            // Rules are only collected here, one per line. They can be added once the model and
            // the network front end exist, because those register the rule names; a bad rule is
            // therefore reported after the whole command line has been read.
            faults += std::string(v) + "\n";
        } else if (a == "--pace" && (v = next())) {
            pace = std::strtoul(v, nullptr, 10);
        } else if (a == "--pace-input") {
            paceInput = true;
        } else if (a == "--check-flash" && (v = next())) {
            flashChecks.push_back(v);
        } else if (a == "--flash-dump" && (v = next())) {
            flashDump = v;
        } else if (a == "--record" && (v = next())) {
            recordPath = v;
        } else if (a == "--status-file" && (v = next())) {
            statusFile = v;
        } else if (a == "--net" && (v = next())) {
            netAddress = v;
        } else if (a == "--fleet" && (v = next())) {
            char* end = nullptr;
            // strtoul sets errno on overflow but never clears it, so an old value would look like
            // a failure. The checks below also refuse "12x" (text left at end), an empty value
            // (count 0) and "-1", which wraps to a huge number above kMaxFleet.
            errno = 0;
            fleetCount = std::strtoul(v, &end, 10);
            fleetGiven = true;
            if (errno != 0 || *end != '\0' || fleetCount == 0 || fleetCount > kMaxFleet) {
                std::fprintf(stderr, "qvprinter-sim: --fleet takes a count of printers from 1 to %lu: \"%s\"\n",
                             kMaxFleet, v);
                return 2;
            }
        } else if (a == "--fleet-threads" && (v = next())) {
            char* end = nullptr;
            // No errno test is needed: an overflow comes back as ULONG_MAX, which the upper bound
            // refuses.
            fleetThreads = std::strtoul(v, &end, 10);
            if (*end != '\0' || fleetThreads == 0 || fleetThreads > qvsim::Fleet::kMaxThreads) {
                std::fprintf(stderr, "qvprinter-sim: --fleet-threads takes 1 to %u: \"%s\"\n",
                             qvsim::Fleet::kMaxThreads, v);
                return 2;
            }
        } else if (a == "--fleet-profile" && (v = next())) {
            fleetProfile = v;
        } else if (a == "--fleet-dump" && (v = next())) {
            fleetDump = v;
        } else if (a == "--control" && (v = next())) {
            controlPath = v;
        } else if (a == "--command" && (v = next())) {
            command = v;
            // A flag of its own, so that --command "" still counts as a command and is not
            // mistaken for a missing option.
            commandGiven = true;
        } else if (a == "--broadcast-port" && (v = next())) {
            broadcastPort = std::strtoul(v, nullptr, 10);
        } else if (a == "--usb" && (v = next())) {
            usbDir = v;
        } else if (a == "--usbprn" && (v = next())) {
            usbprnDir = v;
        } else if (a == "--usb-switch" && (v = next())) {
            usbSwitchMs = std::strtol(v, nullptr, 10);
        } else if (a == "--fault-list") {
            // Fault rules get their names when the objects that own them are built, so a model and
            // a network front end are built here but never started. Without the front end the
            // "net" rule would be absent from the list.
            qvsim::PrinterModel model(profile);
            qvsim::NetStatusResponder status(profile);
            qvsim::NetFrontEnd net(model, status);
            for (const std::string& usage : model.FaultUsages()) std::printf("%s\n", usage.c_str());
            std::printf("%s\n", qvsim::FaultScript::kUsage);
            return 0;
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            Usage();
            return 2;
        }
    }
    // Comes before the check for a front end, as the client side needs just the socket and the
    // text; the other options have no effect on it.
    if (commandGiven) {
        // The client side of a running fleet's control socket.
        if (controlPath.empty()) {
            std::fprintf(stderr, "qvprinter-sim: --command needs --control SOCKET\n");
            return 2;
        }
        std::string answer;
        const bool ok = qvsim::SendFleetCommand(controlPath, command, kCommandWaitMs, &answer, &error);
        // Whatever has arrived is printed even if the command failed. It is flushed before the
        // error goes to stderr, so the two keep their order when both streams lead to the same
        // place.
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fflush(stdout);
        if (!ok) std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
        return ok ? 0 : 1;
    }
    // An IPv4 address holds no '-', so a dash means FIRST-LAST and makes a fleet even without
    // --fleet.
    const bool fleet = fleetGiven || netAddress.find('-') != std::string::npos;
    if (!serial && netAddress.empty() && usbDir.empty() && usbprnDir.empty()) {
        Usage();
        return 2;
    }
    if (!netAddress.empty()) {
        // Simulated printers answer on loopback only, one or a fleet.
        qvsim::AddressRange range;
        if (!(fleetGiven ? qvsim::AddressRange::Consecutive(netAddress, static_cast<uint32_t>(fleetCount), &range, &error)
                         : qvsim::AddressRange::Parse(netAddress, &range, &error))) {
            std::fprintf(stderr, "qvprinter-sim: --net: %s\n", error.c_str());
            return 2;
        }
        if (fleet) {
            // Options that a fleet cannot honour are refused instead of being ignored, so that
            // nobody waits for a record file or a dump that would never be written.
            if (serial || !usbDir.empty() || !usbprnDir.empty() || !recordPath.empty() || !flashChecks.empty() ||
                !flashDump.empty() || pace) {
                std::fprintf(stderr,
                             "qvprinter-sim: a fleet serves network printers only: --serial, --usb, --usbprn, "
                             "--record, --check-flash, --flash-dump and --pace are for one printer (the control "
                             "socket's dump and check-flash observe a fleet)\n");
                return 2;
            }
            // The limit on --fleet does not cover a range written as FIRST-LAST, so the size is
            // tested again on the parsed range.
            if (range.Size() > kMaxFleet) {
                std::fprintf(stderr, "qvprinter-sim: --net %s: more than %lu printers\n", netAddress.c_str(),
                             kMaxFleet);
                return 2;
            }
            qvsim::FleetRunOptions run;
            run.fleet.addresses = range;
            run.fleet.profile = profile;
            run.fleet.faults = faults;
            run.fleet.broadcastPort = static_cast<uint16_t>(broadcastPort);
            run.fleet.threads = static_cast<uint32_t>(fleetThreads);
            if (!fleetProfile.empty() && !run.fleet.perPrinter.Load(fleetProfile, &error)) {
                std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
                return 2;
            }
            run.controlPath = controlPath;
            run.dumpPath = fleetDump;
            run.statusFile = statusFile;
            // A fleet lives and ends inside this call. Nothing below runs for it, neither the
            // signal loop nor the flash checks.
            return qvsim::RunFleet(run);
        }
    }
    if (!fleetProfile.empty() || !controlPath.empty() || !fleetDump.empty()) {
        std::fprintf(stderr, "qvprinter-sim: --fleet-profile, --control and --fleet-dump are for a fleet (--fleet N)\n");
        return 2;
    }

    // Block the stop signals before any thread starts, then wait for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    sigaddset(&stopSignals, SIGUSR2);
    sigaddset(&stopSignals, SIGHUP);
    // Threads inherit the mask of the thread that creates them, so this has to precede every Start
    // and Plug below. A thread with one of these signals open could take it with its default
    // action, and SIGHUP or SIGUSR1 would end the process instead of reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Declared ahead of the front ends, which hold references to it: locals are destroyed in
    // reverse order, and the destructor of NetFrontEnd still unregisters its fault from the model.
    qvsim::PrinterModel model(profile);
    // The network front end registers its faults as the modules do theirs.
    qvsim::NetStatusResponder netStatus(profile);
    qvsim::NetFrontEnd net(model, netStatus);
    // Must follow the construction of net, or a "net ..." rule would name a fault that is not
    // registered yet.
    if (!faults.empty() && !model.AddFaults(faults, &error)) {
        std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
        return 2;
    }
    // What the printer would print, as it comes: a script beside the
    // simulator sees a job's bytes without asking the model.
    std::FILE* record = nullptr;
    if (!recordPath.empty()) {
        // Append mode keeps the bytes of earlier runs in the same file.
        record = std::fopen(recordPath.c_str(), "ab");
        if (!record) {
            std::fprintf(stderr, "qvprinter-sim: open %s: %s\n", recordPath.c_str(), std::strerror(errno));
            return 1;
        }
        model.SetPrintSink([record](uint8_t b) {
            std::fputc(b, record);
            std::fflush(record);
        });
    }
    qvsim::PtyFrontEnd pty(model);
    pty.SetPacing(static_cast<uint32_t>(pace));
    // A paced line follows the speed the printer negotiated.
    if (pace) {
        qvsim::LineSpeedState& line = model.Extension<qvsim::LineSpeedState>();
        // Both speeds are set because mode-out returns the line to normalBaud. With --pace 9600, a
        // host that has negotiated 115200 finds the line back at 9600 after the restart, and
        // onBaudChange then resets the pacing to match.
        line.baud = line.normalBaud = static_cast<uint32_t>(pace);
        if (paceInput) pty.SetInputPacing(static_cast<uint32_t>(pace));
        line.onBaudChange = [&pty, paceInput](uint32_t baud) {
            pty.SetPacing(baud);
            if (paceInput) pty.SetInputPacing(baud);
        };
    }
    if (serial) {
        if (!pty.Start(&error)) {
            std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", pty.Path().c_str());
        // Stdout is fully buffered when it leads to a pipe, and this process goes on until a
        // signal comes. Without the flush, a script waiting for the path would not see it.
        std::fflush(stdout);
    }
    // The network front end: TCP 9100 and UDP 3289 on the given address.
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
        // A restart after mode-out ends the printer's connection.
        model.Extension<qvsim::MemoryModeState>().onRestart = [&net](uint32_t) { net.DropConnection(); };
    }

    // The USB kinds: the driver endpoint of device 000 in DIR, and the
    // printer-class test device. With --usb-switch a reset restarts the
    // printer on the other kind, so only the driver endpoint starts plugged.
    qvsim::UsbDriverEndpoint usb(model, usbDir.empty() ? "." : usbDir);
    // Both USB endpoints exist even when their directory was not given, so the signal loop and the
    // shutdown can use them without null checks. "." merely fills the argument: an endpoint is
    // plugged at the start only if its directory was named.
    qvsim::UsbPrinterClassEndpoint usbprn(model, usbprnDir.empty() ? "." : usbprnDir);
    const bool usbSwitch = usbSwitchMs >= 0 && !usbDir.empty() && !usbprnDir.empty();
    if (!usbDir.empty()) {
        qvsim::UsbDriverState usbState;
        if (!qvsim::ApplyUsbProfile(profile, &usbState, &error)) {
            std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
            return 2;
        }
        // The state from the profile and the pty path are put in place before Plug, so the device
        // has them from the moment it appears. The path exists only once pty.Start has succeeded,
        // hence the test for serial.
        usb.With([&](qvsim::UsbDriverState& st) { st = usbState; });
        if (serial) usb.SetSerialPath(pty.Path());
        if (!usb.Plug(&error)) {
            std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", usb.DevicePath().c_str());
        std::fflush(stdout);
    }
    if (!usbprnDir.empty()) {
        if (!usbSwitch && !usbprn.Plug(&error)) {
            std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
            return 1;
        }
        // Printed even when the switch keeps this endpoint unplugged for now, so the caller knows
        // where the device will appear.
        std::printf("%s\n", usbprn.Path().c_str());
        std::fflush(stdout);
    }
    std::unique_ptr<qvsim::UsbKindSwitch> kindSwitch;
    if (usbSwitch) kindSwitch = std::make_unique<qvsim::UsbKindSwitch>(usb, usbprn, static_cast<uint32_t>(usbSwitchMs));
    if (!usbDir.empty() || !usbprnDir.empty()) {
        // A restart after mode-out takes the USB device away for its length
        // (and, with --usb-switch, brings it back on the other kind).
        auto& onRestart = model.Extension<qvsim::MemoryModeState>().onRestart;
        qvsim::UsbKindSwitch* kinds = kindSwitch.get();
        // Keeps the hook already there, which drops the network connection when --net is in use,
        // and runs it first. It is captured as a copy taken before the assignment; calling
        // onRestart itself from here would recurse without end. kinds is a plain pointer into
        // kindSwitch, so this hook must be gone before that object is.
        onRestart = [before = onRestart, kinds, &usb, &usbprn](uint32_t ms) {
            if (before) before(ms);
            if (kinds) {
                kinds->Restart(ms);
                return;
            }
            // A device that SIGUSR1 has unplugged is skipped, so a printer restart does not bring
            // it back.
            if (usb.Plugged()) usb.Restart(ms);
            if (usbprn.Plugged()) usbprn.Restart(ms);
        };
    }

    int sig = 0;
    bool usbWasPlugged = false, usbprnWasPlugged = false;
    for (;;) {
        // The signals are taken here in ordinary thread context and not in a handler, so the
        // branches below may use locks, stdio and memory allocation.
        sigwait(&stopSignals, &sig);
        if (sig == SIGUSR1) {
            // Remembers what was plugged, so that SIGUSR2 brings back those devices and not an
            // endpoint that was never in use.
            usbWasPlugged = usb.Plugged();
            usbprnWasPlugged = usbprn.Plugged();
            usb.Unplug();
            usbprn.Unplug();
        } else if (sig == SIGUSR2) {
            if (usbWasPlugged) usb.Plug();
            if (usbprnWasPlugged) usbprn.Plug();
        } else if (sig == SIGHUP) {
            // A status change from outside (paper end, cover open): the
            // status file's settings replace the profile's.
            if (statusFile.empty()) continue;
            // The file is read afresh at each SIGHUP. A failure is reported and the printer goes
            // on serving.
            model.EditProfile([&](qvsim::PrinterProfile& p) {
                if (!qvsim::LoadProfileFile(p, statusFile, &error))
                    std::fprintf(stderr, "qvprinter-sim: %s\n", error.c_str());
            });
        } else {
            break;
        }
    }
    // Shutdown order matters. The hook goes first because it points to the kind switch destroyed
    // next; the USB endpoints and the front ends then stop, so that the received count and the
    // flash checks below see the final state.
    model.Extension<qvsim::MemoryModeState>().onRestart = nullptr;
    kindSwitch.reset();
    usb.JoinResetHooks();
    usbprn.JoinResetHooks();
    usb.Unplug();
    usbprn.Unplug();
    net.Stop();
    pty.Stop();
    // The sink writes to the record file, so it is taken out before the file is closed.
    model.SetPrintSink(nullptr);
    if (record) std::fclose(record);
    std::fprintf(stderr, "qvprinter-sim: stopped (%zu bytes received)\n", model.ReceivedCount());
    int flashResult = 0;
    for (const std::string& file : flashChecks) {
        std::string report;
        // One mismatch sets the exit code to 3, but the remaining files are still checked and
        // reported.
        if (!qvsim::CheckFlashAgainstFile(model, file, nullptr, &report)) flashResult = 3;
        std::printf("flash check: %s\n", report.c_str());
    }
    if (!flashDump.empty()) {
        std::FILE* f = std::fopen(flashDump.c_str(), "w");
        std::string text = qvsim::FlashDumpText(model);
        // A file that cannot be opened and a short write both count as failure. The order of the
        // test keeps fwrite away from a null file.
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) flashResult = 3;
        if (f) std::fclose(f);
    }
    std::fflush(stdout);
    if (flashResult) return flashResult;
    return 0;
}
