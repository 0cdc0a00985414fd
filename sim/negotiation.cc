/*
 * Teaches a PrinterModel the baud-rate request and the echo test that follows it. An accepted
 * request in memory mode is answered, recorded in LineSpeedState and followed by a switch to
 * kModeEcho; the echo handler then takes the input until a 00 returns the model to kModeMemory.
 * The echo-corrupt rule reaches that handler only through the fault setting "echo_corrupt".
 */
#include "negotiation.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>

namespace qvsim {
namespace {

constexpr uint8_t kHeader = '1';
constexpr uint8_t kAccepted = 0x81;
constexpr uint8_t kRefused = 0x01;
constexpr uint32_t kRateUnit = 2400;
// The three prefix bytes, the rate byte at p[3], and three more that are consumed unread.
constexpr size_t kRequestLength = 7;
const Bytes kBaudRequest{0x1C, 0x68, 0x00};

std::string Extra(PrinterModel& m, const char* key) {
    auto& extra = m.Profile().extra;
    auto it = extra.find(key);
    return it == extra.end() ? std::string() : it->second;
}

// Entries are compared as numbers, and empty ones are skipped.
bool Refused(PrinterModel& m, uint32_t rate) {
    std::stringstream list(Extra(m, "baud_refuse"));
    std::string item;
    while (std::getline(list, item, ','))
        if (!item.empty() && std::strtoul(item.c_str(), nullptr, 10) == rate) return true;
    return false;
}

}  // namespace

void InstallNegotiationCommands(PrinterModel& m) {
    m.RegisterFault("echo-corrupt", "echo-corrupt XX (the echo of byte XX, hex, comes back inverted)",
                    [](PrinterModel& model, const std::vector<std::string>& a, std::string* error) {
                        if (!FaultWords(a, 1, "echo-corrupt XX", error)) return false;
                        const std::string& x = a[0];
                        // With at most two characters, testing the first and the last covers the
                        // whole word.
                        if (x.empty() || x.size() > 2 || !std::isxdigit(static_cast<unsigned char>(x[0])) ||
                            !std::isxdigit(static_cast<unsigned char>(x.back())))
                            return FaultWords({}, 1, "echo-corrupt XX (XX one byte in hex)", error);
                        model.SetFaultSetting("echo_corrupt", x);
                        return true;
                    });
    m.RegisterHandler("baud-request", kBaudRequest, kModeMemory, [](PrinterModel& model, const uint8_t* p, size_t n) {
        if (n < kRequestLength) return kNeedMore;
        LineSpeedState& s = model.Extension<LineSpeedState>();
        // A rate byte of 0x30 (48) gives 48 * 2400 = 115200.
        uint32_t rate = p[3] * kRateUnit;
        ++s.requests;
        s.lastRequested = rate;
        Bytes cmd(p, p + kRequestLength);
        // A refusal leaves baud and mode as they were; only the request count and lastRequested
        // change.
        if (rate == 0 || Refused(model, rate)) {
            model.Reply(cmd, Bytes{kHeader, kRefused, 0x00});
            return static_cast<int>(kRequestLength);
        }
        model.Reply(cmd, Bytes{kHeader, kAccepted, 0x00});
        s.baud = rate;
        if (s.onBaudChange) s.onBaudChange(rate);
        model.SetMode(kModeEcho);
        return static_cast<int>(kRequestLength);
    });
    // In normal mode the request is swallowed whole, with no reply and no state change.
    m.RegisterHandler("baud-request-normal", kBaudRequest, kModeNormal, [](PrinterModel&, const uint8_t*, size_t n) {
        return n < kRequestLength ? kNeedMore : static_cast<int>(kRequestLength);
    });
    // The echo test: each byte comes back as it was (or inverted when an
    // echo-corrupt rule says so) until a 00, which is answered with one byte.
    m.RegisterHandler("echo", {}, kModeEcho, [](PrinterModel& model, const uint8_t* p, size_t n) {
        std::string corrupt = model.FaultSetting("echo_corrupt");
        // -1 matches no byte, since p[i] is 0 to 255.
        int bad = corrupt.empty() ? -1 : static_cast<int>(std::strtoul(corrupt.c_str(), nullptr, 16));
        Bytes out;
        for (size_t i = 0; i < n; ++i) {
            if (p[i] == 0x00) {
                out.push_back(0x00);
                model.Emit(out);
                model.SetMode(kModeMemory);
                // Input after the 00 is left unconsumed, for memory mode.
                return static_cast<int>(i + 1);
            }
            out.push_back(p[i] == bad ? static_cast<uint8_t>(~p[i]) : p[i]);
        }
        model.Emit(out);
        return static_cast<int>(n);
    });
}

}  // namespace qvsim
