// TQVNET: the Ethernet transport (IF_NET). Byte traffic over one TCP
// connection to port 9100; readiness, reset, flow control, identity and
// discovery over the status protocol (TUdpChannel). Always threaded: a
// sender and a receiver per connection, class-wide queues and locks.
// Connect-completed and remote-close notices reach TcpWndProc through the
// event pump on the thread that set up the port table.
#pragma once
#include <memory>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/event_pump.h"
#include "platform/tcp_socket.h"
#include "support/printf_format.h"
#include "transports/tcp_recv_thread.h"
#include "transports/tcp_send_thread.h"
#include "transports/threaded_transport.h"
#include "transports/udp_channel.h"

class TDebug;

class TQVNET : public TThreadedTransport<TTcpSendThread, TTcpRecvThread> {
public:
    static constexpr uint16_t kPrintPort = 9100;
    static constexpr uint32_t WM_SOCKET_EVENT = 0x500;
    static constexpr intptr_t kFdConnect = 0x10;
    static constexpr intptr_t kFdClose = 0x20;
    static constexpr uint32_t kSettleMs = 100;
    // Longest single wait on the socket while WaitRecv reads it itself, so
    // that a close is seen between them.
    static constexpr uint32_t kDirectWaitSliceMs = 50;
    // How long WaitRecv looks for an answer without sleeping first.
    static constexpr uint32_t kDirectSpinUs = 40;

    // How long each of Open's ready and in-use queries waits for its reply
    // (a handle's open_timeout_ms may set another).
    uint32_t nOpenWaitMs = TUdpChannel::kReplyWaitMs;

    explicit TQVNET(int32_t index);
    ~TQVNET() override;

    int32_t Open() override;
    // Waits for input by reading the socket itself while nothing is queued.
    int32_t WaitRecv(uint32_t ms) override;
    int32_t ResetDevice() override;
    int32_t GetPortInfo(void* pInfo) override;
    int32_t GetIsOpen() override { return bOpen.load(); }
    int32_t GetIsOnLine() override;
    intptr_t GetHandle() override { return sock; }
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override;
    int32_t SetNoFlow(int32_t bNoFlow) override;

    // The TCP event window's procedure: finds the Ethernet transport whose
    // socket is wParam and, for the connection the event belongs to, marks
    // it open (connect) or closes it (remote close). 0 when handled, 1 when
    // the event went to the default procedure (no match, other message).
    static int32_t TcpWndProc(uint32_t message, intptr_t wParam, intptr_t lParam);
    // A socket event for connection `serial` of socket `s`: the event in
    // the low 16 bits of lParam, the connection serial above it.
    static qvplatform::PumpEvent SocketEvent(intptr_t s, intptr_t event, uint32_t serial);
    // The current connection's serial; Close moves it on, so events posted
    // for an earlier connection (even one whose socket number is reused)
    // match nothing.
    uint32_t EventSerial() const { return nEventSerial.load(); }

    // The status channel logs to the same place.
    void SetDebug(TDebug* debug) override;
    // The print port and the open's wait of a handle's target.
    void ApplyTarget(const TargetSettings& target) override {
        nPrintPort = target.nTcpPort;
        if (target.nOpenWaitMs > 0) nOpenWaitMs = target.nOpenWaitMs;
        if (target.nLingerIdleMs > 0) nLingerIdleMs = target.nLingerIdleMs;
    }
    bool PeerClosed() const override { return bPeerClosed.load() != 0; }
    // From the receiver: marks the close for owners without the event pump
    // (a handle's transport) and posts the remote-close event for the pump.
    void OnPeerClosed(intptr_t s, uint32_t serial, bool reset);
    uint32_t OpenWaitMs() const override { return nOpenWaitMs; }

    intptr_t sock = -1;
    char szIPAddress[16] = "192.168.192.168";
    // The printer's TCP port: kPrintPort, unless a handle's target names another.
    uint16_t nPrintPort = kPrintPort;
    std::atomic<int32_t> bOpen{0};
    // 1 once the printer closed the current connection (set by the
    // receiver, cleared by Open).
    std::atomic<int32_t> bPeerClosed{0};
    // 1 once the connection was reset or failed (set with bPeerClosed).
    std::atomic<int32_t> bPeerReset{0};
    // How long Close waits for the printer to take what is in flight and
    // end the connection: while the unacknowledged count shrinks, up to
    // the idle bound since the last progress, at most the whole bound.
    static constexpr uint32_t kLingerIdleMs = 2000;
    static constexpr uint32_t kLingerMaxMs = 60000;
    // The idle bound in force (a handle's write_timeout_ms may set another).
    uint32_t nLingerIdleMs = kLingerIdleMs;

    CloseOutcome LastCloseOutcome() const override;
    TUdpChannel* pUdp = nullptr;

protected:
    // As far as the socket takes them without waiting.
    TSendChannel::WriteNowFn DirectWriter() const override { return qvplatform::TcpSendNow; }
    // Threads without an open flag (the flag was cleared from outside) are
    // woken from their socket calls and released.
    int32_t CloseIdle() override;
    // No more notices for this connection, also none already posted; the
    // socket shut down so that the threads leave their calls.
    void BeforeClose() override;
    // 0 without a status channel.
    int32_t CloseDevice() override;

private:
    // Closes the socket once no caller is reading it (WaitRecv).
    void CloseSocket();
    // Close's graceful end: the sending side shut, what the printer still
    // says read and dropped until it ends the connection (or a bound
    // passes); the outcome kept for LastCloseOutcome. unsent: bytes Close
    // found still queued (and dropped).
    void EndConnection(int64_t unsent);

    mutable std::mutex m_outcomeLock;
    CloseOutcome m_lastClose;

    std::atomic<uint32_t> nEventSerial{0};
    // Held while bytes are read from the socket and queued: by the receiver
    // for each of its reads, by WaitRecv while it waits on the socket itself.
    std::mutex m_readLock;
    std::vector<uint8_t> m_directBuf;
};
