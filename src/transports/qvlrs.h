// TQVLRS: the transport of IF_LRS, a printer reached through the maker's
// line relay service, which owns the printer ports of a computer and relays
// traffic to them for several programs, locally or over TCP. The transport
// loads the service's interface library, opens and reserves a port by name,
// sends each block with one blocking call (retried until a time limit) and
// receives through a callback on the service's thread. Port listings come
// from the service's port-configuration library, loaded while a listing
// runs. TQVLRS2 is the same transport with another kind, its own receive
// queue, other library locations and no client name.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "comm/qvlnk.h"
#include "comm/recv_channel.h"
#include "platform/library.h"
#include "transports/middleware_api.h"

class TQVLRS : public TQVLNK {
public:
    explicit TQVLRS(int32_t index);
    ~TQVLRS() override;

    int32_t Open() override;
    int32_t Write(int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten) override;
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override;
    int32_t Close() override;
    // The service's result unchanged: 0 is success here.
    int32_t ResetDevice() override;
    // pInfo: a FILE* that gets the port details as well, or null.
    int32_t GetPortInfo(void* pInfo) override;
    int32_t GetIsOpen() override;
    int32_t GetIsOnLine() override;
    intptr_t GetHandle() override;
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override;
    void SetSynchro(int32_t synchro) override;
    int32_t GetSendPending() override;
    void ClearSend() override;
    void ResumeSend() override;
    void SuspendSend() override;
    int32_t GetSendBlockSize() override;
    int32_t SetSendBlockSize(int32_t n) override;
    int32_t GetRecvCount() override;
    void ClearRecv() override;
    void ResumeRecv() override;
    void SuspendRecv() override;
    int32_t GetRecvBlockSize() override;
    int32_t SetRecvBlockSize(int32_t n) override;
    int32_t SetNoFlow(int32_t bNoFlow) override;
    int32_t WaitRecv(uint32_t ms) override;
    int32_t Terminate() override;

    // Where a class finds the service's two libraries, and the client name
    // it gives for a local port (null: none).
    struct Locations {
        std::string interfaceLibrary;
        std::string portConfigLibrary;
        const char16_t* clientName;
    };
    static Locations LibraryLocations();
    static TRecvChannel& RecvChannel();
    bool IsLoaded() const { return m_library.IsLoaded(); }
    std::string PortName() const { return qvmw::FromUtf16(szPortName, kNameUnits); }
    std::string Host() const { return qvmw::FromUtf16(szHost, kHostUnits); }

    static constexpr size_t kNameUnits = 32;
    static constexpr size_t kHostUnits = 64;

    qvmw::LrsInitializeFn pInitialize = nullptr;
    qvmw::LrsTerminateFn pTerminate = nullptr;
    qvmw::LrsRegisterCallbackFn pRegisterCallback = nullptr;
    qvmw::LrsUnRegisterCallbackFn pUnRegisterCallback = nullptr;
    qvmw::LrsOpenFn pOpen = nullptr;
    qvmw::LrsCloseFn pClose = nullptr;
    qvmw::LrsLockFn pLock = nullptr;
    qvmw::LrsUnlockFn pUnlock = nullptr;
    qvmw::LrsSendFn pSend = nullptr;
    qvmw::LrsUnusedFn pExtendFunction = nullptr;
    qvmw::LrsGetPropertyFn pGetProperty = nullptr;
    qvmw::LrsSetPropertyFn pSetProperty = nullptr;
    qvmw::LrsUnusedFn pGetCapability = nullptr;
    qvmw::LrsCancelOperationFn pCancelOperation = nullptr;
    qvmw::LrsResumeSendingFn pResumeSending = nullptr;
    qvmw::LrsResetDeviceFn pResetDevice = nullptr;
    qvmw::LrsUnusedFn pNotify = nullptr;
    qvmw::LrsUnusedFn pGetLRSVersion = nullptr;
    qvmw::LrsEnumPortNameFn pEnumPortName = nullptr;
    qvmw::LrsGetPortConfigNumberFn pGetPortConfigNumber = nullptr;
    qvmw::LrsGetPortConfigStringFn pGetPortConfigString = nullptr;
    qvmw::Handle hPort = 0;
    int32_t nSendBlockSize = 0;
    int32_t nRecvBlockSize = 0;
    int32_t bOpen = 0;
    char16_t szPortName[kNameUnits] = {};
    uint32_t nWriteMultiplier = 0;
    uint32_t nWriteConstant = 2000;
    char16_t szHost[kHostUnits] = {};
    int32_t bRemote = 0;
    int32_t nServicePort = qvmw::kLrsServicePort;

protected:
    TQVLRS(int32_t index, int32_t kind, TRecvChannel& recv, qvmw::LrsReceiveCallback callback, Locations where);
    // The callback's work for one class: queue the bytes of a receive event.
    static uint32_t Deliver(TRecvChannel& recv, uint32_t event, uint32_t count, const void* data);

private:
    static uint32_t QV_MIDDLEWARE_CALL ReceiveCallback(uint32_t event, uint32_t, uint32_t, uint32_t count,
                                                       const void* data, uintptr_t);
    void LoadInterface();
    // One port's details after its name line; a failed query ends the line.
    void ListPort(const char16_t* host, const char16_t* name, FILE* fp);

    TRecvChannel& m_recv;
    qvmw::LrsReceiveCallback m_callback;
    Locations m_where;
    qvplatform::Library m_library;
};
