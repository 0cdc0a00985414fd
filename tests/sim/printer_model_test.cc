// The simulated printer's parser, reply queue, fault script and profile,
// driven in-process; and the executable over its pty.
#include "printer_model.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "profile.h"
#include "sim_process.h"

namespace {

using qvsim::Bytes;
using qvsim::PrinterModel;

void Feed(PrinterModel& m, const Bytes& b) { m.Feed(b.data(), b.size()); }

Bytes Out(PrinterModel& m) {
    Bytes out;
    m.TakeDueOutput(&out);
    return out;
}

TEST(SimParser, CommandsSplitAcrossFeedsAndUnknownBytes) {
    PrinterModel m;
    Feed(m, {0x1D});
    Feed(m, {0x49});
    EXPECT_TRUE(Out(m).empty());   // could still become a query: waits
    Feed(m, {0x01, 0x41, 0x42, 0x1D, 0x49, 0x02});
    EXPECT_EQ(Out(m), (Bytes{0x20, 0x02}));
    EXPECT_EQ(m.UnknownCount(), 2u);
    EXPECT_EQ(m.Commands(), (std::vector<std::string>{"printer-id", "type-id"}));
    EXPECT_EQ(m.Received(), (Bytes{0x1D, 0x49, 0x01, 0x41, 0x42, 0x1D, 0x49, 0x02}));

    // A 1D that turns out to be no known command is swallowed, and the
    // byte after it is looked at afresh.
    m.ClearReceived();
    Feed(m, {0x1D, 0x10, 0x04, 0x01});
    EXPECT_EQ(Out(m), Bytes{0x12});
    EXPECT_EQ(m.UnknownCount(), 1u);
}

TEST(SimParser, LongestPrefixWinsAndModesSelectHandlers) {
    PrinterModel m;
    // Registered after the normal-mode queries, shorter: never beats them.
    m.RegisterHandler("any-gs", {0x1D}, qvsim::kAnyMode, [](PrinterModel& model, const uint8_t* p, size_t n) {
        if (n < 2) return qvsim::kNeedMore;
        model.Reply(Bytes(p, p + 2), {0x77});
        return 2;
    });
    // A catch-all that echoes every byte, in a mode of its own.
    constexpr uint32_t kModeTest = 0x80000000u;
    m.RegisterHandler("record", {}, kModeTest, [](PrinterModel& model, const uint8_t* p, size_t) {
        model.Reply(Bytes(p, p + 1), Bytes(p, p + 1));
        return 1;
    });
    Feed(m, {0x1D, 0x49, 0x01, 0x1D, 0x55});
    EXPECT_EQ(Out(m), (Bytes{0x20, 0x77}));
    Feed(m, {0x33});
    EXPECT_TRUE(Out(m).empty());   // the catch-all is for its mode only

    m.SetMode(kModeTest);
    Feed(m, {0x1D, 0x49, 0x01, 0x33});
    // Normal-mode queries are off; "any-gs" takes 1D 49, the echo the rest.
    EXPECT_EQ(Out(m), (Bytes{0x77, 0x01, 0x33}));
}

TEST(SimParser, AutoStatusSwitchAndRealtimeStatus) {
    PrinterModel m;
    Feed(m, {0x1D, 0x61, 0x00});
    EXPECT_TRUE(Out(m).empty());
    Feed(m, {0x1D, 0x61, 0xFF, 0x10, 0x04, 0x02});
    EXPECT_EQ(Out(m), (Bytes{0x14, 0x00, 0x00, 0x0F, 0x12}));
}

TEST(SimFaults, TextFormsAcceptedAndRefused) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"silent 1D4901", true},
        {"delay * 50", true},
        {"unterminated 1D4943 x2", true},
        {"status-before 1D4901 2 x1; xonxoff *", true},
        {"# comment\nsilent *", true},
        {"delay 1D4901", false},        // needs a number
        {"silent 1D49F", false},         // odd hex
        {"explode *", false},
        {"silent * x", false},
        {"silent * 5", false},           // a value it does not take
        {"silent 1D4901 +2", true},
        {"delay * 10 +1 x3", true},
        {"silent * +", false},
    };
    for (const auto& c : cases) {
        qvsim::FaultScript f;
        std::string error;
        EXPECT_EQ(f.AddText(c.text, &error), c.ok) << c.text << ": " << error;
    }
}

TEST(SimFaults, RulesShapeRepliesAndRunOut) {
    PrinterModel m;
    ASSERT_TRUE(m.Faults().AddText("silent 1D4901 x1; unterminated 1D4943 x1; xonxoff 1D4945", nullptr));
    Feed(m, {0x1D, 0x49, 0x01, 0x1D, 0x49, 0x01});
    EXPECT_EQ(Out(m), Bytes{0x20});   // only the second answered
    m.Profile().printerName = "AB";
    Feed(m, {0x1D, 0x49, 0x43, 0x1D, 0x49, 0x43});
    EXPECT_EQ(Out(m), (Bytes{'_', 'A', 'B', '_', 'A', 'B', 0x00}));
    m.Profile().language = "EN";
    Feed(m, {0x1D, 0x49, 0x45});
    EXPECT_EQ(Out(m), (Bytes{0x11, '_', 0x11, 'E', 0x13, 0x11, 'N', 0x11, 0x00, 0x13}));
}

