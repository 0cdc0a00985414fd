// What the qvlnk tests share: the program run as a child process
// (cli_process.h), simulated printers in this process on their own
// loopback range 127.90.<slot>.x, firmware sets, JSON helpers.
#pragma once
#include "address_slot.h"
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "e2e/update_fixture.h"
#include "net_front_end.h"
#include "net_status_responder.h"
#include "printer_model.h"
#include "pty_front_end.h"

namespace qvcli_test {

using nlohmann::json;

// 127.90.<slot>.<host>: this suite's own range; the slot from the process
// id keeps two builds running the suite at once apart. Host 254 is never
// served.
inline std::string CliAddress(int host) {
    static const int slot = qvtest::ClaimAddressSlot(90, 200);
    return "127.90." + std::to_string(slot) + "." + std::to_string(host);
}
inline std::string NobodyTarget() { return "tcp://" + CliAddress(254); }
inline std::string Tcp(const std::string& address) { return "tcp://" + address; }
// A discovery port of this process's own.
inline uint16_t CliProbePort() { return static_cast<uint16_t>(34000 + ::getpid() % 1000); }

// One JSON object per line of `text`; a line that does not parse fails the test.
inline std::vector<json> JsonLines(const std::string& text) {
    std::vector<json> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (line.empty()) continue;
        json j = json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
        if (!j.is_discarded()) out.push_back(j);
    }
    return out;
}
// The one JSON object a command printed.
inline json OneJson(const CliResult& r) {
    std::vector<json> lines = JsonLines(r.out);
    EXPECT_EQ(lines.size(), 1u) << r.out << r.err;
    return lines.empty() ? json::object() : lines[0];
}

// A printer on a pty, named by its path.
struct PtyPrinter : qvtest::SimPrinter {
    using qvtest::SimPrinter::SimPrinter;
    std::string Target() const { return "serial:" + pty.Path(); }
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A firmware set with its boot.mot and main.mot written to a temporary
// folder, for the tests of qvlnk update.
class CliFirmwareFiles : public ::testing::Test {
protected:
    qvupdate::TempFolder dir;
    qvupdate::UpdateSet set;
    std::string boot = dir.Write("boot.mot", set.boot.text);
    std::string main = dir.Write("main.mot", set.main.text);
};

// Files in the folder: names, for "nothing left behind".
inline std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        names.push_back(e.path().string());
    return names;
}

}  // namespace qvcli_test
