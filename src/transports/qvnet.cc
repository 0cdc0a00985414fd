#include "transports/qvnet.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "comm/if_info.h"
#include "comm/classic_ports.h"
#include "comm/recv_channel.h"
#include "comm/send_channel.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/tcp_socket.h"
#include "support/debug.h"
#include "transports/tcp_recv_thread.h"
#include "transports/tcp_send_thread.h"
#include "transports/udp_channel.h"

static_assert(qvplatform::kSendFailed == TSendChannel::kWriteFailed, "TcpSendNow is the channel's direct writer");

namespace {

constexpr int32_t kDefaultBlockSize = 1024;
constexpr uint8_t kFormATag[] = {'W', 'D', '-', 'T'};
constexpr int32_t kFormBByte = 61;
constexpr uint8_t kFormBValue = 4;
// Offsets into the identity reply: two bytes of hardware version at 36, two of software version at
// 38, the MAC address from 40.
constexpr int32_t kHardVersionAt = 36;
constexpr int32_t kSoftVersionAt = 38;
constexpr int32_t kMacAt = 40;
// The two info replies have layouts of their own, so 38 here does not clash with kSoftVersionAt.
constexpr int32_t kInfo0FlowAt = 1;
constexpr int32_t kInfo1FlowAt = 38;
constexpr int32_t kInfo1ModelAt = 6;
// Compared with the low byte masked off: 0x0105 still counts as T21.
constexpr int32_t kHardVersionT21 = 0x0100;
constexpr int32_t kHardVersionT22 = 0x0200;

// Live transports: the first one installs the pump handler and the last one removes it.
std::atomic<int32_t> g_instances{0};

bool ExFlowMode(uint8_t v) { return v == 4 || v == 5; }

// The handler captures nothing and finds its transport through the port table, so installing it
// again only puts the same handler back.
void InstallTcpHandler() {
    qvplatform::EventPumpSetHandler(qvplatform::EventTarget::Tcp, [](const qvplatform::PumpEvent& ev) {
        TQVNET::TcpWndProc(ev.message, ev.wParam, ev.lParam);
    });
}

}  // namespace

TQVNET::TQVNET(int32_t index) : TThreadedTransport(index, IF_NET, true) {
    SendChannel().SetBlockSize(kDefaultBlockSize);
    RecvChannel().SetBlockSize(kDefaultBlockSize);
    pUdp = new TUdpChannel();
    if (pUdp->sock < 0) {
        // Without a status socket nothing can be opened.
        delete pUdp;
        pUdp = nullptr;
    } else {
        pUdp->SetAddress(szIPAddress);
    }
    if (g_instances.fetch_add(1) == 0) InstallTcpHandler();
}

// Close comes first because CloseDevice still uses pUdp, and because this class's overrides can no
// longer be reached from a base destructor.
TQVNET::~TQVNET() {
    Close();
    delete pUdp;
    pUdp = nullptr;
    if (g_instances.fetch_sub(1) == 1) qvplatform::EventPumpSetHandler(qvplatform::EventTarget::Tcp, nullptr);
}

void TQVNET::SetDebug(TDebug* debug) {
    pDebug = debug;
    if (pUdp) pUdp->SetDebug(debug);
}

void TQVNET::OnPeerClosed(intptr_t s, uint32_t serial, bool reset) {
    if (reset) bPeerReset = 1;
    bPeerClosed = 1;
    qvplatform::EventPumpPost(SocketEvent(s, kFdClose, serial));
}

// Packs the event into the low 16 bits and the serial into the next 16: event 0x20 with serial 3
// gives 0x00030020. Higher serial bits are lost, so TcpWndProc compares 16 bits only.
qvplatform::PumpEvent TQVNET::SocketEvent(intptr_t s, intptr_t event, uint32_t serial) {
    return {qvplatform::EventTarget::Tcp, WM_SOCKET_EVENT, s,
            static_cast<intptr_t>((event & 0xFFFF) | (static_cast<intptr_t>(serial & 0xFFFF) << 16))};
}

