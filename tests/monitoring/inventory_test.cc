// qvlnk inventory: every printer's identity, state and labels as JSON and
// CSV, an unreachable one listed with its reason; --diff against an
// earlier inventory names changed firmware, new, vanished and replaced
// printers.
#include "monitoring/monitoring_fixture.h"

namespace {

using namespace qvmon_test;

// Sets just the two fields the inventory compares; the others keep the simulator's defaults, which
// is where the expected model "QV-SIM" comes from.
qvsim::PrinterProfile Identity(const std::string& serial, const std::string& version) {
    qvsim::PrinterProfile p;
    p.serialNumber = serial;
    p.mainVersion = version;
    return p;
}

// Each test gets a fresh fixture, so a status or profile changed in one test does not reach the
// next. The printers differ in serial number and share one firmware version.
class Inventory : public ::testing::Test {
protected:
    qvupdate::TempFolder dir;
    MonPrinter a{MonAddress(80), Identity("SA", "1.00 ESC")};
    MonPrinter b{MonAddress(81), Identity("SB", "1.00 ESC")};
    MonPrinter c{MonAddress(82), Identity("SC", "1.00 ESC")};
};

TEST_F(Inventory, JsonAndCsvListEveryPrinterWithItsLabels) {
    b.SetStatus(CoverOpen());
    // The third target is the address nobody serves, so one run covers a ready, a faulty and an
    // unreachable printer.
    std::string hosts = WriteHosts(dir, {a.Target() + " site=berlin store=7", b.Target() + " site=berlin",
                                         NobodyTarget() + " site=hamburg"});
    CliResult r = qvcli_test::RunQvlnk({"inventory", "--hosts", hosts, "--json", "--timeout", "300"});
    // An unreachable printer is a finding in the list and not a failure of the command, hence exit
    // code 0.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Parsing without exceptions gives a discarded value on bad input, so the next check can print
    // the output.
    json j = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j.value("command", ""), "inventory");
    ASSERT_EQ(j["printers"].size(), 3u);
    const json& pa = j["printers"][0];
    EXPECT_EQ(pa.value("target", ""), a.Target());
    // Label values stay strings, even one that looks like a number.
    EXPECT_EQ(pa["labels"], json({{"site", "berlin"}, {"store", "7"}}));
    EXPECT_EQ(pa.value("model", ""), "QV-SIM");
    EXPECT_EQ(pa.value("printer_id", ""), "20");
    EXPECT_EQ(pa.value("serial_number", ""), "SA");
    EXPECT_EQ(pa.value("main_version", ""), "1.00 ESC");
    EXPECT_EQ(pa.value("interface", ""), "net");
    EXPECT_EQ(pa.value("mac_address", ""), "00:26:AB:01:FE:10");
    EXPECT_EQ(pa.value("interface_model", ""), "T22");
    EXPECT_EQ(pa.value("status", ""), "ready");
    EXPECT_EQ(j["printers"][1].value("status", ""), "cover_open");
    const json& gone = j["printers"][2];
    EXPECT_EQ(gone.value("reachable", true), false);
    EXPECT_EQ(gone.value("status", ""), "unreachable");
    EXPECT_NE(gone.value("error", "").find(NobodyTarget()), std::string::npos);
    // The cover-open printer counts as reachable; only the unserved address is left out.
    EXPECT_EQ(j["summary"], json({{"printers", 3}, {"reachable", 2}}));

    r = qvcli_test::RunQvlnk({"inventory", "--hosts", hosts, "--csv", "--timeout", "300"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::stringstream in(r.out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // One header line and three printers, the unreachable one included.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // rfind with position 0 tests for a prefix, so columns after main_version can change without
    // breaking this.
    EXPECT_EQ(lines[0].rfind("target,labels,status,model,printer_id,serial_number,main_version,", 0), 0u) << lines[0];
    // Values are quoted while the header is not, and the labels share one column, separated by
    // spaces.
    EXPECT_EQ(lines[1].rfind("\"" + a.Target() + "\",\"site=berlin store=7\",\"ready\",\"QV-SIM\",\"20\",\"SA\",\"1.00 ESC\",", 0), 0u)
        << lines[1];
}

TEST_F(Inventory, DiffNamesFirmwareNewVanishedAndReplaced) {
    // Already running during the first inventory but not in its hosts file, so what makes it new
    // later is the list, not the network.
    MonPrinter d{MonAddress(83), Identity("SD", "1.00 ESC")};
    std::string hosts = WriteHosts(dir, {a.Target(), b.Target(), c.Target()});
    CliResult before = qvcli_test::RunQvlnk({"inventory", "--hosts", hosts, "--json", "--timeout", "300"});
    ASSERT_EQ(before.exitCode, 0) << before.err;
    // The plain --json output is itself the input of --diff; no conversion lies between them.
    std::string old = dir.Write("old.json", before.out);

    // a updated, b replaced by another printer, c gone off the network, d added.
    a.model.EditProfile([](qvsim::PrinterProfile& p) { p.mainVersion = "1.10 ESC"; });
    // A changed serial number at the same address means another device, reported as "replaced"; a
    // changed version under the same serial is "firmware".
    b.model.EditProfile([](qvsim::PrinterProfile& p) { p.serialNumber = "SB2"; });
    // Stays in the hosts file below: vanished means that it no longer answers, not that its line
    // was removed.
    c.SetSilent(true);
    hosts = WriteHosts(dir, {a.Target(), b.Target(), c.Target(), d.Target()});
    CliResult r = qvcli_test::RunQvlnk({"inventory", "--hosts", hosts, "--diff", old, "--json", "--timeout", "300"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json j = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    // The array comparison is ordered, so changes must follow the hosts file. Before and after
    // hold versions for a firmware change and serial numbers for the other kinds, with "" on the
    // side where the printer was absent.
    EXPECT_EQ(j["changes"], json::parse(R"([
        {"target": ")" + a.Target() + R"(", "change": "firmware", "before": "1.00 ESC", "after": "1.10 ESC"},
        {"target": ")" + b.Target() + R"(", "change": "replaced", "before": "SB", "after": "SB2"},
        {"target": ")" + c.Target() + R"(", "change": "vanished", "before": "SC", "after": ""},
        {"target": ")" + d.Target() + R"(", "change": "new", "before": "", "after": "SD"}])"));

    r = qvcli_test::RunQvlnk({"inventory", "--hosts", hosts, "--diff", old, "--timeout", "300"});
    EXPECT_NE(r.out.find(a.Target() + ": firmware 1.00 ESC -> 1.10 ESC"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(d.Target() + ": new -> SD"), std::string::npos) << r.out;

    // Valid JSON of the wrong shape, so the refusal has to come from checking the content and not
    // from the parser.
    std::string bad = dir.Write("bad.json", "[1,2]");
    r = qvcli_test::RunQvlnk({"inventory", "--hosts", hosts, "--diff", bad});
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_NE(r.err.find(bad + ": not the JSON of qvlnk inventory --json"), std::string::npos) << r.err;
    r = qvcli_test::RunQvlnk({"inventory", "--hosts", hosts, "--csv", "--json"});
    // Two output formats at once is a usage error with code 2, distinct from the 7 of an unusable
    // file.
    EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
