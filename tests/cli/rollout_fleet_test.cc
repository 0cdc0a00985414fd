// A staged rollout over 1,000 simulated printers in one fleet: 3 % of them
// refuse their memory mode in stage 2, --max-failures 2% stops the run
// before stage 3; --resume (the faults cleared) updates exactly the printers
// not done; a second run writes no byte to any printer.
#include <unistd.h>

#include "cli/cli_fixture.h"
#include "fleet.h"

namespace {

using namespace qvcli_test;

constexpr uint32_t kPrinters = 1000;
// Stages of 1, 50, 250 and the rest; the 30 failing printers are in stage 2.
constexpr uint32_t kFirstFailing = 2, kFailing = 30;

// 127.<160 + slot>.0.1 on: this test's own range, 1,000 addresses, the slot
// from the process id.
std::string FirstAddress() { return "127." + std::to_string(160 + ::getpid() % 40) + ".0.1"; }

class CliRolloutFleet : public CliFirmwareFiles {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(qvsim::RaiseOpenFileLimit(kPrinters * 5 + 256, &error)) << error;
        qvsim::FleetOptions o;
        ASSERT_TRUE(qvsim::AddressRange::Consecutive(FirstAddress(), kPrinters, &o.addresses, &error)) << error;
        o.profile = qvupdate::OldPrinter();
        o.profile.extra["restart_ms"] = "100";
        first = o.addresses.First();
        failing = qvsim::AddressRange::Text(first + kFirstFailing - 1) + "-" +
                  qvsim::AddressRange::Text(first + kFirstFailing + kFailing - 2);
        ASSERT_TRUE(o.perPrinter.AddLine(failing + " --set mode_in_status=0x00", "test", &error)) << error;
        ASSERT_TRUE(fleet.Start(o, &error)) << error;
        std::string list;
        for (uint32_t i = 0; i < kPrinters; ++i) list += "tcp://" + qvsim::AddressRange::Text(first + i) + "\n";
        hosts = dir.Write("hosts.txt", list);
        state = dir.Path("state.json");
    }
    std::string Command(const std::string& line) {
        std::string answer, error;
        EXPECT_TRUE(fleet.Command(line, &answer, &error)) << error;
        return answer;
    }
    std::vector<std::string> Run(std::vector<std::string> extra, int expectedExit, json* summary) {
        std::vector<std::string> args{"update", "--hosts", hosts, "--jobs", "128", "--json", "-q",
                                      "--stages", "1,5%,25%,100%", "--retries", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(boot);
        args.push_back(main);
        CliOptions o;
        o.env = {{"QVLNK_WAIT_SCALE", "0.02"}};
        o.limitMs = 120000;
        CliResult r = RunQvlnk(args, o);
        EXPECT_EQ(r.exitCode, expectedExit) << r.err.substr(0, 4000);
        std::vector<std::string> outcomes(kPrinters);
        for (const json& j : JsonLines(r.out)) {
            if (j.contains("summary")) {
                *summary = j["summary"];
                continue;
            }
            std::string t = j.value("target", "");
            uint32_t index = 0;
            for (uint32_t i = 0; i < kPrinters; ++i)
                if (t == "tcp://" + qvsim::AddressRange::Text(first + i)) index = i + 1;
            if (index) outcomes[index - 1] = j.value("outcome", "");
        }
        return outcomes;
    }
    // The dump's field for every printer, in address order.
    std::vector<int64_t> DumpField(const std::string& field) {
        std::vector<int64_t> v;
        for (const json& j : JsonLines(Command("dump *"))) v.push_back(j.value(field, int64_t{-1}));
        return v;
    }

    qvsim::Fleet fleet;
    uint32_t first = 0;
    std::string failing, hosts, state;
};

TEST_F(CliRolloutFleet, AThousandPrintersStopAtTheLimitResumeAndStayUpToDate) {
    json summary;
    std::vector<std::string> outcomes = Run({"--state", state, "--max-failures", "2%"}, 9, &summary);
    // Stage 2 ran to its end (its running printers finish), stage 3 never started.
    EXPECT_EQ(summary.value("stopped", ""), "max_failures");
    ASSERT_EQ(summary["stages"].size(), 4u) << summary.dump();
    EXPECT_EQ(summary["stages"][1].value("failed", 0), static_cast<int>(kFailing));
    EXPECT_TRUE(summary["stages"][2]["started"].is_null());
    EXPECT_EQ(summary.value("not_started", 0), static_cast<int>(kPrinters - 51));
    std::vector<int64_t> written = DumpField("flash_bytes_written");
    ASSERT_EQ(written.size(), kPrinters);
    for (uint32_t i = 0; i < kPrinters; ++i) {
        bool fails = i + 1 >= kFirstFailing && i + 1 < kFirstFailing + kFailing;
        const char* expected = i >= 51 ? "not_started" : fails ? "failed" : "updated";
        ASSERT_EQ(outcomes[i], expected) << i;
        EXPECT_EQ(written[i] > 0, !fails && i < 51) << i;
    }
    json journal = json::parse(ReadFile(state));
    EXPECT_EQ(journal["printers"].size(), kPrinters);

    // The faults cleared, --resume: every printer not done, and no other.
    Command("set " + failing + " mode_in_status=0x81");
    Command("clear-counters *");
    outcomes = Run({"--state", state, "--resume", "--max-failures", "0"}, 0, &summary);
    written = DumpField("flash_bytes_written");
    for (uint32_t i = 0; i < kPrinters; ++i) {
        bool doneBefore = i < 51 && !(i + 1 >= kFirstFailing && i + 1 < kFirstFailing + kFailing);
        ASSERT_EQ(outcomes[i], doneBefore ? "skipped" : "updated") << i;
        EXPECT_EQ(written[i] > 0, !doneBefore) << i;
    }
    EXPECT_EQ(summary.value("updated", 0), static_cast<int>(kPrinters - 51 + kFailing));

    // A second run over the whole fleet writes nothing.
    Command("clear-counters *");
    outcomes = Run({}, 0, &summary);
    EXPECT_EQ(summary.value("up_to_date", 0), static_cast<int>(kPrinters));
    for (int64_t w : DumpField("flash_bytes_written")) EXPECT_EQ(w, 0);
}

}  // namespace
