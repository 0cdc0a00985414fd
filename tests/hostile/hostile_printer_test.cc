// Every reader export, the connection's read and burnix -g1 against printers
// that never answer as printers do: each run ends, within its bound, with
// its failure result.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/globals.h"
#include "api/test_address.h"
#include "comm/response_deadline.h"
#include "hostile/hostile_printer.h"
#include "platform/clock.h"
#include "program_run.h"
#include "qvlnkapi.h"

namespace {

using qvtest::HostilePrinter;
using qvtest::Misbehaviour;

enum class Run { Read, PrinterInfo, NVFramed, NVText, Customize, CustomizeII, Keycode, BurnixInfo };

const char* RunName(Run r) {
    switch (r) {
        case Run::Read: return "Read";
        case Run::PrinterInfo: return "PrinterInfo";
        case Run::NVFramed: return "NVFramed";
        case Run::NVText: return "NVText";
        case Run::Customize: return "Customize";
        case Run::CustomizeII: return "CustomizeII";
        case Run::Keycode: return "Keycode";
        case Run::BurnixInfo: return "BurnixInfo";
    }
    return "?";
}

// Its own address for every case: ctest runs them side by side.
std::string AddressOf(Misbehaviour m, Run r, int shift) {
    return qvtest::SlotAddress(72, static_cast<int>(m) * 10 + static_cast<int>(r) + 1, shift);
}

std::string TempPath(const std::string& name) { return (std::filesystem::temp_directory_path() / name).string(); }

int RunBurnix(const std::string& args, std::string* text) {
    const int code = qvtest::RunCommand(qvtest::BurnixPath().string() + " " + args + " 2>&1", text);
    // The largest resident size of a child so far: burnix's, memory bounded
    // whatever the printer sends.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    text->append("\nmax resident " + std::to_string(usage.ru_maxrss) + " KB\n");
    return code;
}

struct Case {
    Misbehaviour printer;
    Run run;
};

// How long a run may take against any of the printers: the Parts' reply
// time-outs (2 s a reply) where the printer stays silent to the reader, one
// reply's deadline (its time-out and its buffer at the minimum rate) where it
// streams or drips, since a reply that overruns ends the run or leaves the
// rest silent, and the writer's own budgets for burnix.
uint64_t BoundMs(Run r) {
    const uint64_t timeout = 2000;
    auto reply = [&](uint64_t buffer) { return ResponseBudgetMs(buffer, timeout); };
    switch (r) {
        case Run::Read: return 3 * reply(516);                         // three reads
        case Run::PrinterInfo: return 6 * reply(516);                  // ID, extended ID, four texts
        case Run::NVFramed: return reply(516) + 2 * reply(128);        // the link check, the first reply
        case Run::NVText: return reply(516) + 2 * reply(128);          // the link check, the first reply with skips
        case Run::Customize: return 31 * timeout + reply(1024);        // 31 requests
        case Run::CustomizeII: return 30 * timeout + reply(1024);      // no watermark
        case Run::Keycode: return reply(128) + timeout;                // the first block, the ID query
        case Run::BurnixInfo: return 4 * 30000 + 10 * reply(516);      // the reconnect budgets of the identification
    }
    return 0;
}

class Hostile : public ::testing::TestWithParam<Case> {};

TEST_P(Hostile, EndsWithItsFailureWithinItsBound) {
    const Case c = GetParam();
    // Another process may hold the slot's address: the next slot then.
    std::string address;
    std::unique_ptr<HostilePrinter> started;
    for (int shift = 0; shift < 20 && !started; ++shift) {
        address = AddressOf(c.printer, c.run, shift);
        started = std::make_unique<HostilePrinter>(address, c.printer);
        if (!started->Started()) started.reset();
    }
    ASSERT_TRUE(started) << "no free address for the printer";
    HostilePrinter& printer = *started;
    PORT_DESIGNATION port{3, address.c_str(), 4, 0, 8, 0};
    const std::string file = TempPath("qvlnk-hostile-" + std::string(MisbehaviourName(c.printer)) + RunName(c.run));
    std::remove(file.c_str());

    // The console is captured during the run, so what goes wrong is kept
    // and told afterwards.
    std::vector<std::string> wrong;
#define CHECK_EQ(a, b) \
    if (!((a) == (b))) wrong.push_back(std::string(#a " != " #b ", line ") + std::to_string(__LINE__))
#define CHECK_NE(a, b) \
    if ((a) == (b)) wrong.push_back(std::string(#a " == " #b ", line ") + std::to_string(__LINE__))
#define CHECK_TRUE(a) \
    if (!(a)) wrong.push_back(std::string(#a ", line ") + std::to_string(__LINE__))
#define CHECK_FALSE(a) CHECK_TRUE(!(a))
    const uint64_t start = qvplatform::SteadyMillis();
    std::string console;
    std::string note;
    testing::internal::CaptureStdout();
    switch (c.run) {
        case Run::Read: {
            COMM_SETTING s{};
            s.IF = IF_NET;
            sscanf(address.c_str(), "%hhu.%hhu.%hhu.%hhu", &s.IP[0], &s.IP[1], &s.IP[2], &s.IP[3]);
            CHECK_EQ(QVLNK_Open(&s), 1);
            int32_t n = 0;
            CHECK_EQ(QVLNK_Write("\x10\x04\x01", 3, &n), 1);
            // Whatever comes, no read hands back more than it may hold.
            for (int i = 0; i < 3; ++i) {
                uint8_t buf[64];
                int32_t got = -1;
                int32_t kind = QVLNK_Read(buf, sizeof buf, &got);
                CHECK_TRUE(kind >= 0 && kind <= 4);
                CHECK_TRUE(got >= 0 && got <= static_cast<int32_t>(sizeof buf));
            }
            CHECK_EQ(QVLNK_Close(), 1);
            break;
        }
        case Run::PrinterInfo: {
            PRINTER_INFO info;
            int32_t r = GetPrinterInfo(&port, &info);
            // A stray byte left after a reply that was given up reads as a
            // printer ID, as any single byte does.
            if (c.printer == Misbehaviour::Silent || c.printer == Misbehaviour::XonStream) {
                CHECK_EQ(r, 0);
            }
            QVLNK_Close();   // the connection objects stay after the query
            break;
        }
        case Run::NVFramed:
        case Run::NVText:
            CHECK_EQ(QVLNK_NVGraphicsToBMP(&port, 'G', '1', file.c_str(), c.run == Run::NVFramed ? '0' : '1'), 0);
            CHECK_FALSE(std::filesystem::exists(file));
            break;
        case Run::Customize:
        case Run::CustomizeII: {
            CUSTOMIZE_VALUE v{};
            int32_t r = c.run == Run::Customize ? QVLNK_GetCustomizeValue(&port, &v, file.c_str())
                                                : QVLNK_GetCustomizeValueII(&port, &v, file.c_str(), 0);
            // A random stream may by chance look like a reply.
            if (c.printer != Misbehaviour::Stream) {
                CHECK_EQ(r, 0);
            }
            break;
        }
        case Run::Keycode: {
            static char list[QVLNK_KEYCODE_MAX];
            int32_t len = -1;
            CHECK_EQ(QVLNK_GetKeycode(&port, list, &len), 0);
            CHECK_EQ(len, -1);
            break;
        }
        case Run::BurnixInfo: {
            std::string text;
            int code = RunBurnix("-g1 -e" + address, &text);
            CHECK_TRUE(code > 0);
            // 200 would mean the printer was identified (a random stream may
            // by chance answer like one).
            if (c.printer != Misbehaviour::Stream) {
                CHECK_NE(code, 200);
            }
            const size_t at = text.rfind("max resident ");
            if (at != std::string::npos) note = "burnix " + text.substr(at);
            break;
        }
    }
    console = testing::internal::GetCapturedStdout();
#undef CHECK_EQ
#undef CHECK_NE
#undef CHECK_TRUE
#undef CHECK_FALSE
    for (const std::string& w : wrong) ADD_FAILURE() << w;
    const uint64_t ms = qvplatform::SteadyMillis() - start;
    std::remove(file.c_str());
    RecordProperty("elapsed_ms", std::to_string(ms));
    std::printf("%s against %s: %llu ms (bound %llu ms), %llu bytes sent by the printer\n", RunName(c.run),
                MisbehaviourName(c.printer), static_cast<unsigned long long>(ms),
                static_cast<unsigned long long>(BoundMs(c.run)), static_cast<unsigned long long>(printer.BytesSent()));
    std::fputs(note.c_str(), stdout);
    // The bound is the waits' sum; a loaded machine (sanitizers, many tests
    // at once) stretches what runs between them.
    EXPECT_LE(ms, BoundMs(c.run) * 3 / 2 + 5000);
    EXPECT_EQ(g_QVComm, nullptr);
}

std::vector<Case> AllCases() {
    std::vector<Case> v;
    for (Misbehaviour m : {Misbehaviour::Silent, Misbehaviour::Stream, Misbehaviour::EndlessBlock, Misbehaviour::Drip,
                           Misbehaviour::XonStream})
        for (Run r : {Run::Read, Run::PrinterInfo, Run::NVFramed, Run::NVText, Run::Customize, Run::CustomizeII,
                      Run::Keycode, Run::BurnixInfo}) {
            // The customize readers meet a flood of XON as silence, a minute
            // of time-outs: waited out once, by the first variant when silent.
            const bool minuteOfSilence = m == Misbehaviour::Silent || m == Misbehaviour::XonStream;
            if ((r == Run::CustomizeII && minuteOfSilence) || (r == Run::Customize && m == Misbehaviour::XonStream))
                continue;
            v.push_back({m, r});
        }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Printers, Hostile, ::testing::ValuesIn(AllCases()), [](const auto& param) {
    return std::string(MisbehaviourName(param.param.printer)) + "_" + RunName(param.param.run);
});

}  // namespace
