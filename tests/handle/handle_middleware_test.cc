// Handles on the maker's middleware ports (ph:NAME, lrs:NAME) against the
// stub middleware libraries, whose ports lead to simulated printers: bytes,
// status and identity through the port, the result codes of a missing
// middleware, an unknown port and a port in use, two ports at once from two
// threads, and the ports in qvlnk_list_ports.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "e2e/update_fixture.h"
#include "handle_fixture.h"
#include "qvlnk.h"
#include "qvlnkapi.h"
#include "transports/middleware_api.h"
#include "transports/ph_lrs_stub_fixture.h"

using namespace qvhandle;

namespace {

using qvtest::ScopedEnv;

enum class Middleware { PortHandler, RelayService };

// Both stubs, placed where the transports look for their libraries (no
// port-handler library by name, so only the folders count).
class MiddlewareHandles : public ::testing::TestWithParam<Middleware> {
protected:
    void SetUp() override {
        ASSERT_TRUE(ph.Loaded());
        ASSERT_TRUE(lrs.Loaded());
        tree.Link("VANTO/Orvel/libOrvel.so", ph.Path());
        tree.Link("Orvel/libOrvel.so", ph.Path());
        for (const char* lib : {"libLRSIF.so", "libPortConfig.so"}) {
            tree.Link(std::string("VANTO/LineRelayService/") + lib, lrs.Path());
            tree.Link(std::string("Orvel/") + lib, lrs.Path());
        }
    }
    qvtest::Stub& Stub() { return GetParam() == Middleware::PortHandler ? ph : lrs; }
    std::string Scheme() const { return GetParam() == Middleware::PortHandler ? "ph:" : "lrs:"; }
    // A port of the middleware leading to a simulated printer on a pty.
    qvtest::SimPrinter& Printer(const std::string& port, qvsim::PrinterProfile profile = {}, const char* type = "USB") {
        printers.push_back(std::make_unique<qvtest::SimPrinter>(std::move(profile)));
        Stub().Control("port " + port + " " + type + " " + printers.back()->pty.Path());
        return *printers.back();
    }

