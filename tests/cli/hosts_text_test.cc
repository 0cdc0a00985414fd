// A hosts file is text: a NUL byte inside a line would end its target where
// the library reads it (tcp://A\0junk opens tcp://A), so the file is refused
// naming the line, before any printer is touched.
#include "cli/cli_fixture.h"

namespace {

using namespace qvcli_test;

TEST(CliHostsFile, ANulByteIsRefusedNamingTheLine) {
    qvupdate::TempFolder dir;
    const std::string mot = dir.Write("good.mot", qvupdate::UpdateSet().main.text);
    const char text[] = "tcp://127.90.0.7\ntcp://127.90.0.8\0junk\n";
    const std::string hosts = dir.Write("hosts.txt", std::string(text, sizeof text - 1));
    CliResult r = RunQvlnk({"update", "--hosts", hosts, mot});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("hosts.txt: line 2: a NUL byte"), std::string::npos) << r.err;
}

}  // namespace