// Returns 0 when a transport took the event and 1 when it was of another kind or matched none.
int32_t TQVNET::TcpWndProc(uint32_t message, intptr_t wParam, intptr_t lParam) {
    constexpr int32_t kHandled = 0;
    constexpr int32_t kDefault = 1;
    if (message != WM_SOCKET_EVENT) return kDefault;
    const intptr_t event = lParam & 0xFFFF;
    if (event != kFdConnect && event != kFdClose) return kDefault;
    for (int32_t i = 0; i < MAX_PORT; ++i) {
        TQVLNK* p = g_PortTable[i];
        if (!p || p->nInterface != IF_NET || p->GetHandle() != wParam) continue;
        TQVNET* net = dynamic_cast<TQVNET*>(p);
        if (!net) continue;
        // A socket number can be reused after a close. Closing raises the serial, so an event
        // posted under serial 4 finds 5 here and is passed over instead of hitting the new
        // connection.
        if (static_cast<uint32_t>((lParam >> 16) & 0xFFFF) != (net->EventSerial() & 0xFFFF)) continue;
        if (event == kFdConnect) {
            net->bOpen = 1;
        } else {
            net->Fail(std::string("TCP connection to ") + net->szIPAddress + " closed by the printer");
            net->Close();
        }
        return kHandled;
    }
    return kDefault;
}

int32_t TQVNET::Open() {
    if (GetIsOpen() == 1) return 1;
    if (!pUdp) {
        Fail("no status socket, cannot open");
        return 0;
    }
    InstallTcpHandler();   // the pump may have been set up again since construction
    pUdp->StartReceiver();
    qvplatform::ClearPlatformError();
    if (pUdp->CheckOnline(nOpenWaitMs) == -1) {
        // A query that could not be sent says why; else the printer was silent.
        if (!qvplatform::LastPlatformError().call.empty())
            Fail();
        else
            Fail(std::string("ready query to ") + szIPAddress + ": no answer within " + std::to_string(nOpenWaitMs) + " ms");
        pUdp->StopReceiver();
        return 0;
    }
    if (pUdp->CheckInUse(nOpenWaitMs) == 1) {
        Fail(std::string(szIPAddress) + ": interface in use");
        pUdp->StopReceiver();
        return kOpenInUse;
    }
    sock = qvplatform::TcpCreate();
    if (sock == qvplatform::kInvalidSocket) {
        Fail();
        pUdp->StopReceiver();
        return 0;
    }
    int c = qvplatform::TcpConnect(sock, szIPAddress, nPrintPort);
    if (c == 0) {
        qvplatform::EventPumpPost(SocketEvent(sock, kFdConnect, EventSerial()));
    } else if (c != qvplatform::kConnectInProgress) {
        Fail();
        qvplatform::TcpClose(sock);
        sock = qvplatform::kInvalidSocket;
        pUdp->StopReceiver();
        return 0;
    }
    SendChannel().PrepareForOpen();
    RecvChannel().PrepareForOpen();
    bPeerClosed = 0;
    bPeerReset = 0;
    {
        std::lock_guard<std::mutex> g(m_outcomeLock);
        m_lastClose = CloseOutcome();
    }
    pSendThread = new TTcpSendThread(this, sock, &SendChannel());
    pSendThread->Resume();
    pRecvThread = new TTcpRecvThread(
        this, [this](intptr_t s, uint32_t serial, bool reset) { OnPeerClosed(s, serial, reset); }, sock, &RecvChannel(), EventSerial(),
        &m_readLock);
    pRecvThread->Resume();
    bOpen = 1;
    qvplatform::Wait(kSettleMs);
    return 1;
}

int32_t TQVNET::CloseIdle() {
    if (pSendThread || pRecvThread) {
        // Raised before the shutdown, so that events already posted for this socket no longer
        // match.
        nEventSerial.fetch_add(1);
        qvplatform::TcpShutdown(sock);
        if (pSendThread) pSendThread->Resume();
    }
    ReleaseThreads();
    CloseSocket();
    return 1;
}

// The lock keeps the handle from being closed under a read in WaitRecv, which uses `sock` only
// while holding it. A second call finds kInvalidSocket and closes nothing.
void TQVNET::CloseSocket() {
    std::lock_guard<std::mutex> g(m_readLock);
    if (sock != qvplatform::kInvalidSocket) qvplatform::TcpClose(sock);
    sock = qvplatform::kInvalidSocket;
}

