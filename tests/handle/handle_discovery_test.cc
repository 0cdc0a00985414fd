// Discovery of simulated network printers by the status protocol's probe,
// and the port listing, whose targets open on a handle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "handle_fixture.h"
#include "platform/net_address.h"
#include "platform/udp_socket.h"
#include "qvlnk.h"

using namespace qvhandle;

namespace {

// A probe port of this process's own, so two runs never share one.
uint16_t ProbePort() { return static_cast<uint16_t>(33000 + ::getpid() % 1000); }

// Copies the struct by value, so the vector keeps its own entries once the callback returns.
// `user` must point to a vector of `qvlnk_discovered`; returning 0 lets the discovery go on to the
// next printer.
int QVLNK_CDECL Collect(const qvlnk_discovered* d, void* user) {
    static_cast<std::vector<qvlnk_discovered>*>(user)->push_back(*d);
    return 0;
}

// The nonzero return ends the discovery; the count kept through `user` shows how often the
// callback ran.
int QVLNK_CDECL StopAtFirst(const qvlnk_discovered*, void* user) {
    ++*static_cast<int*>(user);
    return 1;
}

TEST(HandleDiscovery, FindsEveryPrinterOnceWithItsIdentityAndUse) {
    ::setenv("QVLNK_BROADCAST_ADDRESS", "127.255.255.255", 1);
    ::setenv("QVLNK_BROADCAST_PORT", std::to_string(ProbePort()).c_str(), 1);
    // The third argument must equal QVLNK_BROADCAST_PORT. ProbePort() gives the same number
    // throughout the process, so the probe and the three printers meet on one port.
    NetPrinter a(Address(31), Profile({{"net_mac", "00:26:AB:70:00:31"}}), ProbePort());
    NetPrinter b(Address(32), Profile({{"net_mac", "00:26:AB:70:00:32"}, {"net_identity", "B"}}), ProbePort());
    NetPrinter c(Address(33), Profile({{"net_mac", "00:26:AB:70:00:33"}}), ProbePort());
    c.status.SetInUse(true);
    std::vector<qvlnk_discovered> found;
    // Starts at -1, a value no count can have, so the check below also proves that the call wrote
    // it.
    int32_t n = -1;
    ASSERT_EQ(qvlnk_discover(1500, &Collect, &found, &n), QVLNK_OK) << qvlnk_last_error(nullptr);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(found.size(), 3u);
    // The order of the answers is not fixed, so sort before indexing. The addresses differ only in
    // their last number (31, 32, 33), all of two digits, so text order is number order and
    // found[2] is printer c.
    std::sort(found.begin(), found.end(),
              [](const qvlnk_discovered& x, const qvlnk_discovered& y) { return std::string(x.address) < y.address; });
    EXPECT_EQ(found[0].address, Address(31));
    EXPECT_EQ(found[0].target, "tcp://" + Address(31));
    EXPECT_STREQ(found[0].mac_address, "00:26:AB:70:00:31");
    EXPECT_STREQ(found[1].mac_address, "00:26:AB:70:00:32");
    EXPECT_EQ(found[0].in_use, 0);
    EXPECT_EQ(found[1].in_use, 0);
    EXPECT_EQ(found[2].in_use, 1);
    EXPECT_NE(found[0].product[0], '\0');
    EXPECT_NE(found[0].hard_version[0], '\0');
    // A callback that stops after the first.
    int calls = 0;
    ASSERT_EQ(qvlnk_discover(1000, &StopAtFirst, &calls, &n), QVLNK_OK);
    // Three printers are still there to answer, so a single call shows that the return value
    // stopped it.
    EXPECT_EQ(calls, 1);
    // A found printer opens by its target.
    Handle h(found[0].target);
    EXPECT_EQ(h.result, QVLNK_OK) << qvlnk_last_error(nullptr);
    ::unsetenv("QVLNK_BROADCAST_ADDRESS");
    ::unsetenv("QVLNK_BROADCAST_PORT");
}

TEST(HandleDiscovery, ABroadcastOffThisMachineIsRefusedWithItsReason) {
    // Tests run with QVLNK_LOOPBACK_ONLY=1: the default 255.255.255.255 is refused.
    ::unsetenv("QVLNK_BROADCAST_ADDRESS");
    // The probe's live socket is used only once the guard is shown to refuse it.
    ASSERT_FALSE(qvplatform::DestinationAllowed(qvplatform::BroadcastAddress().c_str(), nullptr, nullptr));
    // Not 0 at the start, so the last check shows that a refused discovery still sets the count.
    int32_t n = -1;
    EXPECT_EQ(qvlnk_discover(100, nullptr, nullptr, &n), QVLNK_ERR_IO);
    EXPECT_NE(std::string(qvlnk_last_error(nullptr)).find("255.255.255.255"), std::string::npos) << qvlnk_last_error(nullptr);
    EXPECT_EQ(n, 0);
}

int QVLNK_CDECL CollectPort(const qvlnk_port* p, void* user) {
    static_cast<std::vector<qvlnk_port>*>(user)->push_back(*p);
    return 0;
}

TEST(HandlePorts, ListsMappedSerialAndUsbDevicesWithTargetsThatOpen) {
    PtyPrinter pty;
    UsbPrinter usb;
    // A writable array, because mkdtemp replaces the X's in place; the map's path and the clean-up
    // both use the result.
    char tmpl[] = "/tmp/qvlnk-handle-map-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string map = std::string(tmpl) + "/devices.map";
    // The unnamed stream closes at the end of this statement, so the line is on disk before the
    // ports are listed.
    std::ofstream(map) << "COM7=" << pty.pty.Path() << "\n";
    ::setenv("QVLNK_DEVICE_MAP", map.c_str(), 1);
    ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
    std::vector<qvlnk_port> ports;
    int32_t n = -1;
    ASSERT_EQ(qvlnk_list_ports(&CollectPort, &ports, &n), QVLNK_OK) << qvlnk_last_error(nullptr);
    // Compared with the size of the list rather than a fixed number, then the two ports are looked
    // up by name, so further entries do no harm.
    EXPECT_EQ(n, static_cast<int32_t>(ports.size()));
    auto com = std::find_if(ports.begin(), ports.end(), [](const qvlnk_port& p) { return std::string(p.name) == "COM7"; });
    ASSERT_NE(com, ports.end());
    EXPECT_EQ(com->kind, QVLNK_KIND_SERIAL);
    EXPECT_EQ(com->path, pty.pty.Path());
    EXPECT_EQ(com->target, "serial:" + pty.pty.Path());
    EXPECT_EQ(com->usb_vendor_id, -1);   // a pty is no USB device
    auto qv = std::find_if(ports.begin(), ports.end(), [](const qvlnk_port& p) { return std::string(p.name) == "QVUSB000"; });
    ASSERT_NE(qv, ports.end());
    EXPECT_EQ(qv->kind, QVLNK_KIND_USB);
    EXPECT_STREQ(qv->target, "usb:0");
    // These pointers lead into `ports`, which must not grow while they are in use.
    for (const qvlnk_port* p : {&*com, &*qv}) {
        Handle h(p->target);
        EXPECT_EQ(h.result, QVLNK_OK) << p->target << ": " << qvlnk_last_error(nullptr);
        qvlnk_printer_status st;
        qvlnk_printer_status_init(&st);
        // A status answer shows that the target leads to a live printer, beyond merely opening.
        EXPECT_EQ(qvlnk_status(h.p, &st), QVLNK_OK) << qvlnk_last_error(h.p);
    }
    ::unsetenv("QVLNK_DEVICE_MAP");
    ::unsetenv("QVLNK_DEVICE_MAP_ONLY");
    std::string cmd = std::string("rm -rf '") + tmpl + "'";
    (void)!std::system(cmd.c_str());
}

}  // namespace