    qvtest::Stub ph{"port_handler"};
    qvtest::Stub lrs{"relay_service"};
    qvtest::LibraryTree tree;
    ScopedEnv byName{qvmw::kSettingPhLibrary, "libqvlnk-test-absent.so"};
    ScopedEnv programFiles{qvmw::kSettingProgramFilesDir, tree.Dir().c_str()};
    ScopedEnv install{qvmw::kSettingOrvelInstallLocation, tree.Dir().c_str()};
    std::vector<std::unique_ptr<qvtest::SimPrinter>> printers;
};

TEST_P(MiddlewareHandles, BytesStatusAndIdentityGoThroughThePort) {
    Printer("KITCHEN", Profile({{"realtime_status.1", "0x16"}, {"realtime_status.2", "0x36"},
                                {"printer_name", "MW-SIM"}, {"serial_number", "M0000007"}}));
    Handle h(Scheme() + "KITCHEN");
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    EXPECT_EQ(qvlnk_kind(h.p), GetParam() == Middleware::PortHandler ? QVLNK_KIND_PH : QVLNK_KIND_LRS);
    EXPECT_EQ(StatusRoundTrip(h.p), 0x16) << Reason(h.p);
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    ASSERT_EQ(qvlnk_status(h.p, &st), QVLNK_OK) << Reason(h.p);
    EXPECT_EQ(st.raw[0], 0x16);
    EXPECT_EQ(st.raw[1], 0x36);
    EXPECT_EQ(st.cover_open, 1);
    qvlnk_printer_info info;
    qvlnk_printer_info_init(&info);
    ASSERT_EQ(qvlnk_info(h.p, &info), QVLNK_OK) << Reason(h.p);
    EXPECT_STREQ(info.printer_name, "MW-SIM");
    EXPECT_STREQ(info.serial_number, "M0000007");
    EXPECT_STREQ(info.target, (Scheme() + "KITCHEN").c_str());
    if (GetParam() == Middleware::PortHandler) {
        // What the port handler tells of the port behind the name.
        EXPECT_STREQ(info.interface_name, "USB");
        EXPECT_STREQ(info.interface_product, "QV-SIM");
        EXPECT_EQ(qvlnk_set_no_flow(h.p, 1), QVLNK_ERR_UNSUPPORTED);
    } else {
        EXPECT_EQ(qvlnk_set_no_flow(h.p, 1), QVLNK_OK) << Reason(h.p);
    }
    // The classic numbered names open the same way.
    Printer("RDXPRT004", Profile({{"realtime_status", "0x1A"}}));
    Handle numbered(Scheme() + "rdxprt004");
    ASSERT_EQ(numbered.result, QVLNK_OK) << Reason(nullptr);
    EXPECT_EQ(StatusRoundTrip(numbered.p), 0x1A) << Reason(numbered.p);
}

TEST_P(MiddlewareHandles, MissingMiddlewareUnknownPortAndPortInUse) {
    Printer("KITCHEN");
    const std::string target = Scheme() + "KITCHEN";
    Handle h;
    {
        ScopedEnv nowhere(qvmw::kSettingProgramFilesDir, "/nonexistent-qvlnk");
        ScopedEnv nowhere2(qvmw::kSettingOrvelInstallLocation, "/nonexistent-qvlnk");
        EXPECT_EQ(h.Open(target), QVLNK_ERR_NOT_FOUND);
        // The library looked for and the loader's own text.
        const std::string lib = GetParam() == Middleware::PortHandler ? "/nonexistent-qvlnk/VANTO/Orvel/libOrvel.so"
                                                                      : "/nonexistent-qvlnk/VANTO/LineRelayService/libLRSIF.so";
        EXPECT_NE(Reason(nullptr).find("is not installed"), std::string::npos) << Reason(nullptr);
        EXPECT_NE(Reason(nullptr).find(lib + ": cannot open shared object file: No such file or directory"), std::string::npos)
            << Reason(nullptr);
    }
    EXPECT_EQ(h.Open(Scheme() + "NOSUCH"), QVLNK_ERR_NOT_FOUND);
    EXPECT_NE(Reason(nullptr).find("has no port \"NOSUCH\" (its ports: KITCHEN)"), std::string::npos) << Reason(nullptr);
    // A port the middleware lists but does not open.
    Stub().Control("fault KITCHEN open-fail 1");
    EXPECT_EQ(h.Open(target), QVLNK_ERR_IO);
    EXPECT_NE(Reason(nullptr).find("did not open port KITCHEN"), std::string::npos) << Reason(nullptr);
    // Held by another program, then by another handle of this one.
    Stub().Control("fault KITCHEN lock-refused 1");
    EXPECT_EQ(h.Open(target), QVLNK_ERR_BUSY);
    EXPECT_NE(Reason(nullptr).find("port KITCHEN is in use by another program"), std::string::npos) << Reason(nullptr);
    ASSERT_EQ(h.Open(target), QVLNK_OK) << Reason(nullptr);
    Handle second(target);
    EXPECT_EQ(second.result, QVLNK_ERR_BUSY) << Reason(nullptr);
    // Free again once the first handle closes.
    qvlnk_close(h.p);
    h.p = nullptr;
    EXPECT_EQ(second.Open(target), QVLNK_OK) << Reason(nullptr);
    EXPECT_EQ(StatusRoundTrip(second.p), 0x12) << Reason(second.p);
}

// Each handle owns its transport: its own receive queue and callback, so
// two ports at once, each on its own thread, only ever see their own
// printer's answers.
TEST_P(MiddlewareHandles, TwoPortsAtOnceFromTwoThreads) {
    Printer("RDXPRT001", Profile({{"realtime_status", "0x16"}}));
    Printer("RDXPRT002", Profile({{"realtime_status", "0x1A"}}));
    const std::vector<StatusCase> cases = {{Scheme() + "RDXPRT001", 0x16}, {Scheme() + "RDXPRT002", 0x1A}};
    qvlnk_options o;
    qvlnk_options_init(&o);
    o.timeout_ms = 10000;
    ThreadedRoundTrips run = RoundTripsOnOwnThreads(cases, o);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(run.failures[i], "") << cases[i].target;
}

// The classic exports' connection on the same middleware kind keeps its
// class-wide receive queue; a handle beside it has its own, and neither
// sees the other's printer.
TEST_P(MiddlewareHandles, AHandleBesideTheClassicConnectionOfTheSameKind) {
    Printer("RDXPRT001", Profile({{"realtime_status", "0x16"}}));
    Printer("RDXPRT002", Profile({{"realtime_status", "0x1A"}}));
    COMM_SETTING s = qvtest::MiddlewareSetting(GetParam() == Middleware::PortHandler ? IF_PH : IF_LRS, 1, 1,
                                               std::array<uint8_t, 4>{0, 0, 0, 0}.data());
    ASSERT_EQ(QVLNK_Open(&s), 1);
    Handle h(Scheme() + "RDXPRT002");
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    for (int round = 0; round < 5; ++round) {
        int32_t written = 0;
        ASSERT_EQ(QVLNK_Write(kStatusRequest, sizeof kStatusRequest, &written), 1);
        EXPECT_EQ(StatusRoundTrip(h.p), 0x1A) << Reason(h.p);
        uint8_t buf[16] = {};
        int32_t got = 0;
        EXPECT_EQ(QVLNK_Read(buf, sizeof buf, &got), RESPONSE_REALTIME_STATUS);
        EXPECT_EQ(got, 1);
        EXPECT_EQ(buf[0], 0x16);
    }
    EXPECT_EQ(QVLNK_Close(), 1);
    EXPECT_EQ(StatusRoundTrip(h.p), 0x1A) << Reason(h.p);
}

// The relay service's terminate call ends its session for the whole
// process: it comes with the close of the last port open through it.
TEST(RelayServiceHandles, TerminateWaitsForTheLastPort) {
    qvtest::Stub lrs{"relay_service"};
    ASSERT_TRUE(lrs.Loaded());
    qvtest::LibraryTree tree;
    for (const char* lib : {"libLRSIF.so", "libPortConfig.so"}) tree.Link(std::string("VANTO/LineRelayService/") + lib, lrs.Path());
    ScopedEnv programFiles{qvmw::kSettingProgramFilesDir, tree.Dir().c_str()};
    lrs.Control("port A USB -");
    lrs.Control("port B USB -");
    auto a = std::make_unique<Handle>("lrs:A");
    ASSERT_EQ(a->result, QVLNK_OK) << Reason(nullptr);
    Handle b("lrs:B");
    ASSERT_EQ(b.result, QVLNK_OK) << Reason(nullptr);
    a.reset();
    EXPECT_EQ(lrs.Count("LRS_Terminate"), 0);
    qvlnk_close(b.p);
    b.p = nullptr;
    EXPECT_EQ(lrs.Count("LRS_Terminate"), 1);
}

// The firmware writer runs on the handle's own middleware port, whatever
// the middleware's services are said to be doing.
TEST_P(MiddlewareHandles, FirmwareUpdateThroughThePort) {
    ScopedEnv orvel("QVLNK_SERVICE_VantoOrvel", "1");
    ScopedEnv relay("QVLNK_SERVICE_VANTO_Line_Relay_Service", "1");
    qvupdate::UpdateSet set;
    qvupdate::TempFolder dir;
    const std::string paths[] = {dir.Write("rewrite.mot", set.rewrite.text), dir.Write("boot.mot", set.boot.text),
                                 dir.Write("main.mot", set.main.text)};
    qvtest::SimPrinter& sim = Printer("KITCHEN", qvupdate::OldPrinter(), "COM");
    Handle h(Scheme() + "KITCHEN");
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    const char* files[] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str()};
    qvlnk_update_result res;
    qvlnk_update_result_init(&res);
    ASSERT_EQ(qvlnk_update(h.p, files, 3, nullptr, &res), QVLNK_OK) << Reason(h.p) << " " << res.message;
    qvupdate::ExpectFlashHolds(sim.model, set.main);
    qvupdate::ExpectFlashHolds(sim.model, set.boot);
    EXPECT_EQ(res.files_written, 3);
    // The handle talks to the printer again afterwards.
    EXPECT_EQ(StatusRoundTrip(h.p), 0x12) << Reason(h.p);
}

