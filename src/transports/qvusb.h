// TQVUSB: the transport of IF_USB, a printer on the maker's own USB driver.
// Each device has a printer and a customer-display sub-device; bytes go
// through the one `hPort` points at, everything else through the driver's
// device-control requests. Asynchronous mode runs a sender and a receiver
// over class-wide queues; synchronous mode writes and reads on the caller's
// thread. A removal notice from the event pump makes UsbWndProc ask each
// USB transport for its status and close the ones whose device is gone.
#pragma once
#include <memory>
#include <atomic>
#include <cstdint>
#include <string>

#include "comm/qvlnk.h"
#include "transports/driver_requests.h"
#include "transports/queued_transport.h"
#include "transports/transport_channels.h"

class TRecvChannel;
class TSendChannel;
class TUsbRecvThread;
class TUsbSendThread;
struct USB_IF_INFO;

class TQVUSB : public TTransportChannels, public TQueuedTransport {
public:
    static constexpr int32_t kOpenListedBusy = 1000;
    static constexpr int32_t kMaxPortNo = 1000;
    static constexpr int32_t kDefaultSendBlock = 1024;
    static constexpr int32_t kDefaultRecvBlock = 256;
    static constexpr uint32_t kDefaultReadMultiplier = 5;
    static constexpr uint32_t kDefaultReadConstant = 50;
    static constexpr uint32_t kDefaultWriteMultiplier = 5;
    static constexpr uint32_t kDefaultWriteConstant = 2000;
    static constexpr uint32_t kWriteRetryMs = 10;
    static constexpr int32_t kNoFlowPasses = 101;
    static constexpr uint32_t kNoFlowPassMs = 1;
    static constexpr uint32_t kCloseSettleMs = 100;
    static constexpr uint32_t kThreadWaitMs = 1000;
    static constexpr uint32_t kFlowIgnore = 2;
    static constexpr uint32_t kFlowNormal = 0;
    static constexpr uint32_t kStatusOffline = 0x01;
    static constexpr uint32_t kStatusFlowHeld = 0x02;
    // Device modes: which sub-devices Open opens.
    static constexpr int32_t kModeBoth = 0;
    static constexpr int32_t kModePrinter = 1;
    static constexpr int32_t kModeDisplay = 2;
    // The removal notice UsbWndProc acts on.
    static constexpr uint32_t WM_DEVICECHANGE = 0x219;
    static constexpr intptr_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

    explicit TQVUSB(int32_t index);
    ~TQVUSB() override;

    int32_t Open() override;
    int32_t Write(int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten) override;
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override;
    int32_t Close() override;
    int32_t ResetDevice() override;
    int32_t GetPortInfo(void* pInfo) override;
    int32_t GetIsOpen() override { return hPort.load() != QV_INVALID_HANDLE ? 1 : 0; }
    int32_t GetIsOnLine() override;
    intptr_t GetHandle() override { return hPort.load(); }
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override;
    int32_t SetNoFlow(int32_t bNoFlow) override;

    // The driver's status word (4 bytes) into *pStatus (may be null);
    // whether the request succeeded. The removal path's probe.
    int32_t QueryStatus(uint32_t* pStatus);
    // The USB event window's procedure: on a removal notice, closes every
    // USB transport of the port table whose status request fails. Returns
    // what the default procedure answers (0).
    static int32_t UsbWndProc(uint32_t message, intptr_t wParam, intptr_t lParam);

    // The queues with their locks (transport_channels.h).
    using TTransportChannels::SendChannel;
    using TTransportChannels::RecvChannel;

    // "%X.%02X" of the high and low byte of a 16-bit value.
    static void FormatVersion(uint32_t hi, uint32_t lo, std::string* out);
    // Whether a failed call's error means the sub-device is gone (unplugged
    // or closed), so retrying it is pointless.
    static bool DeviceGone(uint32_t error);
    // ISOnBord from the interface flag word.
    static int32_t OnBoardCode(uint32_t flags);
    // The string-descriptor walk: product name and serial number from a
    // block of descriptors that starts with the language list.
    static void WalkStrings(const uint8_t* b, int32_t returned, USB_IF_INFO* info);
    // The text of the one string descriptor the interface-string request
    // returned (returned bytes of b).
    static std::string InterfaceStringText(const uint8_t* b, int32_t returned);

    int32_t nPortNo = 0;
    int32_t bDisplay = 0;
    std::atomic<intptr_t> hPort{QV_INVALID_HANDLE};
    intptr_t hPrinter = QV_INVALID_HANDLE;
    intptr_t hDisplay = QV_INVALID_HANDLE;
    std::atomic<uint32_t> nReadMultiplier{kDefaultReadMultiplier};
    std::atomic<uint32_t> nReadConstant{kDefaultReadConstant};
    std::atomic<uint32_t> nWriteMultiplier{kDefaultWriteMultiplier};
    std::atomic<uint32_t> nWriteConstant{kDefaultWriteConstant};
    TUsbSendThread* pSendThread = nullptr;
    TUsbRecvThread* pRecvThread = nullptr;
    int32_t nDeviceMode = kModeBoth;

protected:
    TCommThread* SendThread() const override;
    TCommThread* RecvThread() const override;

private:
    int32_t ApplyTimeouts(intptr_t h);
    void CloseHandles();
    void RetargetThreads(intptr_t h);
};
