#include "transports/udp_channel.h"

#include <utility>

#include <condition_variable>
#include <cstdarg>
#include <cstring>

#include "flashwriter/printer_commands.h"
#include "platform/last_error.h"
#include "platform/net_address.h"
#include "platform/udp_socket.h"
#include "support/debug.h"
#include "transports/udp_recv_thread.h"

namespace {

using Datagram14 = std::array<uint8_t, 14>;
using Datagram15 = std::array<uint8_t, 15>;

// Requests: "VANTO", kind, type, flag, command, result, data length, data.
constexpr Datagram14 kQueryInfo0 = {'V', 'A', 'N', 'T', 'O', 0x51, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr Datagram14 kQueryInfo1 = {'V', 'A', 'N', 'T', 'O', 0x51, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
constexpr Datagram15 kCommandReset = {'V',  'A',  'N',  'T',  'O',  0x43, 0x03, 0x00,
                                      0x00, 0x12, 0x00, 0x00, 0x00, 0x01, 0x00};
constexpr Datagram15 kCommandFlow = {'V',  'A',  'N',  'T',  'O',  0x43, 0x03, 0x00,
                                     0x00, 0x15, 0x00, 0x00, 0x00, 0x01, 0x00};
constexpr int32_t kFlowParameterAt = 14;
constexpr Datagram14 kQueryOnline = {'V', 'A', 'N', 'T', 'O', 0x51, 0x03, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00};
constexpr Datagram14 kCommandOnline = {'V', 'A', 'N', 'T', 'O', 0x43, 0x03, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00};
constexpr Datagram14 kQueryIdentity = {'V', 'A', 'N', 'T', 'O', 0x51, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr Datagram14 Datagram(const uint8_t (&bytes)[14]) {
    Datagram14 d{};
    for (size_t i = 0; i < d.size(); ++i) d[i] = bytes[i];
    return d;
}
// Shared with the handle's discovery.
constexpr Datagram14 kProbe = Datagram(qvcmd::kNetProbe);
constexpr Datagram14 kQueryInUse = Datagram(qvcmd::kNetQueryInUse);

constexpr int32_t kResultOk = 0x0000;
constexpr int32_t kResultSecondForm = 0xE000;
constexpr int32_t kInUseLength = 4;
// Offsets into a probe reply's data, not into the datagram: the versions take bytes 36-37 and
// 38-39, the address 40-45.
constexpr int32_t kMacAt = 40;
constexpr int32_t kHardVersionAt = 36;
constexpr int32_t kSoftVersionAt = 38;
constexpr int32_t kLogLevel = 20;
// The ready query goes out twice, so two replies come back.
constexpr int32_t kOnlineReplies = 2;

}  // namespace

std::atomic<int32_t> TUdpChannel::bDiscovering{0};
std::atomic<FILE*> TUdpChannel::fpListStream{nullptr};

TUdpChannel::TUdpChannel() {
    sock = qvplatform::UdpCreate();
    std::lock_guard<std::mutex> g(m_replyLock);
    for (bool& s : m_replySignalled) s = false;
    bDiscovering = 0;
}

TUdpChannel::~TUdpChannel() {
    // The receiver thread reads this socket, so it has to be gone before the socket is shut down
    // and closed.
    StopReceiver();
    qvplatform::UdpShutdown(sock);
    qvplatform::UdpClose(sock);
    sock = -1;
}

namespace {
// Reads the last platform error, so it has to run right after the failing call, before another
// call replaces the code.
std::string PlatformReason() { return qvplatform::DescribePlatformError(qvplatform::LastPlatformError()); }
}  // namespace

void TUdpChannel::Log(int32_t level, const char* fmt, ...) {
    if (!pDebug) return;
    va_list ap;
    va_start(ap, fmt);
    pDebug->VPrint(level, fmt, ap);
    va_end(ap);
}

void TUdpChannel::SetAddress(const char* text) {
    std::memset(szIPAddress, 0, sizeof szIPAddress);
    if (text) std::strncpy(szIPAddress, text, sizeof szIPAddress - 1);
}

void TUdpChannel::StartReceiver() {
    if (pRecvThread || sock < 0) return;
    UDP_REPLY_SINK sink;
    sink.deliver = [this](int32_t id, int32_t result, int32_t length, const uint8_t* payload) {
        Deliver(id, result, length, payload);
    };
    sink.discovering = [] { return bDiscovering.load() != 0; };
    sink.listProbeReply = [this](const char* from, const uint8_t* payload) { ListProbeReply(from, payload); };
    pRecvThread = new TUdpRecvThread(std::move(sink), sock);
    pRecvThread->Resume();
}

void TUdpChannel::StopReceiver() {
    if (!pRecvThread) return;
    // The stop request goes first, so that when the wake ends the poll the loop sees it and leaves
    // instead of polling again.
    pRecvThread->Stop();
    qvplatform::UdpWakeWaiter(sock);
    pRecvThread->Wait(1000);
    delete pRecvThread;   // joins: woken at once, else within one poll interval
    pRecvThread = nullptr;
}

int32_t TUdpChannel::SendTo(const void* pData, int32_t n) {
    int32_t r = qvplatform::UdpSendTo(sock, szIPAddress, kStatusPort, pData, n);
    if (r < 0) {
        Log(kLogLevel, "  UDP sendto %s failed: %s\n", szIPAddress, PlatformReason().c_str());
        return 0;
    }
    return r;
}

int32_t TUdpChannel::Broadcast(const void* pData, int32_t n) {
    std::string to = qvplatform::BroadcastAddress();
    // A socket refuses to send to a broadcast address until this option is set.
    qvplatform::UdpSetBroadcast(sock, true);
    int32_t r = qvplatform::UdpSendTo(sock, to.c_str(), qvplatform::BroadcastPort(kStatusPort), pData, n);
    if (r < 0) {
        Log(kLogLevel, "  UDP broadcast to %s failed: %s\n", to.c_str(), PlatformReason().c_str());
        return 0;
    }
    qvplatform::UdpSetBroadcast(sock, false);
    return r;
}

void TUdpChannel::Deliver(int32_t id, int32_t result, int32_t length, const uint8_t* data) {
    // The id indexes arrays of kReplyIds + 1 entries whose slot 0 is unused, so only 1 to 8 may
    // pass.
    if (id < 1 || id > kReplyIds) return;
    {
        std::lock_guard<std::mutex> g(m_replyLock);
        nReplyId = id;
        nReplyResult = result;
        nReplyLength = length;
        // A length over 512 is stored without its data. Fetch skips its copy by the same test, so
        // the requester gets the length but its buffer stays as it was.
        if (length >= 0 && length <= kDataSize && data) std::memcpy(byReplyData, data, static_cast<size_t>(length));
        m_replySignalled[id] = true;
        ++m_replyCount[id];
    }
    m_replyCv.notify_all();
}

void TUdpChannel::Fetch(int32_t id, int32_t* pResult, int32_t* pLength, uint8_t* pData) {
    std::lock_guard<std::mutex> g(m_replyLock);
    // A reply with another id may have replaced the awaited one between the wait and this call.
    // The mailbox is then marked empty, and the -1 values fail the callers' result checks.
    if (nReplyId != id) {
        nReplyId = -1;
        *pResult = -1;
        *pLength = -1;
        pData[0] = 0;
        return;
    }
    *pResult = nReplyResult;
    *pLength = nReplyLength;
    if (nReplyLength >= 0 && nReplyLength <= kDataSize)
        std::memcpy(pData, byReplyData, static_cast<size_t>(nReplyLength));
}

void TUdpChannel::ResetEvent(int32_t id) {
    std::lock_guard<std::mutex> g(m_replyLock);
    // Only the flag and the count are cleared. An old reply may stay in the mailbox, but Request
    // fetches only after a new delivery has set the flag.
    m_replySignalled[id] = false;
    m_replyCount[id] = 0;
}

bool TUdpChannel::WaitEvent(int32_t id, uint32_t ms) {
    std::unique_lock<std::mutex> g(m_replyLock);
    // The flag is tested before sleeping, so a reply delivered between the send and this call is
    // not missed. It stays set until ResetEvent.
    return m_replyCv.wait_for(g, std::chrono::milliseconds(ms), [this, id] { return m_replySignalled[id]; });
}

void TUdpChannel::WaitReplies(int32_t id, int32_t count, uint32_t ms) {
    std::unique_lock<std::mutex> g(m_replyLock);
    // The count includes the reply that ended WaitEvent, so a count of 2 waits for one more.
    // Running out of time is no error: the last reply delivered is then judged.
    m_replyCv.wait_for(g, std::chrono::milliseconds(ms), [this, id, count] { return m_replyCount[id] >= count; });
}

bool TUdpChannel::Request(int32_t id, const uint8_t* const* datagrams, const int32_t* sizes, int32_t count,
                          Reply* reply, int32_t replies, uint32_t waitMs) {
    const bool ownReceiver = !pRecvThread;
    if (ownReceiver) StartReceiver();
    // The reset has to come before the sends, or it could erase the signal of a quick reply and
    // the wait would run out.
    ResetEvent(id);
    for (int32_t i = 0; i < count; ++i) SendTo(datagrams[i], sizes[i]);
    bool answered = WaitEvent(id, waitMs);
    // A request sent twice is answered twice: the later reply is the one to
    // judge, and left unread it would pass for the answer to the next request.
    if (answered && replies > 1) WaitReplies(id, replies, kLateReplyMs);
    if (answered) Fetch(id, &reply->result, &reply->length, reply->data);
    if (ownReceiver) StopReceiver();
    if (!answered) Log(kLogLevel, "  UDP request %d to %s: no reply within %u ms\n", id, szIPAddress, waitMs);
    return answered;
}

int32_t TUdpChannel::Discover() {
    const bool ownReceiver = !pRecvThread;
    if (ownReceiver) StartReceiver();
    // Set before the probe goes out, so that the quickest answer is listed too.
    bDiscovering = 1;
    ResetEvent(kIdProbe);
    Broadcast(kProbe.data(), static_cast<int32_t>(kProbe.size()));
    // Nothing signals the probe's event: the whole window always passes.
    bool signalled = WaitEvent(kIdProbe, kReplyWaitMs);
    bDiscovering = 0;
    if (ownReceiver) StopReceiver();
    return signalled ? 0 : 1;
}

int32_t TUdpChannel::CheckOnline(uint32_t waitMs) {
    // Only the two queries have a reply id. An answer to the command between them matches no row
    // of the parser's table and is not counted.
    const uint8_t* d[] = {kQueryOnline.data(), kCommandOnline.data(), kQueryOnline.data()};
    const int32_t n[] = {14, 14, 14};
    Reply r;
    if (!Request(kIdOnline, d, n, 3, &r, kOnlineReplies, waitMs)) return -1;
    return (r.result == kResultOk && r.length == 1 && r.data[0] == 0) ? 1 : 0;
}

int32_t TUdpChannel::CheckInUse(uint32_t waitMs) {
    const uint8_t* d[] = {kQueryInUse.data()};
    const int32_t n[] = {14};
    Reply r;
    if (!Request(kIdInUse, d, n, 1, &r, 1, waitMs)) return -1;
    if (r.result != kResultOk || r.length != kInUseLength) return -1;
    // One nonzero byte is enough: 0,0,1,0 means in use just as 1,0,0,0 does.
    for (int32_t i = 0; i < kInUseLength; ++i)
        if (r.data[i] != 0) return 1;
    return 0;
}

int32_t TUdpChannel::ResetInterface() {
    const uint8_t* d[] = {kCommandReset.data()};
    const int32_t n[] = {15};
    Reply r;
    if (!Request(kIdReset, d, n, 1, &r)) return 0;
    return (r.result == kResultOk && r.length == 1 && r.data[0] == 0) ? 1 : 0;
}

int32_t TUdpChannel::SetFlow(int32_t b) {
    Datagram15 cmd = kCommandFlow;
    const uint8_t param = b ? 1 : 0;
    cmd[kFlowParameterAt] = param;
    const uint8_t* d[] = {cmd.data()};
    const int32_t n[] = {15};
    Reply r;
    if (!Request(kIdFlow, d, n, 1, &r)) return 0;
    // The answer has to repeat the value sent: switching on and getting data byte 0 back returns
    // 0.
    return (r.result == kResultOk && r.length == 1 && r.data[0] == param) ? 1 : 0;
}

int32_t TUdpChannel::QueryIdentity(uint8_t* pData, int32_t* pLength) {
    const uint8_t* d[] = {kQueryIdentity.data()};
    const int32_t n[] = {14};
    Reply r;
    bool answered = Request(kIdIdentity, d, n, 1, &r);
    // Copied even without an answer, so pData must hold 512 bytes; it then receives zeros, and the
    // length is -1.
    std::memcpy(pData, r.data, kDataSize);
    *pLength = r.length;
    if (!answered) return -1;
    if (r.result == kResultOk) return 0;
    if (r.result == kResultSecondForm) return 1;
    return -1;
}

int32_t TUdpChannel::QueryInfo0(uint8_t* pData, int32_t* pLength) {
    const uint8_t* d[] = {kQueryInfo0.data()};
    const int32_t n[] = {14};
    Reply r;
    bool answered = Request(kIdInfo0, d, n, 1, &r);
    std::memcpy(pData, r.data, kDataSize);
    *pLength = r.length;
    return (answered && r.result == kResultOk) ? 1 : 0;
}

int32_t TUdpChannel::QueryInfo1(uint8_t* pData, int32_t* pLength) {
    const uint8_t* d[] = {kQueryInfo1.data()};
    const int32_t n[] = {14};
    Reply r;
    bool answered = Request(kIdInfo1, d, n, 1, &r);
    std::memcpy(pData, r.data, kDataSize);
    *pLength = r.length;
    return (answered && r.result == kResultOk) ? 1 : 0;
}

std::string TUdpChannel::MacText(const uint8_t* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
    return buf;
}

std::string TUdpChannel::VersionText(uint8_t hi, uint8_t lo) {
    char buf[16];
    // Both bytes print as hexadecimal: 0x02 and 0x1A give 2.1A.
    std::snprintf(buf, sizeof buf, "%X.%02X", hi, lo);
    return buf;
}

void TUdpChannel::ListProbeReply(const char* from, const uint8_t* payload) {
    char line[160];
    std::snprintf(line, sizeof line, "  Ethernet Port     %s   %s   Hard:%s Soft:%s\n", from, MacText(payload + kMacAt).c_str(),
                  VersionText(payload[kHardVersionAt], payload[kHardVersionAt + 1]).c_str(),
                  VersionText(payload[kSoftVersionAt], payload[kSoftVersionAt + 1]).c_str());
    std::fputs(line, stdout);
    std::fflush(stdout);
    // Loaded once, so the test and both writes use the same stream even if the pointer changes
    // meanwhile.
    if (FILE* fp = fpListStream.load()) {
        std::fputs(line, fp);
        std::fflush(fp);
    }
}
