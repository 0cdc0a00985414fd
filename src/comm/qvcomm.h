// TQVComm: the communication manager of one printer connection. Holds the
// settings record at its head, hands per-kind time-outs to the transports,
// and moves bytes through the port table with a traffic trace. It also
// carries the firmware writer's state (the engine section below).
#pragma once
#include <cstdint>
#include <string>

#include "comm/if_info.h"
#include "qvlnkapi.h"

class TDebug;

class TQVComm {
public:
    TQVComm();
    ~TQVComm();
    TQVComm(const TQVComm&) = delete;
    TQVComm& operator=(const TQVComm&) = delete;

    int32_t SetDefaultTimeouts();
    int32_t SetTransferTimeouts(uint32_t nBytes);
    int32_t Open();
    int32_t Send(const void* pData, int32_t nLen, int32_t* pWritten);
    int32_t Receive(void* pBuf, int32_t nLen, int32_t* pRead);
    int32_t Close();
    int32_t ResetDevice();
    int32_t Drain();

    // The settings head, copied whole from the caller of QVLNK_Open.
    COMM_SETTING Setting{};

    USB_IF_INFO USBInfo;
    NET_IF_INFO NetInfo;
    int32_t bQVCOMUSB = 0;
    int32_t nResponseTimeout = 2;   // seconds, for the response reader
    int32_t fNegotiation = 0;
    TDebug* pDebug = nullptr;

    // ---- firmware writer state (set up by the engine) ----

private:
    // Hands the head to kind k's SetCommSetting with these time-out words.
    void ApplyTimeouts(int32_t kind, uint32_t rm, uint32_t rc, uint32_t wm, uint32_t wc);
    void Log(int32_t level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
};
