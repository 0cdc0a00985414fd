// The CUPS backend run as CUPS runs it (DEVICE_URI, the job's arguments,
// the job on standard input), against a simulated network printer whose
// status the test changes while the backend holds the job.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "cli/cli_process.h"
#include "transports/net_sim_fixture.h"

namespace {

using qvcli_test::CliOptions;
using qvcli_test::CliProcess;
using qvcli_test::CliResult;

// 127.114.<slot>.<host>: this suite's own range, the slot from the process id.
std::string BackendAddress(int host) {
    static const int slot = 1 + static_cast<int>(::getpid() % 200);
    return "127.114." + std::to_string(slot) + "." + std::to_string(host);
}

constexpr int kWaitMs = 15000;
const std::string kJob = "Receipt 0001: 1 x coffee 2.50\n\n\n";

// The four status answers (10 04 1..4) of the printer from now on.
void SetStatus(qvsim::PrinterModel& model, uint8_t n1, uint8_t n2, uint8_t n3, uint8_t n4) {
    model.EditProfile([&](qvsim::PrinterProfile& p) {
        p.realtimeStatusOf[1] = n1;
        p.realtimeStatusOf[2] = n2;
        p.realtimeStatusOf[3] = n3;
        p.realtimeStatusOf[4] = n4;
    });
}

bool Printed(qvsim::PrinterModel& model) {
    const qvsim::Bytes got = model.Received();
    return std::string(got.begin(), got.end()).find(kJob) != std::string::npos;
}

class Backend : public ::testing::Test {
protected:
    CliProcess* Start(const std::string& address) {
        CliOptions o;
        o.program = QVLNK_BACKEND_PATH;
        o.input = kJob;
        o.env["DEVICE_URI"] = "qvlnk://" + address + "?status=50";
        o.limitMs = kWaitMs;
        m_process = std::make_unique<CliProcess>(std::vector<std::string>{"7", "user", "receipt", "1", ""}, o);
        return m_process.get();
    }
    // The job reaches the printer once it is ready, and the backend ends well.
    void ExpectSentOnceReady(qvtest::NetSimPrinter& printer) {
        SetStatus(printer.model, 0x12, 0x12, 0x12, 0x12);
        CliResult r = m_process->Finish();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Printed(printer.model)) << r.err;
        EXPECT_NE(r.err.find("INFO: Printer ready, sending"), std::string::npos) << r.err;
    }
    std::unique_ptr<CliProcess> m_process;
};

TEST_F(Backend, HoldsTheJobWhileThePrinterWaitsForOnLineRecovery) {
    // On line, cover shut, paper there, no error bit: only waiting for recovery.
    qvtest::NetSimPrinter printer(BackendAddress(1));
    ASSERT_TRUE(printer.started);
    SetStatus(printer.model, 0x32, 0x12, 0x12, 0x12);
    CliProcess* p = Start(BackendAddress(1));
    ASSERT_TRUE(p->WaitFor("INFO: Printer not ready: waiting for on-line recovery; holding the job", kWaitMs));
    EXPECT_FALSE(Printed(printer.model));
    ExpectSentOnceReady(printer);
}

TEST_F(Backend, TheStateMessageSaysTheConditionNowInWords) {
    qvtest::NetSimPrinter printer(BackendAddress(2));
    ASSERT_TRUE(printer.started);
    // Off line, stopped at paper end, paper end.
    SetStatus(printer.model, 0x1A, 0x32, 0x12, 0x72);
    CliProcess* p = Start(BackendAddress(2));
    ASSERT_TRUE(p->WaitFor("INFO: Printer not ready: paper end, printing stopped at paper end, off line; holding the job",
                           kWaitMs));
    // Paper is back, the cover is open: CUPS shows the last INFO line.
    SetStatus(printer.model, 0x1A, 0x16, 0x12, 0x12);
    ASSERT_TRUE(p->WaitFor("INFO: Printer not ready: cover open, off line; holding the job", kWaitMs));
    EXPECT_FALSE(Printed(printer.model));
    ExpectSentOnceReady(printer);
}

}  // namespace
