/*
 * Serves the key-code list one block at a time. The request rebuilds the list text, cuts it into
 * blocks and sends the first; a later 06 sends the next until the last has gone out. The position
 * is kept in the model's KeycodeState extension, which both handlers share, so a new request drops
 * an unfinished transfer.
 */
#include "keycode_store.h"

#include <cstdlib>

#include "nv_memory.h"

namespace qvsim {
namespace {

const Bytes kRequest = {0x1D, 0x28, 0x4C, 0x04, 0x00, 0x30, 0x40, 0x4B, 0x43};
const Bytes kAck = {0x06};
constexpr size_t kMaxBlockChars = 124;   // 3 head bytes + text + 00 in 128
constexpr size_t kDefaultBlockChars = 64;

struct KeycodeState {
    bool active = false;
    std::vector<std::string> blocks;
    size_t next = 0;
};

std::string Extra(PrinterModel& m, const std::string& key, const std::string& fallback = std::string()) {
    auto it = m.Profile().extra.find(key);
    return it == m.Profile().extra.end() ? fallback : it->second;
}

void SendBlock(PrinterModel& m, const Bytes& command, KeycodeState& s) {
    // Blocks count from 0. The number advances and the transfer ends before the faults are looked
    // at, so a silenced block counts as sent: the next 06 brings the block after it.
    size_t n = s.next++;
    bool last = s.next >= s.blocks.size();
    if (last) s.active = false;
    uint8_t cls = last ? '@' : 'A';
    std::string fault = m.FaultSetting("keycode_fault_class");
    // The setting reads as N:C, so 1:X gives block 1 the class X; with nothing after the colon the
    // normal class stays.
    if (!fault.empty() && std::strtoul(fault.c_str(), nullptr, 10) == n && fault.find(':') != std::string::npos &&
        fault.find(':') + 1 < fault.size())
        cls = static_cast<uint8_t>(fault[fault.find(':') + 1]);
    std::string silent = m.FaultSetting("keycode_fault_silent");
    if (!silent.empty() && std::strtoul(silent.c_str(), nullptr, 10) == n) return;
    Bytes reply = {'7', 'r', cls};
    reply.insert(reply.end(), s.blocks[n].begin(), s.blocks[n].end());
    reply.push_back(0x00);
    m.Reply(command, reply);
}

}  // namespace

std::string KeycodeList(PrinterModel& m) {
    std::lock_guard<std::recursive_mutex> g(m.Lock());
    std::string list;
    auto it = m.Profile().extra.find("keycode_list");
    if (it != m.Profile().extra.end()) {
        list = it->second;
    } else {
        for (const NvGraphic& graphic : NvGraphics(m)) {
            list += graphic.kc1;
            list += graphic.kc2;
        }
    }
    long extra = std::strtol(Extra(m, "keycode_extra", "0").c_str(), nullptr, 10);
    // Codes run A0 to A9, then B0 and on: i = 25 gives C5, and i = 260 starts again at A0.
    for (long i = 0; i < extra; ++i) {
        list += static_cast<char>('A' + (i / 10) % 26);
        list += static_cast<char>('0' + i % 10);
    }
    return list;
}

void InstallKeycodeCommands(PrinterModel& m) {
    m.RegisterFault("keycode-silent", "keycode-silent N (block N is not sent)",
                    NumberedFault("keycode-silent N", "keycode_fault_silent"));
    m.RegisterFault("keycode-class", "keycode-class N C (block N gets the class character C)",
                    NumberedFault("keycode-class N C", "keycode_fault_class", true));
    m.RegisterHandler("keycode", kRequest, kModeNormal, [](PrinterModel& model, const uint8_t* p, size_t) {
        KeycodeState& s = model.Extension<KeycodeState>();
        s = KeycodeState();
        std::string list = KeycodeList(model);
        size_t per = std::strtoul(Extra(model, "keycode_block_chars", "64").c_str(), nullptr, 10);
        if (per < 1 || per > kMaxBlockChars) per = kDefaultBlockChars;
        // 150 characters at 64 a block give 64, 64 and 22, with classes A, A and @.
        for (size_t at = 0; at < list.size(); at += per) s.blocks.push_back(list.substr(at, per));
        // An empty list is still answered, with one block that holds no text.
        if (s.blocks.empty()) s.blocks.emplace_back();
        s.active = true;
        SendBlock(model, Bytes(p, p + kRequest.size()), s);
        return static_cast<int>(kRequest.size());
    });
    m.RegisterHandler("keycode-ack", kAck, kModeNormal, [](PrinterModel& model, const uint8_t*, size_t) {
        KeycodeState& s = model.Extension<KeycodeState>();
        // Without a transfer in progress the 06 is declined, not consumed.
        if (!s.active) return kNotMine;
        SendBlock(model, kAck, s);
        return 1;
    });
}

}  // namespace qvsim
