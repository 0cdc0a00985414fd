// TQVLPT: the transport of IF_LPT, a printer on a parallel port: the
// system's LPT devices or the names the maker's parallel drivers make
// (QVLPT, RDX_LPT), found through the device map. Synchronous mode reads
// and writes the port directly; asynchronous mode queues output for
// TLptSendThread and lets TLptRecvThread fill the class's receive queue.
#pragma once
#include <memory>
#include <atomic>
#include <cstdint>
#include <string>

#include "comm/recv_channel.h"
#include "comm/send_channel.h"
#include "platform/parallel_port.h"
#include "transports/lpt_recv_thread.h"
#include "transports/lpt_send_thread.h"
#include "transports/threaded_transport.h"

// No reset request, no port information and no flow switch: the base's 0.
class TQVLPT : public TThreadedTransport<TLptSendThread, TLptRecvThread> {
public:
    explicit TQVLPT(int32_t index);
    ~TQVLPT() override;

    int32_t Open() override;
    int32_t GetIsOnLine() override;
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override;

    // The device name of a port index ("LPT1", "QVLPT3", "RDX_LPT6"); empty
    // for a negative index.
    static std::string DeviceName(int32_t nPortNo);
    // The path Open uses for a port index: the first usable target of its
    // device name (an LPT name skips the spooler's capture); empty when none.
    static std::string DevicePath(int32_t nPortNo);
    // A device path to open in place of DevicePath(nPortNo) (a handle
    // opened by path); empty: by name.
    std::string szDevicePath;
    // The device path of a handle's target.
    void ApplyTarget(const TargetSettings& target) override { szDevicePath = target.szDevicePath; }

    // The time-out record as SetCommSetting (and Open's floor) left it.
    const qvplatform::ParallelTimeouts& Timeouts() const { return m_timeouts; }
    // The record the open port has now; 0 when closed.
    int32_t GetPortTimeouts(qvplatform::ParallelTimeouts* t) const { return m_port.GetTimeouts(t); }

    int32_t nPortNo = 0;

protected:
    int32_t WriteDirect(const void* pData, int32_t nLen, int32_t* pWritten) override;
    int32_t ReadDirect(void* pBuf, int32_t nLen, int32_t* pRead) override;
    int32_t CloseDevice() override;

private:
    qvplatform::ParallelPort m_port;
    qvplatform::ParallelTimeouts m_timeouts;
};
