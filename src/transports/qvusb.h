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

#include "transports/driver_requests.h"
#include "transports/threaded_transport.h"
#include "transports/usb_recv_thread.h"
#include "transports/usb_send_thread.h"

struct USB_IF_INFO;

class TQVUSB : public TThreadedTransport<TUsbSendThread, TUsbRecvThread> {
public:
    static constexpr int32_t kOpenListedBusy = 1000;
    static constexpr int32_t kMaxPortNo = 1000;
    static constexpr int32_t kDefaultSendBlock = 1024;
    static constexpr int32_t kDefaultRecvBlock = 256;
    static constexpr uint32_t kDefaultReadMultiplier = 5;
    static constexpr uint32_t kDefaultReadConstant = 50;
    static constexpr uint32_t kDefaultWriteMultiplier = 5;
    static constexpr uint32_t kDefaultWriteConstant = 2000;
    static constexpr uint32_t kWriteRetryMs = QV_USB_WRITE_RETRY_MS;
    static constexpr int32_t kNoFlowPasses = 101;
    static constexpr uint32_t kNoFlowPassMs = 1;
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
    int32_t ResetDevice() override;
    int32_t GetPortInfo(void* pInfo) override;
    int32_t GetIsOnLine() override;
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override;
    int32_t SetNoFlow(int32_t bNoFlow) override;

    // The driver's status word (4 bytes) into *pStatus (may be null);
    // whether the request succeeded. The removal path's probe.
    int32_t QueryStatus(uint32_t* pStatus);
    // The USB event window's procedure: on a removal notice, closes every
    // USB transport of the port table whose status request fails. Returns
    // what the default procedure answers (0).
    static int32_t UsbWndProc(uint32_t message, intptr_t wParam, intptr_t lParam);

    // "%X.%02X" of the high and low byte of a 16-bit value.
    static void FormatVersion(uint32_t hi, uint32_t lo, std::string* out);
    // Whether a failed call's error means the sub-device is gone (unplugged
    // or closed), so retrying it is pointless.
    static bool DeviceGone(uint32_t error) { return UsbDeviceGone(error); }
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
    intptr_t hPrinter = QV_INVALID_HANDLE;
    intptr_t hDisplay = QV_INVALID_HANDLE;
    std::atomic<uint32_t> nReadMultiplier{kDefaultReadMultiplier};
    std::atomic<uint32_t> nReadConstant{kDefaultReadConstant};
    std::atomic<uint32_t> nWriteMultiplier{kDefaultWriteMultiplier};
    std::atomic<uint32_t> nWriteConstant{kDefaultWriteConstant};
    int32_t nDeviceMode = kModeBoth;

protected:

    // Synchronous mode: the write retried until its time-out, the read
    // bounded by the driver's read time-outs.
    int32_t WriteDirect(const void* pData, int32_t nLen, int32_t* pWritten) override;
    int32_t ReadDirect(void* pBuf, int32_t nLen, int32_t* pRead) override;
    // A sub-device opened alone (Open failed half-way) is closed too.
    int32_t CloseIdle() override;
    // The cancel step: a receiver waiting on the device wakes now.
    void WakeReceiver(TCommThread& receiver) override;
    // Closing the sub-devices ends any call a worker is still inside, so
    // the threads can be released right after.
    int32_t CloseDevice() override;

private:
    int32_t ApplyTimeouts(intptr_t h);
    void CloseHandles();
    void RetargetThreads(intptr_t h);
};
