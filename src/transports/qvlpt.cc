#include "transports/qvlpt.h"

#include <cstdio>
#include <vector>

#include "comm/port_name.h"
#include "platform/clock.h"
#include "platform/device_names.h"
#include "transports/lpt_recv_thread.h"
#include "transports/lpt_send_thread.h"

namespace {

constexpr int32_t kRecvBlockSize = 256;
constexpr uint32_t kReadIntervalNone = 0xFFFFFFFFu;
constexpr uint32_t kWriteConstantFloorMs = 2000;
constexpr uint32_t kClosePauseMs = 100;
constexpr uint32_t kThreadWaitMs = 1000;

// Index ranges of the three device-name families.
constexpr int32_t kLptLast = 8;         // 0..8: LPT<n + 1>
constexpr int32_t kQvLptFirst = 9;      // 9, 10: QVLPT1; 11..18: QVLPT<n - 9>
constexpr int32_t kQvLptOffset = 9;
constexpr int32_t kRdxLptFirst = 19;    // 19, 20: RDX_LPT1; 21..: RDX_LPT<n - 19>
constexpr int32_t kRdxLptOffset = 19;

std::string Numbered(const char* family, int32_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%d", family, n);
    return buf;
}

}  // namespace

std::string TQVLPT::DeviceName(int32_t n) {
    if (n < 0) return std::string();
    if (n <= kLptLast) return Numbered("LPT", n + 1);
    if (n < kRdxLptFirst) return Numbered("QVLPT", n - kQvLptOffset < 1 ? 1 : n - kQvLptOffset);
    return Numbered("RDX_LPT", n - kRdxLptOffset < 1 ? 1 : n - kRdxLptOffset);
}

std::string TQVLPT::DevicePath(int32_t n) {
    std::string name = DeviceName(n);
    if (name.empty()) return name;
    // The system's LPT names may be captured by the print spooler; the
    // maker's driver names never are, and are taken as the map gives them.
    if (n <= kLptLast) return ResolvePortTarget(name);
    std::vector<std::string> targets = qvplatform::QueryDeviceTargets(name);
    return targets.empty() ? std::string() : targets.front();
}

TQVLPT::TQVLPT(int32_t index)
    : TTransportChannels(true), TQueuedTransport(index, IF_LPT, SendChannel(), &RecvChannel()) {
    RecvChannel().SetDefaultBlockSize(kRecvBlockSize);
}

TQVLPT::~TQVLPT() { Close(); }

int32_t TQVLPT::Open() {
    if (GetIsOpen()) return 1;
    const std::string path = szDevicePath.empty() ? DevicePath(nPortNo) : szDevicePath;
    if (path.empty()) {
        const std::string name = DeviceName(nPortNo);
        qvplatform::SetPlatformErrorMissing("open", name.empty() ? "LPT" + std::to_string(nPortNo + 1) : name);
        Fail();
        return 0;
    }
    if (!m_port.Open(path)) {
        Fail();
        return 0;
    }
    hPort = m_port.Handle();
    m_openSynchro = bSynchro;
    if (m_timeouts.writeConstant < kWriteConstantFloorMs) m_timeouts.writeConstant = kWriteConstantFloorMs;
    if (!m_port.SetTimeouts(m_timeouts)) {
        Fail();
        m_port.Close();
        hPort = QV_INVALID_HANDLE;
        return 0;
    }
    if (!m_openSynchro) {
        SendChannel().PrepareForOpen();
        RecvChannel().PrepareForOpen();
        pSendThread = new TLptSendThread(this, &m_port, &SendChannel());
        pSendThread->Resume();
        pRecvThread = new TLptRecvThread(this, &m_port, &RecvChannel());
        pRecvThread->Resume();
    }
    return 1;
}

int32_t TQVLPT::Write(int32_t, const void* pData, int32_t nLen, int32_t* pWritten) {
    if (pWritten) *pWritten = 0;
    if (!GetIsOpen() || nLen < 1 || !pData) return 0;
    if (m_openSynchro) {
        uint32_t written = 0;
        if (!m_port.Write(pData, static_cast<uint32_t>(nLen), &written)) Fail();
        if (pWritten) *pWritten = static_cast<int32_t>(written);
        return static_cast<int32_t>(written) == nLen ? 1 : 0;
    }
    return SendChannel().Push(pData, nLen, pWritten, pSendThread);
}

int32_t TQVLPT::Read(void* pBuf, int32_t nLen, int32_t* pRead) {
    if (pRead) *pRead = 0;
    if (!GetIsOpen() || nLen < 1 || !pBuf) return 0;
    if (!m_openSynchro) return RecvChannel().Take(pBuf, nLen, pRead);
    uint32_t got = 0;
    int ok = m_port.Read(pBuf, static_cast<uint32_t>(nLen), &got);
    if (!ok) Fail();
    if (pRead) *pRead = static_cast<int32_t>(got);
    return ok && static_cast<int32_t>(got) == nLen ? 1 : 0;
}

int32_t TQVLPT::Close() {
    if (!GetIsOpen()) return 1;
    try {
        return CloseSteps();
    } catch (...) {
        return 0;
    }
}

int32_t TQVLPT::CloseSteps() {
    qvplatform::Wait(kClosePauseMs);
    ClearRecv();
    ClearSend();
    StopThreads(kThreadWaitMs);
    // The threads use the port: they must really have ended before it closes.
    delete pRecvThread;
    delete pSendThread;
    pRecvThread = nullptr;
    pSendThread = nullptr;
    m_port.Close();
    hPort = QV_INVALID_HANDLE;
    return 1;
}

int32_t TQVLPT::ResetDevice() { return 0; }

int32_t TQVLPT::GetPortInfo(void*) { return 0; }

int32_t TQVLPT::GetIsOpen() { return hPort != QV_INVALID_HANDLE ? 1 : 0; }

int32_t TQVLPT::GetIsOnLine() {
    uint8_t status = 0;
    if (!m_port.QueryStatus(&status)) {
        if (GetIsOpen()) Fail();
        return -1;
    }
    return (status & qvplatform::kParallelPowerOff) ? -1 : 1;
}

intptr_t TQVLPT::GetHandle() { return hPort; }

int32_t TQVLPT::SetCommSetting(const COMM_SETTING* pSetting) {
    if (!pSetting) return 0;
    nPortNo = pSetting->LptPort;
    m_timeouts.readInterval = kReadIntervalNone;
    m_timeouts.readMultiplier = pSetting->ReadTimeoutMultiplier;
    m_timeouts.readConstant = pSetting->ReadTimeoutConstant;
    m_timeouts.writeMultiplier = pSetting->WriteTimeoutMultiplier;
    m_timeouts.writeConstant = pSetting->WriteTimeoutConstant;
    if (GetIsOpen()) {
        if (!m_port.SetTimeouts(m_timeouts)) {
            Fail();
            return 0;
        }
    } else {
        SetSynchro(pSetting->Synchro);
    }
    return 1;
}

int32_t TQVLPT::SetNoFlow(int32_t) { return 0; }

TCommThread* TQVLPT::SendThread() const { return pSendThread; }

TCommThread* TQVLPT::RecvThread() const { return pRecvThread; }
