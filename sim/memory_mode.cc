/*
 * Makes the simulated printer enter, serve and leave its memory-writing mode.
 * InstallMemoryModeCommands sets the power-on mode and registers handlers that the model picks by
 * mode and leading bytes; each returns how many bytes it used, or kNeedMore. What the handlers
 * share sits in two model extensions: MemoryModeState for restarts and the stuck count,
 * LineSpeedState for the baud rate that mode-out sets back. Most answers come from the profile,
 * looked up when the command arrives, so an edited profile takes effect without a new install.
 */
#include "memory_mode.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "flashwriter/printer_commands.h"
#include "negotiation.h"

namespace qvsim {
namespace {

// The bytes are the library's wire names (one table for both sides).
constexpr uint8_t kHeader = qvcmd::kMemoryHeader;
// Serves both as the default answer to mode-in and as the one status that lets the mode change.
constexpr uint8_t kAccepted = qvcmd::kStatusAccepted;
constexpr uint32_t kDefaultRestartMs = 2000;

template <size_t N>
Bytes Wire(const uint8_t (&bytes)[N]) {
    return Bytes(bytes, bytes + N);
}

const Bytes kModeIn = Wire(qvcmd::kModeIn);
const Bytes kPreModeIn = Wire(qvcmd::kPreModeIn);
const Bytes kModeOut = Wire(qvcmd::kModeOut);
const Bytes kInfoItem = Wire(qvcmd::kInfoItemPrefix);
const Bytes kPrinterId = Wire(qvcmd::kPrinterId);
const Bytes kExtendedId = Wire(qvcmd::kExtendedId);
const Bytes kVersionText = Wire(qvcmd::kVersionText);

using qvcmd::kItemBootVersionId;
using qvcmd::kItemHsBlockSize;
using qvcmd::kItemHsBootCheck;
using qvcmd::kItemHsVersion;

// An empty value counts as missing, so "hs_version=" gives the default and not an empty answer.
std::string Extra(PrinterModel& m, const char* key, const std::string& fallback) {
    auto& extra = m.Profile().extra;
    auto it = extra.find(key);
    return it == extra.end() || it->second.empty() ? fallback : it->second;
}

uint32_t ExtraNumber(PrinterModel& m, const char* key, uint32_t fallback) {
    std::string v = Extra(m, key, "");
    if (v.empty()) return fallback;
    // Base 0 takes the radix from the text: 0x81 and 129 give the same number. Text without a
    // number gives 0, not the fallback.
    return static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
}

// "hex:31 32 00" -> bytes; anything unreadable gives no bytes.
Bytes HexBytes(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    // Digits are paired after all separators have been dropped, and an odd last digit is left out:
    // "31 32 0" gives 31 32.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// Wraps a text as header, characters, 00: "4" becomes 31 34 00.
Bytes Block(const std::string& text) {
    Bytes b;
    b.reserve(text.size() + 2);
    b.push_back(kHeader);
    for (char c : text) b.push_back(static_cast<uint8_t>(c));
    b.push_back(0x00);
    return b;
}

// The reply of a profile answer: silent (none), none (31 00), hex:..., or
// a value that `make` turns into bytes.
bool Answer(const std::string& v, Bytes* out, const std::function<Bytes(const std::string&)>& make) {
    // False tells the caller to send nothing at all, unlike "none", which is an answer. The fixed
    // words are tested first, so `make` sees ordinary values only.
    if (v == "silent") return false;
    if (v == "none") *out = Bytes{kHeader, 0x00};
    else if (v.rfind("hex:", 0) == 0) *out = HexBytes(v.substr(4));
    else *out = make(v);
    return true;
}

void ReplyItem(PrinterModel& m, const Bytes& cmd, uint8_t item) {
    PrinterProfile& p = m.Profile();
    Bytes reply;
    bool answered = true;
    switch (item) {
        case kItemBootVersionId: reply = Bytes{kHeader, p.bootVersionId, 0x00}; break;
        case kItemHsVersion:
            answered = Answer(Extra(m, "hs_version", "1.0"), &reply, [](const std::string& v) {
                // Only the third character of the text is used: "1.5" gives 31 31 35 00. A text
                // shorter than three characters is answered as if it ended in 0.
                return Bytes{kHeader, kHeader, static_cast<uint8_t>(v.size() > 2 ? v[2] : '0'), 0x00};
            });
            break;
        case kItemHsBlockSize:
            answered = Answer(Extra(m, "hs_block_size", "4"), &reply, [](const std::string& v) { return Block(v); });
            break;
        case kItemHsBootCheck:
            answered = Answer(Extra(m, "hs_boot_check", "N"), &reply,
                              [](const std::string& v) { return Block(v.substr(0, 1)); });
            break;
        default: {
            auto it = p.info03.find(item);
            if (it == p.info03.end()) answered = false;   // an item this printer does not know
            else reply = Bytes{kHeader, it->second, 0x00};
            break;
        }
    }
    if (answered) m.Reply(cmd, reply);
}

// A command of exactly `prefix`, handled by `fn`.
void Exact(PrinterModel& m, const char* name, const Bytes& prefix, uint32_t modes,
           std::function<void(PrinterModel&, const Bytes&)> fn) {
    // The handler looks at neither the bytes nor their count, so it relies on the model having
    // matched the whole prefix. Prefix and function are captured by value because the handler
    // outlives this call.
    m.RegisterHandler(name, prefix, modes, [prefix, fn](PrinterModel& model, const uint8_t*, size_t) {
        fn(model, prefix);
        return static_cast<int>(prefix.size());
    });
}

}  // namespace

void InstallMemoryModeCommands(PrinterModel& m) {
    MemoryModeState& st = m.Extension<MemoryModeState>();
    // Worked out even for a printer that is not stuck, since the same value then serves as its
    // first mode.
    st.afterStuck = Extra(m, "start_mode", "normal") == "memory" ? kModeMemory : kModeNormal;
    m.SetMode(ExtraNumber(m, "stuck_zeros", 0) > 0 ? kModeStuck : st.afterStuck);

    Exact(m, "mode-in", kModeIn, kModeNormal | kModeMemory, [](PrinterModel& model, const Bytes& cmd) {
        uint8_t status = static_cast<uint8_t>(ExtraNumber(model, "mode_in_status", kAccepted));
        model.Reply(cmd, Bytes{kHeader, status, 0x00});
        // The reply goes out before the switch, and any other status leaves the mode as it was. A
        // host that repeats mode-in in memory mode is answered again.
        if (status == kAccepted) model.SetMode(kModeMemory);
    });
    Exact(m, "pre-mode-in", kPreModeIn, kModeNormal | kModeMemory, [](PrinterModel& model, const Bytes&) {
        model.Extension<MemoryModeState>().preModeInSeen = true;
    });
    Exact(m, "mode-out", kModeOut, kModeMemory, [](PrinterModel& model, const Bytes&) {
        MemoryModeState& s = model.Extension<MemoryModeState>();
        uint32_t ms = ExtraNumber(model, "restart_ms", kDefaultRestartMs);
        // The end of the restart is fixed before the mode changes, since the restarting handler
        // compares against it. The steady clock keeps the length right when the system time is
        // changed.
        s.restartEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        ++s.restarts;
        model.SetMode(kModeRestarting);
        LineSpeedState& line = model.Extension<LineSpeedState>();
        // The line returns to its normal speed before onRestart runs, and the callback is called
        // only for a real change: from 115200 to 19200, but not from 19200 to 19200.
        if (line.baud != line.normalBaud) {
            line.baud = line.normalBaud;
            if (line.onBaudChange) line.onBaudChange(line.baud);
        }
        if (s.onRestart) s.onRestart(ms);
    });
    // A mode-out in normal mode changes nothing.
    Exact(m, "mode-out-normal", kModeOut, kModeNormal, [](PrinterModel&, const Bytes&) {});

    m.RegisterHandler("info-item", kInfoItem, kModeMemory, [](PrinterModel& model, const uint8_t* p, size_t n) {
        // The item number is the fifth byte, after the prefix. Until it has arrived the handler
        // asks for more.
        if (n < 5) return kNeedMore;
        ReplyItem(model, Bytes(p, p + 5), p[4]);
        return 5;
    });
    // Uses up the same five bytes without an answer, so that in normal mode the item byte is not
    // read as the start of something else.
    m.RegisterHandler("info-item-normal", kInfoItem, kModeNormal,
                      [](PrinterModel&, const uint8_t*, size_t n) { return n < 5 ? kNeedMore : 5; });

    Exact(m, "memory-printer-id", kPrinterId, kModeMemory, [](PrinterModel& model, const Bytes& cmd) {
        model.Reply(cmd, Bytes{kHeader, model.Profile().memoryPrinterId, 0x00});
    });
    Exact(m, "memory-extended-id", kExtendedId, kModeMemory, [](PrinterModel& model, const Bytes& cmd) {
        // The extended id travels as decimal text, not as one raw byte like the printer id above:
        // 12 is sent as 31 31 32 00.
        model.Reply(cmd, Block(std::to_string(model.Profile().memoryExtendedId)));
    });
    Exact(m, "boot-version-text", kVersionText, kModeMemory, [](PrinterModel& model, const Bytes& cmd) {
        model.Reply(cmd, Block(model.Profile().bootVersion));
    });

    // Restarting: everything is lost until the restart is over; the first
    // bytes after it wait for the next input and are then taken normally.
    m.RegisterHandler("restarting", {}, kModeRestarting, [](PrinterModel& model, const uint8_t*, size_t n) {
        if (std::chrono::steady_clock::now() < model.Extension<MemoryModeState>().restartEnd)
            return static_cast<int>(n);
        model.SetMode(kModeNormal);
        return kNeedMore;
    });
    // Stuck in the middle of a record: only zero bytes count, until enough came.
    m.RegisterHandler("stuck", {}, kModeStuck, [](PrinterModel& model, const uint8_t* p, size_t n) {
        MemoryModeState& s = model.Extension<MemoryModeState>();
        uint32_t need = ExtraNumber(model, "stuck_zeros", 0);
        for (size_t i = 0; i < n; ++i) {
            // Zeros add up across calls and need not be adjacent. With stuck_zeros 3, the input 00
            // 41 00 00 1D reaches the count at index 3 and returns 4, which leaves 1D for the mode
            // that follows.
            if (p[i] == 0x00 && ++s.zerosSeen >= need) {
                model.SetMode(s.afterStuck);
                return static_cast<int>(i + 1);
            }
        }
        return static_cast<int>(n);
    });
}

}  // namespace qvsim