struct Listed {
    int32_t kind;
    std::string target, name, description;
};

int QVLNK_CDECL Collect(const qvlnk_port* port, void* user) {
    static_cast<std::vector<Listed>*>(user)->push_back({port->kind, port->target, port->name, port->description});
    return 0;
}

TEST_P(MiddlewareHandles, ListedPortsCarryTheTargetThatOpensThem) {
    Printer("KITCHEN", Profile({{"realtime_status", "0x16"}}), "COM");
    Stub().Control("port BAR NET -");
    if (GetParam() == Middleware::RelayService) {
        Stub().Control("prop KITCHEN text1 Kitchen printer");
        Stub().Control("port HIDDEN USB -");
        Stub().Control("prop HIDDEN hidden 1");
    }
    std::vector<Listed> ports;
    int32_t found = -1;
    ASSERT_EQ(qvlnk_list_ports(&Collect, &ports, &found), QVLNK_OK) << Reason(nullptr);
    EXPECT_EQ(found, static_cast<int32_t>(ports.size()));
    std::vector<Listed> mine;
    const int32_t kind = GetParam() == Middleware::PortHandler ? QVLNK_KIND_PH : QVLNK_KIND_LRS;
    const int32_t second = GetParam() == Middleware::PortHandler ? QVLNK_KIND_PH2 : QVLNK_KIND_LRS2;
    for (const Listed& p : ports) {
        // Both generations reach the one stub here: each port once.
        EXPECT_NE(p.kind, second) << p.target;
        if (p.kind == kind) mine.push_back(p);
    }
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].target, Scheme() + "KITCHEN");
    EXPECT_EQ(mine[0].name, "KITCHEN");
    EXPECT_EQ(mine[1].target, Scheme() + "BAR");
    if (GetParam() == Middleware::PortHandler) {
        EXPECT_EQ(mine[0].description, "port-handler middleware: COM  COM1  QV-SIM");
    } else {
        EXPECT_EQ(mine[0].description, "relay service: COM  Kitchen printer");
        EXPECT_EQ(mine[1].description, "relay service: NET");
    }
    Handle h(mine[0].target);
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    EXPECT_EQ(StatusRoundTrip(h.p), 0x16) << Reason(h.p);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MiddlewareHandles, ::testing::Values(Middleware::PortHandler, Middleware::RelayService),
                         [](const ::testing::TestParamInfo<Middleware>& i) {
                             return std::string(i.param == Middleware::PortHandler ? "PortHandler" : "RelayService");
                         });

}  // namespace
