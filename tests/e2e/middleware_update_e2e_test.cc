// Full firmware updates through each middleware kind: burnix names a
// middleware port, the transport reaches it through the stub middleware,
// and the stub's port leads to a simulated printer on a pty.
#include <gtest/gtest.h>

#include <string>

#include "e2e/update_fixture.h"
#include "support/message_capture.h"
#include "transports/middleware_api.h"
#include "transports/ph_lrs_stub_fixture.h"

namespace {

using namespace qvupdate;
using qvtest::ScopedEnv;

struct Kind {
    const char* name;
    const char* option;      // the port option of burnix
    const char* stub;        // which stub serves it
    const char* orvel;       // the port handler's service state
    const char* relay;       // the relay service's
};

class MiddlewareUpdate : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        const std::string ph = qvtest::StubLibraryPath("port_handler");
        const std::string lrs = qvtest::StubLibraryPath("relay_service");
        tree.Link("VANTO/Orvel/libOrvel.so", ph);
        tree.Link("Orvel/libOrvel.so", ph);
        for (const char* lib : {"libLRSIF.so", "libPortConfig.so"}) {
            tree.Link(std::string("VANTO/LineRelayService/") + lib, lrs);
            tree.Link(std::string("Orvel/") + lib, lrs);
        }
    }
    qvtest::LibraryTree tree;
    ScopedEnv byName{qvmw::kSettingPhLibrary, "libqvlnk-test-absent.so"};
    ScopedEnv programFiles{qvmw::kSettingProgramFilesDir, tree.Dir().c_str()};
    ScopedEnv install{qvmw::kSettingOrvelInstallLocation, tree.Dir().c_str()};
};

TEST_P(MiddlewareUpdate, WritesRewriteBootAndMain) {
    const Kind& kind = GetParam();
    ScopedEnv orvel("QVLNK_SERVICE_VantoOrvel", kind.orvel);
    ScopedEnv relay("QVLNK_SERVICE_VANTO_Line_Relay_Service", kind.relay);
    qvtest::Stub stub(kind.stub);
    ASSERT_TRUE(stub.Loaded());
    UpdateSet set;
    TempFolder dir;
    std::string r = dir.Write("rewrite.mot", set.rewrite.text);
    std::string b = dir.Write("boot.mot", set.boot.text);
    std::string m = dir.Write("main.mot", set.main.text);
    qvtest::SimPrinter sim(OldPrinter());
    ASSERT_TRUE(sim.started);
    // A serial printer behind the middleware: the engine switches it itself.
    stub.Control("port RDXPRT003 COM " + sim.pty.Path());
    MessageCapture messages;

    EXPECT_EQ(RunBurnix({kind.option, r, b, m}), 0) << MessageCapture::Text();

    ExpectFlashHolds(sim.model, set.rewrite);
    ExpectFlashHolds(sim.model, set.boot);
    ExpectFlashHolds(sim.model, set.main);
    EXPECT_EQ(sim.model.Extension<qvsim::FlashMemoryState>().transfersEnded, 3u);
    EXPECT_EQ(sim.model.Mode(), qvsim::kModeNormal);
    EXPECT_NE(MessageCapture::Text().find("  MainVersion       3.10 ESC/POS\n"), std::string::npos);
    // The port was reserved, and given back at the end.
    EXPECT_GE(stub.Count(std::string(kind.stub) == "port_handler" ? "Lock" : "LRS_Lock"), 1);
    EXPECT_EQ(stub.Count(std::string(kind.stub) == "port_handler" ? "Open" : "LRS_Open"),
              stub.Count(std::string(kind.stub) == "port_handler" ? "Close" : "LRS_Close"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MiddlewareUpdate,
                         ::testing::Values(Kind{"PortHandler", "-ph3", "port_handler", "1", "0"},
                                           Kind{"RelayService", "-pc3", "relay_service", "0", "1"},
                                           Kind{"PortHandler2", "-py3", "port_handler", "0", "0"},
                                           Kind{"RelayService2", "-pz3", "relay_service", "0", "0"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
