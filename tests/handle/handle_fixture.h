// Simulated printers of every kind for the handle interface's tests, each
// network printer on its own loopback address of 127.70.0.0/16.
#pragma once
#include "address_slot.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "e2e/serial_sim_fixture.h"
#include "printer_model.h"
#include "profile.h"
#include "qvlnk.h"
#include "transports/net_sim_fixture.h"
#include "usb_driver_endpoint.h"

namespace qvhandle {

// 127.70.<slot>.<host>; the slot, from the process id, keeps two builds'
// runs of one test apart.
inline std::string Address(int host) {
    static const int slot = qvtest::ClaimAddressSlot(70, 200);
    return "127.70." + std::to_string(slot) + "." + std::to_string(host);
}

inline qvsim::PrinterProfile Profile(std::initializer_list<std::pair<const char*, const char*>> settings) {
    qvsim::PrinterProfile p;
    for (const auto& [k, v] : settings) {
        std::string error;
        EXPECT_TRUE(qvsim::ApplyProfileSetting(p, k, v, &error)) << error;
    }
    return p;
}

// A simulated network or pty printer (the shared fixtures) with the target
// that names it.
struct NetPrinter : qvtest::NetSimPrinter {
    explicit NetPrinter(const std::string& address, qvsim::PrinterProfile profile = {}, uint16_t broadcastPort = 0)
        : qvtest::NetSimPrinter(address, broadcastPort, profile), target("tcp://" + address) {}
    std::string target;
};

struct PtyPrinter : qvtest::SimPrinter {
    explicit PtyPrinter(qvsim::PrinterProfile profile = {})
        : qvtest::SimPrinter(std::move(profile)), target("serial:" + pty.Path()) {}
    std::string target;
};

// The maker's USB driver endpoint in a temporary folder ($QVLNK_QVUSB_DIR).
struct UsbPrinter {
    explicit UsbPrinter(qvsim::PrinterProfile profile = {}) : model(std::move(profile)) {
        char tmpl[] = "/tmp/qvlnk-handle-usb-XXXXXX";
        EXPECT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        ::setenv("QVLNK_QVUSB_DIR", root.c_str(), 1);
        endpoint = std::make_unique<qvsim::UsbDriverEndpoint>(model, root);
        std::string error;
        EXPECT_TRUE(endpoint->Plug(&error)) << error;
    }
    ~UsbPrinter() {
        endpoint.reset();
        ::unsetenv("QVLNK_QVUSB_DIR");
        std::string cmd = "rm -rf '" + root + "'";
        (void)!std::system(cmd.c_str());
    }
    qvsim::PrinterModel model;
    std::unique_ptr<qvsim::UsbDriverEndpoint> endpoint;
    std::string root;
    std::string target = "usb:0";
};

// A handle closed at the end of the scope.
struct Handle {
    Handle() = default;
    explicit Handle(const std::string& target, const qvlnk_options* opts = nullptr) { Open(target, opts); }
    ~Handle() { qvlnk_close(p); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    qvlnk_result Open(const std::string& target, const qvlnk_options* opts = nullptr) {
        qvlnk_close(p);
        p = nullptr;
        return result = qvlnk_open(target.c_str(), opts, &p);
    }
    qvlnk_printer* p = nullptr;
    qvlnk_result result = QVLNK_ERR_INTERNAL;
};

// The last error of a handle (or of the last open, with nullptr).
inline std::string Reason(qvlnk_printer* p) { return qvlnk_last_error(p); }

inline constexpr uint8_t kStatusRequest[] = {0x10, 0x04, 0x01};

// One status round trip: the byte the printer answered, or -1.
inline int StatusRoundTrip(qvlnk_printer* p) {
    if (qvlnk_write(p, kStatusRequest, sizeof kStatusRequest, -1) != QVLNK_OK) return -1;
    uint8_t buf[16];
    size_t len = 0;
    int32_t kind = 0;
    if (qvlnk_read_response(p, buf, sizeof buf, &len, &kind, -1) != QVLNK_OK) return -1;
    return kind == QVLNK_RESPONSE_REALTIME_STATUS && len == 1 ? buf[0] : -1;
}

// A printer's target and the status byte it answers.
struct StatusCase {
    std::string target;
    int expected;
};

// What RoundTripsOnOwnThreads saw: per case "" or the first thing that went
// wrong, and how many handles opened.
struct ThreadedRoundTrips {
    std::vector<std::string> failures;
    int opened = 0;
};

// Each case on its own thread with its own handle (opened with `opts`), 40
// status round trips: a handle that ever sees another printer's byte, or
// none, fails its case.
inline ThreadedRoundTrips RoundTripsOnOwnThreads(const std::vector<StatusCase>& cases, const qvlnk_options& opts) {
    constexpr int kRounds = 40;
    ThreadedRoundTrips run;
    run.failures.resize(cases.size());
    std::vector<int> opened(cases.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < cases.size(); ++i) {
        threads.emplace_back([&, i] {
            Handle h(cases[i].target, &opts);
            if (h.result != QVLNK_OK) {
                run.failures[i] = "open: " + Reason(nullptr);
                return;
            }
            opened[i] = 1;
            for (int r = 0; r < kRounds; ++r) {
                int b = StatusRoundTrip(h.p);
                if (b != cases[i].expected) {
                    run.failures[i] = "round " + std::to_string(r) + ": got " + std::to_string(b) + " (" + Reason(h.p) + ")";
                    return;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int o : opened) run.opened += o;
    return run;
}

}  // namespace qvhandle
