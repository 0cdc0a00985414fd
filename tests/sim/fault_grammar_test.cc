// One fault grammar for the whole simulated printer: the modules' actions
// and the reply rules through PrinterModel::AddFaults, as qvprinter-sim
// --fault takes them.
#include <gtest/gtest.h>

#include <string>

#include "net_front_end.h"
#include "net_status_responder.h"
#include "printer_model.h"

namespace {

using qvsim::Bytes;
using qvsim::PrinterModel;

// Feeds rules and commands to an in-process PrinterModel and checks what comes back. The helper
// passes a command in and at once takes the output that is due, so an empty result means the model
// had nothing to send at that moment. Rules go in through AddFaults, and later requests to the
// same model show their effect. Tests share only the constant requests; each one builds its own
// Printer, so no rule carries over.
Bytes Ask(PrinterModel& m, const Bytes& command) {
    m.Feed(command.data(), command.size());
    Bytes out;
    m.TakeDueOutput(&out);
    return out;
}

// The bytes 03 00 give the length, low byte first: three bytes follow, 3D 02 30. The key code
// request below is framed alike, with 04 00 and four bytes.
const Bytes kTopLogoRequest = {0x1C, 0x28, 0x45, 0x03, 0x00, 0x3D, 0x02, 0x30};
const Bytes kKeycodeRequest = {0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x40, 0x4B, 0x43};
const Bytes kPrinterIdQuery = {0x1D, 0x49, 0x01};

// The model with every fault family registered (the network one belongs
// to its front end).
struct Printer {
    // The front end is built from the other two members, so both must stay declared before it.
    PrinterModel model;
    qvsim::NetStatusResponder status;
    qvsim::NetFrontEnd net{model, status};
};

TEST(SimFaultGrammar, EveryFamilyTakesItsRulesAndRefusesBadOnes) {
    const struct {
        const char* rule;
        bool ok;
    } cases[] = {
        {"nv-silent 2", true},
        {"nv-class 1 B; nv-short 3 4", true},
        {"nv-header 52|1|61|40", true},
        {"keycode-silent 0", true},
        {"keycode-class 1 @", true},
        {"flash-status header@0=01 data@3=21x2", true},
        {"upload-checksum 2", true},
        {"upload-silent 0", true},
        {"echo-corrupt 42", true},
        {"customize-raw logo_top 7H2X", true},
        {"customize-raw cv.0a 7'", true},
        {"net silent 0020", true},
        {"net split", true},
        {"net two-in-one *", true},
        {"silent 1D4901 x1\ndelay * 5", true},
        {"# a comment; nv-silent 1", true},
        {"nv-silent", false},
        {"nv-silent two", false},
        {"nv-class 1 BB", false},
        {"keycode-silent 1 2", false},
        {"flash-status header", false},
        {"upload-silent -1", false},
        {"echo-corrupt 4G", false},
        {"echo-corrupt 142", false},
        {"customize-raw logo_middle X", false},
        {"net explode", false},
        {"net silent 20", false},
        {"explode *", false},
    };
    for (const auto& c : cases) {
        // A fresh printer for each rule, so the verdict cannot depend on rules taken earlier.
        Printer p;
        std::string error;
        EXPECT_EQ(p.model.AddFaults(c.rule, &error), c.ok) << c.rule << ": " << error;
        if (!c.ok) {
            // A refusal must also fill in the error text, with the words that introduce the
            // offending rule.
            EXPECT_NE(error.find("fault \""), std::string::npos) << error;
        }
    }
}

TEST(SimFaultGrammar, ModuleFaultsShapeTheirReplies) {
    Printer p;
    // Both requests are answered before any rule is set, so the silence further down can only come
    // from the rules.
    const Bytes logo = Ask(p.model, kTopLogoRequest);
    ASSERT_FALSE(logo.empty());
    ASSERT_FALSE(Ask(p.model, kKeycodeRequest).empty());
    ASSERT_TRUE(p.model.AddFaults("customize-raw logo_top 7H2|X; keycode-silent 0; silent 1D4901 x1", nullptr));
    // The '|' of the rule reaches the line as 1F, and the model adds the closing 00.
    EXPECT_EQ(Ask(p.model, kTopLogoRequest), (Bytes{'7', 'H', '2', 0x1F, 'X', 0x00}));
    EXPECT_TRUE(Ask(p.model, kKeycodeRequest).empty());
    EXPECT_TRUE(Ask(p.model, kPrinterIdQuery).empty());
    EXPECT_FALSE(Ask(p.model, kPrinterIdQuery).empty());   // x1: once only
}

TEST(SimFaultGrammar, UsagesNameEveryFamily) {
    Printer p;
    std::string all;
    // The line break keeps a family name from matching across the end of one usage and the start
    // of the next.
    for (const std::string& u : p.model.FaultUsages()) all += u + "\n";
    for (const char* family : {"nv-", "keycode-", "flash-status", "upload-", "echo-corrupt", "customize-raw", "net "})
        EXPECT_NE(all.find(family), std::string::npos) << family;
}

}  // namespace
