// TQVUSBPRN: the transport of IF_USBPRN, a printer on the USB printer class
// (not the maker's driver). Synchronous on the caller's thread, no queues:
// each write is bracketed by the printer's vendor requests (0x11 before,
// 0x12 for the count taken, 0x20/0x21 after a time-out) and tried up to four
// times; reads go through a 512-byte carry buffer.
#pragma once
#include <cstdint>

#include "transports/direct_transport.h"

class TUsbPrnPort;

// Vendor request codes of the printer.
constexpr uint8_t USBPRN_REQ_STATUS = 0x01;
constexpr uint8_t USBPRN_REQ_FLOW = 0x02;
constexpr uint8_t USBPRN_REQ_BEFORE_WRITE = 0x11;
constexpr uint8_t USBPRN_REQ_TAKEN = 0x12;
constexpr uint8_t USBPRN_REQ_TIMED_OUT = 0x20;
constexpr uint8_t USBPRN_REQ_TIMED_OUT_NONE = 0x21;
constexpr uint8_t USBPRN_REQ_RESET = 0x7F;

class TQVUSBPRN : public TDirectTransport {
public:
    static constexpr int32_t kWriteAttempts = 4;
    static constexpr int32_t kWritesPerAttempt = 2;
    static constexpr int32_t kReadUnit = 512;
    static constexpr int32_t kMaxInterfaces = 64;
    static constexpr uint8_t kFlowOff = 0x02;
    static constexpr uint8_t kFlowOn = 0x00;
    static constexpr uint8_t kStatusOffline = 0x01;
    // How long a read waits when the printer sends nothing. The class
    // driver's own read has no bound; here a read is a poll, as the serial
    // transport's default read is, so the callers' own waits (the response
    // reader's time-out, Drain) keep their length.
    static constexpr uint32_t kReadBoundMs = 10;

    explicit TQVUSBPRN(int32_t index);
    ~TQVUSBPRN() override;

    int32_t Open() override;
    int32_t Write(int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten) override;
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override;
    int32_t Close() override;
    int32_t ResetDevice() override;
    // pInfo: a FILE* that gets the listing too (may be null); always 0.
    int32_t GetPortInfo(void* pInfo) override;
    int32_t GetIsOpen() override;
    int32_t GetIsOnLine() override;
    intptr_t GetHandle() override { return 0; }
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override;
    int32_t SetNoFlow(int32_t bNoFlow) override;

    TUsbPrnPort* Port() { return pPort; }

private:
    // One write attempt on b bytes: whether it succeeded, and its count.
    bool Attempt(const uint8_t* p, uint32_t b, uint32_t* count);

    TUsbPrnPort* pPort;
};
