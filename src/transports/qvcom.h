// TQVCOM: the transport of IF_COM, a printer on a serial port (a real
// RS-232 port or the maker's USB virtual serial port). Synchronous mode
// reads and writes the port directly; asynchronous mode writes what the
// port takes at once while nothing is queued, queues the rest for
// TComSendThread and runs TComRecvThread as the receive-event watcher,
// while input is still read straight from the port. The port is found
// through the device map: "COM<nPortNo + 1>", first target that is not a
// spooler capture.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <atomic>
#include <cstdint>

#include "platform/serial_port.h"
#include "transports/com_recv_thread.h"
#include "transports/com_send_thread.h"
#include "transports/threaded_transport.h"

// Output only is queued: input is read from the port itself.
class TQVCOM : public TThreadedTransport<TComSendThread, TComRecvThread> {
public:
    explicit TQVCOM(int32_t index);
    ~TQVCOM() override;

    int32_t Open() override;
    int32_t ResetDevice() override;
    int32_t GetPortInfo(void* pInfo) override;
    int32_t GetIsOnLine() override;
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override;
    // The port's own input queue stands for the receive queue.
    int32_t GetRecvCount() override;
    void ClearRecv() override;
    int32_t GetRecvBlockSize() override;
    int32_t SetRecvBlockSize(int32_t n) override;
    int32_t SetNoFlow(int32_t bNoFlow) override;

    // The line settings as SetCommSetting left them (not the port's).
    const qvplatform::SerialLine& LineSettings() const { return m_dcb; }
    const qvplatform::SerialTimeouts& Timeouts() const { return m_timeouts; }
    // The settings the open port has now; 0 when closed.
    int32_t GetPortLine(qvplatform::SerialLine* line) const { return m_port.GetLine(line); }
    // False when the open port carries the line without the parity or data
    // bits asked for (a pty, some USB adapters): it is used all the same.
    bool FormatHeld() const { return m_port.FormatHeld(); }
    int32_t nPortNo = 0;
    // A device path to open in place of the device map's target of
    // "COM<nPortNo + 1>" (a handle opened by path); empty: by name.
    std::string szDevicePath;
    // The device path of a handle's target.
    void ApplyTarget(const TargetSettings& target) override { szDevicePath = target.szDevicePath; }

protected:
    // Synchronous writes; reads in both modes (the watcher only waits).
    int32_t WriteDirect(const void* pData, int32_t nLen, int32_t* pWritten) override;
    int32_t ReadDirect(void* pBuf, int32_t nLen, int32_t* pRead) override;
    // As far as the driver takes them without waiting.
    TSendChannel::WriteNowFn DirectWriter() const override { return qvplatform::SerialWriteNow; }
    // What the driver still holds for the printer is let go out first (while
    // it keeps going, at most kDrainIdleMs without progress); then the modem
    // lines dropped and both directions purged, then the send queue emptied.
    void BeforeClose() override;
    // Clearing the event mask ends the watcher's wait.
    void WakeReceiver(TCommThread& receiver) override;
    int32_t CloseDevice() override;

public:
    static constexpr uint32_t kDrainIdleMs = 2000;
    CloseOutcome LastCloseOutcome() const override;

private:
    qvplatform::SerialPort m_port;
    mutable std::mutex m_outcomeLock;
    CloseOutcome m_lastClose;
    qvplatform::SerialLine m_dcb;
    qvplatform::SerialTimeouts m_timeouts;
};