TEST(SimFaults, SkipLetsTheFirstRepliesPass) {
    PrinterModel m;
    ASSERT_TRUE(m.Faults().AddText("silent 1D4901 +2", nullptr));
    Feed(m, {0x1D, 0x49, 0x01, 0x1D, 0x49, 0x02, 0x1D, 0x49, 0x01, 0x1D, 0x49, 0x01, 0x1D, 0x49, 0x01});
    EXPECT_EQ(Out(m), (Bytes{0x20, 0x02, 0x20}));   // the third ID query on: no answer
}

TEST(SimFaults, DelayedReplyHoldsBackLaterOnes) {
    PrinterModel m;
    ASSERT_TRUE(m.Faults().AddText("delay 1D4901 80 x1", nullptr));
    Feed(m, {0x1D, 0x49, 0x01, 0x1D, 0x49, 0x02});
    EXPECT_TRUE(Out(m).empty());
    EXPECT_GT(m.MsUntilOutput(), 0);
    m.Emit({0x55});   // queued behind them too
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(Out(m), (Bytes{0x20, 0x02, 0x55}));
    EXPECT_EQ(m.MsUntilOutput(), -1);
}

TEST(SimProfile, FileKeysErrorsAndExtras) {
    std::filesystem::path file = std::filesystem::temp_directory_path() /
                                 ("qvsim-profile-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(file);
        out << "# a printer\nprinter_id = 0x01\nextended_id=123\nprinter_name=QV T20 II\n"
               "auto_status=14 00 00 0F\ninfo03.20=41\nnv_size=4096\n";
    }
    qvsim::PrinterProfile p;
    std::string error;
    ASSERT_TRUE(qvsim::LoadProfileFile(p, file.string(), &error)) << error;
    EXPECT_EQ(p.printerId, 0x01);
    EXPECT_EQ(p.extendedId, 123);
    EXPECT_EQ(p.printerName, "QV T20 II");
    EXPECT_EQ(p.info03.at(20), 41);
    EXPECT_EQ(p.extra.at("nv_size"), "4096");

    {
        std::ofstream out(file);
        out << "printer_id=1\nprinter_id=300\n";
    }
    EXPECT_FALSE(qvsim::LoadProfileFile(p, file.string(), &error));
    EXPECT_NE(error.find(":2:"), std::string::npos) << error;
    std::filesystem::remove(file);

    EXPECT_FALSE(qvsim::ApplyProfileAssignment(p, "auto_status=14 00", &error));
    EXPECT_FALSE(qvsim::ApplyProfileAssignment(p, "printer_id", &error));
    EXPECT_FALSE(qvsim::LoadProfileFile(p, "/nonexistent/profile", &error));
}

// A profile describes the printer: a key that scripts a fault is refused,
// naming the key and the fault rule that does it.
TEST(SimProfile, FaultKeysAreRefusedWithTheirRule) {
    const struct {
        const char* assignment;
        const char* key;
        const char* rule;
    } cases[] = {
        {"nv_fault_class=2:B", "nv_fault_class", "nv-class N C"},
        {"nv_fault_silent=1", "nv_fault_silent", "nv-silent N"},
        {"keycode_fault_silent=0", "keycode_fault_silent", "keycode-silent N"},
        {"flash_status=header@0=01", "flash_status", "flash-status KIND@N=SS[xC]"},
        {"upload_fault=silent@1", "upload_fault", "upload-checksum N or upload-silent N"},
        {"echo_corrupt=42", "echo_corrupt", "echo-corrupt XX"},
        {"logo_top=raw:7H2X", "logo_top", "customize-raw logo_top TEXT"},
        {"cv.05=raw:7'", "cv.05", "customize-raw cv.05 TEXT"},
    };
    for (const auto& c : cases) {
        qvsim::PrinterProfile p;
        std::string error;
        EXPECT_FALSE(qvsim::ApplyProfileAssignment(p, c.assignment, &error)) << c.assignment;
        EXPECT_NE(error.find(c.key), std::string::npos) << error;
        EXPECT_NE(error.find("--fault \"" + std::string(c.rule)), std::string::npos) << error;
        EXPECT_TRUE(p.extra.empty()) << c.assignment;
    }
    // The printer's own customize settings stay profile keys.
    qvsim::PrinterProfile p;
    EXPECT_TRUE(qvsim::ApplyProfileAssignment(p, "logo_top=none", nullptr));
    EXPECT_TRUE(qvsim::ApplyProfileAssignment(p, "cv.05=12", nullptr));
}

// The executable: prints its pty, answers on it, ends on SIGTERM.
TEST(SimExecutable, ServesOnItsPtyUntilTerminated) {
    qvsimtest::SimProcess sim({"--serial", "--set", "printer_id=0x42"});
    if (sim.Where().empty()) GTEST_SKIP() << "qvprinter-sim not built beside the test";
    ASSERT_EQ(sim.Where().rfind("/dev/pts/", 0), 0u) << sim.Where();
    int fd = ::open(sim.Where().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(qvsimtest::Ask(fd, {0x1D, 0x49, 0x01}, 1), Bytes{0x42});
    ::close(fd);
    const int status = sim.Terminate();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
