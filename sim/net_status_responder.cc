/*
 * Answers status requests from memory, one datagram at a time. Handle checks the header, counts
 * the request, builds the regular reply with Frame and then lets the chosen fault drop, split or
 * alter it. The constructor fills the starting state from the profile; after that Handle and the
 * setters share it under one mutex. A reset is only counted and reported through *reset, and
 * acting on it is the caller's part.
 */
#include "net_status_responder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qvsim {
namespace {

constexpr char kSignature[] = "VANTO";
constexpr int32_t kResultOk = 0x0000;
constexpr int32_t kResultSecondForm = 0xE000;
constexpr int32_t kCmdInfo0 = 0x0000;
constexpr int32_t kCmdInfo1 = 0x0001;
constexpr int32_t kCmdReset = 0x0012;
constexpr int32_t kCmdFlow = 0x0015;
constexpr int32_t kCmdOnlineKick = 0x0016;
constexpr int32_t kCmdInUse = 0x0017;
constexpr int32_t kCmdOnline = 0x0020;
constexpr int32_t kFormBByte = 61;
constexpr uint8_t kFormBValue = 4;
constexpr int32_t kNoticeCommand = 0x0099;

// "02.80" with n = 2 gives 02 80. Text after the n-th number is ignored; with too few numbers the
// result is false, but the bytes already read have been written.
bool Hex(const std::string& text, uint8_t* out, size_t n) {
    // "02.80" style or "00:26:AB:01:FE:10" style: n hex numbers, any separator.
    size_t k = 0;
    const char* p = text.c_str();
    while (*p && k < n) {
        char* end = nullptr;
        unsigned long v = std::strtoul(p, &end, 16);
        if (end == p) return false;
        out[k++] = static_cast<uint8_t>(v);
        // Steps over exactly one separator character, whatever it is.
        p = *end ? end + 1 : end;
    }
    return k == n;
}

}  // namespace

NetStatusResponder::NetStatusResponder(const PrinterProfile& profile) {
    auto get = [&](const char* key) -> const std::string* {
        auto it = profile.extra.find(key);
        return it == profile.extra.end() ? nullptr : &it->second;
    };
    // Ready unless the value is exactly "0"; in use, below, only when it is exactly "1".
    if (auto v = get("net_ready")) m_ready = *v != "0";
    if (auto v = get("net_in_use")) m_inUse = *v == "1";
    if (auto v = get("net_identity"); v && !v->empty()) m_id.form = (*v)[0] == 'B' ? 'B' : 'A';
    if (auto v = get("net_product")) m_id.productName = *v;
    if (auto v = get("net_hard")) Hex(*v, m_id.hardVersion, 2);
    if (auto v = get("net_soft")) Hex(*v, m_id.softVersion, 2);
    if (auto v = get("net_mac")) Hex(*v, m_id.mac, 6);
    // Base 0 takes the prefix into account: "4" and "0x04" both give 4.
    if (auto v = get("net_flow_mode")) m_id.flowMode = static_cast<uint8_t>(std::strtoul(v->c_str(), nullptr, 0));
    if (auto v = get("net_model")) m_id.modelCode = *v;
}

