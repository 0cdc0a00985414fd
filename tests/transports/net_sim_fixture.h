// Simulated network printers for the Ethernet tests: each one on its own
// loopback address of 127.10.0.0/16, so tests running side by side never
// share a port. 127.10.0.254 is never served ("nobody there"); 127.10.250.x
// belongs to the benchmarks.
#pragma once
#include "address_slot.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

#include "net_front_end.h"
#include "net_status_responder.h"
#include "printer_model.h"
#include "qvlnkapi.h"

namespace qvtest {

constexpr const char* kNobodyAddress = "127.10.0.254";

// 127.10.<slot>.<host>: `host` names one test's printer (unique across the
// tests); the slot, taken from the process id, keeps the same test run by
// two builds at once apart.
inline std::string SimAddress(int host) {
    static const int slot = ClaimAddressSlot(10, 200);
    return "127.10." + std::to_string(slot) + "." + std::to_string(host);
}
// A discovery port of this process's own, for the same reason.
inline uint16_t ProbePort() { return static_cast<uint16_t>(32000 + ::getpid() % 1000); }

struct NetSimPrinter {
    explicit NetSimPrinter(const std::string& address, uint16_t broadcastPort = 0,
                           qvsim::PrinterProfile profile = qvsim::PrinterProfile())
        : model(profile), status(profile), front(model, status) {
        qvsim::NetFrontEndOptions o;
        o.address = address;
        o.broadcastPort = broadcastPort;
        std::string error;
        started = front.Start(o, &error);
        EXPECT_TRUE(started) << error;
    }
    qvsim::PrinterModel model;
    qvsim::NetStatusResponder status;
    qvsim::NetFrontEnd front;
    bool started = false;
};

// Sets one environment variable for the life of the object; a null value
// clears it (a test that relies on a setting's default says so).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// An IF_NET settings record for a dotted loopback address.
inline COMM_SETTING NetSetting(const std::string& address) {
    const char* dotted = address.c_str();
    COMM_SETTING s;
    std::memset(&s, 0, sizeof s);
    s.IF = IF_NET;
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    s.IP[0] = static_cast<uint8_t>(a);
    s.IP[1] = static_cast<uint8_t>(b);
    s.IP[2] = static_cast<uint8_t>(c);
    s.IP[3] = static_cast<uint8_t>(d);
    return s;
}

}  // namespace qvtest
