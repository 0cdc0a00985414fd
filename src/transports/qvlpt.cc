/*
 * Maps a port index to a device name and path, opens that parallel port and moves data either
 * directly or through the class's send and receive queues. Open chooses the mode from bSynchro and
 * starts both worker threads only in the asynchronous one; the base class then routes Write and
 * Read by whether those threads exist. Settings made while closed wait in m_timeouts for the next
 * Open.
 */
#include "transports/qvlpt.h"

#include <cstdio>
#include <vector>

#include "comm/port_name.h"
#include "platform/clock.h"
#include "platform/device_names.h"

namespace {

constexpr int32_t kRecvBlockSize = 256;
constexpr uint32_t kWriteConstantFloorMs = 2000;

// Index ranges of the three device-name families.
constexpr int32_t kLptLast = 8;         // 0..8: LPT<n + 1>
constexpr int32_t kQvLptOffset = 9;     // 9, 10: QVLPT1; 11..18: QVLPT<n - 9>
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
    // Numbers below 1 are raised to 1, so two indexes share the first name: 9 and 10 both give
    // QVLPT1, and 12 gives QVLPT3.
    if (n < kRdxLptFirst) return Numbered("QVLPT", n - kQvLptOffset < 1 ? 1 : n - kQvLptOffset);
    // The same overlap: 19 and 20 give RDX_LPT1, and 25 gives RDX_LPT6.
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

TQVLPT::TQVLPT(int32_t index) : TThreadedTransport(index, IF_LPT, true) {
    // The receive channel belongs to the class, so this default reaches beyond the one object
    // being built.
    RecvChannel().SetDefaultBlockSize(kRecvBlockSize);
}

// Close needs m_port and this class's CloseDevice, both gone once a base destructor runs.
TQVLPT::~TQVLPT() { Close(); }

int32_t TQVLPT::Open() {
    if (GetIsOpen()) return 1;
    const std::string path = szDevicePath.empty() ? DevicePath(nPortNo) : szDevicePath;
    if (path.empty()) {
        const std::string name = DeviceName(nPortNo);
        // A negative index has no device name, so the error gets a made-up one: -1 is reported as
        // LPT0.
        qvplatform::SetPlatformErrorMissing("open", name.empty() ? "LPT" + std::to_string(nPortNo + 1) : name);
        Fail();
        return 0;
    }
    if (!m_port.Open(path)) {
        Fail();
        return 0;
    }
    hPort = m_port.Handle();
    // A setting of 500 ms is raised to 2000 and one of 5000 stays. The raised value is stored, so
    // Timeouts() shows it too.
    if (m_timeouts.writeConstant < kWriteConstantFloorMs) m_timeouts.writeConstant = kWriteConstantFloorMs;
    if (!m_port.SetTimeouts(m_timeouts)) {
        Fail();
        m_port.Close();
        hPort = QV_INVALID_HANDLE;
        return 0;
    }
    if (!bSynchro) {
        // Both channels are made ready before either thread can touch them.
        SendChannel().PrepareForOpen();
        RecvChannel().PrepareForOpen();
        pSendThread = new TLptSendThread(this, &m_port, &SendChannel());
        pSendThread->Resume();
        pRecvThread = new TLptRecvThread(this, &m_port, &RecvChannel());
        pRecvThread->Resume();
    }
    return 1;
}

int32_t TQVLPT::WriteDirect(const void* pData, int32_t nLen, int32_t* pWritten) {
    uint32_t written = 0;
    if (!m_port.Write(pData, static_cast<uint32_t>(nLen), &written)) Fail();
    if (pWritten) *pWritten = static_cast<int32_t>(written);
    // A short write answers 0 with the true count in *pWritten.
    return static_cast<int32_t>(written) == nLen ? 1 : 0;
}

int32_t TQVLPT::ReadDirect(void* pBuf, int32_t nLen, int32_t* pRead) {
    uint32_t got = 0;
    int ok = m_port.Read(pBuf, static_cast<uint32_t>(nLen), &got);
    if (!ok) Fail();
    if (pRead) *pRead = static_cast<int32_t>(got);
    // A read that ends with fewer bytes than nLen answers 0 too, so the caller has to look at
    // *pRead.
    return ok && static_cast<int32_t>(got) == nLen ? 1 : 0;
}

int32_t TQVLPT::CloseDevice() { return ReleaseThreadsThenClose(m_port); }

int32_t TQVLPT::GetIsOnLine() {
    uint8_t status = 0;
    if (!m_port.QueryStatus(&status)) {
        // On a closed port a failed query is expected and answers -1 without reporting an error.
        if (GetIsOpen()) Fail();
        return -1;
    }
    // Only the power-off bit is judged; other status bits still give 1, and 0 is never returned.
    return (status & qvplatform::kParallelPowerOff) ? -1 : 1;
}

int32_t TQVLPT::SetCommSetting(const COMM_SETTING* pSetting) {
    if (!pSetting) return 0;
    nPortNo = pSetting->LptPort;
    TakeTimeouts(*pSetting, &m_timeouts);
    // The lambda runs only on an open port; otherwise the new time-outs stay in m_timeouts.
    return ApplySetting(*pSetting, [this] { return m_port.SetTimeouts(m_timeouts); });
}