void TQVNET::BeforeClose() {
    const int64_t unsent = GetSendPending();
    TQueuedTransport::BeforeClose();
    nEventSerial.fetch_add(1);
    EndConnection(unsent);
    qvplatform::TcpShutdown(sock);
}

void TQVNET::EndConnection(int64_t unsent) {
    CloseOutcome out;
    out.written = SendChannel().DeviceBytes();
    const bool failed = SendChannel().Broken() || bPeerReset.load();
    bool ended = bPeerClosed.load() && !failed;
    bool reset = failed;
    bool finSent = false;
    if (sock != qvplatform::kInvalidSocket && !failed && !ended) {
        // A close of both directions while the printer still reads makes
        // its next answer meet a reset, and the kernel drops what it had
        // not delivered yet. So: end the sending side, and read (and drop)
        // what the printer says until it ends the connection itself.
        qvplatform::TcpShutdownSend(sock);
        finSent = true;
        std::lock_guard<std::mutex> g(m_readLock);
        const uint64_t start = qvplatform::SteadyMillis();
        uint64_t lastProgress = start;
        int64_t lastUnacked = qvplatform::TcpUnacknowledged(sock);
        if (m_directBuf.size() < 4096) m_directBuf.resize(4096);
        while (!ended && !reset) {
            if (bPeerReset.load()) {
                reset = true;
                break;
            }
            if (bPeerClosed.load()) {
                ended = true;
                break;
            }
            const uint64_t now = qvplatform::SteadyMillis();
            const int64_t unacked = qvplatform::TcpUnacknowledged(sock);
            if (unacked != lastUnacked) {
                lastUnacked = unacked;
                lastProgress = now;
            }
            if (now - lastProgress >= nLingerIdleMs || now - start >= std::max(kLingerMaxMs, nLingerIdleMs)) break;
            if (!qvplatform::TcpWaitReadable(sock, kDirectWaitSliceMs)) continue;
            const int32_t r = qvplatform::TcpRecv(sock, m_directBuf.data(), static_cast<int32_t>(m_directBuf.size()));
            if (r == 0) ended = true;
            if (r == -2) {
                reset = true;
                Fail();
            }
        }
        RecvChannel().Clear();
    }
    // What the printer has not acknowledged; the end of the stream counts
    // one of it until acknowledged.
    const int64_t unacked = qvplatform::TcpUnacknowledged(sock);
    const int64_t pending = unacked < 0 ? -1 : std::max<int64_t>(0, unacked - (finSent && unacked > 0 ? 1 : 0));
    out.arrived = pending < 0 ? -1 : std::max<int64_t>(0, out.written - pending);
    const std::string acknowledged =
        out.arrived < 0 ? std::string()
                        : " (" + std::to_string(out.arrived) + " of the " + std::to_string(out.written) +
                              " bytes sent on it were acknowledged)";
    const std::string head = std::string("TCP connection to ") + szIPAddress;
    if (reset)
        out.reason = head + " was reset or failed before the printer had taken everything" + acknowledged;
    else if (pending > 0 && ended)
        out.reason = head + " was ended by the printer before it took the last " + std::to_string(pending) + " bytes" +
                     acknowledged;
    else if (pending > 0)
        out.reason = head + ": the printer did not take the last " + std::to_string(pending) + " bytes within " +
                     std::to_string(nLingerIdleMs) + " ms" + acknowledged;
    else if (!ended && pending < 0)
        out.reason = head + ": the printer did not end the connection within " + std::to_string(nLingerIdleMs) +
                     " ms, so whether it took everything is unknown";
    out.clean = out.reason.empty();
    if (out.clean && unsent > 0) {
        out.clean = false;
        out.reason = head + ": closed with " + std::to_string(unsent) + " bytes still queued, which were dropped";
    } else if (unsent > 0) {
        out.reason += "; " + std::to_string(unsent) + " bytes still queued were dropped";
    }
    if (!out.clean) Fail(out.reason);
    std::lock_guard<std::mutex> g(m_outcomeLock);
    m_lastClose = out;
}

TQVLNK::CloseOutcome TQVNET::LastCloseOutcome() const {
    std::lock_guard<std::mutex> g(m_outcomeLock);
    return m_lastClose;
}

