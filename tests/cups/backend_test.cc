// The CUPS backend run as CUPS runs it (DEVICE_URI, the job's arguments,
// the job on standard input), against a simulated network printer whose
// status the test changes while the backend holds the job.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

size_t Count(qvsim::PrinterModel& model, const std::string& what) {
    const qvsim::Bytes got = model.Received();
    const std::string all(got.begin(), got.end());
    size_t n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
}

class Backend : public ::testing::Test {
protected:
    // The job on standard input, or as the file argument when `file` is set.
    CliProcess* Start(const std::string& address, const std::string& waitScale = "", const std::string& file = "") {
        CliOptions o;
        o.program = QVLNK_BACKEND_PATH;
        o.input = file.empty() ? kJob : "";
        o.env["DEVICE_URI"] = "qvlnk://" + address + "?status=50";
        if (!waitScale.empty()) o.env["QVLNK_WAIT_SCALE"] = waitScale;
        o.limitMs = 3 * kWaitMs;
        std::vector<std::string> args{"7", "user", "receipt", "1", ""};
        if (!file.empty()) args.push_back(file);
        m_process = std::make_unique<CliProcess>(args, o);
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

// Paper ends in the middle of the job: the printer keeps the rest, the
// queue shows paper end, and the job is done only once it printed, sent once.
TEST_F(Backend, PaperEndInTheMiddleIsDoneOnlyOncePrinted) {
    qvtest::NetSimPrinter printer(BackendAddress(3));
    ASSERT_TRUE(printer.started);
    std::string error;
    ASSERT_TRUE(printer.model.AddFaults("paper-end-at 10", &error)) << error;
    CliProcess* p = Start(BackendAddress(3));
    ASSERT_TRUE(p->WaitFor("INFO: Printer not ready: paper end; the job waits in the printer", kWaitMs));
    EXPECT_TRUE(p->WaitFor("STATE: +media-empty-error", kWaitMs));
    EXPECT_EQ(p->Errors().find("INFO: Printed"), std::string::npos);
    SetStatus(printer.model, 0x12, 0x12, 0x12, 0x12);
    CliResult r = p->Finish();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("INFO: Printed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("STATE: -media-empty-error"), std::string::npos) << r.err;
    EXPECT_EQ(Count(printer.model, kJob), 1u) << r.err;
}

// Off while the job waits: off line is told, and the job goes out to the
// printer once it is back on its address, in the same run of the backend.
TEST_F(Backend, APrinterOffForAWhileGetsTheJobWhenBack) {
    auto printer = std::make_unique<qvtest::NetSimPrinter>(BackendAddress(4));
    ASSERT_TRUE(printer->started);
    SetStatus(printer->model, 0x1A, 0x32, 0x12, 0x72);   // paper end: the job waits
    CliProcess* p = Start(BackendAddress(4));
    ASSERT_TRUE(p->WaitFor("holding the job", kWaitMs));
    printer.reset();
    ASSERT_TRUE(p->WaitFor("INFO: Printer does not answer; holding the job", kWaitMs));
    EXPECT_NE(p->Errors().find("STATE: +offline-report"), std::string::npos);
    printer = std::make_unique<qvtest::NetSimPrinter>(BackendAddress(4));
    ASSERT_TRUE(printer->started);
    CliResult r = p->Finish();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("STATE: -offline-report"), std::string::npos) << r.err;
    EXPECT_EQ(Count(printer->model, kJob), 1u) << r.err;
}

// Off with the job in the printer: what it held went with its power, so the
// whole job goes out again once it is back.
TEST_F(Backend, APrinterOffWithTheJobInItGetsTheWholeJobAgain) {
    char dir[] = "/tmp/qvlnk-backend-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/job";
    {
        std::ofstream out(file, std::ios::binary);
        out << kJob;
    }
    auto printer = std::make_unique<qvtest::NetSimPrinter>(BackendAddress(5));
    ASSERT_TRUE(printer->started);
    std::string error;
    ASSERT_TRUE(printer->model.AddFaults("paper-end-at 10", &error)) << error;
    CliProcess* p = Start(BackendAddress(5), "", file);
    ASSERT_TRUE(p->WaitFor("the job waits in the printer", kWaitMs));
    printer.reset();
    ASSERT_TRUE(p->WaitFor("went away before it confirmed", kWaitMs));
    printer = std::make_unique<qvtest::NetSimPrinter>(BackendAddress(5));
    ASSERT_TRUE(printer->started);
    CliResult r = p->Finish();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("sending " + file + " again from its start"), std::string::npos) << r.err;
    EXPECT_EQ(Count(printer->model, kJob), 1u) << r.err;
    std::filesystem::remove_all(dir);
}

// Away longer than the bound (10 minutes at wait scale 1): CUPS's retry
// code, which keeps the queue, never "stop" or "failed".
TEST_F(Backend, APrinterAwayPastTheBoundIsRetriedLater) {
    CliProcess* p = Start(qvtest::kNobodyAddress, "0.002");
    CliResult r = p->Finish();
    EXPECT_EQ(r.exitCode, 6) << r.err;
    EXPECT_NE(r.err.find("STATE: +offline-report"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the job is tried again later"), std::string::npos) << r.err;
}

}  // namespace
