// The bash completion offers the commands, each command's own options and
// the target schemes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// COMPREPLY of the completion for the words, the last one being completed.
std::string Complete(const std::string& words) {
    // qvlnk itself is not asked for the ports here.
    std::string script = "qvlnk() { :; }; source '" QVLNK_COMPLETION_PATH "'; COMP_WORDS=(" + words +
                         "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _qvlnk; echo \"${COMPREPLY[*]}\"";
    FILE* p = ::popen(("bash -s <<'EOF'\n" + script + "\nEOF").c_str(), "r");
    if (!p) return "";
    std::string out;
    std::array<char, 256> buf;
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(CliCompletion, CommandsOptionsAndTargets) {
    struct Case {
        const char* words;
        const char* reply;
    };
    const Case cases[] = {
        {"qvlnk up", "update upload"},
        {"qvlnk update --j", "--json --jobs"},
        {"qvlnk nv tcp://127.0.0.2 G1 x.bmp --te", "--text"},
        {"qvlnk ports --", "--json --help"},
        {"qvlnk status us", "usb: usbprn:"},
        {"qvlnk inv", "inventory"},
        {"qvlnk exporter --i", "--interval"},
        {"qvlnk inventory --hosts h --c", "--csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(Complete(c.words), c.reply);
    }
}

}  // namespace