// Without a status channel the result is 0, yet the threads and the socket have been released all
// the same.
int32_t TQVNET::CloseDevice() {
    // The thread objects go before the socket handle is closed and can be reused.
    ReleaseThreads();
    CloseSocket();
    bOpen = 0;
    if (!pUdp) return 0;
    pUdp->StopReceiver();
    return 1;
}

int32_t TQVNET::ResetDevice() { return pUdp ? pUdp->ResetInterface() : 0; }

// Three uses: a null argument runs a discovery, one with fpList runs it with that stream set, and
// any other asks this printer for its identity and flow mode. The last returns 0 if a query fails,
// when some fields may already be filled.
int32_t TQVNET::GetPortInfo(void* p) {
    if (!pUdp) return 0;
    NET_IF_INFO* info = static_cast<NET_IF_INFO*>(p);
    if (!info) return pUdp->Discover();
    TUdpChannel::fpListStream = nullptr;
    if (info->fpList) {
        TUdpChannel::fpListStream = info->fpList;
        int32_t r = pUdp->Discover();
        // The stream belongs to the caller: not kept past its discovery.
        TUdpChannel::fpListStream = nullptr;
        return r;
    }
    info->szProductName.clear();
    info->szMacAddress.clear();
    info->szHardVersion.clear();
    info->szSoftVersion.clear();
    info->nHardVersion = info->nSoftVersion = info->ExFlow = 0;
    // The starting assumption; an identity reply that fits neither form keeps it and goes on to
    // QueryInfo0.
    info->NWICRevD = 1;

    uint8_t payload[TUdpChannel::kDataSize] = {};
    int32_t length = 0;
    auto fillIdentity = [&]() {
        // Bounds the name search by the reply's length and the buffer, as the name may come
        // without a terminator.
        const size_t within = static_cast<size_t>(std::clamp(length, 0, TUdpChannel::kDataSize));
        info->szProductName.assign(reinterpret_cast<const char*>(payload),
                                   strnlen(reinterpret_cast<const char*>(payload), within));
        info->szHardVersion = TUdpChannel::VersionText(payload[kHardVersionAt], payload[kHardVersionAt + 1]);
        info->szSoftVersion = TUdpChannel::VersionText(payload[kSoftVersionAt], payload[kSoftVersionAt + 1]);
        // High byte first: bytes 1 and 5 give 1 * 256 + 5 = 261, which is 0x0105.
        info->nHardVersion = payload[kHardVersionAt] * 256 + payload[kHardVersionAt + 1];
        info->nSoftVersion = payload[kSoftVersionAt] * 256 + payload[kSoftVersionAt + 1];
        info->szMacAddress = TUdpChannel::MacText(payload + kMacAt);
    };
    int32_t r = pUdp->QueryIdentity(payload, &length);
    if (r == -1) return 0;
    if (r == 0) {
        if (std::memcmp(payload, kFormATag, sizeof kFormATag) == 0) {
            info->NWICRevD = 1;
            fillIdentity();
            const int32_t family = info->nHardVersion & 0xFF00;
            info->szIFName = family == kHardVersionT21 ? "T21" : family == kHardVersionT22 ? "T22" : "TXX";
        }
    } else if (payload[kFormBByte] == kFormBValue) {
        info->NWICRevD = 0;
        fillIdentity();
    }

    if (info->NWICRevD == 1) {
        // Reuses `payload`, so whatever is needed from the identity reply must have been copied
        // out by now.
        if (pUdp->QueryInfo0(payload, &length) != 1) return 0;
        info->ExFlow = ExFlowMode(payload[kInfo0FlowAt]) ? 1 : 0;
        return 1;
    }
    if (pUdp->QueryInfo1(payload, &length) != 1) return 0;
    info->ExFlow = ExFlowMode(payload[kInfo1FlowAt]) ? 1 : 0;
    const uint8_t* model = payload + kInfo1ModelAt;
    // Compares exactly four bytes, as the field is not taken to be zero-terminated; an unknown
    // model becomes NXX.
    info->szIFName = std::memcmp(model, "WL-N", 4) == 0 ? "N10" : std::memcmp(model, "KQLM", 4) == 0 ? "M45" : "NXX";
    return 1;
}

// -1 also stands for having no status channel.
int32_t TQVNET::GetIsOnLine() { return pUdp ? pUdp->CheckOnline() : -1; }