// Layout: signature in bytes 0-4, kind 5, type 6, flag 7, command 8-9, result 10-11, data length
// 12-13, data from 14. Numbers go high byte first, so command 0x0015 with one data byte gives 00
// 15 00 00 00 01 and then the data.
std::vector<uint8_t> NetStatusResponder::Frame(char kind, uint8_t type, int32_t command, int32_t result,
                                               const std::vector<uint8_t>& data) const {
    std::vector<uint8_t> f(kSignature, kSignature + 5);
    f.push_back(static_cast<uint8_t>(kind));
    f.push_back(type);
    f.push_back(0);
    f.push_back(static_cast<uint8_t>(command >> 8));
    f.push_back(static_cast<uint8_t>(command));
    f.push_back(static_cast<uint8_t>(result >> 8));
    f.push_back(static_cast<uint8_t>(result));
    f.push_back(static_cast<uint8_t>(data.size() >> 8));
    f.push_back(static_cast<uint8_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<uint8_t> NetStatusResponder::IdentityPayload() const {
    std::vector<uint8_t> p(kIdentitySize, 0);
    // At most 35 characters are copied, so byte 35 stays zero and ends the name.
    std::memcpy(p.data(), m_id.productName.data(), std::min<size_t>(m_id.productName.size(), 35));
    p[36] = m_id.hardVersion[0];
    p[37] = m_id.hardVersion[1];
    p[38] = m_id.softVersion[0];
    p[39] = m_id.softVersion[1];
    std::memcpy(p.data() + 40, m_id.mac, 6);
    if (m_id.form == 'B') p[kFormBByte] = kFormBValue;
    return p;
}

std::vector<std::vector<uint8_t>> NetStatusResponder::Handle(const uint8_t* d, size_t len, bool broadcast,
                                                             bool* reset) {
    if (reset) *reset = false;
    std::vector<std::vector<uint8_t>> out;
    // Anything shorter than a header or without the signature gets no answer and isn't counted.
    if (len < static_cast<size_t>(kHeaderSize) || std::memcmp(d, kSignature, 5) != 0) return out;
    const char kind = static_cast<char>(d[5]);
    const uint8_t type = d[6];
    const int32_t command = d[8] * 256 + d[9];
    const int32_t dataLen = d[12] * 256 + d[13];
    // The parameter is read only if the header announces data and the datagram really holds it;
    // otherwise it is 0.
    const uint8_t param = (dataLen >= 1 && len > static_cast<size_t>(kHeaderSize)) ? d[14] : 0;
    // Leaves before the count, so these requests don't show up in RequestCount.
    if (broadcast && kind != 'P') return out;

    std::lock_guard<std::mutex> g(m_lock);
    // Probes are counted under 0x10000, which a two-byte command code (at most 0xFFFF) can't
    // reach.
    const int32_t key = kind == 'P' ? kProbeKey : command;
    bool counted = false;
    for (auto& c : m_counts)
        if (c.first == key) {
            ++c.second;
            counted = true;
        }
    // Counting comes before the fault and the command are looked at, so silenced and unknown
    // requests are counted too.
    if (!counted) m_counts.push_back({key, 1});

    // A negative fault command matches every request, probes included.
    const bool faulty = m_fault != NetFault::None && (m_faultCommand < 0 || m_faultCommand == key);
    // A silenced request has no effect beyond its count: flow control stays as it was and no reset
    // is reported.
    if (faulty && m_fault == NetFault::Silent) return out;

    std::vector<uint8_t> reply;
    const int32_t idResult = m_id.form == 'B' ? kResultSecondForm : kResultOk;
    if (kind == 'P') {
        reply = Frame('p', 0, 0, idResult, IdentityPayload());
    } else if (kind == 'Q' && type == 0 && command == 0) {
        // Command 0 means two things: with type 0 it asks for the identity, with another type for
        // the info block below. This test must therefore come before the one for kCmdInfo0.
        reply = Frame('q', 0, 0, idResult, IdentityPayload());
    } else if (kind == 'Q' && command == kCmdOnline) {
        // The sense is reversed here: 0 says ready, 1 says not ready.
        reply = Frame('q', 3, command, kResultOk, {static_cast<uint8_t>(m_ready ? 0 : 1)});
    } else if (kind == 'Q' && command == kCmdInUse) {
        reply = Frame('q', 3, command, kResultOk, {static_cast<uint8_t>(m_inUse ? 1 : 0), 0, 0, 0});
    } else if (kind == 'Q' && command == kCmdInfo0) {
        std::vector<uint8_t> p(kInfo0Size, 0);
        p[1] = m_id.flowMode;
        reply = Frame('q', 3, command, kResultOk, p);
    } else if (kind == 'Q' && command == kCmdInfo1) {
        std::vector<uint8_t> p(kInfo1Size, 0);
        std::memcpy(p.data() + 6, m_id.modelCode.data(), std::min<size_t>(m_id.modelCode.size(), 4));
        p[38] = m_id.flowMode;
        reply = Frame('q', 3, command, kResultOk, p);
    } else if (kind == 'C' && command == kCmdFlow) {
        // The real value is stored even when the fault below makes the reply echo the wrong one.
        m_flowOn = param != 0;
        uint8_t echo = param;
        // The false echo is the opposite truth value: 0 is answered with 1, any other value with
        // 0.
        if (faulty && m_fault == NetFault::BadFlowEcho) echo = param ? 0 : 1;
        reply = Frame('c', 3, command, kResultOk, {echo});
    } else if (kind == 'C' && command == kCmdReset) {
        ++m_resets;
        if (reset) *reset = true;
        reply = Frame('c', 3, command, kResultOk, {0});
    } else if (kind == 'C' && command == kCmdOnlineKick) {
        reply = Frame('c', 3, command, kResultOk, {});
    } else {
        // Unknown requests get no reply, whichever fault is set.
        return out;
    }

    if (!faulty) {
        out.push_back(std::move(reply));
        return out;
    }
    switch (m_fault) {
        case NetFault::Split: {
            // An identity reply of 78 bytes goes out as 14 and 64. A reply without data, such as
            // the one to kCmdOnlineKick, stays a single datagram.
            std::vector<uint8_t> head(reply.begin(), reply.begin() + kHeaderSize);
            std::vector<uint8_t> tail(reply.begin() + kHeaderSize, reply.end());
            out.push_back(std::move(head));
            if (!tail.empty()) out.push_back(std::move(tail));
            break;
        }
        case NetFault::TwoInOne: {
            // The notice takes 16 bytes, so the real reply starts at offset 16 of the datagram. A
            // reader has to use the length field to find it.
            std::vector<uint8_t> both = Frame('n', 3, kNoticeCommand, kResultOk, {0x01, 0x02});
            both.insert(both.end(), reply.begin(), reply.end());
            out.push_back(std::move(both));
            break;
        }
        case NetFault::WrongFlag:
            // Byte 7 is the flag, which Frame sets to 0; byte 6, changed in the next case, is the
            // type.
            reply[7] = 0x01;
            out.push_back(std::move(reply));
            break;
        case NetFault::WrongType:
            reply[6] = 0x04;
            out.push_back(std::move(reply));
            break;
        // BadFlowEcho ends up here: the flow reply was altered when it was built, and replies to
        // other commands go out unchanged.
        default:
            out.push_back(std::move(reply));
            break;
    }
    return out;
}

void NetStatusResponder::SetReady(bool ready) {
    std::lock_guard<std::mutex> g(m_lock);
    m_ready = ready;
}

void NetStatusResponder::SetInUse(bool inUse) {
    std::lock_guard<std::mutex> g(m_lock);
    m_inUse = inUse;
}

void NetStatusResponder::SetIdentity(const NetIdentity& id) {
    std::lock_guard<std::mutex> g(m_lock);
    m_id = id;
}

// Only one fault is held at a time; a new call replaces the earlier fault and its command.
void NetStatusResponder::SetFault(NetFault fault, int32_t command) {
    std::lock_guard<std::mutex> g(m_lock);
    m_fault = fault;
    m_faultCommand = command;
}

bool NetStatusResponder::FlowOn() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_flowOn;
}

// Takes kProbeKey for probes; a command not seen yet gives 0.
int32_t NetStatusResponder::RequestCount(int32_t command) {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& c : m_counts)
        if (c.first == command) return c.second;
    return 0;
}

int32_t NetStatusResponder::ResetCount() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_resets;
}

}  // namespace qvsim