// The status channel follows the new address at once, while an open TCP connection stays with the
// old one until the next Open. Synchro is changed only while closed.
int32_t TQVNET::SetCommSetting(const COMM_SETTING* pSetting) {
    if (!pSetting) return 0;
    std::snprintf(szIPAddress, sizeof szIPAddress, "%d.%d.%d.%d", pSetting->IP[0], pSetting->IP[1], pSetting->IP[2],
                  pSetting->IP[3]);
    if (pUdp) pUdp->SetAddress(szIPAddress);
    if (!GetIsOpen()) SetSynchro(pSetting->Synchro);
    return 1;
}

int32_t TQVNET::SetNoFlow(int32_t bNoFlow) { return pUdp ? pUdp->SetFlow(bNoFlow ? 1 : 0) : 0; }

// Returns 1 when data is queued and 0 when the time runs out. Bytes read here go through the queue
// too, so the caller still fetches them with Read.
int32_t TQVNET::WaitRecv(uint32_t ms) {
    if (!GetIsOpen() || !pRecvThread) return TQueuedTransport::WaitRecv(ms);
    TRecvChannel& channel = RecvChannel();
    if (channel.WaitData(0)) return 1;
    if (ms == 0) return 0;
    // One deadline covers both the direct read and the queue wait, so together they keep to `ms`.
    const uint64_t deadline = qvplatform::SteadyMillis() + ms;
    {
        // The answer is read here, on the waiting thread, rather than handed
        // over by the receiver: one wake-up fewer between the bytes landing
        // and the caller having them. Only while nothing is queued, and under
        // the lock the receiver reads under, so the order stays; another
        // waiter (or the receiver, briefly) holding it: wait on the queue.
        std::unique_lock<std::mutex> g(m_readLock, std::try_to_lock);
        // One recv into the queue: the count (> 0), -1 when nothing is there
        // yet, else the end of the connection or an error.
        auto recvIntoQueue = [&] {
            // At least one byte, so that recv is never asked for zero, whose result would look
            // like the end of the connection. The buffer only grows and is used under m_readLock.
            const int32_t n = std::max(1, GetRecvBlockSize());
            if (static_cast<int32_t>(m_directBuf.size()) < n) m_directBuf.resize(static_cast<size_t>(n));
            const int32_t r = qvplatform::TcpRecv(sock, m_directBuf.data(), n);
            if (r > 0) channel.Append(m_directBuf.data(), r);
            return r;
        };
        if (g.owns_lock() && channel.Count() == 0 && sock != qvplatform::kInvalidSocket && !bPeerClosed.load()) {
            // An answer on a local network lands within tens of microseconds:
            // look for it without sleeping for a moment (yielding the core)
            // before parking in the readiness wait, whose wake-up costs more
            // than that on a busy machine.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kDirectSpinUs);
            do {
                const int32_t r = recvIntoQueue();
                if (r > 0) return 1;
                if (r != -1) break;
                std::this_thread::yield();
            } while (std::chrono::steady_clock::now() < until);
        }
        // Waits in slices so that a close or a peer's end is noticed between them; CloseSocket
        // needs this lock and would otherwise wait for the full time.
        while (g.owns_lock()) {
            if (channel.Count() > 0) return 1;
            if (!GetIsOpen() || bPeerClosed.load() || sock == qvplatform::kInvalidSocket) break;
            const uint64_t now = qvplatform::SteadyMillis();
            if (now >= deadline) return 0;
            const uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kDirectWaitSliceMs));
            if (!qvplatform::TcpWaitReadable(sock, slice)) continue;
            const int32_t r = recvIntoQueue();
            if (r > 0) return 1;
            // The end of the connection or an error: the receiver meets it
            // too and reports it; the rest of the wait is on the queue.
            if (r != -1) break;
        }
    }
    // Only the remainder is waited: of 500 ms with 120 spent above, 380 are left. Past the
    // deadline a last look without waiting still finds bytes the receiver has just queued.
    const uint64_t now = qvplatform::SteadyMillis();
    if (now >= deadline) return channel.WaitData(0) ? 1 : 0;
    return channel.WaitData(static_cast<uint32_t>(deadline - now)) ? 1 : 0;
}
